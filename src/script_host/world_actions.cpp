// script_host/world_actions.cpp: the handlers of the actions a world
// answers, registered on the host by name: a named function per action
// from the table kBindings, the one-field getters and setters from the
// field table, the event getters from the event table. What the world
// answers about itself is in world/world_queries.h; here the arguments are
// read and the answers pushed.
#include "script_host/world_actions.h"

#include <algorithm>
#include <cstdio>
#include <exception>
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
#include "world/world_fields.h"
#include "world/world_queries.h"

namespace {

using Call = WorldActions::Call;
using Values = std::vector<ActionValue>;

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
  const std::string speaker = world_.Describe(call.vm.GetCurrentSelf());
  output_.WriteText("%s: %s -> %s: %s\n", QRScriptHost::ActionRows()[call.index].name, speaker.c_str(),
                    listener.c_str(), text.c_str());
}

std::string WorldActions::StrRefText(int32_t strref) {
  std::string text;
  if (resources_ != nullptr) {
    try {
      resources_->StrRefToString(static_cast<uint32_t>(strref), text);
    } catch (const std::exception&) {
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

bool WorldActions::OnDestroyTimer(void* context, void* user_data, Timer* /*timer*/) {
  auto* self = static_cast<WorldActions*>(context);
  auto* pending = static_cast<PendingDestroy*>(user_data);
  self->world_.Destroy(pending->object);
  // Stopping marks the timer lists changed; the erase drops the timer.
  pending->timer->Stop();
  self->pending_.erase(pending->position);
  return false;
}

void WorldActions::ScheduleDestroy(ObjectId object, uint32_t delay) {
  if (timers_ == nullptr) {
    world_.Destroy(object);
    return;
  }
  pending_.push_back(PendingDestroy{this, object, nullptr, {}});
  PendingDestroy& pending = pending_.back();
  pending.position = std::prev(pending_.end());
  pending.timer = timers_->CreateTimer(&WorldActions::OnDestroyTimer, this, &pending);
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
  w.ReturnInt(w.Flag(2) ? c->sheet().AbilityScore(ability) : AbilityScoreWithEffects(*c, ability));
}
void GetAbilityModifier(W& w) {
  const WorldObject* c = CreatureArgument(w, 1);
  w.ReturnInt(c != nullptr ? AbilityModifier(AbilityScoreWithEffects(*c, w.Int(0))) : 0);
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
    {"ActionSpeakString", SpeakString},
    {"SpeakStringByStrRef", SpeakStringByStrRef},
    {"ActionSpeakStringByStrRef", SpeakStringByStrRef},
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

template <typename Handler>
void WorldActions::Bind(const char* action, Handler handler) {
  host_.RegisterAction(action, [this, handler](Call& c) {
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
