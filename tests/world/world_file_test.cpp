// The world file: what a load makes of it (ids, keys, references, locals by
// kind, inventories), the exact message of each kind of bad input, hostile
// JSON, and writing back: unchanged worlds give the same JSON content.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "world/world.h"
#include "world/world_file.h"
#include "platform/file_fault.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;

// The value of a variable that must be there.
template <typename T>
T Get(const WorldVariables::Map<T>& map, std::string_view name) {
  // A missing name fails the test without stopping it, and the T{} returned spares the caller a
  // null pointer. T{} can equal the value expected, such as 0, so the failure recorded here is
  // what tells a missing variable from one that holds its default.
  const T* value = WorldVariables::Find(map, name);
  EXPECT_NE(value, nullptr) << name;
  return value != nullptr ? *value : T{};
}

// A world that uses every part of the format.
const char kFullWorld[] = R"({
  "module": {"tag": "mod_tag", "name": "The Module", "resref": "m1",
             "locals": {"int": {"started": 1}, "string": {"motd": "Welcome"}}},
  "areas": [
    {"key": "town", "tag": "AREA_TOWN", "name": "Town", "resref": "town01"},
    {"key": "cave", "tag": "AREA_CAVE", "name": "Cave"}
  ],
  "objects": [
    {"key": "pc1", "type": "creature", "tag": "PLAYER", "name": "Aria", "first_name": "Aria", "last_name": "Vale",
     "area": "town", "position": [10, 20.5, 0], "facing": 90, "pc": true, "player_name": "aria_player",
     "gold": 150, "inventory": ["potion"], "equipped": {"righthand": "sword"}, "faction": "party",
     "locals": {"int": {"quest": 2}, "float": {"speed": 1.5}, "string": {"title": "Hero"},
                "object": {"buddy": "npc1", "nobody": null},
                "location": {"home": {"area": "cave", "position": [1, 2, 3], "facing": 45}}}},
    {"key": "npc1", "type": "creature", "tag": "GUARD", "name": "Guard", "area": "town", "master": "pc1"},
    {"key": "sword", "type": "item", "tag": "SWORD", "resref": "it_sword", "base_item": 1, "value": 40},
    {"key": "potion", "type": "item", "tag": "POTION", "stack_size": 3, "charges": 2, "identified": false},
    {"key": "chest", "type": "placeable", "tag": "CHEST", "area": "cave", "locked": true, "plot": true,
     "key_tag": "CHEST_KEY", "inventory": []},
    {"key": "wp", "type": "waypoint", "tag": "WP_START", "area": "town", "position": [5, 5, 0]}
  ],
  "globals": {"int": {"chapter": 3}, "bool": {"intro_seen": true}, "float": {"scale": 0.25},
              "string": {"villain": "Morg"}},
  "self": "npc1",
  "calendar": [1372, 6, 1],
  "time": [13, 30, 0, 0],
  "event": {"entering": "pc1", "user_defined_event_number": 1001,
            "item_activated_target_location": {"area": "town", "position": [1, 1, 0], "facing": 0}}
}
)";

// Each reference of kFullWorld is checked against the id of the object it names. The ids follow
// from the counting order: the module takes 1, the two areas 2 and 3, and the six objects 4 to 9,
// so pc1 is 4, npc1 is 5 and wp is 9. Adding an entry to kFullWorld moves the ids of those behind
// it.
TEST(WorldFileTest, LoadGivesStableIdsAndResolvesEveryReference) {
  auto world = ParseWorld(kFullWorld, "full.json");
  // The module, then the areas, then the objects, in file order.
  EXPECT_EQ(world->FindByKey("module"), ObjectId{1});
  EXPECT_EQ(world->FindByKey("town"), ObjectId{2});
  EXPECT_EQ(world->FindByKey("cave"), ObjectId{3});
  const ObjectId pc = world->FindByKey("pc1");
  const ObjectId npc = world->FindByKey("npc1");
  const ObjectId sword = world->FindByKey("sword");
  const ObjectId potion = world->FindByKey("potion");
  EXPECT_EQ(pc, ObjectId{4});
  EXPECT_EQ(world->FindByKey("wp"), ObjectId{9});

  const WorldObject* p = world->Find(EngineObjectId(pc));  // the engine form finds it too
  // The assertion is fatal because p is dereferenced in the checks that follow.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->type, WorldObjectType::kCreature);
  EXPECT_EQ(p->area, ObjectId{2});
  // Floats are compared with plain equality because values such as 20.5, 90 and 1.5 have an exact
  // binary form, so the text read gives the same float as the literal.
  EXPECT_EQ(p->position, (WorldVector{10.0f, 20.5f, 0.0f}));
  EXPECT_EQ(p->facing, 90.0f);
  EXPECT_TRUE(p->creature().pc);
  EXPECT_TRUE(p->IsOwnedByPlayer());
  EXPECT_EQ(p->creature().gold, 150);
  EXPECT_EQ(p->creature().inventory, std::vector<ObjectId>{potion});
  // The slot name "righthand" of the file becomes index 4 of the array.
  EXPECT_EQ(p->creature().equipped[4], sword);
  // The file gives no possessor field. The load derives it from the holder's lists, and both ways
  // of holding count: the sword is equipped, the potion lies in the inventory.
  EXPECT_EQ(world->Find(sword)->possessor, pc);
  EXPECT_EQ(world->Find(potion)->possessor, pc);
  // The sword's own entry names no area, so the town, id 2, can only come from pc1, who holds it.
  EXPECT_EQ(world->AreaOf(*world->Find(sword)), ObjectId{2});
  EXPECT_EQ(Get(p->locals().ints, "quest"), 2);
  EXPECT_EQ(Get(p->locals().floats, "speed"), 1.5f);
  EXPECT_EQ(Get(p->locals().strings, "title"), "Hero");
  // npc1 stands after pc1 in the file, so this reference points forward. It resolves only if the
  // keys of later objects are known before the locals are bound to ids.
  EXPECT_EQ(Get(p->locals().objects, "buddy"), npc);
  // A JSON null is a variable that exists and holds INVALID_OBJECT_ID. Get would record a failure
  // if the load had dropped the entry.
  EXPECT_EQ(Get(p->locals().objects, "nobody"), INVALID_OBJECT_ID);
  EXPECT_EQ(Get(p->locals().locations, "home"),
            (WorldLocation{ObjectId{3}, WorldVector{1.0f, 2.0f, 3.0f}, 45.0f}));
  const WorldObject* npc_object = world->Find(npc);
  ASSERT_NE(npc_object, nullptr);
  EXPECT_EQ(npc_object->creature().master, pc);

  EXPECT_EQ(world->FindByTag("GUARD", 0), npc);
  // The second argument counts matches from 0. Just one object has the tag GUARD, so asking for
  // match 1 gives the invalid id and no error.
  EXPECT_EQ(world->FindByTag("GUARD", 1), INVALID_OBJECT_ID);
  EXPECT_EQ(world->FindByTag("mod_tag", 0), World::MODULE_ID);
  EXPECT_EQ(world->Module().name, "The Module");
  EXPECT_EQ(Get(world->globals.bools, "intro_seen"), 1);
  EXPECT_EQ(world->self, npc);
  EXPECT_EQ(world->calendar, (std::array<int32_t, 3>{1372, 6, 1}));
  EXPECT_EQ(world->time, (std::array<int32_t, 4>{13, 30, 0, 0}));
  const auto entering = FindWorldEventField("entering");
  // The lookup may find nothing, and its result is dereferenced as the index into the event's
  // values, so it has to hold a value before the next line.
  ASSERT_TRUE(entering);
  EXPECT_EQ(world->event.values[*entering].object, pc);
}

TEST(WorldFileTest, UnchangedWorldSavesToTheSameContentAndTheSavedWorldIsAFixedPoint) {
  auto world = ParseWorld(kFullWorld, "full.json");
  const std::string saved = WorldToJson(*world);
  // Both sides are parsed before they are compared because kFullWorld is not laid out as the
  // writer lays out text. Json objects compare without regard to the order of their fields, so
  // this checks content alone.
  EXPECT_EQ(Json::parse(saved), Json::parse(kFullWorld)) << saved;
  auto again = ParseWorld(saved, "saved.json");
  // From the first save on, the text itself has to stay the same, layout and order included.
  EXPECT_EQ(WorldToJson(*again), saved);
  // Fields the file gave at their default value are kept too.
  const char defaults[] =
      R"({"objects": [{"key": "a", "type": "door", "locked": false, "gold": 0, "tag": "", "position": [0, 0, 0],
                       "locals": {"int": {}}}], "areas": [], "event": {}})";
  // A writer that left out every default would lose "locked": false, "gold": 0, the empty tag, the
  // position at the origin and the empty "int", "areas" and "event" parts. The save therefore
  // depends on what the input gave and not just on the values held.
  EXPECT_EQ(Json::parse(WorldToJson(*ParseWorld(defaults, "d.json"))), Json::parse(defaults));
  // An empty file part gives an empty world.
  EXPECT_EQ(WorldToJson(*ParseWorld("{}", "e.json")), "{}\n");
}

TEST(WorldFileTest, ChangesAreSavedAndDestroyedObjectsLeftOut) {
  auto world = ParseWorld(kFullWorld, "full.json");
  WorldObject* pc = world->Find(world->FindByKey("pc1"));
  ASSERT_NE(pc, nullptr);
  // The name exists already with the value 2, so Set replaces it and adds no second entry.
  WorldVariables::Set(pc->EditLocals().ints, "quest", 3);
  WorldVariables::Set(pc->EditLocals().strings, "bad", std::string("caf\xE9"));  // Latin-1, no UTF-8
  // npc1 is referred to from two places, pc1's local "buddy" and the world's "self". Both have to
  // be written as null, because a key without an object is refused by the next load as unknown.
  world->Destroy(world->FindByKey("npc1"));
  WorldObject& made = world->Create(WorldObjectType::kItem, "gem");
  world->GiveItem(made, *pc);
  const Json saved = Json::parse(WorldToJson(*world));
  // Objects are saved in file order, so pc1 is still the first one.
  const Json& pc_saved = saved["objects"][0];
  EXPECT_EQ(pc_saved["locals"]["int"]["quest"], 3);
  // The byte is added to 0x10FF00: 0xE9 gives U+10FFE9, which in UTF-8 is F4 8F BF A9. The saved
  // file thus stays valid UTF-8 while the byte can be recovered on loading.
  EXPECT_EQ(pc_saved["locals"]["string"]["bad"], "caf\xF4\x8F\xBF\xA9");  // U+10FFE9 stands for the byte
  EXPECT_TRUE(pc_saved["locals"]["object"]["buddy"].is_null());  // npc1 is gone
  // The loaded world uses the ids 1 to 9, so the new item gets 10, and its key is the name given
  // to Create, a '#' and that id. The id 5 freed by npc1 is not used again. GiveItem puts the gem
  // behind the potion.
  EXPECT_EQ(pc_saved["inventory"], Json::parse(R"(["potion", "gem#10"])"));
  for (const Json& object : saved["objects"]) EXPECT_NE(object["key"], "npc1");
  // The whole entry is compared, so nothing but key and type may be written for an object left at
  // its defaults. That pc1 holds the gem is recorded in pc1's inventory alone.
  EXPECT_EQ(saved["objects"].back(), Json::parse(R"({"key": "gem#10", "type": "item"})"));
  // The field "self" was in the input, so it stays in the output as null when its object is gone.
  EXPECT_TRUE(saved["self"].is_null());
}

// Event scripts on the module, areas and objects; hit points; the module's
// entry point; the instance kinds without an OBJECT_TYPE_* number.
const char kModuleWorld[] = R"({
  "module": {"tag": "mod", "entry_area": "town", "entry_position": [1.5, 2, 0], "entry_facing": 90,
             "scripts": {"Mod_OnClientEntr": "e_mod_load", "OnHeartbeat": "mod_hb"}},
  "areas": [{"key": "town", "scripts": {"OnEnter": "town_enter", "OnExit": ""}}],
  "objects": [
    {"key": "guard", "type": "creature", "area": "town", "hit_points": 7, "max_hit_points": 12,
     "scripts": {"ScriptSpawn": "g_spawn", "any text": "x"}},
    {"key": "bird", "type": "sound", "tag": "BIRDS", "area": "town"},
    {"key": "oak", "type": "tree", "tag": "OAK"},
    {"key": "rock", "type": "environment_object", "tag": "ROCK"}
  ]
})";

TEST(WorldFileTest, ScriptsHitPointsEntryPointAndInstanceKindsLoadAndSaveBack) {
  auto world = ParseWorld(kModuleWorld, "m.json");
  const WorldObject& module = world->Module();
  // The module comes first in the file and names an area that is defined after it, so this is a
  // forward reference as well.
  EXPECT_EQ(module.details().entry_area, world->FindByKey("town"));
  EXPECT_EQ(module.details().entry_position, (WorldVector{1.5f, 2.0f, 0.0f}));
  EXPECT_EQ(module.details().entry_facing, 90.0f);
  // The vector holds the scripts in the order of the file, with the event names exactly as spelled
  // there.
  EXPECT_EQ(module.details().scripts, (std::vector<WorldScript>{{"Mod_OnClientEntr", "e_mod_load"}, {"OnHeartbeat", "mod_hb"}}));
  ASSERT_NE(module.FindScript("OnHeartbeat"), nullptr);
  EXPECT_EQ(*module.FindScript("OnHeartbeat"), "mod_hb");
  EXPECT_EQ(module.FindScript("onheartbeat"), nullptr);  // spelled as the files spell it
  const WorldObject* town = world->Find(world->FindByKey("town"));
  ASSERT_NE(town, nullptr);
  // An event with an empty script is a row of its own, different from an event that is not listed.
  // The word "none" stands for a missing row, so that it cannot pass for the empty string
  // expected.
  EXPECT_EQ(town->FindScript("OnExit") != nullptr ? *town->FindScript("OnExit") : "none", "");
  const WorldObject* guard = world->Find(world->FindByKey("guard"));
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(guard->details().hit_points, 7);
  EXPECT_EQ(guard->details().max_hit_points, 12);
  // An event name may be any text that is not empty and need not be one the program knows.
  EXPECT_EQ(*guard->FindScript("any text"), "x");
  const struct {
    const char* key;
    const char* tag;
    WorldObjectType type;
  } kinds[] = {{"bird", "BIRDS", WorldObjectType::kSound},
               {"oak", "OAK", WorldObjectType::kTree},
               {"rock", "ROCK", WorldObjectType::kEnvironmentObject}};
  // These kinds load, save and are found by key and tag like other objects, but they have no
  // script type number. No mask may select them, not even -1 with all its bits set, so the
  // selection cannot rest on a bit test of the mask alone.
  for (const auto& kind : kinds) {
    const ObjectId id = world->FindByKey(kind.key);
    const WorldObject* object = world->Find(id);
    ASSERT_NE(object, nullptr) << kind.key;
    EXPECT_EQ(object->type, kind.type) << kind.key;
    EXPECT_EQ(world->FindByTag(kind.tag, 0), id) << kind.key;
    EXPECT_EQ(ScriptObjectType(kind.type), OBJECT_TYPE_INVALID) << kind.key;
    EXPECT_FALSE(TypeMaskSelects(OBJECT_TYPE_ALL, kind.type)) << kind.key;
    EXPECT_FALSE(TypeMaskSelects(-1, kind.type)) << kind.key;
  }
  // A placed effect is the counterexample: it has a number of its own, 1024, and OBJECT_TYPE_ALL
  // selects it.
  EXPECT_EQ(ScriptObjectType(WorldObjectType::kPlacedEffect), 1024);
  EXPECT_TRUE(TypeMaskSelects(OBJECT_TYPE_ALL, WorldObjectType::kPlacedEffect));

  const std::string saved = WorldToJson(*world);
  EXPECT_EQ(Json::parse(saved), Json::parse(kModuleWorld)) << saved;
  // Scripts keep the order they were given in; a new one goes after them.
  world->Module().SetScript("OnAcquireItem", "acq");
  // OnHeartbeat is already listed, so its script changes in place and the row keeps its position
  // before the new OnAcquireItem.
  world->Module().SetScript("OnHeartbeat", "mod_hb2");
  const std::string changed = WorldToJson(*world);
  // Offsets in the text show the order. A parsed Json object would not, as it sorts its fields by
  // name.
  const size_t entr = changed.find("Mod_OnClientEntr"), beat = changed.find("mod_hb2"), acq = changed.find("acq");
  EXPECT_TRUE(entr < beat && beat < acq) << changed;
  // Two scripts from the file and one new one make 3; a fourth would mean that OnHeartbeat was
  // added again and not replaced.
  EXPECT_EQ(Json::parse(changed)["module"]["scripts"].size(), 3u);
}

// A saved world lists parts, fields and event rows in the order its input
// gave them, and what the input did not give after them: read and saved
// unchanged, a world in the writer's layout gives back the same text.
TEST(WorldFileTest, SavedWorldKeepsTheOrderOfItsInput) {
  // The text has the writer's own layout: two spaces for each level, arrays of numbers on one
  // line, whole floats without a point and a newline at the end. Its names stand in no sorted
  // order on purpose ("zeta" before "alpha", then b, c, a), so a writer that sorted them or used a
  // fixed order of its own would fail.
  const char text[] = R"({
  "event": {
    "user_defined_event_number": 7,
    "entering": "pc"
  },
  "objects": [
    {
      "type": "creature",
      "key": "pc",
      "gold": 5,
      "name": "Aria",
      "scripts": {
        "OnSpawn": "s2",
        "OnDeath": "s1"
      },
      "area": null,
      "tag": "PC",
      "locals": {
        "string": {
          "zeta": "z",
          "alpha": "a"
        },
        "location": {
          "there": {
            "position": [1, 2, 3],
            "facing": 0
          },
          "here": {
            "position": [0, 0, 0],
            "facing": 0
          }
        },
        "int": {
          "b": 2,
          "c": 3,
          "a": 1
        }
      }
    },
    {
      "key": "gem",
      "type": "item"
    }
  ],
  "module": {
    "name": "M",
    "key": "module"
  },
  "globals": {
    "string": {
      "y": "",
      "x": ""
    },
    "bool": {
      "on": true
    }
  },
  "time": [1, 2, 3, 4]
}
)";
  auto world = ParseWorld(text, "o.json");
  // The comparison is made on the text, since two Json values with the same fields in a different
  // order count as equal.
  EXPECT_EQ(WorldToJson(*world), text);
  // Fields new to an object come after those it was given.
  WorldObject* pc = world->Find(world->FindByKey("pc"));
  ASSERT_NE(pc, nullptr);
  pc->EditDetails().description = "new";
  pc->EditDetails().hit_points = 3;
  WorldVariables::Set(pc->EditLocals().ints, "aa", 5);      // a new name after the file's
  WorldVariables::Set(pc->EditLocals().floats, "speed", 1.0f);  // a new kind after the file's
  WorldVariables::Delete(pc->EditLocals().strings, "zeta");
  world->calendar = {1372, 1, 1};
  const std::string saved = WorldToJson(*world);
  // Neither field was in the input. They follow the tag that was, in the order description,
  // hit_points.
  EXPECT_LT(saved.find("\"tag\": \"PC\""), saved.find("\"description\": \"new\"")) << saved;
  EXPECT_LT(saved.find("\"description\": \"new\""), saved.find("\"hit_points\": 3")) << saved;
  // The input gave "time" and no "calendar", so the calendar set above is written behind it,
  // although many inputs list it first.
  EXPECT_LT(saved.find("\"time\""), saved.find("\"calendar\"")) << saved;
  // The run is matched with its line breaks and ten spaces of indent, so nothing can stand between
  // the names. "aa" comes last although it would sort before "b".
  EXPECT_NE(saved.find("\"int\": {\n          \"b\": 2,\n          \"c\": 3,\n          \"a\": 1,\n          \"aa\": 5\n"),
            std::string::npos)
      << saved;
  EXPECT_LT(saved.find("\"b\": 2"), saved.find("\"speed\"")) << saved;
  EXPECT_EQ(saved.find("zeta"), std::string::npos) << saved;
  // The order of the changed world is now the order of an input, and a further load and save has
  // to keep it.
  EXPECT_EQ(WorldToJson(*ParseWorld(saved, "s.json")), saved);
}

// One input the load has to refuse, with the complete text of the error it has to give.
struct BadWorld {
  const char* text;
  const char* message;
};

// The load of `text` is refused as not valid with `message`.
void ExpectNotValid(std::string_view text, const std::string& message) {
  // Input that is accepted and a message that differs are recorded without stopping, so the
  // remaining cases of a table still run. An exception of another type is not caught here and ends
  // the calling test.
  try {
    ParseWorld(text, "w.json");
    ADD_FAILURE() << "accepted: " << text;
  } catch (const WorldFileError& e) {
    // The kind separates content that was read and refused from a file that could not be read at
    // all.
    EXPECT_EQ(e.GetKind(), WorldFileError::kNotValid);
    EXPECT_EQ(std::string(e.what()), message) << text;
  }
}

// Two forms of message are expected. Text that cannot be parsed is reported by line and column;
// text that parses but breaks a rule of the format is reported by its path, with indexes from 0 as
// in objects[1].key. The path ends at the innermost part at fault, so a missing "key" is reported
// at its object, while a duplicate key is reported at the second use.
TEST(WorldFileTest, BadWorldsNameTheFileAndWhereTheFaultIs) {
  const BadWorld cases[] = {
      {"{\n  \"objects\": [\n    {\"key\": \"a\",, }\n  ]\n}",
       "World file 'w.json', line 3, column 17: syntax error while parsing object key - unexpected ','; "
       "expected string literal"},
      {"", "World file 'w.json', line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {"{\"module\": {\"name\": \"caf\xE9\"}}",
       "World file 'w.json', line 1, column 26: syntax error while parsing value - invalid string: ill-formed "
       "UTF-8 byte; last read: '\"caf\\udbff\\udfe9\"'"},  // the stray byte shown escaped
      {"[]", "World file 'w.json', at the top level: expected an object"},
      {R"({"modul": {}})", "World file 'w.json', at modul: unknown field"},
      {R"({"objects": [{"key": "a", "type": "dragon"}]})",
       "World file 'w.json', at objects[0].type: unknown object type \"dragon\""},
      {R"({"objects": [{"type": "item"}]})", "World file 'w.json', at objects[0]: no \"key\""},
      {R"({"objects": [{"key": "a", "type": "item"}, {"key": "a", "type": "item"}]})",
       "World file 'w.json', at objects[1].key: the key \"a\" is used twice"},
      {R"({"objects": [{"key": "a", "type": "creature", "master": "zed"}]})",
       "World file 'w.json', at objects[0].master: unknown object key \"zed\""},
      {R"({"objects": [{"key": "a", "type": "item", "locals": {"vector": {}}}]})",
       "World file 'w.json', at objects[0].locals.vector: unknown local kind \"vector\" (int, float, string, "
       "object, location)"},
      {R"({"globals": {"object": {}}})",
       "World file 'w.json', at globals.object: unknown global kind \"object\" (int, bool, float, string)"},
      {R"({"objects": [{"key": "c", "type": "creature", "equipped": {"tail": "s"}}, {"key": "s", "type": "item"}]})",
       "World file 'w.json', at objects[0].equipped.tail: unknown inventory slot \"tail\""},
      {R"({"objects": [{"key": "c", "type": "creature", "inventory": ["c"]}]})",
       "World file 'w.json', at objects[0].inventory[0]: \"c\" is no item"},
      {R"({"objects": [{"key": "c", "type": "creature", "inventory": ["i"], "equipped": {"head": "i"}},
                       {"key": "i", "type": "item"}]})",
       "World file 'w.json', at objects[0].equipped.head: \"i\" is already held by \"c\""},
      {R"({"objects": [{"key": "a", "type": "item", "locals": {"int": {"n": 2147483648}}}]})",
       "World file 'w.json', at objects[0].locals.int.n: expected an integer from -2147483648 to 2147483647"},
      {R"({"objects": [{"key": "a", "type": "item", "locals": {"int": {"n": 1e400}}}]})",
       "World file 'w.json', line 1, column 71: number overflow parsing '1e400'"},
      {R"({"objects": [{"key": "a", "type": "item", "locals": {"int": {"n": 1.5}}}]})",
       "World file 'w.json', at objects[0].locals.int.n: expected an integer from -2147483648 to 2147483647"},
      {R"({"objects": [{"key": "a", "type": "item", "locals": {"float": {"f": 1e39}}}]})",
       "World file 'w.json', at objects[0].locals.float.f: number out of the range of a float"},
      {R"({"objects": [{"key": "a", "type": "item", "locals": {"float": {"f": -3.4028236e38}}}]})",
       "World file 'w.json', at objects[0].locals.float.f: number out of the range of a float"},
      {R"({"objects": [{"key": "a", "type": "item", "locals": {"int": {"n": 1, "n": 2}}}]})",
       "World file 'w.json', at objects[0].locals.int.n: the field \"n\" is given twice"},
      {R"({"objects": [{"key": "a", "type": "item", "position": [1, 2]}]})",
       "World file 'w.json', at objects[0].position: expected an array of three numbers [x, y, z]"},
      {R"({"objects": [{"key": "a", "type": "item", "area": "b"}, {"key": "b", "type": "item"}]})",
       "World file 'w.json', at objects[0].area: \"b\" is no area"},
      {R"({"event": {"entered": null}})", "World file 'w.json', at event.entered: unknown event field"},
      {R"({"self": 5})", "World file 'w.json', at self: expected an object key (a string) or null"},
      {R"({"time": [1, 2]})",
       "World file 'w.json', at time: expected an array of four integers [hour, minute, second, millisecond]"},
      {R"({"calendar": [1372, 1.5, 1]})",
       "World file 'w.json', at calendar: expected an array of three integers [year, month, day]"},
      {R"({"areas": [{"key": "t", "gold": 5}]})", "World file 'w.json', at areas[0].gold: unknown field"},
      {R"({"objects": [{"type": "item", "key": "a"}, ["a"]]})", "World file 'w.json', at objects[1]: expected an object"},
      {R"({"objects": [{"key": "c", "type": "store", "inventory": [null, {}]}]})",
       "World file 'w.json', at objects[0].inventory[0]: expected an item key"},
      {R"({"areas": [{"key": "t", "entry_area": "t"}]})", "World file 'w.json', at areas[0].entry_area: unknown field"},
      {R"({"module": {"hit_points": 5}})", "World file 'w.json', at module.hit_points: unknown field"},
      {R"({"module": {"entry_area": "m2"}, "objects": [{"key": "m2", "type": "item"}]})",
       "World file 'w.json', at module.entry_area: \"m2\" is no area"},
      {R"({"module": {"entry_position": [1, 2]}})",
       "World file 'w.json', at module.entry_position: expected an array of three numbers [x, y, z]"},
      {R"({"areas": [{"key": "t", "scripts": {"OnEnter": 5}}]})",
       "World file 'w.json', at areas[0].scripts.OnEnter: expected a string"},
      {R"({"areas": [{"key": "t", "scripts": {"OnEnter": "a", "OnEnter": "b"}}]})",
       "World file 'w.json', at areas[0].scripts.OnEnter: the field \"OnEnter\" is given twice"},
      {R"({"areas": [{"key": "t", "scripts": {"": "a"}}]})",
       "World file 'w.json', at areas[0].scripts: an event name must not be empty"},
      {R"({"areas": [{"key": "t", "scripts": ["a"]}]})", "World file 'w.json', at areas[0].scripts: expected an object"},
      {R"({"objects": [{"key": "a", "type": "item", "hit_points": 1.5}]})",
       "World file 'w.json', at objects[0].hit_points: expected an integer from -2147483648 to 2147483647"},
  };
  // The messages are compared in full, so rewording one in the loader, or a parser library that
  // words its syntax errors differently, means changing the table too.
  for (const BadWorld& bad : cases) ExpectNotValid(bad.text, bad.message);
}

// Nothing in the format nests more than a few levels: deep nesting is
// refused where its first bracket stands, and nothing is built for it.
TEST(WorldFileTest, DeepNestingIsRefusedAtItsFirstBracket) {
  // The brackets are balanced, a million each way, so this is well-formed JSON and has to be
  // refused for what stands in that place. A reader that called itself once for each bracket would
  // need a million nested calls before it reached the end.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"{\"module\": " + deep + "}", "World file 'deep.json', at module: expected an object"},
      {"{\"objects\": [{\"key\": \"a\", \"type\": \"item\", \"locals\": {\"int\": {\"n\": " + deep + "}}}]}",
       "World file 'deep.json', at objects[0].locals.int.n: expected an integer from -2147483648 to 2147483647"},
      {deep, "World file 'deep.json', at the top level: expected an object"},
  };
  // The deep value is put where an object, an integer and the whole world are expected. Each
  // message is the one that a single misplaced array would give, with a path and no line or
  // column.
  for (const auto& c : cases) {
    try {
      ParseWorld(c.text, "deep.json");
      ADD_FAILURE() << "accepted";
    } catch (const WorldFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(WorldFileTest, FilesThatCannotBeReadOrWritten) {
  qrl_test::TempDir dir;
  try {
    // A missing file is thrown as the same exception type as bad content, but with the kind
    // kCannotRead and without a position.
    ReadWorldFile(dir.Path("missing.json"));
    ADD_FAILURE() << "read a missing file";
  } catch (const WorldFileError& e) {
    EXPECT_EQ(e.GetKind(), WorldFileError::kCannotRead);
    EXPECT_EQ(std::string(e.what()), "World file '" + dir.Path("missing.json") + "' cannot be opened");
  }
  World world;
  std::string error;
  // Writing reports failure by its return value and the error text and does not throw. Missing
  // directories are not created on the way.
  EXPECT_FALSE(WriteWorldFile(world, dir.Path("no/such/dir.json"), error));
  EXPECT_EQ(error, "no such file or directory");
  ASSERT_TRUE(WriteWorldFile(world, dir.Path("w.json"), error));
  // A world that nothing was put into is written as an empty object and a newline, the same as one
  // loaded from "{}".
  EXPECT_EQ(WorldToJson(*ReadWorldFile(dir.Path("w.json"))), "{}\n");
}

// A save that fails (a full disk, here a failing write) leaves the file it
// was to replace as it was, even when that is the world just read, and no
// temporary file beside it.
TEST(WorldFileTest, ASaveThatFailsLeavesTheFileItWasToReplace) {
  qrl_test::TempDir dir;
  // The text is on one line, while the writer would spread the globals over several. Even a
  // complete rewrite of the unchanged world would therefore show as a difference below.
  const std::string original = "{\"globals\": {\"int\": {\"kept\": 7}}}\n";
  dir.WriteFile("w.json", original);
  std::unique_ptr<World> world = ReadWorldFile(dir.Path("w.json"));
  std::string error;
  {
    // The fault lasts as long as this object. The inner block ends it, so that the directory can
    // be inspected and the second save can succeed.
    platform::ScopedFileFault failing(platform::FileFault::kWrite);
    EXPECT_FALSE(WriteWorldFile(*world, dir.Path("w.json"), error));
  }
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(qrl_test::ReadFile(dir.Path("w.json")), original);
  size_t names = 0;
  // Every entry has to be w.json, and the count after the loop has to be 1. A temporary file left
  // behind would break both, and an empty directory would pass the loop but not the count.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(entry.path().filename(), "w.json");
    ++names;
  }
  EXPECT_EQ(names, 1u);
  // The failed save must leave the world in memory usable: the same object is saved again and read
  // back equal.
  ASSERT_TRUE(WriteWorldFile(*world, dir.Path("w.json"), error)) << error;
  EXPECT_EQ(WorldToJson(*ReadWorldFile(dir.Path("w.json"))), WorldToJson(*world));
}

}  // namespace

namespace {

// What a script may leave in a world: bytes that are no UTF-8 in names and
// texts, locations in the module or at an object, an object placed in the
// module. Saved, it loads again, and saving that gives the same bytes.
TEST(WorldFileTest, EveryWorldAScriptLeavesLoadsAgainByteForByte) {
  auto world = ParseWorld(R"({"areas": [{"key": "town"}], "objects": [{"key": "pc", "type": "creature"}]})", "w.json");
  WorldObject* pc_object = world->Find(world->FindByKey("pc"));
  ASSERT_NE(pc_object, nullptr);
  WorldObject& pc = *pc_object;
  // The two names differ only in a byte that is no UTF-8. If both were saved as one replacement
  // character, the file would give the same name twice, and the load refuses that.
  WorldVariables::Set(pc.EditLocals().ints, "\x80", 1);
  WorldVariables::Set(pc.EditLocals().ints, "\x81", 2);
  WorldVariables::Set(pc.EditLocals().strings, std::string("caf\xE9"), std::string("\xE9t\xC3\xA9\x1B[0m\xF4\x8F\xBF\xBF"));
  WorldVariables::Set(pc.EditLocals().locations, "in_module", WorldLocation{World::MODULE_ID, {1, 2, 3}, 90.0f});
  WorldVariables::Set(pc.EditLocals().locations, "at_pc",
                      WorldLocation{pc.id, {}, -std::numeric_limits<float>::infinity()});  // saved as the largest float
  // Globals need the same treatment as locals, in the name and in the value. The byte FF of the
  // name is the counterpart of the real U+10FFFF above.
  WorldVariables::Set(world->globals.strings, "\xFF", std::string("\xFE"));
  WorldObject& made = world->Create(WorldObjectType::kPlaceable, "chest\xE9");
  made.area = World::MODULE_ID;
  // 3e-45f is a subnormal float, twice the smallest positive one, so it comes back only if the
  // writer gives enough digits and nothing rounds it to zero.
  made.position = {-0.0f, 3e-45f, -1.5f};  // a negative zero keeps its sign (the world-actions fuzz target's finding)
  WorldObject& odd = world->Create(WorldObjectType::kPlaceable, "odd");
  odd.area = pc.id;  // no place an object can be in: saved as nowhere
  const std::string saved = WorldToJson(*world);
  std::unique_ptr<World> loaded;
  // The assertion is fatal because loaded stays null when the parse throws, and the lines below
  // dereference it.
  ASSERT_NO_THROW(loaded = ParseWorld(saved, "saved.json")) << saved;
  // Equal text shows that the saved form is stable but not that it is right, as both saves could
  // lose the same thing. The checks below therefore look at the loaded values themselves.
  EXPECT_EQ(WorldToJson(*loaded), saved);
  // The loaded object of `key` (the test stops when there is none).
  auto loaded_object = [&loaded](const std::string& key) -> const WorldObject& {
    const WorldObject* object = loaded->Find(loaded->FindByKey(key));
    // An ASSERT macro leaves its function without a value, which a lambda that returns a reference
    // cannot do. The exception ends the test instead.
    if (object == nullptr) throw std::runtime_error("no object " + key);
    return *object;
  };
  const WorldObject& pc_loaded = loaded_object("pc");
  EXPECT_EQ(Get(pc_loaded.locals().ints, "\x80"), 1);
  EXPECT_EQ(Get(pc_loaded.locals().ints, "\x81"), 2);
  EXPECT_EQ(Get(pc_loaded.locals().strings, "caf\xE9"), "\xE9t\xC3\xA9\x1B[0m\xF4\x8F\xBF\xBF");
  EXPECT_EQ(Get(pc_loaded.locals().locations, "in_module").area, World::MODULE_ID);
  // The area is compared with the id the object has in the loaded world, because a load numbers
  // the objects itself.
  EXPECT_EQ(Get(pc_loaded.locals().locations, "at_pc").area, pc_loaded.id);
  // JSON has no way to write infinity, so the largest finite float takes its place and the sign is
  // kept. The value changes once, at the first save, and is stable from then on.
  EXPECT_EQ(Get(pc_loaded.locals().locations, "at_pc").facing, -std::numeric_limits<float>::max());
  EXPECT_EQ(Get(loaded->globals.strings, "\xFF"), "\xFE");
  // The object is looked up by the key made from "chest\xE9", so this also shows that a byte that
  // is no UTF-8 survives in a key.
  EXPECT_EQ(loaded_object(made.key).area, World::MODULE_ID);
  // The sign bit is tested because -0.0f == 0.0f holds, and a comparison would not notice a lost
  // sign.
  EXPECT_TRUE(std::signbit(loaded_object(made.key).position.x));
  // An area that refers to a creature is saved as no area at all. Written as a key it would make
  // the file unreadable, as the load refuses an "area" that names an object which is no area.
  EXPECT_EQ(loaded_object("odd#" + std::to_string(odd.id.value)).area, INVALID_OBJECT_ID);
  // Standard readers take the file: the escapes are valid JSON.
  EXPECT_NO_THROW(Json::parse(saved));
}

// A NUL byte or anything after the JSON value is a syntax error where it
// stands; texts from the file are shown with their control characters
// escaped.
TEST(WorldFileTest, TrailingBytesAndControlCharactersInMessages) {
  // The text is a std::string and not a const char* as in BadWorld, because it has to carry NUL
  // bytes inside it.
  struct TextAndMessage {
    std::string text;
    std::string message;
  };
  // The lengths are given because a string built from the literal alone would end at its first
  // NUL. They count that byte: {"self": null} has 14 characters, so with length 15 the NUL is the
  // last byte, and it is reported at column 15. The NUL is looked for behind the value, between
  // tokens, inside a string and inside a literal, and gives the same message each time.
  const TextAndMessage cases[] = {
      {std::string("{}\n\0{\"self\": 5}", 15), "World file 'w.json', line 2, column 1: unexpected NUL byte"},
      {std::string("{\"self\": null}\0", 15), "World file 'w.json', line 1, column 15: unexpected NUL byte"},
      {std::string("{\"self\"\0: null}", 15), "World file 'w.json', line 1, column 8: unexpected NUL byte"},
      {std::string("{\"se\0lf\": null}", 15),
       "World file 'w.json', line 1, column 5: unexpected NUL byte"},
      {std::string("{\"self\": nul\0}", 14), "World file 'w.json', line 1, column 13: unexpected NUL byte"},
      {"{} {}", "World file 'w.json', line 1, column 4: syntax error while parsing value - unexpected '{'; expected "
                "end of input"},
      {R"({"objects": [{"key": "a", "type": "\u001b]0;pwned\u0007"}]})",
       "World file 'w.json', at objects[0].type: unknown object type \"\\u001b]0;pwned\\u0007\""},
      {R"({"objects": [{"key": "a", "type": "item", "\u001b[2J": 1}]})",
       "World file 'w.json', at objects[0].\\u001b[2J: unknown field"},
  };
  // ExpectNotValid takes a string_view, so the whole length reaches the parser, NUL bytes
  // included.
  for (const TextAndMessage& bad : cases) ExpectNotValid(bad.text, bad.message);
}

}  // namespace
