// script_host/world_actions.cpp: the handlers of the actions a world
// answers, registered on the host by name: a named function per action
// from the table kBindings, the one-field getters and setters from the
// field table, the event getters from the event table. What the world
// answers about itself is in world/world_queries.h; here the arguments are
// read and the answers pushed.
#include "script_host/world_actions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text_output.h"
#include "resources/resource_manager.h"
#include "script_host/deferred_command.h"
#include "script_host/engine_structures.h"
#include "script_host/item_property_structure.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "world/creature_queries.h"
#include "world/module_world.h"
#include "world/world_effects.h"
#include "world/world_fields.h"
#include "world/world_queries.h"
#include "world/world_space.h"

namespace {

using Call = WorldActions::Call;
using Values = std::vector<ActionValue>;

// Scripts and the world have separate vector types with the same three floats; these two functions
// are the crossing points between them.
ScriptVector ToScript(const WorldVector& v) { return ScriptVector{v.x, v.y, v.z}; }
WorldVector ToWorld(const ScriptVector& v) { return WorldVector{v.x, v.y, v.z}; }

// The world location of a script's location value (the default location
// for anything else).
WorldLocation LocationOf(const ActionValue& value) {
  WorldLocation location;
  const auto* script = dynamic_cast<const ScriptLocation*>(value.structure.get());
  if (script == nullptr) return location;
  location.area = PlainObjectId(script->Area());
  location.position = ToWorld(script->Position());
  location.facing = script->Facing();
  return location;
}

// The talk volumes of SpeakString, by TALKVOLUME_* number.
const char* VolumeName(int32_t volume) {
  static constexpr const char* kNames[] = {"talk", "whisper", "shout", "silent talk", "silent shout", "party"};
  // Numbers outside 0 to 5 fall back to plain talk and never index past the table. The 6 has to
  // follow the table if names are added.
  return volume >= 0 && volume < 6 ? kNames[volume] : "talk";
}

}  // namespace

WorldActions::WorldActions(QRScriptHost& host, World& world, TimerManager* timers, ResourceManager* resources,
                           TextOutput& output, std::function<void()> prepare)
    : host_(host),
      world_(world),
      timers_(timers),
      resources_(resources),
      output_(output),
      prepare_(std::move(prepare)) {
  // With a module loaded, created objects come from its blueprints.
  if (resources_ != nullptr && resources_->GetEncapsulatedFileCount() != 0) {
    blueprints_ = std::make_unique<BlueprintFiller>(*resources_, &output_);
  }
  host_.SetObjectNamer([this](std::string& out, ObjectId id) {
    if (id != INVALID_OBJECT_ID) EnsureWorld();
    if (world_.FindAny(id) != nullptr || id == INVALID_OBJECT_ID) {
      out += world_.Describe(id);
    } else {
      DefaultObjectName(out, id);
    }
  });
  Register();
}

WorldActions::~WorldActions() {
  for (PendingDestroy& pending : pending_) pending.timer->Stop();
  for (auto& [id, queue] : queues_) queue->timer->Stop();
  QRScriptStack::ReleaseText(held_text_);
}

namespace {

// The bytes of a variable that the text budget counts: its name, and its
// text if it is one.
template <typename T>
uint64_t HeldBytes(std::string_view name, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return name.size() + value.size();
  } else {
    return name.size();
  }
}

uint64_t HeldBytes(const WorldVariables& variables);

// The bytes of the locals World::Copy copies with `source`: its own when
// `own_locals`, and those of every item it carries.
uint64_t CopiedLocalBytes(const World& world, const WorldObject& source, bool own_locals) {
  uint64_t bytes = own_locals ? HeldBytes(source.locals()) : 0;
  for (ObjectId item : source.creature().inventory) {
    if (const WorldObject* carried = world.Find(item)) bytes += CopiedLocalBytes(world, *carried, true);
  }
  for (ObjectId item : source.creature().equipped) {
    if (const WorldObject* carried = world.Find(item)) bytes += CopiedLocalBytes(world, *carried, true);
  }
  return bytes;
}

uint64_t HeldBytes(const WorldVariables& variables) {
  uint64_t bytes = 0;
  auto add = [&bytes](const auto& map) {
    for (const auto& [name, value] : map) bytes += HeldBytes(name, value);
  };
  add(variables.ints);
  add(variables.floats);
  add(variables.strings);
  add(variables.objects);
  add(variables.locations);
  add(variables.bools);
  return bytes;
}

}  // namespace

void WorldActions::HoldText(uint64_t before, uint64_t after) {
  if (after > before) {
    QRScriptStack::HoldText(after - before);
    held_text_ += after - before;
  } else {
    const uint64_t back = std::min(before - after, held_text_);
    QRScriptStack::ReleaseText(back);
    held_text_ -= back;
  }
}

template <typename T>
void WorldActions::SetVariable(WorldVariables::Map<T>& map, std::string_view name, T value) {
  const T* old = WorldVariables::Find(map, name);
  HoldText(old != nullptr ? HeldBytes(name, *old) : 0, HeldBytes(name, value));
  WorldVariables::Set(map, name, std::move(value));
}

template <typename T>
void WorldActions::DeleteVariable(WorldVariables::Map<T>& map, std::string_view name) {
  const T* old = WorldVariables::Find(map, name);
  if (old == nullptr) return;
  HoldText(HeldBytes(name, *old), 0);
  WorldVariables::Delete(map, name);
}

void WorldActions::Say(const Call& call, const std::string& listener, const std::string& text) {
  SayAs(QRScriptHost::ActionRows()[call.index].name, call.vm.GetCurrentSelf(), listener, text);
}

void WorldActions::SayAs(const char* action, ObjectId speaker, const std::string& listener, const std::string& text) {
  output_.WriteText("%s: %s -> %s: %s\n", action, world_.Describe(speaker).c_str(), listener.c_str(), text.c_str());
}

// Looks up a text by its number. Without resources, or when the lookup throws, the answer is
// empty, so a message with an unknown number still prints its line.
std::string WorldActions::StrRefText(int32_t strref) {
  std::string text;
  if (resources_ != nullptr) {
    try {
      resources_->StrRefToString(static_cast<uint32_t>(strref), text);
    } catch (const std::exception&) {
      // Drops whatever the failed lookup may already have written.
      text.clear();
    }
  }
  return text;
}

WorldObject* WorldActions::CreateFromTemplate(WorldObjectType type, const std::string& resref,
                                              const std::string& tag) {
  WorldObject* object = nullptr;
  if (blueprints_ != nullptr) {
    object = blueprints_->Create(world_, type, resref);
    if (object == nullptr) return nullptr;  // the module has no such blueprint
  } else {
    object = &world_.Create(type, resref);
    object->EditDetails().resref = resref;
    world_.SetTag(*object, resref);
  }
  if (!tag.empty()) world_.SetTag(*object, tag);
  return object;
}

// Runs when a destroy timer fires. The context is the WorldActions that set it and user_data is
// its entry in pending_, as passed to CreateTimer in ScheduleDestroy.
bool WorldActions::OnDestroyTimer(void* context, void* user_data, Timer* /*timer*/) {
  auto* self = static_cast<WorldActions*>(context);
  auto* pending = static_cast<PendingDestroy*>(user_data);
  self->world_.Destroy(pending->object);
  // Stopping marks the timer lists changed; the erase drops the timer.
  pending->timer->Stop();
  // The erase ends the life of the entry that pending points to, so it has to be the last use of
  // it.
  self->pending_.erase(pending->position);
  return false;
}

// Destroys an object after a delay in milliseconds. Without a timer manager nothing could fire
// later, so the object goes at once and the delay is ignored.
void WorldActions::ScheduleDestroy(ObjectId object, uint32_t delay) {
  if (timers_ == nullptr) {
    world_.Destroy(object);
    return;
  }
  // The entry is added first and filled in place, because the timer is given its address. That
  // address and the stored position must stay good while other entries come and go, which pending_
  // has to guarantee.
  pending_.push_back(PendingDestroy{this, object, nullptr, {}});
  PendingDestroy& pending = pending_.back();
  pending.position = std::prev(pending_.end());
  pending.timer = timers_->CreateTimer(&WorldActions::OnDestroyTimer, this, &pending);
  // The period is at least 1: a delay of 0 becomes 1, while 2500 stays 2500.
  pending.timer->SetPeriod(delay > 1 ? delay : 1);
}

// ---- The handlers: a named function per action, registered from the
// table below, each reading its arguments by what they are.

// One call of a world action as its handler sees it: the arguments (popped
// by the prototype at the first read, or by the handler straight from the
// stack), the world, and the results.
class WorldActionCall {
 public:
  WorldActionCall(WorldActions& actions, Call& c) : actions_(actions), world(actions.world_), call(c) {}

  // ---- Arguments, by position from 0.
  // The object argument `i` names, or null when it is not in the world.
  WorldObject* Object(size_t i) { return world.Find(Arg(i).object); }
  // The id argument `i` gives, bit 31 cleared.
  ObjectId Id(size_t i) { return PlainObjectId(Arg(i).object); }
  int32_t Int(size_t i) { return Arg(i).integer; }
  bool Flag(size_t i) { return Arg(i).integer != 0; }
  float Float(size_t i) { return Arg(i).number; }
  const std::string& Text(size_t i) { return Arg(i).text; }
  std::string TakeText(size_t i) { return std::move(Arg(i).text); }
  WorldLocation Location(size_t i) { return LocationOf(Arg(i)); }
  const ActionValue& Value(size_t i) { return Arg(i); }
  // The object the script runs on, or null.
  WorldObject* Self() { return world.Find(call.vm.GetCurrentSelf()); }
  // Whether the call gave all `count` arguments (a handler may then pop
  // them itself, after saying so with TookArguments).
  bool Gave(uint32_t count) const { return call.argc == count; }
  void TookArguments() { popped_ = true; }
  // Pops the arguments that no read asked for (before a result goes on
  // the stack, or when the handler is done).
  void PopUnread() { Args(); }

  // ---- Results.
  void Return(const ActionValue& value) {
    Args();
    QRScriptHost::PushResult(call, value);
  }
  void ReturnInt(int32_t value) { Return(ActionValue::Int(value)); }
  void ReturnBool(bool value) { ReturnInt(value ? 1 : 0); }
  void ReturnFloat(float value) { Return(ActionValue::Float(value)); }
  void ReturnString(std::string value) { Return(ActionValue::String(std::move(value))); }
  void ReturnObject(ObjectId value) { Return(ActionValue::Object(value)); }
  void ReturnVector(const WorldVector& value) { Return(ActionValue::Vector(ToScript(value))); }
  void ReturnLocation(const WorldLocation& location) {
    Return(ActionValue::Structure(ValueType::kLocation, std::make_shared<ScriptLocation>(
                                                             location.area, ToScript(location.position), location.facing)));
  }
  // `id` when it names a present object, else OBJECT_INVALID.
  void ReturnPresent(ObjectId id) { ReturnObject(world.IsValid(id) ? id : INVALID_OBJECT_ID); }

  // ---- What the world actions do besides the world.
  void Say(const std::string& listener, const std::string& text) { actions_.Say(call, listener, text); }
  // The same line, said later: when the caller's turn in its action queue
  // comes.
  void SayInTurn(const std::string& listener, const std::string& text);
  // One line "<action>: <text>".
  void Line(const std::string& text) {
    actions_.output_.WriteText("%s: %s\n", QRScriptHost::ActionRows()[call.index].name, text.c_str());
  }
  std::string StrRefText(int32_t strref) { return actions_.StrRefText(strref); }
  // The text naming the object that argument `i` gives.
  std::string Describe(size_t i) { return world.Describe(Id(i)); }
  WorldObject* CreateFromTemplate(WorldObjectType type, const std::string& resref, const std::string& tag) {
    return actions_.CreateFromTemplate(type, resref, tag);
  }
  void ScheduleDestroy(ObjectId object, uint32_t delay) { actions_.ScheduleDestroy(object, delay); }
  // Variables the script stores, counted in the text budget.
  template <typename T>
  void SetVariable(WorldVariables::Map<T>& map, std::string_view name, T value) {
    actions_.SetVariable(map, name, std::move(value));
  }
  template <typename T>
  void DeleteVariable(WorldVariables::Map<T>& map, std::string_view name) {
    actions_.DeleteVariable(map, name);
  }
  // The locals a copy of `source` takes (its own when `own_locals`, those
  // of everything it carries always), counted in the text budget like the
  // ones they copy.
  void HoldCopiedLocals(const WorldObject& source, bool own_locals) {
    actions_.HoldText(0, CopiedLocalBytes(world, source, own_locals));
  }

  // ---- Effects, shapes and the action queue.
  TextOutput& Output() { return actions_.output_; }
  // One line of output.
  void Print(const std::string& line) { actions_.output_.WriteText("%s\n", line.c_str()); }
  std::vector<ObjectId>& ShapeFound() { return actions_.shape_found_; }
  size_t& ShapeCursor() { return actions_.shape_cursor_; }
  // The next present object the last shape found, or OBJECT_INVALID.
  ObjectId NextInShape() {
    std::vector<ObjectId>& found = actions_.shape_found_;
    while (actions_.shape_cursor_ < found.size()) {
      const ObjectId id = found[actions_.shape_cursor_++];
      if (world.IsValid(id)) return id;
    }
    return INVALID_OBJECT_ID;
  }
  // Queues an action of `owner`; after it has run the queue waits
  // `wait_seconds` before the next.
  void Enqueue(ObjectId owner, int32_t number, std::function<void()> run, float wait_seconds = 0.0f) {
    actions_.Enqueue(owner, number, std::move(run), DelayCommandMilliseconds(wait_seconds));
  }
  void ClearActions(ObjectId owner) { actions_.ClearActions(owner); }
  int32_t CurrentAction(ObjectId owner) const { return actions_.CurrentAction(owner); }

 private:
  Values& Args() {
    if (!popped_) {
      args_ = QRScriptHost::PopArguments(call);
      popped_ = true;
    }
    return args_;
  }
  ActionValue& Arg(size_t i) { return Args()[i]; }

  WorldActions& actions_;
  bool popped_ = false;
  Values args_;

 public:
  World& world;
  Call& call;
};

namespace {

using W = WorldActionCall;

// ---- Local variables: on the object of the first argument. The common
// ones read their arguments straight from the stack when the call gives
// them all.
WorldObject* LocalTarget(W& w, std::string& name) {
  w.TookArguments();
  const ObjectId id = w.call.stack.PopObjectId();
  name = w.call.stack.PopString();
  return w.world.Find(id);
}
template <typename T>
const T* FindLocal(WorldObject* o, WorldVariables::Map<T> WorldVariables::*kind, std::string_view name) {
  return o != nullptr ? WorldVariables::Find(o->locals().*kind, name) : nullptr;
}

void GetLocalInt(W& w) {
  if (w.Gave(2)) {
    std::string name;
    WorldObject* o = LocalTarget(w, name);
    const int32_t* value = FindLocal(o, &WorldVariables::ints, name);
    w.call.stack.PushInt(value != nullptr ? *value : 0);
    return;
  }
  const int32_t* value = FindLocal(w.Object(0), &WorldVariables::ints, w.Text(1));
  w.ReturnInt(value != nullptr ? *value : 0);
}
void GetLocalString(W& w) {
  if (w.Gave(2)) {
    std::string name;
    WorldObject* o = LocalTarget(w, name);
    const std::string* value = FindLocal(o, &WorldVariables::strings, name);
    w.call.stack.PushString(value != nullptr ? std::string_view(*value) : std::string_view());
    return;
  }
  const std::string* value = FindLocal(w.Object(0), &WorldVariables::strings, w.Text(1));
  w.ReturnString(value != nullptr ? *value : std::string());
}
void GetLocalFloat(W& w) {
  const float* value = FindLocal(w.Object(0), &WorldVariables::floats, w.Text(1));
  w.ReturnFloat(value != nullptr ? *value : 0.0f);
}
void GetLocalObject(W& w) {
  const ObjectId* value = FindLocal(w.Object(0), &WorldVariables::objects, w.Text(1));
  w.ReturnObject(value != nullptr ? *value : INVALID_OBJECT_ID);
}
void GetLocalLocation(W& w) {
  const WorldLocation* value = FindLocal(w.Object(0), &WorldVariables::locations, w.Text(1));
  w.ReturnLocation(value != nullptr ? *value : WorldLocation{});
}
void SetLocalInt(W& w) {
  if (w.Gave(3)) {
    std::string name;
    WorldObject* o = LocalTarget(w, name);
    const int32_t value = w.call.stack.PopInt();
    if (o != nullptr) w.SetVariable(o->EditLocals().ints, name, value);
    return;
  }
  if (WorldObject* o = w.Object(0)) w.SetVariable(o->EditLocals().ints, w.Text(1), w.Int(2));
}
void SetLocalFloat(W& w) {
  if (WorldObject* o = w.Object(0)) w.SetVariable(o->EditLocals().floats, w.Text(1), w.Float(2));
}
void SetLocalString(W& w) {
  if (WorldObject* o = w.Object(0)) w.SetVariable(o->EditLocals().strings, w.Text(1), w.TakeText(2));
}
void SetLocalObject(W& w) {
  if (WorldObject* o = w.Object(0)) w.SetVariable(o->EditLocals().objects, w.Text(1), w.Id(2));
}
void SetLocalLocation(W& w) {
  if (WorldObject* o = w.Object(0)) w.SetVariable(o->EditLocals().locations, w.Text(1), w.Location(2));
}
template <auto kind>
void DeleteLocal(W& w) {
  if (WorldObject* o = w.Object(0)) w.DeleteVariable(o->EditLocals().*kind, w.Text(1));
}

// ---- Globals: the setters answer TRUE.
void SetGlobalInt(W& w) {
  w.SetVariable(w.world.globals.ints, w.Text(0), w.Int(1));
  w.ReturnInt(1);
}
void SetGlobalBool(W& w) {
  w.SetVariable(w.world.globals.bools, w.Text(0), w.Flag(1) ? 1 : 0);
  w.ReturnInt(1);
}
void SetGlobalFloat(W& w) {
  w.SetVariable(w.world.globals.floats, w.Text(0), w.Float(1));
  w.ReturnInt(1);
}
void SetGlobalString(W& w) {
  w.SetVariable(w.world.globals.strings, w.Text(0), w.TakeText(1));
  w.ReturnInt(1);
}
void GetGlobalInt(W& w) {
  const int32_t* value = WorldVariables::Find(w.world.globals.ints, w.Text(0));
  w.ReturnInt(value != nullptr ? *value : 0);
}
void GetGlobalBool(W& w) {
  const int32_t* value = WorldVariables::Find(w.world.globals.bools, w.Text(0));
  w.ReturnInt(value != nullptr ? *value : 0);
}
void GetGlobalFloat(W& w) {
  const float* value = WorldVariables::Find(w.world.globals.floats, w.Text(0));
  w.ReturnFloat(value != nullptr ? *value : 0.0f);
}
void GetGlobalString(W& w) {
  const std::string* value = WorldVariables::Find(w.world.globals.strings, w.Text(0));
  w.ReturnString(value != nullptr ? *value : std::string());
}

// ---- Identity (the getters of one field come from the field table).
void GetFirstName(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnString(o == nullptr ? std::string() : o->details().first_name.empty() ? o->name : o->details().first_name);
}
void GetModuleName(W& w) { w.ReturnString(w.world.Module().name); }
void GetObjectType(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnInt(o == nullptr ? OBJECT_TYPE_INVALID : ScriptObjectType(o->type));
}
void GetIsObjectValid(W& w) { w.ReturnBool(w.Object(0) != nullptr); }
bool IsCreature(const WorldObject* o) { return o != nullptr && o->type == WorldObjectType::kCreature; }
void GetIsPC(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnBool(IsCreature(o) && o->creature().pc);
}
void GetIsDM(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnBool(IsCreature(o) && o->creature().dm);
}
void GetIsDMPossessed(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnBool(IsCreature(o) && o->creature().dm_possessed);
}
void GetIsOwnedByPlayer(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnBool(IsCreature(o) && o->IsOwnedByPlayer());
}
void GetHasInventory(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnBool(o != nullptr && HoldsItems(*o));
}

// ---- Lookups.
void GetModule(W& w) { w.ReturnObject(World::MODULE_ID); }
void GetArea(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnObject(o != nullptr ? w.world.AreaOf(*o) : INVALID_OBJECT_ID);
}
void GetObjectByTag(W& w) { w.ReturnObject(w.world.FindByTag(w.Text(0), w.Int(1))); }
void GetWaypointByTag(W& w) { w.ReturnObject(FindWaypointByTag(w.world, w.Text(0))); }
void GetNearestObjectByTag(W& w) {
  const WorldObject* from = w.Object(1);
  const std::string& tag = w.Text(0);
  w.ReturnObject(from == nullptr ? INVALID_OBJECT_ID
                                 : NthNearest(w.world, w.world.LocationOf(*from), from->id, w.Int(2),
                                              [&tag](const WorldObject& o) { return !tag.empty() && o.tag == tag; }));
}
void GetNearestObject(W& w) {
  const WorldObject* from = w.Object(1);
  const int32_t mask = w.Int(0);
  w.ReturnObject(from == nullptr ? INVALID_OBJECT_ID
                                 : NthNearest(w.world, w.world.LocationOf(*from), from->id, w.Int(2),
                                              [mask](const WorldObject& o) { return TypeMaskSelects(mask, o.type); }));
}
void GetNearestObjectToLocation(W& w) {
  const int32_t mask = w.Int(0);
  w.ReturnObject(NthNearest(w.world, w.Location(1), INVALID_OBJECT_ID, w.Int(2),
                            [mask](const WorldObject& o) { return TypeMaskSelects(mask, o.type); }));
}
void GetFirstPC(W& w) {
  w.world.pc_cursor = 0;
  w.ReturnObject(NextPC(w.world, w.Flag(0)));
}
void GetNextPC(W& w) { w.ReturnObject(NextPC(w.world, w.Flag(0))); }
// The area of an area argument; an invalid one is the caller's.
WorldObject* AreaArgument(W& w, size_t i) {
  WorldObject* area = w.Object(i);
  if (area == nullptr) {
    const WorldObject* self = w.Self();
    area = self != nullptr ? w.world.Find(w.world.AreaOf(*self)) : nullptr;
  }
  return area != nullptr && area->kind == WorldKind::kArea ? area : nullptr;
}
void GetFirstObjectInArea(W& w) {
  WorldObject* area = AreaArgument(w, 0);
  if (area != nullptr) area->EditDetails().area_cursor = 0;
  w.ReturnObject(area != nullptr ? NextObjectInArea(w.world, *area) : INVALID_OBJECT_ID);
}
void GetNextObjectInArea(W& w) {
  WorldObject* area = AreaArgument(w, 0);
  w.ReturnObject(area != nullptr ? NextObjectInArea(w.world, *area) : INVALID_OBJECT_ID);
}
void GetItemPossessor(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnPresent(o != nullptr ? o->possessor : INVALID_OBJECT_ID);
}
void GetItemPossessedBy(W& w) {
  const WorldObject* holder = w.Object(0);
  w.ReturnObject(holder != nullptr ? ItemPossessedBy(w.world, *holder, w.Text(1)) : INVALID_OBJECT_ID);
}
void GetFirstItemInInventory(W& w) {
  WorldObject* holder = w.Object(0);
  if (holder != nullptr && holder->creature().inventory_cursor != 0) holder->EditCreature().inventory_cursor = 0;
  w.ReturnObject(holder != nullptr ? NextItemInInventory(w.world, *holder) : INVALID_OBJECT_ID);
}
void GetNextItemInInventory(W& w) {
  WorldObject* holder = w.Object(0);
  w.ReturnObject(holder != nullptr ? NextItemInInventory(w.world, *holder) : INVALID_OBJECT_ID);
}
void GetItemInSlot(W& w) {
  const WorldObject* holder = w.Object(1);
  const int32_t slot = w.Int(0);
  const bool in_range = holder != nullptr && slot >= 0 && slot < INVENTORY_SLOT_COUNT;
  w.ReturnPresent(in_range ? holder->creature().equipped[static_cast<size_t>(slot)] : INVALID_OBJECT_ID);
}
void GetControlledCharacter(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnObject(o != nullptr ? ControlledCharacter(w.world, *o) : INVALID_OBJECT_ID);
}
void GetOwnedCharacter(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnObject(o != nullptr ? OwnedCharacter(w.world, *o) : INVALID_OBJECT_ID);
}
void GetFirstFactionMember(W& w) {
  const WorldObject* member = w.Object(0);
  w.world.faction_cursor = 0;
  w.ReturnObject(member != nullptr ? NextFactionMember(w.world, *member, w.Flag(1)) : INVALID_OBJECT_ID);
}
void GetNextFactionMember(W& w) {
  const WorldObject* member = w.Object(0);
  w.ReturnObject(member != nullptr ? NextFactionMember(w.world, *member, w.Flag(1)) : INVALID_OBJECT_ID);
}
void GetFactionLeader(W& w) {
  const WorldObject* member = w.Object(0);
  w.ReturnObject(member != nullptr ? FactionLeader(w.world, *member) : INVALID_OBJECT_ID);
}
void GetFactionEqual(W& w) {
  const WorldObject* first = w.Object(0);
  const WorldObject* second = w.Object(1);
  w.ReturnBool(first != nullptr && second != nullptr && SameFaction(*first, *second));
}

// ---- Positions.
void GetPosition(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnVector(o != nullptr ? w.world.LocationOf(*o).position : WorldVector{});
}
void GetFacing(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnFloat(o != nullptr ? w.world.LocationOf(*o).facing : 0.0f);
}
void GetLocation(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnLocation(o != nullptr ? w.world.LocationOf(*o) : WorldLocation{});
}
void SetFacing(W& w) {
  const float facing = w.Float(0);
  if (WorldObject* self = w.Self()) self->facing = facing;
}
// 0.0 when either is missing or they are in different areas.
void GetDistanceBetween(W& w) {
  const WorldObject* first = w.Object(0);
  const WorldObject* second = w.Object(1);
  const auto distance =
      first != nullptr && second != nullptr ? DistanceInOneArea(w.world, *first, *second) : std::nullopt;
  w.ReturnFloat(distance.value_or(0.0f));
}
// -1.0 when either is missing or they are in different areas.
void GetDistanceToObject(W& w) {
  const WorldObject* other = w.Object(0);
  const WorldObject* self = w.Self();
  const auto distance = self != nullptr && other != nullptr ? DistanceInOneArea(w.world, *self, *other) : std::nullopt;
  w.ReturnFloat(distance.value_or(-1.0f));
}
void GetDistanceBetweenLocations(W& w) {
  w.ReturnFloat(DistanceInOneArea(w.Location(0), w.Location(1)).value_or(-1.0f));
}

// ---- Gold.
void GiveGoldToCreature(W& w) {
  WorldObject* o = w.Object(0);
  const int32_t amount = w.Int(1);
  if (IsCreature(o) && amount > 0) o->EditCreature().gold += amount;
}
// The gold goes to the caller unless it is destroyed.
void TakeGoldFromCreature(W& w) {
  WorldObject* from = w.Object(1);
  const int32_t amount = w.Int(0);
  const bool destroy = w.Flag(2);
  if (from == nullptr || amount <= 0) return;
  const int32_t taken = std::min(amount, from->creature().gold);
  if (taken > 0) from->EditCreature().gold -= taken;
  WorldObject* to = w.Self();
  if (!destroy && IsCreature(to)) to->EditCreature().gold += taken;
}

// ---- The calendar and the time of day; the clock stands still. Dawn is
// the hour 6 and dusk the hour 18, as in a module that does not set them.
template <size_t part>
void GetCalendar(W& w) { w.ReturnInt(w.world.calendar[part]); }
template <size_t part>
void GetTime(W& w) { w.ReturnInt(w.world.time[part]); }
void SetCalendar(W& w) {
  for (size_t i = 0; i < w.world.calendar.size(); ++i) w.world.calendar[i] = w.Int(i);
}
void SetTime(W& w) {
  for (size_t i = 0; i < w.world.time.size(); ++i) w.world.time[i] = w.Int(i);
}
constexpr int32_t kDawn = 6;
constexpr int32_t kDusk = 18;
int32_t Hour(W& w) { return w.world.time[0]; }
void GetIsDawn(W& w) { w.ReturnBool(Hour(w) == kDawn); }
void GetIsDusk(W& w) { w.ReturnBool(Hour(w) == kDusk); }
void GetIsDay(W& w) { w.ReturnBool(Hour(w) > kDawn && Hour(w) < kDusk); }
void GetIsNight(W& w) { w.ReturnBool(Hour(w) < kDawn || Hour(w) > kDusk); }

// ---- Text to players: one line each, naming who speaks to whom.
void SendMessageToPC(W& w) { w.Say(w.Describe(0), w.Text(1)); }
void SendMessageToPCByStrRef(W& w) { w.Say(w.Describe(0), w.StrRefText(w.Int(1))); }
void SendMessageToAllDMs(W& w) { w.Say("all DMs", w.Text(0)); }
void SpeakString(W& w) { w.Say(VolumeName(w.Int(1)), w.Text(0)); }
void SpeakStringByStrRef(W& w) { w.Say(VolumeName(w.Int(1)), w.StrRefText(w.Int(0))); }
void FloatingTextStringOnCreature(W& w) { w.Say(w.Describe(1), w.Text(0)); }
void FloatingTextStrRefOnCreature(W& w) { w.Say(w.Describe(1), w.StrRefText(w.Int(0))); }
void DisplayMessageBox(W& w) { w.Say(w.Describe(0), w.Text(2).empty() ? w.StrRefText(w.Int(1)) : w.Text(2)); }
void DebugPostString(W& w) { w.Say(w.Describe(0), w.Text(1)); }
void SetCustomToken(W& w) { w.Say("token " + std::to_string(w.Int(0)), w.Text(1)); }

// ---- Changes.
void SetTag(W& w) {
  if (WorldObject* o = w.Object(0)) w.world.SetTag(*o, w.TakeText(1));
}
void SetFirstName(W& w) {
  if (WorldObject* o = w.Object(0)) {
    o->EditDetails().first_name = w.Text(1);
    ComposeName(*o);
  }
}
void SetLastName(W& w) {
  if (WorldObject* o = w.Object(0)) {
    WorldObjectDetails& details = o->EditDetails();
    if (details.first_name.empty()) details.first_name = o->name;
    details.last_name = w.Text(1);
    ComposeName(*o);
  }
}
// Where a new object stands: at `place`, in no area when it names none.
void PlaceAt(W& w, WorldObject& object, const WorldLocation& place) {
  object.area = w.world.IsValid(place.area) ? place.area : INVALID_OBJECT_ID;
  object.position = place.position;
  object.facing = place.facing;
}
void CreateObject(W& w) {
  const int32_t type_number = w.Int(0);
  const auto type = static_cast<WorldObjectType>(type_number);
  // Only the types a script can name (OBJECT_TYPE_*) can be made.
  const bool makeable = ObjectTypeName(type) != nullptr && ScriptObjectType(type) == type_number;
  WorldObject* made = makeable && !w.Text(1).empty() ? w.CreateFromTemplate(type, w.Text(1), w.Text(4)) : nullptr;
  if (made != nullptr) PlaceAt(w, *made, w.Location(2));
  w.ReturnObject(made != nullptr ? made->id : INVALID_OBJECT_ID);
}
void CreateItemOnObject(W& w) {
  WorldObject* holder = w.Object(1);
  WorldObject* made = nullptr;
  if (holder != nullptr && HoldsItems(*holder) && !w.Text(0).empty()) {
    made = w.CreateFromTemplate(WorldObjectType::kItem, w.Text(0), w.Text(3));
    if (made != nullptr) {
      made->EditItem().stack_size = std::max(1, w.Int(2));
      w.world.GiveItem(*made, *holder);
    }
  }
  w.ReturnObject(made != nullptr ? made->id : INVALID_OBJECT_ID);
}
void CopyObject(W& w) {
  const WorldObject* source = w.Object(0);
  ObjectId made = INVALID_OBJECT_ID;
  if (source != nullptr && source->kind == WorldKind::kObject) {
    w.HoldCopiedLocals(*source, true);
    WorldObject& copy = w.world.Copy(*source, true);
    made = copy.id;
    WorldObject* owner = w.Object(2);
    if (copy.type == WorldObjectType::kItem && owner != nullptr && HoldsItems(*owner)) {
      w.world.GiveItem(copy, *owner);
    } else {
      PlaceAt(w, copy, w.Location(1));
    }
    if (!w.Text(3).empty()) w.world.SetTag(copy, w.TakeText(3));
  }
  w.ReturnObject(made);
}
void CopyItem(W& w) {
  const WorldObject* source = w.Object(0);
  ObjectId made = INVALID_OBJECT_ID;
  if (source != nullptr && source->type == WorldObjectType::kItem) {
    const ObjectId holder = w.world.IsValid(w.Id(1)) ? w.Id(1) : source->possessor;
    const WorldLocation place = w.world.LocationOf(*source);
    w.HoldCopiedLocals(*source, w.Flag(2));
    WorldObject& copy = w.world.Copy(*source, w.Flag(2));
    made = copy.id;
    WorldObject* target = w.world.Find(holder);
    if (target != nullptr && HoldsItems(*target)) {
      w.world.GiveItem(copy, *target);
    } else {
      copy.area = place.area;
      copy.position = place.position;
      copy.facing = place.facing;
    }
  }
  w.ReturnObject(made);
}
// After its delay (at least the 1 ms of a command queued now), like the
// game, which destroys at the end of the script at the earliest.
void DestroyObject(W& w) {
  const WorldObject* o = w.Object(0);
  if (o == nullptr || o->kind != WorldKind::kObject) return;
  w.ScheduleDestroy(o->id, DelayCommandMilliseconds(w.Float(1)));
}

// ---- Effects: what a script's effect value stands for, the effects that
// stay on objects, and what heal, damage and death do to hit points.

// An effect as GetFirstEffect and GetNextEffect give it: one that is on
// `target`, as it was when asked.
class AppliedEffect final : public DescribedStructure {
 public:
  static constexpr uint8_t ENGINE_TYPE = 0;
  AppliedEffect(ObjectId target, const WorldEffect& effect)
      : DescribedStructure(ENGINE_TYPE), target_(target), effect_(effect) {}
  ObjectId Target() const { return target_; }
  const WorldEffect& Effect() const { return effect_; }

  // The same application of an effect.
  bool IsEqual(const EngineStructure& other) const override {
    const auto* applied = dynamic_cast<const AppliedEffect*>(&other);
    return applied != nullptr && applied->effect_.serial == effect_.serial;
  }
  // {"constructor":"EffectHaste","args":[],"applied":3}
  void AppendJsonContents(std::string& out, const ObjectNamer& namer) const override {
    out += "{\"constructor\":";
    AppendJsonString(out, effect_.constructor);
    out += ",\"args\":[";
    for (size_t i = 0; i < effect_.arguments.size(); ++i) {
      if (i != 0) out += ',';
      AppendJson(out, ArgumentValue(effect_.arguments[i]), namer);
    }
    out += "],\"applied\":" + std::to_string(effect_.serial) + '}';
  }
  // EffectHaste()
  void AppendTextContents(std::string& out, const ObjectNamer& namer) const override {
    out += effect_.constructor;
    out += '(';
    for (size_t i = 0; i < effect_.arguments.size(); ++i) {
      if (i != 0) out += ", ";
      AppendText(out, ArgumentValue(effect_.arguments[i]), namer);
    }
    out += ')';
  }

  static ActionValue ArgumentValue(const WorldEffectArgument& argument) {
    switch (argument.kind) {
      case WorldEffectArgument::kInt: return ActionValue::Int(argument.integer);
      case WorldEffectArgument::kFloat: return ActionValue::Float(argument.number);
      case WorldEffectArgument::kString: return ActionValue::String(argument.text);
      case WorldEffectArgument::kObject: return ActionValue::Object(argument.object);
    }
    return ActionValue::Int(0);
  }

 private:
  ObjectId target_;
  WorldEffect effect_;
};

// The constructor arguments an effect keeps (ints, floats, strings,
// objects; others are left out).
std::vector<WorldEffectArgument> KeptArguments(const std::vector<ActionValue>& values) {
  std::vector<WorldEffectArgument> kept;
  for (const ActionValue& value : values) {
    WorldEffectArgument argument;
    switch (value.type) {
      case ValueType::kInt: argument.integer = value.integer; break;
      case ValueType::kFloat:
        argument.kind = WorldEffectArgument::kFloat;
        argument.number = value.number;
        break;
      case ValueType::kString:
        argument.kind = WorldEffectArgument::kString;
        argument.text = value.text;
        break;
      case ValueType::kObject:
        argument.kind = WorldEffectArgument::kObject;
        argument.object = PlainObjectId(value.object);
        break;
      default: continue;
    }
    kept.push_back(std::move(argument));
  }
  return kept;
}

// Appends the effects a script's effect value stands for: none for the
// default effect, one per effect joined by EffectLinkEffects; the wrappers
// (MagicalEffect, SetEffectSpellId, VersusRacialTypeEffect...) mark the
// effects inside them.
void CollectEffects(const EngineStructure* structure, std::vector<WorldEffect>& out) {
  if (const auto* applied = dynamic_cast<const AppliedEffect*>(structure)) {
    out.push_back(applied->Effect());
    return;
  }
  const auto* made = dynamic_cast<const ConstructedStructure*>(structure);
  if (made == nullptr || made->Constructor() == nullptr) return;
  const std::string_view name = made->Constructor();
  const std::vector<ActionValue>& args = made->Arguments();
  auto inner = [&](size_t i) {
    if (i < args.size()) CollectEffects(args[i].structure.get(), out);
  };
  const size_t first = out.size();
  if (name == "EffectLinkEffects") {
    inner(0);
    inner(1);
  } else if (name == "MagicalEffect" || name == "SupernaturalEffect" || name == "ExtraordinaryEffect") {
    inner(0);
    const int32_t subtype = name[0] == 'M'   ? SUBTYPE_MAGICAL
                            : name[0] == 'S' ? SUBTYPE_SUPERNATURAL
                                             : SUBTYPE_EXTRAORDINARY;
    for (size_t i = first; i < out.size(); ++i) out[i].subtype = subtype;
  } else if (name == "SetEffectSpellId") {
    inner(0);
    for (size_t i = first; i < out.size() && args.size() > 1; ++i) out[i].spell_id = args[1].integer;
  } else if (name == "VersusAlignmentEffect" || name == "VersusRacialTypeEffect" || name == "VersusTrapEffect") {
    inner(0);  // whom it works against is a combat rule
  } else if (const auto type = EffectTypeOf(name)) {
    WorldEffect effect;
    effect.constructor = name;
    effect.arguments = KeptArguments(args);
    effect.type = *type;
    out.push_back(std::move(effect));
  }
}

std::vector<WorldEffect> EffectsOf(const ActionValue& value) {
  std::vector<WorldEffect> effects;
  CollectEffects(value.structure.get(), effects);
  return effects;
}

// The first effect an effect value stands for, or nothing.
std::optional<WorldEffect> FirstEffectOf(const ActionValue& value) {
  std::vector<WorldEffect> effects = EffectsOf(value);
  if (effects.empty()) return std::nullopt;
  return std::move(effects.front());
}

int32_t IntArgument(const WorldEffect& effect, size_t i, int32_t fallback) {
  return i < effect.arguments.size() && effect.arguments[i].kind == WorldEffectArgument::kInt
             ? effect.arguments[i].integer
             : fallback;
}

// The spell id the running event gives (GetSpellId), or none.
int32_t EventSpellId(const World& world) {
  static const std::optional<size_t> kRow = FindWorldEventField("spell_id");
  if (!kRow || *kRow >= world.event.values.size() || !world.event.values[*kRow].given) return EFFECT_SPELL_ID_NONE;
  return world.event.values[*kRow].number;
}

std::string HitPointsText(const WorldObject& target) {
  std::string text = "hit points " + std::to_string(target.details().hit_points);
  if (target.details().max_hit_points > 0) text += " of " + std::to_string(target.details().max_hit_points);
  if (target.IsDead()) text += ", dead";
  return text;
}

// The effects that take hit points or life and are over once applied.
bool ActsAtOnce(const WorldEffect& effect) {
  return effect.constructor == "EffectHeal" || effect.constructor == "EffectDamage" ||
         effect.constructor == "EffectDeath" || effect.constructor == "EffectResurrection";
}

// What an effect does to `target` when applied: hit points and life for
// heal, damage, death and resurrection (one line each, naming the creator,
// the target and the amount); a line for a visual effect.
void ActOn(W& w, const WorldEffect& effect, WorldObject& target) {
  const std::string creator = w.world.Describe(effect.creator);
  const std::string& constructor = effect.constructor;
  std::string what;
  if (constructor == "EffectHeal") {
    const int32_t amount = std::max(0, IntArgument(effect, 0, 0));
    if (!target.IsDead()) {
      WorldObjectDetails& details = target.EditDetails();
      int32_t healed = details.hit_points + amount;
      if (details.max_hit_points > 0) healed = std::min(healed, std::max(details.max_hit_points, details.hit_points));
      details.hit_points = healed;
    }
    what = "heals " + std::to_string(amount) + " (" + HitPointsText(target) + ")";
  } else if (constructor == "EffectDamage") {
    const int32_t amount = std::max(0, IntArgument(effect, 0, 0));
    if (!target.IsDead()) {
      WorldObjectDetails& details = target.EditDetails();
      details.hit_points -= amount;
      if (details.hit_points <= 0) target.EditSheet().dead = true;
    }
    what = std::to_string(amount) + " damage (" + HitPointsText(target) + ")";
  } else if (constructor == "EffectDeath") {
    target.EditSheet().dead = true;
    target.EditDetails().hit_points = std::min(target.details().hit_points, 0);
    what = "dies (" + HitPointsText(target) + ")";
  } else if (constructor == "EffectResurrection") {
    if (target.IsDead()) {
      target.EditSheet().dead = false;
      target.EditDetails().hit_points = std::max(target.details().hit_points, 1);
    }
    what = "lives (" + HitPointsText(target) + ")";
  } else if (effect.type == EFFECT_TYPE_VISUALEFFECT) {
    what = "visual effect " + std::to_string(IntArgument(effect, 0, 0));
  } else {
    return;
  }
  w.Print(constructor + ": " + creator + " -> " + target.key + ": " + what);
}

// ApplyEffectToObject(nDurationType, eEffect, oTarget, fDuration).
void ApplyEffectToObject(W& w) {
  const int32_t duration_type = w.Int(0);
  std::vector<WorldEffect> effects = EffectsOf(w.Value(1));
  WorldObject* target = w.Object(2);
  const float duration = w.Float(3);
  if (target == nullptr || effects.empty()) return;
  const ObjectId creator = PlainObjectId(w.call.vm.GetCurrentSelf());
  const int32_t event_spell = EventSpellId(w.world);
  const uint64_t now = w.world.script_time;
  target->effects.PruneEnded(now);
  const uint32_t link = effects.size() > 1 ? w.world.next_effect_link++ : 0;
  for (WorldEffect& effect : effects) {
    effect.creator = w.world.IsValid(effect.creator) ? effect.creator : creator;
    if (effect.spell_id == EFFECT_SPELL_ID_NONE) effect.spell_id = event_spell;
    ActOn(w, effect, *target);
    const bool stays = (duration_type == DURATION_TYPE_TEMPORARY || duration_type == DURATION_TYPE_PERMANENT) &&
                       !ActsAtOnce(effect);
    if (!stays) continue;
    effect.serial = w.world.next_effect_serial++;
    effect.link = link;
    effect.duration_type = duration_type;
    if (duration_type == DURATION_TYPE_TEMPORARY) {
      effect.duration = std::max(0.0f, duration);
      effect.EndAfterDuration(now);
    }
    target->effects.Add(std::move(effect));
  }
}
// ApplyEffectAtLocation: one line, no change.
void ApplyEffectAtLocation(W& w) {
  std::string text;
  AppendText(text, w.Value(1), w.call.host.GetObjectNamer(), false);
  const WorldLocation place = w.Location(2);
  char position[96];
  std::snprintf(position, sizeof position, " (%g, %g, %g)", static_cast<double>(place.position.x),
                static_cast<double>(place.position.y), static_cast<double>(place.position.z));
  w.Print(std::string("ApplyEffectAtLocation: ") + w.world.Describe(w.call.vm.GetCurrentSelf()) + " -> " +
          w.world.Describe(place.area) + position + ": " + text);
}
// The effects on an object, pruned of those that have ended; null without one.
WorldEffects* EffectsOn(W& w, size_t i) {
  WorldObject* o = w.Object(i);
  if (o == nullptr) return nullptr;
  o->effects.PruneEnded(w.world.script_time);
  return &o->effects;
}
// The effect at the cursor of `o`'s effects (moving it on), or the invalid effect.
void ReturnNextEffect(W& w, WorldObject* o) {
  if (o == nullptr || o->effects.cursor >= o->effects.list.size()) {
    w.Return(ActionValue::Structure(ValueType::kEffect, DefaultEngineStructure(0)));
    return;
  }
  const WorldEffect& effect = o->effects.list[o->effects.cursor++];
  w.Return(ActionValue::Structure(ValueType::kEffect, std::make_shared<AppliedEffect>(o->id, effect)));
}
void GetFirstEffect(W& w) {
  WorldEffects* effects = EffectsOn(w, 0);
  if (effects != nullptr) effects->cursor = 0;
  ReturnNextEffect(w, w.Object(0));
}
void GetNextEffect(W& w) {
  EffectsOn(w, 0);
  ReturnNextEffect(w, w.Object(0));
}
void RemoveEffect(W& w) {
  WorldEffects* effects = EffectsOn(w, 0);
  const auto* applied = dynamic_cast<const AppliedEffect*>(w.Value(1).structure.get());
  // Only an effect a walk over this object gave.
  if (effects != nullptr && applied != nullptr && applied->Target() == w.Id(0)) {
    effects->Remove(applied->Effect().serial);
  }
}
void GetIsEffectValid(W& w) { w.ReturnBool(FirstEffectOf(w.Value(0)).has_value()); }
void GetEffectType(W& w) {
  const auto effect = FirstEffectOf(w.Value(0));
  w.ReturnInt(effect ? effect->type : EFFECT_TYPE_INVALIDEFFECT);
}
// Of an effect not applied yet: no creator, duration type 0.
void GetEffectDurationType(W& w) {
  const auto* applied = dynamic_cast<const AppliedEffect*>(w.Value(0).structure.get());
  w.ReturnInt(applied != nullptr ? applied->Effect().duration_type : DURATION_TYPE_INSTANT);
}
void GetEffectSubType(W& w) {
  const auto effect = FirstEffectOf(w.Value(0));
  w.ReturnInt(effect ? effect->subtype : 0);
}
void GetEffectCreator(W& w) {
  const auto* applied = dynamic_cast<const AppliedEffect*>(w.Value(0).structure.get());
  w.ReturnPresent(applied != nullptr ? applied->Effect().creator : INVALID_OBJECT_ID);
}
void GetEffectSpellId(W& w) {
  const auto effect = FirstEffectOf(w.Value(0));
  w.ReturnInt(effect ? effect->spell_id : EFFECT_SPELL_ID_NONE);
}
void GetHasSpellEffect(W& w) {
  const int32_t spell = w.Int(0);
  WorldEffects* effects = EffectsOn(w, 1);
  w.ReturnBool(effects != nullptr && effects->HasSpell(spell));
}

// ---- Space: shapes and the nearest creature.
void GetFirstObjectInShape(W& w) {
  WorldShape shape;
  shape.shape = w.Int(0);
  shape.size = w.Float(1);
  shape.target = w.Location(2);
  const int32_t mask = w.Int(4);
  shape.origin = ToWorld(w.Value(5).vector);
  // No origin given: the spell shapes start where the caller stands.
  const WorldObject* self = w.Self();
  if (shape.origin == WorldVector{} && self != nullptr) shape.origin = w.world.LocationOf(*self).position;
  std::vector<ObjectId>& found = w.ShapeFound();
  found = ObjectsInShape(w.world, shape, mask);
  w.ShapeCursor() = 0;
  w.ReturnObject(w.NextInShape());
}
void GetNextObjectInShape(W& w) { w.ReturnObject(w.NextInShape()); }

// The criteria pairs of GetNearestCreature from argument `first` on: the
// first pair, then the two after the location/object and nth arguments.
std::array<CreatureCriterion, 3> CriteriaOf(W& w) {
  return {CreatureCriterion{w.Int(0), w.Int(1)}, CreatureCriterion{w.Int(4), w.Int(5)},
          CreatureCriterion{w.Int(6), w.Int(7)}};
}
ObjectId NearestCreature(W& w, const WorldObject* seer, const WorldLocation& place, int32_t nth) {
  const std::array<CreatureCriterion, 3> criteria = CriteriaOf(w);
  for (const CreatureCriterion& c : criteria) {
    if (c.type != CREATURE_TYPE_HAS_SPELL_EFFECT && c.type != CREATURE_TYPE_DOES_NOT_HAVE_SPELL_EFFECT) continue;
    for (const auto& object : w.world.Objects()) object->effects.PruneEnded(w.world.script_time);
  }
  return NthNearest(w.world, place, seer != nullptr ? seer->id : INVALID_OBJECT_ID, nth,
                    [&](const WorldObject& o) {
                      if (o.type != WorldObjectType::kCreature) return false;
                      for (const CreatureCriterion& c : criteria) {
                        if (!MeetsCriterion(w.world, seer, o, c)) return false;
                      }
                      return true;
                    });
}
void GetNearestCreature(W& w) {
  const WorldObject* from = w.Object(2);
  w.ReturnObject(from == nullptr ? INVALID_OBJECT_ID : NearestCreature(w, from, w.world.LocationOf(*from), w.Int(3)));
}
void GetNearestCreatureToLocation(W& w) { w.ReturnObject(NearestCreature(w, nullptr, w.Location(2), w.Int(3))); }

// ---- The action queue of the caller: each Action* command waits its
// turn; moves and jumps put the object at the destination, with a line.
constexpr int32_t ACTION_MOVETOPOINT = 0;
constexpr int32_t ACTION_WAIT = 36;
constexpr int32_t ACTION_INVALID = 65535;

// Puts `mover` at `place` (an area the world has; else it stays in its own).
void MoveTo(World& world, TextOutput& output, const char* action, ObjectId mover, const WorldLocation& place,
            bool keep_facing) {
  WorldObject* o = world.Find(mover);
  if (o == nullptr || o->kind != WorldKind::kObject || o->possessor != INVALID_OBJECT_ID) return;
  if (world.IsValid(place.area)) o->area = place.area;
  o->position = place.position;
  if (!keep_facing) o->facing = place.facing;
  output.WriteText("%s: %s -> %s (%g, %g, %g)\n", action, o->key.c_str(), world.Describe(o->area).c_str(),
                   static_cast<double>(o->position.x), static_cast<double>(o->position.y),
                   static_cast<double>(o->position.z));
}
// Where an object stands, when it stands in an area.
std::optional<WorldLocation> PlaceOf(const World& world, ObjectId id) {
  const WorldObject* o = world.Find(id);
  if (o == nullptr) return std::nullopt;
  return world.LocationOf(*o);
}
// A move to the location of the first argument: queued (`queued`) or at
// once.
void MoveToLocation(W& w, const char* action, bool queued) {
  const WorldLocation place = w.Location(0);
  const ObjectId mover = PlainObjectId(w.call.vm.GetCurrentSelf());
  World& world = w.world;
  TextOutput& output = w.Output();
  auto move = [&world, &output, action, mover, place] { MoveTo(world, output, action, mover, place, false); };
  if (queued) {
    w.Enqueue(mover, ACTION_MOVETOPOINT, move);
  } else {
    move();
  }
}
// A move to an object: to where it stands when the move's turn comes.
void MoveToObject(W& w, const char* action, bool queued) {
  const ObjectId target = w.Id(0);
  const ObjectId mover = PlainObjectId(w.call.vm.GetCurrentSelf());
  World& world = w.world;
  TextOutput& output = w.Output();
  auto move = [&world, &output, action, mover, target] {
    if (const auto place = PlaceOf(world, target)) MoveTo(world, output, action, mover, *place, true);
  };
  if (queued) {
    w.Enqueue(mover, ACTION_MOVETOPOINT, move);
  } else {
    move();
  }
}
void ActionMoveToLocation(W& w) { MoveToLocation(w, "ActionMoveToLocation", true); }
void ActionJumpToLocation(W& w) { MoveToLocation(w, "ActionJumpToLocation", true); }
void JumpToLocation(W& w) { MoveToLocation(w, "JumpToLocation", false); }
void ActionMoveToObject(W& w) { MoveToObject(w, "ActionMoveToObject", true); }
void ActionJumpToObject(W& w) { MoveToObject(w, "ActionJumpToObject", true); }
void JumpToObject(W& w) { MoveToObject(w, "JumpToObject", false); }
// The stored code runs as the caller when its turn comes.
void ActionDoCommand(W& w) {
  std::shared_ptr<const ScriptSituation> situation = w.Value(0).situation;
  const ObjectId owner = w.call.vm.GetCurrentSelf();
  if (situation == nullptr || situation->program == nullptr) return;
  QRScriptHost& host = w.call.host;
  w.Enqueue(owner, ACTION_INVALID, [&host, situation, owner] {
    ScriptSituation copy = *situation;
    copy.self_id = owner;
    host.RunScriptSituation(copy);
  });
}
// The caller speaks when its turn in its queue comes.
void ActionSpeakString(W& w) { w.SayInTurn(VolumeName(w.Int(1)), w.Text(0)); }
void ActionSpeakStringByStrRef(W& w) { w.SayInTurn(VolumeName(w.Int(1)), w.StrRefText(w.Int(0))); }
void ActionWait(W& w) { w.Enqueue(w.call.vm.GetCurrentSelf(), ACTION_WAIT, {}, w.Float(0)); }
void ClearAllActions(W& w) { w.ClearActions(w.call.vm.GetCurrentSelf()); }
void GetCurrentAction(W& w) { w.ReturnInt(w.CurrentAction(w.Id(0))); }

// ---- The creature sheet's family: abilities, classes, feats, skills,
// hit points, alignment, death, item properties, reputation and the caster
// level (the one-field getters, GetRacialType and the like, come from the
// field table).
// The creature of argument `i`, or null for anything else.
const WorldObject* CreatureArgument(W& w, size_t i) {
  const WorldObject* o = w.Object(i);
  return o != nullptr && o->type == WorldObjectType::kCreature ? o : nullptr;
}
void GetAbilityScore(W& w) {
  const WorldObject* c = CreatureArgument(w, 0);
  const int32_t ability = w.Int(1);
  if (c == nullptr) return w.ReturnInt(0);
  w.ReturnInt(w.Flag(2) ? c->sheet().AbilityScore(ability) : AbilityScoreWithEffects(*c, ability, w.world.script_time));
}
void GetAbilityModifier(W& w) {
  const WorldObject* c = CreatureArgument(w, 1);
  w.ReturnInt(c != nullptr ? AbilityModifier(AbilityScoreWithEffects(*c, w.Int(0), w.world.script_time)) : 0);
}
void GetHasFeat(W& w) {
  const WorldObject* c = CreatureArgument(w, 1);
  w.ReturnBool(c != nullptr && c->sheet().HasFeat(w.Int(0)));
}
// TRUE when the feat is new to the creature (requirements are not checked).
void FeatAdd(W& w) {
  WorldObject* c = w.Object(0);
  const int32_t feat = w.Int(1);
  const bool added = c != nullptr && c->type == WorldObjectType::kCreature && !c->sheet().HasFeat(feat);
  if (added) c->EditSheet().feats.push_back(feat);
  w.ReturnBool(added);
}
void GetLevelByClass(W& w) {
  const WorldObject* c = CreatureArgument(w, 1);
  w.ReturnInt(c != nullptr ? c->sheet().LevelOf(w.Int(0)) : 0);
}
// Positions count from 1.
void GetClassByPosition(W& w) {
  const WorldObject* c = CreatureArgument(w, 1);
  const int32_t position = w.Int(0);
  w.ReturnInt(c != nullptr && position >= 1 ? c->sheet().ClassAt(static_cast<size_t>(position) - 1).type : CLASS_TYPE_INVALID);
}
void GetLevelByPosition(W& w) {
  const WorldObject* c = CreatureArgument(w, 1);
  const int32_t position = w.Int(0);
  w.ReturnInt(c != nullptr && position >= 1 ? c->sheet().ClassAt(static_cast<size_t>(position) - 1).level : 0);
}
void GetHitDice(W& w) {
  const WorldObject* c = CreatureArgument(w, 0);
  w.ReturnInt(c != nullptr ? c->sheet().HitDice() : 0);
}
// The ranks the sheet gives, with or without bBaseOnly.
void GetSkillRank(W& w) {
  const WorldObject* c = CreatureArgument(w, 1);
  w.ReturnInt(c != nullptr ? c->sheet().SkillRank(w.Int(0)) : 0);
}
void GetCurrentHitPoints(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnInt(o != nullptr ? o->details().hit_points : 0);
}
void GetMaxHitPoints(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnInt(o != nullptr ? o->details().max_hit_points : 0);
}
// ALIGNMENT_GOOD at 70 and above, ALIGNMENT_EVIL at 30 and below,
// ALIGNMENT_NEUTRAL between (lawful and chaotic likewise); -1 for no creature.
int32_t AlignmentOf(int32_t value, int32_t high, int32_t low) {
  return value >= 70 ? high : value <= 30 ? low : 1 /* ALIGNMENT_NEUTRAL */;
}
void GetAlignmentGoodEvil(W& w) {
  const WorldObject* c = CreatureArgument(w, 0);
  w.ReturnInt(c != nullptr ? AlignmentOf(c->sheet().good_evil, 4 /* GOOD */, 5 /* EVIL */) : -1);
}
void GetAlignmentLawChaos(W& w) {
  const WorldObject* c = CreatureArgument(w, 0);
  w.ReturnInt(c != nullptr ? AlignmentOf(c->sheet().law_chaos, 2 /* LAWFUL */, 3 /* CHAOTIC */) : -1);
}
void GetIsDead(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnBool(o != nullptr && o->IsDead());
}
// The event's caster level for the spell's caster (the event's
// last_spell_caster, else the object the script runs on); for any other
// creature, or without one in the event, the level its sheet casts at.
void GetCasterLevel(W& w) {
  const WorldObject* c = CreatureArgument(w, 0);
  if (c == nullptr) return w.ReturnInt(0);
  static const size_t kLevelRow = *FindWorldEventField("caster_level");
  static const size_t kCasterRow = *FindWorldEventField("last_spell_caster");
  const WorldEvent::Value& level = w.world.event.values[kLevelRow];
  const WorldEvent::Value& caster = w.world.event.values[kCasterRow];
  const ObjectId spell_caster = caster.given ? PlainObjectId(caster.object) : PlainObjectId(w.call.vm.GetCurrentSelf());
  w.ReturnInt(level.given && spell_caster == c->id ? level.number : SheetCasterLevel(c->sheet()));
}

// Item properties: a script holds a copy (ScriptItemProperty); the item's
// cursor walks its list.
const ScriptItemProperty* ItemPropertyArgument(W& w, size_t i) {
  return dynamic_cast<const ScriptItemProperty*>(w.Value(i).structure.get());
}
void ReturnItemProperty(W& w, WorldObject* item) {
  const bool there = item != nullptr && item->item().item_property_cursor < item->ItemPropertyCount();
  auto property = there ? std::make_shared<ScriptItemProperty>(item->ItemPropertyAt(item->item().item_property_cursor))
                        : std::make_shared<ScriptItemProperty>();
  w.Return(ActionValue::Structure(ValueType::kItemProperty, std::move(property)));
}
void GetFirstItemProperty(W& w) {
  WorldObject* item = w.Object(0);
  if (item != nullptr && item->item().item_property_cursor != 0) item->EditItem().item_property_cursor = 0;
  ReturnItemProperty(w, item);
}
void GetNextItemProperty(W& w) {
  WorldObject* item = w.Object(0);
  if (item != nullptr && item->item().item_property_cursor < item->ItemPropertyCount()) ++item->EditItem().item_property_cursor;
  ReturnItemProperty(w, item);
}
void GetIsItemPropertyValid(W& w) {
  const ScriptItemProperty* p = ItemPropertyArgument(w, 0);
  w.ReturnBool(p != nullptr && p->IsValid());
}
// One field of an item property; -1 for no property.
template <int32_t ItemProperty::*field>
void GetItemPropertyField(W& w) {
  const ScriptItemProperty* p = ItemPropertyArgument(w, 0);
  w.ReturnInt(p != nullptr && p->IsValid() ? p->Property().*field : -1);
}
// Every property an item holds lasts (DURATION_TYPE_PERMANENT).
void GetItemPropertyDurationType(W& w) {
  const ScriptItemProperty* p = ItemPropertyArgument(w, 0);
  w.ReturnInt(p != nullptr && p->IsValid() ? 2 : -1);
}
// A property an item gave (GetFirst/NextItemProperty) goes onto the item,
// for good whatever the duration; the structures of a stub
// (ItemPropertyACBonus...) say no property the world knows and add nothing.
void AddItemProperty(W& w) {
  const ScriptItemProperty* p = ItemPropertyArgument(w, 1);
  WorldObject* item = w.Object(2);
  if (p == nullptr || !p->IsValid() || item == nullptr || item->type != WorldObjectType::kItem) return;
  item->AddItemProperty(p->Property());
}
// Removes the first property with the same fields.
void RemoveItemProperty(W& w) {
  WorldObject* item = w.Object(0);
  const ScriptItemProperty* p = ItemPropertyArgument(w, 1);
  if (item == nullptr || p == nullptr || !p->IsValid()) return;
  for (size_t i = 0; i < item->ItemPropertyCount(); ++i) {
    if (item->ItemPropertyAt(i) != p->Property()) continue;
    WorldItemFields& fields = item->EditItem();
    const auto first = fields.item_properties.begin() + static_cast<std::ptrdiff_t>(i * ITEM_PROPERTY_FIELD_COUNT);
    fields.item_properties.erase(first, first + ITEM_PROPERTY_FIELD_COUNT);
    if (fields.item_property_cursor > i) --fields.item_property_cursor;
    return;
  }
}

// Reputation: how the second argument (the source) feels about the first
// (the target), unless the action says otherwise. Any object has a faction
// (creatures, and placeables, doors and triggers that act); the module and
// areas have none.
const WorldObject* FactionArgument(W& w, size_t i) {
  const WorldObject* o = w.Object(i);
  return o != nullptr && o->kind == WorldKind::kObject ? o : nullptr;
}
template <Reaction reaction>
void GetIsReaction(W& w) {
  const WorldObject* target = FactionArgument(w, 0);
  const WorldObject* source = FactionArgument(w, 1);
  w.ReturnBool(target != nullptr && source != nullptr && ReactionOf(Reputation(w.world, *source, *target)) == reaction);
}
// -1 when either has no faction.
void GetReputation(W& w) {
  const WorldObject* source = FactionArgument(w, 0);
  const WorldObject* target = FactionArgument(w, 1);
  w.ReturnInt(source != nullptr && target != nullptr ? Reputation(w.world, *source, *target) : -1);
}
void AdjustReputation(W& w) {
  const WorldObject* target = FactionArgument(w, 0);
  const WorldObject* source = FactionArgument(w, 1);
  if (target != nullptr && source != nullptr) AdjustReputation(w.world, *target, *source, w.Int(2));
}
void ChangeToStandardFaction(W& w) {
  WorldObject* c = w.Object(0);
  const char* faction = StandardFactionName(w.Int(1));
  if (c != nullptr && c->type == WorldObjectType::kCreature && faction != nullptr) c->EditCreature().faction = faction;
}

// ---- Local variables by index: an object's locals in the order a saved
// world lists them (WorldVariables::AllInSavedOrder), from 0. The types by
// the numbers of the module files' variable tables; 0 past the last one.
constexpr int32_t kVariableTypeNone = 0;
int32_t VariableTypeNumber(WorldVariables::Kind kind) {
  switch (kind) {
    case WorldVariables::kInt:
    case WorldVariables::kBool: return 1;
    case WorldVariables::kFloat: return 2;
    case WorldVariables::kString: return 3;
    case WorldVariables::kObject: return 4;
    case WorldVariables::kLocation: return 5;
    case WorldVariables::kKindCount: break;
  }
  return kVariableTypeNone;
}
// The local at the index of argument 1 on the object of argument 0.
std::optional<WorldVariables::Indexed> VariableAt(W& w) {
  const WorldObject* o = w.Object(0);
  const int32_t index = w.Int(1);
  if (o == nullptr || index < 0 || static_cast<size_t>(index) >= o->locals().Count()) return std::nullopt;
  const std::vector<WorldVariables::Indexed> all = o->locals().AllInSavedOrder();
  if (static_cast<size_t>(index) >= all.size()) return std::nullopt;
  return all[static_cast<size_t>(index)];
}
// The value of the local at the index when it is of `kind`, else null.
template <typename T>
const T* VariableValueAt(W& w, WorldVariables::Kind kind, WorldVariables::Map<T> WorldVariables::*map) {
  const std::optional<WorldVariables::Indexed> at = VariableAt(w);
  return at && at->kind == kind ? FindLocal(w.Object(0), map, at->name) : nullptr;
}
void GetVariableCount(W& w) {
  const WorldObject* o = w.Object(0);
  w.ReturnInt(o != nullptr ? static_cast<int32_t>(o->locals().Count()) : 0);
}
void GetVariableName(W& w) {
  const std::optional<WorldVariables::Indexed> at = VariableAt(w);
  w.ReturnString(at ? std::string(at->name) : std::string());
}
void GetVariableType(W& w) {
  const std::optional<WorldVariables::Indexed> at = VariableAt(w);
  w.ReturnInt(at ? VariableTypeNumber(at->kind) : kVariableTypeNone);
}
void GetVariableValueInt(W& w) {
  const int32_t* value = VariableValueAt(w, WorldVariables::kInt, &WorldVariables::ints);
  w.ReturnInt(value != nullptr ? *value : 0);
}
void GetVariableValueFloat(W& w) {
  const float* value = VariableValueAt(w, WorldVariables::kFloat, &WorldVariables::floats);
  w.ReturnFloat(value != nullptr ? *value : 0.0f);
}
void GetVariableValueString(W& w) {
  const std::string* value = VariableValueAt(w, WorldVariables::kString, &WorldVariables::strings);
  w.ReturnString(value != nullptr ? *value : std::string());
}
void GetVariableValueObject(W& w) {
  const ObjectId* value = VariableValueAt(w, WorldVariables::kObject, &WorldVariables::objects);
  w.ReturnObject(value != nullptr ? *value : INVALID_OBJECT_ID);
}
void GetVariableValueLocation(W& w) {
  const WorldLocation* value = VariableValueAt(w, WorldVariables::kLocation, &WorldVariables::locations);
  w.ReturnLocation(value != nullptr ? *value : WorldLocation{});
}

// ---- Places: a location is valid in a present area or the module.
void GetIsLocationValid(W& w) {
  const WorldObject* area = w.world.Find(w.Location(0).area);
  w.ReturnBool(area != nullptr && area->kind != WorldKind::kObject);
}

// ---- A player's screens: each change one line naming the player, the
// screen and its object, and what changes
// ("<action>: <player> -> screen <screen>, object <object>: <change>"), the
// texts with their line feeds, carriage returns, tabs and backslashes
// escaped (\n, \r, \t, \\) so that a line stays one line.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}
// "<player> -> screen <screen>[, object <object>]: <change>", the player
// of argument 0, the screen of argument 1, the object of `object` (none
// when negative).
void ScreenLine(W& w, int object, const std::string& change) {
  std::string line = w.Describe(0) + " -> screen " + Escaped(w.Text(1));
  if (object >= 0) line += ", object " + Escaped(w.Text(static_cast<size_t>(object)));
  w.Line(line + ": " + change);
}
// The texts of a list box row that a script gives, those not empty.
std::string RowParts(W& w) {
  static constexpr const char* kParts[] = {"texts", "textures", "variables", "hide"};
  std::string parts;
  for (size_t i = 0; i < std::size(kParts); ++i) {
    const std::string& text = w.Text(4 + i);
    if (!text.empty()) parts += std::string(", ") + kParts[i] + " " + Escaped(text);
  }
  return parts;
}
void DisplayGuiScreen(W& w) {
  std::string change = "shown";
  if (w.Flag(2)) change += ", modal";
  if (!w.Text(3).empty()) change += ", from " + Escaped(w.Text(3));
  if (w.Flag(4)) change += ", options overridden";
  ScreenLine(w, -1, change);
}
void CloseGUIScreen(W& w) { ScreenLine(w, -1, "closed"); }
void SetGUIObjectHidden(W& w) { ScreenLine(w, 2, w.Flag(3) ? "hidden" : "shown"); }
void SetGUIObjectDisabled(W& w) { ScreenLine(w, 2, w.Flag(3) ? "disabled" : "enabled"); }
// The text given, else the talk table's text of the string reference.
void SetGUIObjectText(W& w) {
  const int32_t strref = w.Int(3);
  const std::string text = w.Text(4).empty() ? w.StrRefText(strref) : w.Text(4);
  ScreenLine(w, 2, "strref " + std::to_string(strref) + ", " + Escaped(text));
}
void SetGUIProgressBarPosition(W& w) {
  char position[32];
  std::snprintf(position, sizeof position, "position %.2f", static_cast<double>(w.Float(3)));
  ScreenLine(w, 2, position);
}
void SetGUITexture(W& w) { ScreenLine(w, 2, "texture " + Escaped(w.Text(3))); }
void SetLocalGUIVariable(W& w) {
  ScreenLine(w, -1, "variable " + std::to_string(w.Int(2)) + " = " + Escaped(w.Text(3)));
}
void SetGlobalGUIVariable(W& w) {
  w.Line(w.Describe(0) + " -> every screen: variable " + std::to_string(w.Int(1)) + " = " + Escaped(w.Text(2)));
}
void SetPlayerGUIHidden(W& w) { w.Line(w.Describe(0) + " -> every screen: " + (w.Flag(1) ? "hidden" : "shown")); }
void ClearListBox(W& w) { ScreenLine(w, 2, "rows cleared"); }
void AddListBoxRow(W& w) { ScreenLine(w, 2, "row " + Escaped(w.Text(3)) + " added" + RowParts(w)); }
void ModifyListBoxRow(W& w) { ScreenLine(w, 2, "row " + Escaped(w.Text(3)) + " changed" + RowParts(w)); }
void RemoveListBoxRow(W& w) { ScreenLine(w, 2, "row " + Escaped(w.Text(3)) + " removed"); }
void SetListBoxRowSelected(W& w) { ScreenLine(w, 2, "row " + Escaped(w.Text(3)) + " selected"); }
void PopUpGUIPanel(W& w) { w.Line(w.Describe(0) + " -> panel " + std::to_string(w.Int(1)) + ": shown"); }
// The help text given, else the talk table's text of its reference.
void PopUpDeathGUIPanel(W& w) {
  std::string change = std::string("shown, respawn button ") + (w.Flag(1) ? "on" : "off") +
                       ", wait for help button " + (w.Flag(2) ? "on" : "off");
  const std::string help = w.Text(4).empty() && w.Int(3) != 0 ? w.StrRefText(w.Int(3)) : w.Text(4);
  if (!help.empty()) change += ", help " + Escaped(help);
  w.Line(w.Describe(0) + " -> death panel: " + change);
}

struct WorldBinding {
  const char* action;
  void (*handler)(W&);
};

// Every world action but the event getters and the one-field getters and
// setters, which come from their tables.
constexpr WorldBinding kBindings[] = {
    {"GetLocalInt", GetLocalInt},
    {"GetLocalFloat", GetLocalFloat},
    {"GetLocalString", GetLocalString},
    {"GetLocalObject", GetLocalObject},
    {"GetLocalLocation", GetLocalLocation},
    {"SetLocalInt", SetLocalInt},
    {"SetLocalFloat", SetLocalFloat},
    {"SetLocalString", SetLocalString},
    {"SetLocalObject", SetLocalObject},
    {"SetLocalLocation", SetLocalLocation},
    {"DeleteLocalInt", DeleteLocal<&WorldVariables::ints>},
    {"DeleteLocalFloat", DeleteLocal<&WorldVariables::floats>},
    {"DeleteLocalString", DeleteLocal<&WorldVariables::strings>},
    {"DeleteLocalObject", DeleteLocal<&WorldVariables::objects>},
    {"DeleteLocalLocation", DeleteLocal<&WorldVariables::locations>},
    {"SetGlobalInt", SetGlobalInt},
    {"SetGlobalBool", SetGlobalBool},
    {"SetGlobalFloat", SetGlobalFloat},
    {"SetGlobalString", SetGlobalString},
    {"GetGlobalInt", GetGlobalInt},
    {"GetGlobalBool", GetGlobalBool},
    {"GetGlobalFloat", GetGlobalFloat},
    {"GetGlobalString", GetGlobalString},
    {"GetFirstName", GetFirstName},
    {"GetModuleName", GetModuleName},
    {"GetObjectType", GetObjectType},
    {"GetIsObjectValid", GetIsObjectValid},
    {"GetIsPC", GetIsPC},
    {"GetIsDM", GetIsDM},
    {"GetIsDMPossessed", GetIsDMPossessed},
    {"GetIsOwnedByPlayer", GetIsOwnedByPlayer},
    {"GetHasInventory", GetHasInventory},
    {"GetModule", GetModule},
    {"GetArea", GetArea},
    {"GetObjectByTag", GetObjectByTag},
    {"GetWaypointByTag", GetWaypointByTag},
    {"GetNearestObjectByTag", GetNearestObjectByTag},
    {"GetNearestObject", GetNearestObject},
    {"GetNearestObjectToLocation", GetNearestObjectToLocation},
    {"GetFirstPC", GetFirstPC},
    {"GetNextPC", GetNextPC},
    {"GetFirstObjectInArea", GetFirstObjectInArea},
    {"GetNextObjectInArea", GetNextObjectInArea},
    {"GetItemPossessor", GetItemPossessor},
    {"GetItemPossessedBy", GetItemPossessedBy},
    {"GetFirstItemInInventory", GetFirstItemInInventory},
    {"GetNextItemInInventory", GetNextItemInInventory},
    {"GetItemInSlot", GetItemInSlot},
    {"GetControlledCharacter", GetControlledCharacter},
    {"GetOwnedCharacter", GetOwnedCharacter},
    {"GetFirstFactionMember", GetFirstFactionMember},
    {"GetNextFactionMember", GetNextFactionMember},
    {"GetFactionLeader", GetFactionLeader},
    {"GetFactionEqual", GetFactionEqual},
    {"GetPosition", GetPosition},
    {"GetFacing", GetFacing},
    {"GetLocation", GetLocation},
    {"SetFacing", SetFacing},
    {"GetDistanceBetween", GetDistanceBetween},
    {"GetDistanceToObject", GetDistanceToObject},
    {"GetDistanceBetweenLocations", GetDistanceBetweenLocations},
    {"GiveGoldToCreature", GiveGoldToCreature},
    {"TakeGoldFromCreature", TakeGoldFromCreature},
    {"GetCalendarYear", GetCalendar<0>},
    {"GetCalendarMonth", GetCalendar<1>},
    {"GetCalendarDay", GetCalendar<2>},
    {"GetTimeHour", GetTime<0>},
    {"GetTimeMinute", GetTime<1>},
    {"GetTimeSecond", GetTime<2>},
    {"GetTimeMillisecond", GetTime<3>},
    {"SetCalendar", SetCalendar},
    {"SetTime", SetTime},
    {"GetIsDawn", GetIsDawn},
    {"GetIsDusk", GetIsDusk},
    {"GetIsDay", GetIsDay},
    {"GetIsNight", GetIsNight},
    {"SendMessageToPC", SendMessageToPC},
    {"SendMessageToPCByStrRef", SendMessageToPCByStrRef},
    {"SendMessageToAllDMs", SendMessageToAllDMs},
    {"SpeakString", SpeakString},
    {"ActionSpeakString", ActionSpeakString},
    {"SpeakStringByStrRef", SpeakStringByStrRef},
    {"ActionSpeakStringByStrRef", ActionSpeakStringByStrRef},
    {"FloatingTextStringOnCreature", FloatingTextStringOnCreature},
    {"FloatingTextStrRefOnCreature", FloatingTextStrRefOnCreature},
    {"DisplayMessageBox", DisplayMessageBox},
    {"DebugPostString", DebugPostString},
    {"SetCustomToken", SetCustomToken},
    {"SetTag", SetTag},
    {"SetFirstName", SetFirstName},
    {"SetLastName", SetLastName},
    {"CreateObject", CreateObject},
    {"CreateItemOnObject", CreateItemOnObject},
    {"CopyObject", CopyObject},
    {"CopyItem", CopyItem},
    {"DestroyObject", DestroyObject},
    // Effects.
    {"ApplyEffectToObject", ApplyEffectToObject},
    {"ApplyEffectAtLocation", ApplyEffectAtLocation},
    {"GetFirstEffect", GetFirstEffect},
    {"GetNextEffect", GetNextEffect},
    {"RemoveEffect", RemoveEffect},
    {"GetIsEffectValid", GetIsEffectValid},
    {"GetEffectType", GetEffectType},
    {"GetEffectDurationType", GetEffectDurationType},
    {"GetEffectSubType", GetEffectSubType},
    {"GetEffectCreator", GetEffectCreator},
    {"GetEffectSpellId", GetEffectSpellId},
    {"GetHasSpellEffect", GetHasSpellEffect},
    // Space.
    {"GetFirstObjectInShape", GetFirstObjectInShape},
    {"GetNextObjectInShape", GetNextObjectInShape},
    {"GetNearestCreature", GetNearestCreature},
    {"GetNearestCreatureToLocation", GetNearestCreatureToLocation},
    // The action queue.
    {"ActionMoveToLocation", ActionMoveToLocation},
    {"ActionMoveToObject", ActionMoveToObject},
    {"ActionJumpToLocation", ActionJumpToLocation},
    {"ActionJumpToObject", ActionJumpToObject},
    {"JumpToLocation", JumpToLocation},
    {"JumpToObject", JumpToObject},
    {"ActionDoCommand", ActionDoCommand},
    {"ActionWait", ActionWait},
    {"ClearAllActions", ClearAllActions},
    {"GetCurrentAction", GetCurrentAction},
    // The creature sheet's family.
    {"GetAbilityScore", GetAbilityScore},
    {"GetAbilityModifier", GetAbilityModifier},
    {"GetHasFeat", GetHasFeat},
    {"FeatAdd", FeatAdd},
    {"GetLevelByClass", GetLevelByClass},
    {"GetClassByPosition", GetClassByPosition},
    {"GetLevelByPosition", GetLevelByPosition},
    {"GetHitDice", GetHitDice},
    {"GetSkillRank", GetSkillRank},
    {"GetCurrentHitPoints", GetCurrentHitPoints},
    {"GetMaxHitPoints", GetMaxHitPoints},
    {"GetAlignmentGoodEvil", GetAlignmentGoodEvil},
    {"GetAlignmentLawChaos", GetAlignmentLawChaos},
    {"GetIsDead", GetIsDead},
    {"GetCasterLevel", GetCasterLevel},
    {"GetFirstItemProperty", GetFirstItemProperty},
    {"GetNextItemProperty", GetNextItemProperty},
    {"GetIsItemPropertyValid", GetIsItemPropertyValid},
    {"GetItemPropertyType", GetItemPropertyField<&ItemProperty::type>},
    {"GetItemPropertySubType", GetItemPropertyField<&ItemProperty::subtype>},
    {"GetItemPropertyCostTable", GetItemPropertyField<&ItemProperty::cost_table>},
    {"GetItemPropertyCostTableValue", GetItemPropertyField<&ItemProperty::cost_value>},
    {"GetItemPropertyParam1", GetItemPropertyField<&ItemProperty::param1>},
    {"GetItemPropertyParam1Value", GetItemPropertyField<&ItemProperty::param1_value>},
    {"GetItemPropertyDurationType", GetItemPropertyDurationType},
    {"AddItemProperty", AddItemProperty},
    {"RemoveItemProperty", RemoveItemProperty},
    {"GetIsReactionTypeHostile", GetIsReaction<Reaction::kHostile>},
    {"GetIsReactionTypeNeutral", GetIsReaction<Reaction::kNeutral>},
    {"GetIsReactionTypeFriendly", GetIsReaction<Reaction::kFriendly>},
    {"GetIsEnemy", GetIsReaction<Reaction::kHostile>},
    {"GetIsNeutral", GetIsReaction<Reaction::kNeutral>},
    {"GetIsFriend", GetIsReaction<Reaction::kFriendly>},
    {"GetReputation", GetReputation},
    {"AdjustReputation", AdjustReputation},
    {"ChangeToStandardFaction", ChangeToStandardFaction},
    // Local variables by index.
    {"GetVariableCount", GetVariableCount},
    {"GetVariableName", GetVariableName},
    {"GetVariableType", GetVariableType},
    {"GetVariableValueInt", GetVariableValueInt},
    {"GetVariableValueFloat", GetVariableValueFloat},
    {"GetVariableValueString", GetVariableValueString},
    {"GetVariableValueObject", GetVariableValueObject},
    {"GetVariableValueLocation", GetVariableValueLocation},
    // Places.
    {"GetIsLocationValid", GetIsLocationValid},
    // A player's screens.
    {"DisplayGuiScreen", DisplayGuiScreen},
    {"CloseGUIScreen", CloseGUIScreen},
    {"SetGUIObjectHidden", SetGUIObjectHidden},
    {"SetGUIObjectDisabled", SetGUIObjectDisabled},
    {"SetGUIObjectText", SetGUIObjectText},
    {"SetGUIProgressBarPosition", SetGUIProgressBarPosition},
    {"SetGUITexture", SetGUITexture},
    {"SetLocalGUIVariable", SetLocalGUIVariable},
    {"SetGlobalGUIVariable", SetGlobalGUIVariable},
    {"SetPlayerGUIHidden", SetPlayerGUIHidden},
    {"ClearListBox", ClearListBox},
    {"AddListBoxRow", AddListBoxRow},
    {"ModifyListBoxRow", ModifyListBoxRow},
    {"RemoveListBoxRow", RemoveListBoxRow},
    {"SetListBoxRowSelected", SetListBoxRowSelected},
    {"PopUpGUIPanel", PopUpGUIPanel},
    {"PopUpDeathGUIPanel", PopUpDeathGUIPanel},
};

// The getter of one field of the field table: the field of the object of
// the first argument, `absent` without one.
void GetField(W& w, const WorldFieldRow& row) {
  const WorldObject* o = w.Object(0);
  switch (row.type) {
    case WorldFieldType::kTag:
    case WorldFieldType::kText: w.ReturnString(o != nullptr ? row.text.Read(*o) : std::string()); break;
    case WorldFieldType::kFlag: w.ReturnBool(o != nullptr && row.flag.Read(*o)); break;
    case WorldFieldType::kInt: w.ReturnInt(o != nullptr ? row.number.Read(*o) : row.absent); break;
    case WorldFieldType::kFloat: w.ReturnFloat(o != nullptr ? row.real.Read(*o) : 0.0f); break;
    case WorldFieldType::kReference:
    case WorldFieldType::kArea: w.ReturnPresent(o != nullptr ? row.reference.Read(*o) : INVALID_OBJECT_ID); break;
    default: throw std::logic_error(std::string("no getter for the field ") + row.name);
  }
}
// The setter of one field: the second argument into the object of the first.
void SetField(W& w, const WorldFieldRow& row) {
  WorldObject* o = w.Object(0);
  if (o == nullptr) return;
  switch (row.type) {
    case WorldFieldType::kText: row.text.Write(*o) = w.Text(1); break;
    case WorldFieldType::kFlag: row.flag.Write(*o) = w.Flag(1); break;
    case WorldFieldType::kInt: row.number.Write(*o) = w.Int(1); break;
    case WorldFieldType::kFloat: row.real.Write(*o) = w.Float(1); break;
    default: throw std::logic_error(std::string("no setter for the field ") + row.name);
  }
}
// An event getter: the event context's value of its row (a few take an
// object they do not need).
void GetEventField(W& w, size_t row, WorldEventField::Type type) {
  const WorldEvent::Value& value = w.world.event.values[row];
  switch (type) {
    case WorldEventField::kObject: w.ReturnObject(value.object); break;
    case WorldEventField::kInt: w.ReturnInt(value.number); break;
    case WorldEventField::kLocation: w.ReturnLocation(value.location); break;
  }
}

}  // namespace

void WorldActionCall::SayInTurn(const std::string& listener, const std::string& text) {
  const char* action = QRScriptHost::ActionRows()[call.index].name;
  const ObjectId speaker = PlainObjectId(call.vm.GetCurrentSelf());
  WorldActions& actions = actions_;
  Enqueue(speaker, ACTION_INVALID,
          [&actions, action, speaker, listener, text] { actions.SayAs(action, speaker, listener, text); });
}

uint64_t WorldActions::ScriptNow() {
  const uint32_t clock = host_.ScriptTime();
  script_now_ += clock - last_clock_;  // wraps as the clock does
  last_clock_ = clock;
  return script_now_;
}

void WorldActions::Enqueue(ObjectId owner, int32_t number, std::function<void()> run, uint32_t wait) {
  owner = PlainObjectId(owner);
  if (timers_ == nullptr) {
    // No later to wait for: the action happens now.
    if (run) run();
    return;
  }
  std::unique_ptr<ActionQueue>& queue = queues_[owner.value];
  if (queue == nullptr) {
    queue = std::make_unique<ActionQueue>();
    queue->owner = owner;
    queue->timer = timers_->CreateTimer(&WorldActions::OnActionTimer, this, queue.get());
  }
  queue->actions.push_back(QueuedAction{number, std::move(run), wait, false});
  if (!queue->timer->IsRunning() && !queue->running) queue->timer->SetPeriod(1);
}

void WorldActions::ClearActions(ObjectId owner) {
  const auto found = queues_.find(PlainObjectId(owner).value);
  if (found == queues_.end()) return;
  ActionQueue& queue = *found->second;
  queue.actions.clear();
  ++queue.clears;
  queue.timer->Stop();
}

int32_t WorldActions::CurrentAction(ObjectId owner) const {
  const auto found = queues_.find(PlainObjectId(owner).value);
  return found == queues_.end() || found->second->actions.empty() ? ACTION_INVALID
                                                                    : found->second->actions.front().number;
}

bool WorldActions::OnActionTimer(void* context, void* user_data, Timer* /*timer*/) {
  auto* self = static_cast<WorldActions*>(context);
  auto* queue = static_cast<ActionQueue*>(user_data);
  queue->timer->Stop();
  self->NoteScriptTime();
  if (!self->world_.IsValid(queue->owner) && self->world_.FindAny(queue->owner) != nullptr) {
    queue->actions.clear();  // a destroyed object's actions go with it
    return false;
  }
  // A started head has had its turn (and its wait): the next one's comes.
  if (!queue->actions.empty() && queue->actions.front().started) queue->actions.pop_front();
  if (queue->actions.empty()) return false;
  QueuedAction& head = queue->actions.front();
  head.started = true;
  const uint32_t wait = head.wait;
  std::function<void()> run = std::move(head.run);
  const uint64_t clears = queue->clears;
  queue->running = true;
  if (run) run();
  queue->running = false;
  if (queue->clears != clears) {
    // The action cleared its own queue; what it queued since runs next.
    if (!queue->actions.empty()) queue->timer->SetPeriod(1);
    return false;
  }
  if (wait > 0) {
    queue->timer->SetPeriod(wait);
    return false;
  }
  queue->actions.pop_front();
  if (!queue->actions.empty()) queue->timer->SetPeriod(1);
  return false;
}

template <typename Handler>
void WorldActions::Bind(const char* action, Handler handler) {
  host_.RegisterAction(action, [this, handler](Call& c) {
    NoteScriptTime();
    EnsureWorld();  // a world filled in when first needed
    WorldActionCall call(*this, c);
    handler(call);
    call.PopUnread();
  });
}

void WorldActions::Register() {
  for (const WorldBinding& binding : kBindings) Bind(binding.action, binding.handler);
  const WorldFieldRow* rows = WorldFieldRows();
  for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) {
    const WorldFieldRow& row = rows[i];
    if (row.getter != nullptr) Bind(row.getter, [&row](W& w) { GetField(w, row); });
    if (row.setter != nullptr) Bind(row.setter, [&row](W& w) { SetField(w, row); });
  }
  size_t event_count = 0;
  const WorldEventField* events = WorldEventFields(event_count);
  for (size_t row = 0; row < event_count; ++row) {
    const WorldEventField::Type type = events[row].type;
    if (events[row].action == nullptr) continue;  // answered by a binding of its own
    Bind(events[row].action, [row, type](W& w) { GetEventField(w, row, type); });
  }
}
