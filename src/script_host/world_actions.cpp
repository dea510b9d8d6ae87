// script_host/world_actions.cpp: the handlers of the actions a world
// answers, registered on the host by name.
#include "script_host/world_actions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/res_ref.h"
#include "base/res_type.h"
#include "base/text_output.h"
#include "formats/gff_reader.h"
#include "resources/resource_manager.h"
#include "script_host/deferred_command.h"
#include "script_host/engine_structures.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"

namespace {

using Call = WorldActions::Call;
using Values = std::vector<ActionValue>;

Values Args(Call& call) { return QRScriptHost::PopArguments(call); }

void Return(Call& call, ActionValue value) { QRScriptHost::PushResult(call, value); }
void ReturnInt(Call& call, int32_t value) { Return(call, ActionValue::Int(value)); }
void ReturnFloat(Call& call, float value) { Return(call, ActionValue::Float(value)); }
void ReturnString(Call& call, std::string value) { Return(call, ActionValue::String(std::move(value))); }
void ReturnObject(Call& call, ObjectId value) { Return(call, ActionValue::Object(value)); }

ScriptVector ToScript(const WorldVector& v) { return ScriptVector{v.x, v.y, v.z}; }
WorldVector ToWorld(const ScriptVector& v) { return WorldVector{v.x, v.y, v.z}; }

ObjectId Plain(ObjectId id) { return id == INVALID_OBJECT_ID ? id : ObjectId{id.value & 0x7FFFFFFFu}; }

void ReturnLocation(Call& call, const WorldLocation& location) {
  Return(call, ActionValue::Structure(ValueType::kLocation,
                                      std::make_shared<ScriptLocation>(location.area, ToScript(location.position),
                                                                       location.facing)));
}

WorldLocation LocationOf(const ActionValue& value) {
  WorldLocation location;
  const auto* script = dynamic_cast<const ScriptLocation*>(value.structure.get());
  if (script == nullptr) return location;
  location.area = Plain(script->Area());
  location.position = ToWorld(script->Position());
  location.facing = script->Facing();
  return location;
}

float Distance(const WorldVector& a, const WorldVector& b) {
  const double dx = static_cast<double>(a.x) - b.x;
  const double dy = static_cast<double>(a.y) - b.y;
  const double dz = static_cast<double>(a.z) - b.z;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// The talk volumes of SpeakString, by TALKVOLUME_* number.
const char* VolumeName(int32_t volume) {
  static constexpr const char* kNames[] = {"talk", "whisper", "shout", "silent talk", "silent shout", "party"};
  return volume >= 0 && volume < 6 ? kNames[volume] : "talk";
}

bool HoldsItems(const WorldObject& object) {
  return object.kind == WorldKind::kObject &&
         (object.type == WorldObjectType::kCreature || object.type == WorldObjectType::kPlaceable ||
          object.type == WorldObjectType::kStore);
}

// The blueprint resource type of an object type (INVALID_RESTYPE: none
// that the resource system knows).
ResType BlueprintType(WorldObjectType type) {
  const char* extension = nullptr;
  switch (type) {
    case WorldObjectType::kCreature: extension = "utc"; break;
    case WorldObjectType::kItem: extension = "uti"; break;
    case WorldObjectType::kTrigger: extension = "utt"; break;
    case WorldObjectType::kDoor: extension = "utd"; break;
    case WorldObjectType::kWaypoint: extension = "utw"; break;
    case WorldObjectType::kPlaceable: extension = "utp"; break;
    case WorldObjectType::kStore: extension = "utm"; break;
    case WorldObjectType::kEncounter: extension = "ute"; break;
    case WorldObjectType::kLight: extension = "ult"; break;
    case WorldObjectType::kPlacedEffect: extension = "upe"; break;
    default: return INVALID_RESTYPE;
  }
  return ExtToResType(extension);
}

// GFF fields of a blueprint: CExoString (10), CExoLocString (12, the first
// of its strings), and the numbers.
bool ReadGffText(const GffStructRef& root, const char* label, std::string& text) {
  GFF_FIELD_ENTRY field;
  if (!root.FindField(label, field)) return false;
  uint32_t length = 0;
  if (field.Type == 10) {
    if (!root.ReadFieldBytes(field, &length, 4, 0) || length > (1u << 20)) return false;
    text.resize(length);
    return length == 0 || root.ReadFieldBytes(field, text.data(), length, 4);
  }
  if (field.Type == 12) {
    uint32_t header[3];  // total size, string reference, string count
    if (!root.ReadFieldBytes(field, header, sizeof header, 0) || header[2] == 0) return false;
    uint32_t sub[2];  // string id, length
    if (!root.ReadFieldBytes(field, sub, sizeof sub, 12) || sub[1] > (1u << 20)) return false;
    text.resize(sub[1]);
    return sub[1] == 0 || root.ReadFieldBytes(field, text.data(), sub[1], 20);
  }
  return false;
}

bool ReadGffNumber(const GffStructRef& root, const char* label, int32_t& value) {
  GFF_FIELD_ENTRY field;
  if (!root.FindField(label, field)) return false;
  // Types 0 to 5 keep their value in the entry itself.
  if (field.Type > 5) return false;
  const uint32_t raw = field.DataOrDataOffset;
  switch (field.Type) {
    case 0: value = static_cast<uint8_t>(raw); break;
    case 1: value = static_cast<int8_t>(raw); break;
    case 2: value = static_cast<uint16_t>(raw); break;
    case 3: value = static_cast<int16_t>(raw); break;
    default: value = static_cast<int32_t>(raw); break;
  }
  return true;
}

}  // namespace

WorldActions::WorldActions(QRScriptHost& host, World& world, TimerManager* timers, ResourceManager* resources,
                           TextOutput& output)
    : host_(host), world_(world), timers_(timers), resources_(resources), output_(output) {
  host_.SetObjectNamer([this](std::string& out, ObjectId id) {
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

WorldObject& WorldActions::NewObject(WorldObjectType type, std::string_view stem) {
  if (created_objects_ >= MAX_CREATED_OBJECTS) {
    throw std::runtime_error("too many objects created (" + std::to_string(MAX_CREATED_OBJECTS) + " in a run)");
  }
  ++created_objects_;
  return world_.Create(type, stem);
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
  std::string blueprint_tag = resref;
  std::string name;
  std::string first_name;
  std::string last_name;
  int32_t stack_size = 1;
  int32_t charges = 0;
  int32_t base_item = 0;
  int32_t plot = 0;
  const ResType blueprint = BlueprintType(type);
  if (resources_ != nullptr && resources_->GetEncapsulatedFileCount() != 0 && blueprint != INVALID_RESTYPE) {
    try {
      DemandedResource resource(*resources_, StringToResRef(resref), blueprint);
      GffReader reader(resource.Path());
      const GffStructRef& root = reader.Root();
      ReadGffText(root, "Tag", blueprint_tag);
      if (type == WorldObjectType::kCreature) {
        ReadGffText(root, "FirstName", first_name);
        ReadGffText(root, "LastName", last_name);
        name = last_name.empty() ? first_name : first_name + " " + last_name;
      } else if (!ReadGffText(root, "LocalizedName", name)) {
        ReadGffText(root, "LocName", name);
      }
      ReadGffNumber(root, "StackSize", stack_size);
      ReadGffNumber(root, "Charges", charges);
      ReadGffNumber(root, "BaseItem", base_item);
      ReadGffNumber(root, "Plot", plot);
    } catch (const std::exception&) {
      return nullptr;  // the module has no such blueprint
    }
  }
  WorldObject& object = NewObject(type, resref);
  object.resref = resref;
  object.name = name;
  object.first_name = first_name;
  object.last_name = last_name;
  object.stack_size = stack_size;
  object.charges = charges;
  object.base_item = base_item;
  object.plot = plot != 0;
  world_.SetTag(object, tag.empty() ? blueprint_tag : tag);
  return &object;
}

WorldObject& WorldActions::CopyOf(const WorldObject& source, bool copy_locals) {
  if (copy_locals) HoldText(0, HeldBytes(source.locals));
  WorldObject& copy = NewObject(source.type, source.resref.empty() ? source.key : source.resref);
  const ObjectId id = copy.id;
  std::string key = std::move(copy.key);
  copy = WorldObject();
  copy.id = id;
  copy.key = std::move(key);
  copy.kind = source.kind;
  copy.type = source.type;
  copy.name = source.name;
  copy.first_name = source.first_name;
  copy.last_name = source.last_name;
  copy.description = source.description;
  copy.resref = source.resref;
  copy.area = source.area;
  copy.position = source.position;
  copy.facing = source.facing;
  if (copy_locals) copy.locals = source.locals;
  copy.locals.listed = false;
  copy.locals.listed_kinds = 0;
  copy.pc = false;  // a copy is never a player's character
  copy.faction = source.faction;
  copy.gold = source.gold;
  copy.stack_size = source.stack_size;
  copy.charges = source.charges;
  copy.identified = source.identified;
  copy.base_item = source.base_item;
  copy.value = source.value;
  copy.plot = source.plot;
  copy.locked = source.locked;
  copy.lockable = source.lockable;
  copy.key_required = source.key_required;
  copy.key_tag = source.key_tag;
  world_.SetTag(copy, source.tag);
  // What it carries is copied too. Objects never move in memory, so the
  // references stay good while more are made.
  for (ObjectId item : std::vector<ObjectId>(source.inventory)) {
    const WorldObject* original = world_.Find(item);
    if (original != nullptr) world_.GiveItem(CopyOf(*original, true), copy);
  }
  for (size_t slot = 0; slot < source.equipped.size(); ++slot) {
    const WorldObject* original = world_.Find(source.equipped[slot]);
    if (original == nullptr) continue;
    WorldObject& item_copy = CopyOf(*original, true);
    item_copy.possessor = copy.id;
    copy.equipped[slot] = item_copy.id;
  }
  return copy;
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

void WorldActions::Register() {
  auto add = [this](const char* name, QRScriptHost::RegisteredAction handler) {
    host_.RegisterAction(name, std::move(handler));
  };
  // The object of an argument, or null when it is not in the world.
  auto find = [this](ObjectId id) { return world_.Find(id); };

  // ---- Local variables. The four common ones read their arguments
  // straight from the stack when the call gives them all.
  auto local_target = [find](Call& c, std::string& name) -> WorldObject* {
    const ObjectId id = c.stack.PopObjectId();
    name = c.stack.PopString();
    return find(id);
  };
  add("GetLocalInt", [=](Call& c) {
    std::string name;
    WorldObject* o = nullptr;
    if (c.argc == 2) {
      o = local_target(c, name);
    } else {
      Values a = Args(c);
      o = find(a[0].object);
      name = a[1].text;
    }
    const int32_t* value = o != nullptr ? WorldVariables::Find(o->locals.ints, name) : nullptr;
    c.stack.PushInt(value != nullptr ? *value : 0);
  });
  add("GetLocalFloat", [=](Call& c) {
    Values a = Args(c);
    WorldObject* o = find(a[0].object);
    const float* value = o != nullptr ? WorldVariables::Find(o->locals.floats, a[1].text) : nullptr;
    ReturnFloat(c, value != nullptr ? *value : 0.0f);
  });
  add("GetLocalString", [=](Call& c) {
    std::string name;
    WorldObject* o = nullptr;
    if (c.argc == 2) {
      o = local_target(c, name);
    } else {
      Values a = Args(c);
      o = find(a[0].object);
      name = a[1].text;
    }
    const std::string* value = o != nullptr ? WorldVariables::Find(o->locals.strings, name) : nullptr;
    c.stack.PushString(value != nullptr ? std::string_view(*value) : std::string_view());
  });
  add("GetLocalObject", [=](Call& c) {
    Values a = Args(c);
    WorldObject* o = find(a[0].object);
    const ObjectId* value = o != nullptr ? WorldVariables::Find(o->locals.objects, a[1].text) : nullptr;
    ReturnObject(c, value != nullptr ? *value : INVALID_OBJECT_ID);
  });
  add("GetLocalLocation", [=](Call& c) {
    Values a = Args(c);
    WorldObject* o = find(a[0].object);
    const WorldLocation* value = o != nullptr ? WorldVariables::Find(o->locals.locations, a[1].text) : nullptr;
    ReturnLocation(c, value != nullptr ? *value : WorldLocation{});
  });
  add("SetLocalInt", [=](Call& c) {
    if (c.argc == 3) {
      std::string name;
      WorldObject* o = local_target(c, name);
      const int32_t value = c.stack.PopInt();
      if (o != nullptr) SetVariable(o->locals.ints, name, value);
      return;
    }
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) SetVariable(o->locals.ints, a[1].text, a[2].integer);
  });
  add("SetLocalFloat", [=](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) SetVariable(o->locals.floats, a[1].text, a[2].number);
  });
  add("SetLocalString", [=](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) SetVariable(o->locals.strings, a[1].text, std::move(a[2].text));
  });
  add("SetLocalObject", [=](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) SetVariable(o->locals.objects, a[1].text, Plain(a[2].object));
  });
  add("SetLocalLocation", [=](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) SetVariable(o->locals.locations, a[1].text, LocationOf(a[2]));
  });
  // DeleteLocal* of each kind: the same call on that kind's variables.
  auto add_delete = [&](const char* name, auto kind) {
    add(name, [=](Call& c) {
      Values a = Args(c);
      if (WorldObject* o = find(a[0].object)) DeleteVariable(o->locals.*kind, a[1].text);
    });
  };
  add_delete("DeleteLocalInt", &WorldVariables::ints);
  add_delete("DeleteLocalFloat", &WorldVariables::floats);
  add_delete("DeleteLocalString", &WorldVariables::strings);
  add_delete("DeleteLocalObject", &WorldVariables::objects);
  add_delete("DeleteLocalLocation", &WorldVariables::locations);

  // ---- Globals: Set* answer TRUE.
  add("SetGlobalInt", [this](Call& c) {
    Values a = Args(c);
    SetVariable(world_.globals.ints, a[0].text, a[1].integer);
    ReturnInt(c, 1);
  });
  add("SetGlobalBool", [this](Call& c) {
    Values a = Args(c);
    SetVariable(world_.globals.bools, a[0].text, a[1].integer != 0 ? 1 : 0);
    ReturnInt(c, 1);
  });
  add("SetGlobalFloat", [this](Call& c) {
    Values a = Args(c);
    SetVariable(world_.globals.floats, a[0].text, a[1].number);
    ReturnInt(c, 1);
  });
  add("SetGlobalString", [this](Call& c) {
    Values a = Args(c);
    SetVariable(world_.globals.strings, a[0].text, std::move(a[1].text));
    ReturnInt(c, 1);
  });
  add("GetGlobalInt", [this](Call& c) {
    Values a = Args(c);
    const int32_t* value = WorldVariables::Find(world_.globals.ints, a[0].text);
    ReturnInt(c, value != nullptr ? *value : 0);
  });
  add("GetGlobalBool", [this](Call& c) {
    Values a = Args(c);
    const int32_t* value = WorldVariables::Find(world_.globals.bools, a[0].text);
    ReturnInt(c, value != nullptr ? *value : 0);
  });
  add("GetGlobalFloat", [this](Call& c) {
    Values a = Args(c);
    const float* value = WorldVariables::Find(world_.globals.floats, a[0].text);
    ReturnFloat(c, value != nullptr ? *value : 0.0f);
  });
  add("GetGlobalString", [this](Call& c) {
    Values a = Args(c);
    const std::string* value = WorldVariables::Find(world_.globals.strings, a[0].text);
    ReturnString(c, value != nullptr ? *value : std::string());
  });

  // ---- Identity.
  auto text_of = [=](const char* name, std::string WorldObject::*member) {
    add(name, [=](Call& c) {
      Values a = Args(c);
      const WorldObject* o = find(a[0].object);
      ReturnString(c, o != nullptr ? o->*member : std::string());
    });
  };
  text_of("GetTag", &WorldObject::tag);
  text_of("GetName", &WorldObject::name);
  text_of("GetLastName", &WorldObject::last_name);
  text_of("GetDescription", &WorldObject::description);
  text_of("GetResRef", &WorldObject::resref);
  text_of("GetPCPlayerName", &WorldObject::player_name);
  text_of("GetLockKeyTag", &WorldObject::key_tag);
  add("GetFirstName", [=](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    ReturnString(c, o == nullptr ? std::string() : o->first_name.empty() ? o->name : o->first_name);
  });
  add("GetModuleName", [this](Call& c) { ReturnString(c, world_.Module().name); });
  add("GetObjectType", [=](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    ReturnInt(c, o == nullptr ? OBJECT_TYPE_INVALID : static_cast<int32_t>(o->type));
  });
  add("GetIsObjectValid", [this](Call& c) {
    Values a = Args(c);
    ReturnInt(c, world_.IsValid(a[0].object) ? 1 : 0);
  });
  auto flag_of = [=](const char* name, auto test) {
    add(name, [=](Call& c) {
      Values a = Args(c);
      const WorldObject* o = find(a[0].object);
      ReturnInt(c, o != nullptr && test(*o) ? 1 : 0);
    });
  };
  auto creature = [](const WorldObject& o) { return o.type == WorldObjectType::kCreature; };
  flag_of("GetIsPC", [=](const WorldObject& o) { return creature(o) && o.pc; });
  flag_of("GetIsDM", [=](const WorldObject& o) { return creature(o) && o.dm; });
  flag_of("GetIsDMPossessed", [=](const WorldObject& o) { return creature(o) && o.dm_possessed; });
  flag_of("GetIsOwnedByPlayer", [=](const WorldObject& o) { return creature(o) && o.IsOwnedByPlayer(); });
  flag_of("GetHasInventory", [](const WorldObject& o) { return HoldsItems(o); });
  flag_of("GetPlotFlag", [](const WorldObject& o) { return o.plot; });
  flag_of("GetLocked", [](const WorldObject& o) { return o.locked; });
  flag_of("GetLockLockable", [](const WorldObject& o) { return o.lockable; });
  flag_of("GetLockKeyRequired", [](const WorldObject& o) { return o.key_required; });
  flag_of("GetIdentified", [](const WorldObject& o) { return o.identified; });
  auto number_of = [=](const char* name, int32_t WorldObject::*member, int32_t fallback) {
    add(name, [=](Call& c) {
      Values a = Args(c);
      const WorldObject* o = find(a[0].object);
      ReturnInt(c, o != nullptr ? o->*member : fallback);
    });
  };
  number_of("GetGold", &WorldObject::gold, 0);
  number_of("GetItemStackSize", &WorldObject::stack_size, 0);
  number_of("GetItemCharges", &WorldObject::charges, 0);
  number_of("GetBaseItemType", &WorldObject::base_item, 256);  // BASE_ITEM_INVALID
  number_of("GetGoldPieceValue", &WorldObject::value, 0);

  // ---- Lookups.
  add("GetModule", [](Call& c) { ReturnObject(c, World::MODULE_ID); });
  add("GetArea", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    ReturnObject(c, o != nullptr ? world_.AreaOf(*o) : INVALID_OBJECT_ID);
  });
  add("GetObjectByTag", [this](Call& c) {
    Values a = Args(c);
    ReturnObject(c, world_.FindByTag(a[0].text, a[1].integer));
  });
  add("GetWaypointByTag", [this](Call& c) {
    Values a = Args(c);
    ObjectId found = INVALID_OBJECT_ID;
    for (int32_t nth = 0; found == INVALID_OBJECT_ID; ++nth) {
      const ObjectId id = world_.FindByTag(a[0].text, nth);
      if (id == INVALID_OBJECT_ID) break;
      const WorldObject* o = world_.Find(id);
      if (o != nullptr && o->type == WorldObjectType::kWaypoint) found = id;
    }
    ReturnObject(c, found);
  });
  // The nth (from 1) nearest object in `place`'s area that passes `test`,
  // leaving out `exclude`.
  auto nearest = [this](const WorldLocation& place, ObjectId exclude, int32_t nth, auto test) {
    if (nth < 1 || !world_.IsValid(place.area)) return INVALID_OBJECT_ID;
    std::vector<std::pair<float, ObjectId>> found;
    for (const auto& object : world_.Objects()) {
      if (object->destroyed || object->kind != WorldKind::kObject || object->id == Plain(exclude)) continue;
      if (object->possessor != INVALID_OBJECT_ID || object->area != place.area || !test(*object)) continue;
      found.emplace_back(Distance(object->position, place.position), object->id);
    }
    if (found.size() < static_cast<size_t>(nth)) return INVALID_OBJECT_ID;
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return found[static_cast<size_t>(nth - 1)].second;
  };
  add("GetNearestObjectByTag", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* from = find(a[1].object);
    const std::string tag = a[0].text;
    ReturnObject(c, from == nullptr ? INVALID_OBJECT_ID
                                    : nearest(world_.LocationOf(*from), from->id, a[2].integer,
                                              [&tag](const WorldObject& o) { return !tag.empty() && o.tag == tag; }));
  });
  add("GetNearestObject", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* from = find(a[1].object);
    const int32_t mask = a[0].integer;
    ReturnObject(c, from == nullptr ? INVALID_OBJECT_ID
                                    : nearest(world_.LocationOf(*from), from->id, a[2].integer, [mask](const WorldObject& o) {
                                        return (static_cast<int32_t>(o.type) & mask) != 0;
                                      }));
  });
  add("GetNearestObjectToLocation", [=](Call& c) {
    Values a = Args(c);
    const int32_t mask = a[0].integer;
    ReturnObject(c, nearest(LocationOf(a[1]), INVALID_OBJECT_ID, a[2].integer, [mask](const WorldObject& o) {
                   return (static_cast<int32_t>(o.type) & mask) != 0;
                 }));
  });
  // GetFirstPC / GetNextPC: player characters in id order.
  auto next_pc = [this](bool owned) {
    const auto& objects = world_.Objects();
    for (; world_.pc_cursor < objects.size(); ++world_.pc_cursor) {
      const WorldObject& o = *objects[world_.pc_cursor];
      if (!o.destroyed && o.type == WorldObjectType::kCreature && o.pc && (!owned || o.IsOwnedByPlayer())) {
        return objects[world_.pc_cursor++]->id;
      }
    }
    return INVALID_OBJECT_ID;
  };
  add("GetFirstPC", [=, this](Call& c) {
    Values a = Args(c);
    world_.pc_cursor = 0;
    ReturnObject(c, next_pc(a[0].integer != 0));
  });
  add("GetNextPC", [=](Call& c) {
    Values a = Args(c);
    ReturnObject(c, next_pc(a[0].integer != 0));
  });
  // GetFirst/NextObjectInArea: what stands in the area (not what is
  // carried), in id order; an invalid area is the caller's.
  auto next_in_area = [this](WorldObject& area) {
    const auto& objects = world_.Objects();
    for (; area.area_cursor < objects.size(); ++area.area_cursor) {
      const WorldObject& o = *objects[area.area_cursor];
      if (!o.destroyed && o.kind == WorldKind::kObject && o.possessor == INVALID_OBJECT_ID && o.area == area.id) {
        return objects[area.area_cursor++]->id;
      }
    }
    return INVALID_OBJECT_ID;
  };
  auto area_argument = [=, this](Call& c, const ActionValue& value) -> WorldObject* {
    ObjectId id = value.object;
    if (!world_.IsValid(id)) {
      const WorldObject* self = find(c.vm.GetCurrentSelf());
      id = self != nullptr ? world_.AreaOf(*self) : INVALID_OBJECT_ID;
    }
    WorldObject* area = find(id);
    return area != nullptr && area->kind == WorldKind::kArea ? area : nullptr;
  };
  add("GetFirstObjectInArea", [=](Call& c) {
    Values a = Args(c);
    WorldObject* area = area_argument(c, a[0]);
    if (area != nullptr) area->area_cursor = 0;
    ReturnObject(c, area != nullptr ? next_in_area(*area) : INVALID_OBJECT_ID);
  });
  add("GetNextObjectInArea", [=](Call& c) {
    Values a = Args(c);
    WorldObject* area = area_argument(c, a[0]);
    ReturnObject(c, area != nullptr ? next_in_area(*area) : INVALID_OBJECT_ID);
  });
  add("GetItemPossessor", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    ReturnObject(c, o != nullptr && world_.IsValid(o->possessor) ? o->possessor : INVALID_OBJECT_ID);
  });
  add("GetItemPossessedBy", [=](Call& c) {
    Values a = Args(c);
    const WorldObject* holder = find(a[0].object);
    ObjectId found = INVALID_OBJECT_ID;
    if (holder != nullptr && !a[1].text.empty()) {
      for (ObjectId item : holder->inventory) {
        const WorldObject* o = find(item);
        if (o != nullptr && o->tag == a[1].text) {
          found = item;
          break;
        }
      }
      for (ObjectId item : holder->equipped) {
        const WorldObject* o = find(item);
        if (found == INVALID_OBJECT_ID && o != nullptr && o->tag == a[1].text) found = item;
      }
    }
    ReturnObject(c, found);
  });
  auto next_item = [=, this](WorldObject& holder) {
    while (holder.inventory_cursor < holder.inventory.size()) {
      const ObjectId item = holder.inventory[holder.inventory_cursor++];
      if (world_.IsValid(item)) return item;
    }
    return INVALID_OBJECT_ID;
  };
  add("GetFirstItemInInventory", [=](Call& c) {
    Values a = Args(c);
    WorldObject* holder = find(a[0].object);
    if (holder != nullptr) holder->inventory_cursor = 0;
    ReturnObject(c, holder != nullptr ? next_item(*holder) : INVALID_OBJECT_ID);
  });
  add("GetNextItemInInventory", [=](Call& c) {
    Values a = Args(c);
    WorldObject* holder = find(a[0].object);
    ReturnObject(c, holder != nullptr ? next_item(*holder) : INVALID_OBJECT_ID);
  });
  add("GetItemInSlot", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* holder = find(a[1].object);
    const int32_t slot = a[0].integer;
    ObjectId item = INVALID_OBJECT_ID;
    if (holder != nullptr && slot >= 0 && slot < INVENTORY_SLOT_COUNT) item = holder->equipped[static_cast<size_t>(slot)];
    ReturnObject(c, world_.IsValid(item) ? item : INVALID_OBJECT_ID);
  });
  auto reference_of = [=, this](const char* name, ObjectId WorldObject::*member) {
    add(name, [=, this](Call& c) {
      Values a = Args(c);
      const WorldObject* o = find(a[0].object);
      ReturnObject(c, o != nullptr && world_.IsValid(o->*member) ? o->*member : INVALID_OBJECT_ID);
    });
  };
  reference_of("GetMaster", &WorldObject::master);
  reference_of("GetPlayerCurrentTarget", &WorldObject::current_target);
  // The character a player controls: the one the file names, else the
  // player's own.
  add("GetControlledCharacter", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    ObjectId answer = INVALID_OBJECT_ID;
    if (o != nullptr && world_.IsValid(o->controlled)) {
      answer = o->controlled;
    } else if (o != nullptr && o->type == WorldObjectType::kCreature && o->pc) {
      answer = o->id;
    }
    ReturnObject(c, answer);
  });
  add("GetOwnedCharacter", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    ObjectId answer = INVALID_OBJECT_ID;
    if (o != nullptr) {
      for (const auto& other : world_.Objects()) {
        if (!other->destroyed && other->pc && other->IsOwnedByPlayer() && other->controlled == o->id) answer = other->id;
      }
      if (answer == INVALID_OBJECT_ID && o->pc && o->IsOwnedByPlayer()) answer = o->id;
    }
    ReturnObject(c, answer);
  });
  // Factions: creatures whose faction texts are equal; without one, a
  // creature is a faction of its own.
  auto same_faction = [](const WorldObject& a, const WorldObject& b) {
    return a.id == b.id || (!a.faction.empty() && a.faction == b.faction);
  };
  auto next_member = [=, this](const WorldObject& member, bool pc_only) {
    const auto& objects = world_.Objects();
    for (; world_.faction_cursor < objects.size(); ++world_.faction_cursor) {
      const WorldObject& o = *objects[world_.faction_cursor];
      if (!o.destroyed && o.type == WorldObjectType::kCreature && same_faction(o, member) && (!pc_only || o.pc)) {
        return objects[world_.faction_cursor++]->id;
      }
    }
    return INVALID_OBJECT_ID;
  };
  add("GetFirstFactionMember", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* member = find(a[0].object);
    world_.faction_cursor = 0;
    ReturnObject(c, member != nullptr ? next_member(*member, a[1].integer != 0) : INVALID_OBJECT_ID);
  });
  add("GetNextFactionMember", [=](Call& c) {
    Values a = Args(c);
    const WorldObject* member = find(a[0].object);
    ReturnObject(c, member != nullptr ? next_member(*member, a[1].integer != 0) : INVALID_OBJECT_ID);
  });
  add("GetFactionLeader", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* member = find(a[0].object);
    ObjectId leader = INVALID_OBJECT_ID;
    for (const auto& o : world_.Objects()) {
      if (member != nullptr && leader == INVALID_OBJECT_ID && !o->destroyed && o->pc && same_faction(*o, *member)) {
        leader = o->id;
      }
    }
    ReturnObject(c, leader);
  });
  add("GetFactionEqual", [=](Call& c) {
    Values a = Args(c);
    const WorldObject* first = find(a[0].object);
    const WorldObject* second = find(a[1].object);
    ReturnInt(c, first != nullptr && second != nullptr && same_faction(*first, *second) ? 1 : 0);
  });

  // ---- Positions.
  add("GetPosition", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    Return(c, ActionValue::Vector(o != nullptr ? ToScript(world_.LocationOf(*o).position) : ScriptVector{}));
  });
  add("GetFacing", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    ReturnFloat(c, o != nullptr ? world_.LocationOf(*o).facing : 0.0f);
  });
  add("GetLocation", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    ReturnLocation(c, o != nullptr ? world_.LocationOf(*o) : WorldLocation{});
  });
  add("SetFacing", [=](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(c.vm.GetCurrentSelf())) o->facing = a[0].number;
  });
  // 0.0 when either is missing or they are in different areas.
  add("GetDistanceBetween", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* first = find(a[0].object);
    const WorldObject* second = find(a[1].object);
    float distance = 0.0f;
    if (first != nullptr && second != nullptr) {
      const WorldLocation x = world_.LocationOf(*first);
      const WorldLocation y = world_.LocationOf(*second);
      if (x.area == y.area && x.area != INVALID_OBJECT_ID) distance = Distance(x.position, y.position);
    }
    ReturnFloat(c, distance);
  });
  // -1.0 when either is missing or they are in different areas.
  add("GetDistanceToObject", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* self = find(c.vm.GetCurrentSelf());
    const WorldObject* other = find(a[0].object);
    float distance = -1.0f;
    if (self != nullptr && other != nullptr) {
      const WorldLocation x = world_.LocationOf(*self);
      const WorldLocation y = world_.LocationOf(*other);
      if (x.area == y.area && x.area != INVALID_OBJECT_ID) distance = Distance(x.position, y.position);
    }
    ReturnFloat(c, distance);
  });
  add("GetDistanceBetweenLocations", [](Call& c) {
    Values a = Args(c);
    const WorldLocation x = LocationOf(a[0]);
    const WorldLocation y = LocationOf(a[1]);
    ReturnFloat(c, x.area == y.area && x.area != INVALID_OBJECT_ID ? Distance(x.position, y.position) : -1.0f);
  });

  // ---- Gold.
  add("GiveGoldToCreature", [=](Call& c) {
    Values a = Args(c);
    WorldObject* o = find(a[0].object);
    if (o != nullptr && o->type == WorldObjectType::kCreature && a[1].integer > 0) o->gold += a[1].integer;
  });
  // The gold goes to the caller unless it is destroyed.
  add("TakeGoldFromCreature", [=](Call& c) {
    Values a = Args(c);
    WorldObject* from = find(a[1].object);
    if (from == nullptr || a[0].integer <= 0) return;
    const int32_t taken = std::min(a[0].integer, from->gold);
    from->gold -= taken;
    WorldObject* to = find(c.vm.GetCurrentSelf());
    if (a[2].integer == 0 && to != nullptr && to->type == WorldObjectType::kCreature) to->gold += taken;
  });

  // ---- The calendar and the time of day; the clock stands still. Dawn is
  // the hour 6 and dusk the hour 18, as in a module that does not set them.
  auto clock_of = [=](const char* name, int32_t* value) {
    add(name, [value](Call& c) {
      Args(c);
      ReturnInt(c, *value);
    });
  };
  clock_of("GetCalendarYear", &world_.calendar[0]);
  clock_of("GetCalendarMonth", &world_.calendar[1]);
  clock_of("GetCalendarDay", &world_.calendar[2]);
  clock_of("GetTimeHour", &world_.time[0]);
  clock_of("GetTimeMinute", &world_.time[1]);
  clock_of("GetTimeSecond", &world_.time[2]);
  clock_of("GetTimeMillisecond", &world_.time[3]);
  add("SetCalendar", [this](Call& c) {
    Values a = Args(c);
    for (size_t i = 0; i < world_.calendar.size(); ++i) world_.calendar[i] = a[i].integer;
  });
  add("SetTime", [this](Call& c) {
    Values a = Args(c);
    for (size_t i = 0; i < world_.time.size(); ++i) world_.time[i] = a[i].integer;
  });
  constexpr int32_t kDawn = 6;
  constexpr int32_t kDusk = 18;
  auto hour_is = [=, this](const char* name, auto test) {
    add(name, [this, test](Call& c) {
      Args(c);
      ReturnInt(c, test(world_.time[0]) ? 1 : 0);
    });
  };
  hour_is("GetIsDawn", [](int32_t hour) { return hour == kDawn; });
  hour_is("GetIsDusk", [](int32_t hour) { return hour == kDusk; });
  hour_is("GetIsDay", [](int32_t hour) { return hour > kDawn && hour < kDusk; });
  hour_is("GetIsNight", [](int32_t hour) { return hour < kDawn || hour > kDusk; });

  // ---- The event getters.
  size_t event_count = 0;
  const WorldEventField* events = WorldEventFields(event_count);
  for (size_t row = 0; row < event_count; ++row) {
    const WorldEventField field = events[row];
    add(field.action, [this, row, field](Call& c) {
      Args(c);  // a few take an object they do not need
      const WorldEvent::Value& value = world_.event.values[row];
      switch (field.type) {
        case WorldEventField::kObject: ReturnObject(c, value.object); break;
        case WorldEventField::kInt: ReturnInt(c, value.number); break;
        case WorldEventField::kLocation: ReturnLocation(c, value.location); break;
      }
    });
  }

  // ---- Text to players: one line each, naming who speaks to whom.
  add("SendMessageToPC", [=, this](Call& c) {
    Values a = Args(c);
    Say(c, world_.Describe(Plain(a[0].object)), a[1].text);
  });
  add("SendMessageToPCByStrRef", [=, this](Call& c) {
    Values a = Args(c);
    Say(c, world_.Describe(Plain(a[0].object)), StrRefText(a[1].integer));
  });
  add("SendMessageToAllDMs", [=, this](Call& c) {
    Values a = Args(c);
    Say(c, "all DMs", a[0].text);
  });
  for (const char* name : {"SpeakString", "ActionSpeakString"}) {
    add(name, [=, this](Call& c) {
      Values a = Args(c);
      Say(c, VolumeName(a[1].integer), a[0].text);
    });
  }
  for (const char* name : {"SpeakStringByStrRef", "ActionSpeakStringByStrRef"}) {
    add(name, [=, this](Call& c) {
      Values a = Args(c);
      Say(c, VolumeName(a[1].integer), StrRefText(a[0].integer));
    });
  }
  add("FloatingTextStringOnCreature", [=, this](Call& c) {
    Values a = Args(c);
    Say(c, world_.Describe(Plain(a[1].object)), a[0].text);
  });
  add("FloatingTextStrRefOnCreature", [=, this](Call& c) {
    Values a = Args(c);
    Say(c, world_.Describe(Plain(a[1].object)), StrRefText(a[0].integer));
  });
  add("DisplayMessageBox", [=, this](Call& c) {
    Values a = Args(c);
    Say(c, world_.Describe(Plain(a[0].object)), a[2].text.empty() ? StrRefText(a[1].integer) : a[2].text);
  });
  add("DebugPostString", [=, this](Call& c) {
    Values a = Args(c);
    Say(c, world_.Describe(Plain(a[0].object)), a[1].text);
  });
  add("SetCustomToken", [=, this](Call& c) {
    Values a = Args(c);
    Say(c, "token " + std::to_string(a[0].integer), a[1].text);
  });

  // ---- Changes.
  add("SetTag", [=, this](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) world_.SetTag(*o, std::move(a[1].text));
  });
  auto full_name = [](WorldObject& o) {
    const std::string& first = o.first_name;
    o.name = o.last_name.empty() ? first : first.empty() ? o.last_name : first + " " + o.last_name;
  };
  add("SetFirstName", [=](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) {
      o->first_name = a[1].text;
      full_name(*o);
    }
  });
  add("SetLastName", [=](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) {
      if (o->first_name.empty()) o->first_name = o->name;
      o->last_name = a[1].text;
      full_name(*o);
    }
  });
  add("SetDescription", [=](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) o->description = a[1].text;
  });
  add("SetLockKeyTag", [=](Call& c) {
    Values a = Args(c);
    if (WorldObject* o = find(a[0].object)) o->key_tag = a[1].text;
  });
  auto set_flag = [=](const char* name, bool WorldObject::*member) {
    add(name, [=](Call& c) {
      Values a = Args(c);
      if (WorldObject* o = find(a[0].object)) o->*member = a[1].integer != 0;
    });
  };
  set_flag("SetLocked", &WorldObject::locked);
  set_flag("SetPlotFlag", &WorldObject::plot);
  set_flag("SetIdentified", &WorldObject::identified);
  set_flag("SetLockLockable", &WorldObject::lockable);
  set_flag("SetLockKeyRequired", &WorldObject::key_required);
  auto set_number = [=](const char* name, int32_t WorldObject::*member) {
    add(name, [=](Call& c) {
      Values a = Args(c);
      if (WorldObject* o = find(a[0].object)) o->*member = a[1].integer;
    });
  };
  set_number("SetItemCharges", &WorldObject::charges);
  set_number("SetItemStackSize", &WorldObject::stack_size);

  add("CreateObject", [=, this](Call& c) {
    Values a = Args(c);
    const int32_t type_number = a[0].integer;
    const char* type_name = ObjectTypeName(static_cast<WorldObjectType>(type_number));
    WorldObject* made = nullptr;
    if (type_name != nullptr && !a[1].text.empty()) {
      made = CreateFromTemplate(static_cast<WorldObjectType>(type_number), a[1].text, a[4].text);
    }
    if (made != nullptr) {
      const WorldLocation place = LocationOf(a[2]);
      made->area = world_.IsValid(place.area) ? place.area : INVALID_OBJECT_ID;
      made->position = place.position;
      made->facing = place.facing;
    }
    ReturnObject(c, made != nullptr ? made->id : INVALID_OBJECT_ID);
  });
  add("CreateItemOnObject", [=, this](Call& c) {
    Values a = Args(c);
    WorldObject* holder = find(a[1].object);
    WorldObject* made = nullptr;
    if (holder != nullptr && HoldsItems(*holder) && !a[0].text.empty()) {
      made = CreateFromTemplate(WorldObjectType::kItem, a[0].text, a[3].text);
      if (made != nullptr) {
        made->stack_size = std::max(1, a[2].integer);
        world_.GiveItem(*made, *holder);
      }
    }
    ReturnObject(c, made != nullptr ? made->id : INVALID_OBJECT_ID);
  });
  add("CopyObject", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* source = find(a[0].object);
    ObjectId made = INVALID_OBJECT_ID;
    if (source != nullptr && source->kind == WorldKind::kObject) {
      WorldObject& copy = CopyOf(*source, true);
      made = copy.id;
      WorldObject* owner = find(a[2].object);
      if (copy.type == WorldObjectType::kItem && owner != nullptr && HoldsItems(*owner)) {
        world_.GiveItem(copy, *owner);
      } else {
        const WorldLocation place = LocationOf(a[1]);
        copy.area = world_.IsValid(place.area) ? place.area : INVALID_OBJECT_ID;
        copy.position = place.position;
        copy.facing = place.facing;
      }
      if (!a[3].text.empty()) world_.SetTag(copy, std::move(a[3].text));
    }
    ReturnObject(c, made);
  });
  add("CopyItem", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* source = find(a[0].object);
    ObjectId made = INVALID_OBJECT_ID;
    if (source != nullptr && source->type == WorldObjectType::kItem) {
      const ObjectId holder = world_.IsValid(a[1].object) ? Plain(a[1].object) : source->possessor;
      const WorldLocation place = world_.LocationOf(*source);
      WorldObject& copy = CopyOf(*source, a[2].integer != 0);
      made = copy.id;
      WorldObject* target = find(holder);
      if (target != nullptr && HoldsItems(*target)) {
        world_.GiveItem(copy, *target);
      } else {
        copy.area = place.area;
        copy.position = place.position;
        copy.facing = place.facing;
      }
    }
    ReturnObject(c, made);
  });
  // After its delay (at least the 1 ms of a command queued now), like the
  // game, which destroys at the end of the script at the earliest.
  add("DestroyObject", [=, this](Call& c) {
    Values a = Args(c);
    const WorldObject* o = find(a[0].object);
    if (o == nullptr || o->kind != WorldKind::kObject) return;
    ScheduleDestroy(o->id, DelayCommandMilliseconds(a[1].number));
  });
}
