// Fuzz target: random changes to a world, then the round trip. The input
// is a list of steps, each a byte choosing a change from a small table and
// bytes for its arguments (objects by index, names and texts of any bytes);
// the world starts as a small generated one with areas, a creature, items
// and a store. When the steps are done the world is saved; the save must
// load (never a WorldFileError), and saving what loaded gives the same
// bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "world/world.h"
#include "world/world_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The input, read a byte at a time; zeros once it is used up.
class Steps {
 public:
  Steps(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t Int() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return static_cast<int32_t>(value);
  }
  float Float() {
    const int32_t bits = Int();
    float value;
    static_assert(sizeof value == sizeof bits);
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
  }
  // A text of up to 15 bytes, any bytes.
  std::string Text() {
    std::string text(Byte() & 0x0F, '\0');
    for (char& c : text) c = static_cast<char>(Byte());
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const char kWorld[] = R"({
  "module": {"tag": "mod", "locals": {"int": {"started": 1}}},
  "areas": [{"key": "town", "tag": "AREA"}, {"key": "cave"}],
  "objects": [
    {"key": "pc", "type": "creature", "area": "town", "pc": true, "inventory": ["potion"],
     "equipped": {"righthand": "sword"}},
    {"key": "potion", "type": "item"},
    {"key": "sword", "type": "item"},
    {"key": "shop", "type": "store", "area": "cave", "inventory": []},
    {"key": "door", "type": "door", "locked": true}
  ],
  "globals": {"string": {"motd": "caf\u00e9 \udbff\udfe9"}},
  "self": "pc"
})";

const WorldObjectType kTypes[] = {WorldObjectType::kCreature, WorldObjectType::kItem, WorldObjectType::kDoor,
                                  WorldObjectType::kPlaceable, WorldObjectType::kStore, WorldObjectType::kWaypoint};

// An id among those made so far, now and then one past them or invalid.
ObjectId AnyId(World& world, Steps& steps) {
  const uint8_t pick = steps.Byte();
  if (pick == 0xFF) return INVALID_OBJECT_ID;
  return ObjectId{static_cast<uint32_t>(pick % (world.ObjectCount() + 1) + 1)};
}

void Step(World& world, Steps& steps) {
  const uint8_t action = steps.Byte();
  WorldObject* object = world.Find(AnyId(world, steps));
  switch (action % 12) {
    case 0:
      world.Create(kTypes[steps.Byte() % std::size(kTypes)], steps.Text());
      break;
    case 1:
      if (object != nullptr && object->kind == WorldKind::kObject) world.Destroy(object->id);
      break;
    case 2:
      if (object != nullptr) world.SetTag(*object, steps.Text());
      break;
    case 3:
      if (object != nullptr) WorldVariables::Set(object->EditLocals().ints, steps.Text(), steps.Int());
      break;
    case 4:
      if (object != nullptr) WorldVariables::Set(object->EditLocals().floats, steps.Text(), steps.Float());
      break;
    case 5:
      if (object != nullptr) WorldVariables::Set(object->EditLocals().strings, steps.Text(), steps.Text());
      break;
    case 6:
      if (object != nullptr) WorldVariables::Set(object->EditLocals().objects, steps.Text(), AnyId(world, steps));
      break;
    case 7:
      if (object != nullptr) {
        const std::string name = steps.Text();
        const ObjectId area = AnyId(world, steps);
        const WorldVector position{steps.Float(), steps.Float(), steps.Float()};
        WorldVariables::Set(object->EditLocals().locations, name, WorldLocation{area, position, steps.Float()});
      }
      break;
    case 8:
      if (object != nullptr) {
        const std::string name = steps.Text();
        switch (steps.Byte() % 3) {
          case 0: WorldVariables::Delete(object->EditLocals().ints, name); break;
          case 1: WorldVariables::Delete(object->EditLocals().strings, name); break;
          default: WorldVariables::Delete(object->EditLocals().locations, name); break;
        }
      }
      break;
    case 9: {
      WorldObject* holder = world.Find(AnyId(world, steps));
      if (object != nullptr && holder != nullptr && object->type == WorldObjectType::kItem && holder != object &&
          (holder->type == WorldObjectType::kCreature || holder->type == WorldObjectType::kStore)) {
        world.GiveItem(*object, *holder);
      }
      break;
    }
    case 10:
      if (object != nullptr && object->type == WorldObjectType::kItem) world.DropItem(*object);
      break;
    default:
      if (object != nullptr && object->kind == WorldKind::kObject) {
        object->area = AnyId(world, steps);
        object->name = steps.Text();
        object->EditCreature().gold = steps.Int();
        object->facing = steps.Float();
      }
      WorldVariables::Set(world.globals.strings, steps.Text(), steps.Text());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto world = ParseWorld(kWorld, "generated.json");
  Steps steps(data, size);
  for (int count = 0; steps.More() && count < 256; ++count) Step(*world, steps);
  const std::string saved = WorldToJson(*world);
  try {
    Check(WorldToJson(*ParseWorld(saved, "saved.json")) == saved);
  } catch (const WorldFileError&) {
    Check(false);  // a saved world always loads
  }
  return 0;
}
