// The world built from a module's files: module.ifo, each area's .are and
// .git, the instance fields in each shape the files use, the keys, the
// damaged files (each reported once, the run going on), a JSON world read
// over the module's, and objects made from blueprints.
#include "world/module_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "formats/directory_accessor.h"
#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/gff_writer.h"
#include "support/temp_dir.h"
#include "world/world_file.h"

namespace {

using qrl_test::GffWriter;

// GFF numbers its field types, and AddField takes that number together with the raw value. The
// bare 3 passed for hit points further down is the signed 16-bit type, which has no constant here.
constexpr uint32_t kInt = 5;
constexpr uint32_t kWord = 2;
constexpr uint32_t kByte = 0;
constexpr uint32_t kDword = 4;
// All bits set means the localized string points to no talk table entry, so its text can come only
// from the strings stored inside the field.
constexpr uint32_t kNoStrRef = 0xFFFFFFFF;

// Each test writes files under module/ in its own temporary directory and then calls Build(),
// which reads them through a real ResourceManager. Write the files before the first Build() or
// Resources() call, because the index is made once and then kept in resources_.
class ModuleWorldTest : public ::testing::Test {
 protected:
  // The writer is serialized at this moment, so fields added to it after the call do not reach the
  // file.
  void Write(const std::string& name, const GffWriter& gff) { dir_.WriteFile("module/" + name, gff.Build()); }
  // Takes raw bytes, for a file that must not be a well-formed GFF.
  void WriteBytes(const std::string& name, const std::string& bytes) { dir_.WriteFile("module/" + name, bytes); }

  // module.ifo listing `areas`.
  static GffWriter ModuleInfo(const std::vector<std::string>& areas) {
    // A GFF file type is four characters, so the three-letter names are padded with a space.
    GffWriter ifo("IFO ");
    std::vector<size_t> entries;
    for (const std::string& area : areas) {
      const size_t entry = ifo.AddStruct(6);
      ifo.AddResRef(entry, "Area_Name", area);
      entries.push_back(entry);
    }
    // Struct 0 is the top level of the file. AddStruct returns an index, so the elements are made
    // first and the list is attached once they are all known.
    ifo.AddList(0, "Mod_Area_list", entries);
    return ifo;
  }
  // The smallest area file these tests need. An area's key comes from its name in module.ifo and
  // not from this tag: Are("A") in a.are gives the key "a".
  static GffWriter Are(const std::string& tag) {
    GffWriter are("ARE ");
    are.AddString(0, "Tag", tag);
    return are;
  }

  // The resources of the module folder, as a module load registers them.
  ResourceManager& Resources() {
    // Made on first use and reused by later Build() calls. A test that adds files after a build
    // has to reset resources_ first, or the manager it gets is the one indexed earlier.
    if (!resources_) {
      // The manager reports to the same output_ as the world builder, so an expectation on output_
      // covers messages from both.
      resources_ = std::make_unique<ResourceManager>(&output_, dir_.Path("tmp") + "/");
      // tmp lies beside module/ and not inside it, so working files do not sit in the folder given
      // to the accessor.
      dir_.MakeDirectory("tmp");
      resources_->AddDirectoryProvider(std::make_shared<DirectoryAccessor>(dir_.Path("module")));
      resources_->BuildResourceIndex();
    }
    return *resources_;
  }
  // Returns a new World on each call, built from the same cached resources. Tests use this to lay
  // different JSON texts over identical starting worlds.
  std::unique_ptr<World> Build() { return BuildModuleWorld(Resources(), &output_); }

  // FindByKey gives INVALID_OBJECT_ID for an unknown key. Throwing here fails the test with the
  // key in the message instead of dereferencing null. The reference points into the world, which
  // must outlive it.
  static const WorldObject& ByKey(const World& world, const std::string& key) {
    const WorldObject* object = world.Find(world.FindByKey(key));
    if (object == nullptr) throw std::runtime_error("no object " + key);
    return *object;
  }

  // Members are destroyed in reverse order, so resources_ goes before output_, whose address it
  // was given, and before the directory it was pointed at.
  qrl_test::TempDir dir_;
  qrl_test::CaptureOutput output_;
  std::unique_ptr<ResourceManager> resources_;
};

// module.ifo gives the module's tag, name, locals of every type, start date
// and hour, entry point and scripts; each listed area its .are's tag, name,
// resref and scripts and its .git's locals; ids go module, areas, objects.
TEST_F(ModuleWorldTest, ModuleAndAreasComeFromTheirFiles) {
  // The mixed case of "Market" is deliberate: the area is looked up below as "market", so its key
  // has to come out in lower case.
  GffWriter ifo = ModuleInfo({"Market", "docks"});
  ifo.AddString(0, "Mod_Tag", "TRADE");
  // Language 3 is stored ahead of language 0, so a reader that took the first string would give
  // "Handel" and fail the name check.
  ifo.AddLocString(0, "Mod_Name", kNoStrRef, {{3, "Handel"}, {0, "Trade Town"}});
  ifo.AddField(0, kDword, "Mod_StartYear", 1372);
  ifo.AddField(0, kByte, "Mod_StartMonth", 6);
  ifo.AddField(0, kByte, "Mod_StartDay", 2);
  ifo.AddField(0, kByte, "Mod_StartHour", 13);
  ifo.AddResRef(0, "Mod_Entry_Area", "docks");
  ifo.AddFloat(0, "Mod_Entry_X", 10.5f);
  ifo.AddFloat(0, "Mod_Entry_Y", 20.0f);
  ifo.AddFloat(0, "Mod_Entry_Z", 1.0f);
  // The facing is stored as a direction vector. (0, -1) points down the y axis, an angle of -90
  // degrees, which has to come out as 270.
  ifo.AddFloat(0, "Mod_Entry_Dir_X", 0.0f);
  ifo.AddFloat(0, "Mod_Entry_Dir_Y", -1.0f);
  ifo.AddResRef(0, "Mod_OnClientEntr", "e_mod_load");
  ifo.AddResRef(0, "Mod_OnHeartbeat", "");  // empty: no script
  std::vector<size_t> vars;
  // Adds one variable without its value and returns its index, so the caller can add "Value" in
  // the field type that fits. The type numbers run 1 int, 2 float, 3 string, 4 object, 5 location.
  auto var = [&](const char* name, uint32_t type) {
    const size_t v = ifo.AddStruct(0);
    ifo.AddString(v, "Name", name);
    ifo.AddField(v, kDword, "Type", type);
    vars.push_back(v);
    return v;
  };
  // AddField takes unsigned bits, so -4 goes in as 0xFFFFFFFC. The kInt type makes the reader take
  // it as signed again.
  ifo.AddField(var("count", 1), kInt, "Value", static_cast<uint32_t>(-4));
  ifo.AddFloat(var("rate", 2), "Value", 2.5f);
  ifo.AddString(var("motto", 3), "Value", "buy low");
  ifo.AddField(var("boss", 4), kDword, "Value", 0x1234);
  // A location is a structure nested in the variable's "Value", with its own area, position and
  // direction fields.
  const size_t place = ifo.AddStruct(0);
  ifo.AddField(place, kDword, "Area", 7);
  ifo.AddFloat(place, "PositionX", 1.0f);
  ifo.AddFloat(place, "PositionY", 2.0f);
  ifo.AddFloat(place, "PositionZ", 3.0f);
  ifo.AddFloat(place, "OrientationX", -1.0f);
  ifo.AddFloat(place, "OrientationY", 0.0f);
  ifo.AddStructField(var("home", 5), "Value", place);
  // Attached last, because vars is filled by the var() calls above.
  ifo.AddList(0, "VarTable", vars);
  Write("module.ifo", ifo);

  GffWriter market("ARE ");
  market.AddString(0, "Tag", "MARKET");
  market.AddLocString(0, "Name", kNoStrRef, {{0, "Market Square"}});
  market.AddResRef(0, "ResRef", "market");
  market.AddResRef(0, "OnEnter", "a_enter");
  market.AddResRef(0, "OnExit", "");
  // The file name differs from the "Market" in module.ifo in the case of its extension, and must
  // still be found.
  Write("Market.ARE", market);
  GffWriter market_git("GIT ");
  // An area's variables are read from its .git, while its tag, name and scripts come from the
  // .are.
  const size_t mood = market_git.AddStruct(0);
  market_git.AddString(mood, "Name", "mood");
  market_git.AddField(mood, kDword, "Type", 3);
  market_git.AddString(mood, "Value", "busy");
  market_git.AddList(0, "VarTable", {mood});
  const size_t stall = market_git.AddStruct(9);
  market_git.AddString(stall, "Tag", "STALL");
  market_git.AddList(0, "Placeable List", {stall});
  Write("Market.git", market_git);
  Write("docks.are", Are("DOCKS"));
  // An empty .git is a valid one. Leaving the file out would produce a warning and break the empty
  // output expected below.
  Write("docks.git", GffWriter("GIT "));

  std::unique_ptr<World> world = Build();
  // A sound module must load without a single message. This also catches optional fields wrongly
  // reported as faults, since the files here leave many out.
  EXPECT_EQ(output_.text, "");
  const WorldObject& module = world->Module();
  EXPECT_EQ(module.tag, "TRADE");
  EXPECT_EQ(module.name, "Trade Town");  // language 0 first
  EXPECT_EQ(world->calendar, (std::array<int32_t, 3>{1372, 6, 2}));
  // The file gives the hour alone, so the remaining parts of the time start at zero.
  EXPECT_EQ(world->time, (std::array<int32_t, 4>{13, 0, 0, 0}));
  // The entry area is stored as a file name and becomes an object id, so it can be resolved only
  // against the areas of the built world.
  EXPECT_EQ(module.details().entry_area, world->FindByKey("docks"));
  EXPECT_EQ(module.details().entry_position, (WorldVector{10.5f, 20.0f, 1.0f}));
  EXPECT_FLOAT_EQ(module.details().entry_facing, 270.0f);
  // The whole list is compared, which shows that the empty Mod_OnHeartbeat left no entry behind.
  EXPECT_EQ(module.details().scripts, (std::vector<WorldScript>{{"Mod_OnClientEntr", "e_mod_load"}}));
  EXPECT_EQ(*WorldVariables::Find(module.locals().ints, "count"), -4);
  EXPECT_FLOAT_EQ(*WorldVariables::Find(module.locals().floats, "rate"), 2.5f);
  EXPECT_EQ(*WorldVariables::Find(module.locals().strings, "motto"), "buy low");
  EXPECT_EQ(*WorldVariables::Find(module.locals().objects, "boss"), INVALID_OBJECT_ID);  // the game's own id
  const WorldLocation* home = WorldVariables::Find(module.locals().locations, "home");
  ASSERT_NE(home, nullptr);
  // The stored area 7 is a number from the game and matches no id here, so it is dropped while the
  // position and facing are kept. The direction (-1, 0) gives 180 degrees.
  EXPECT_EQ(home->area, INVALID_OBJECT_ID);
  EXPECT_EQ(home->position, (WorldVector{1.0f, 2.0f, 3.0f}));
  EXPECT_FLOAT_EQ(home->facing, 180.0f);

  const WorldObject& area = ByKey(*world, "market");
  EXPECT_EQ(area.kind, WorldKind::kArea);
  // The module takes id 1, then both areas take 2 and 3 before anything placed gets a number, so
  // the stall in the first area is 4.
  EXPECT_EQ(area.id, ObjectId{2});
  EXPECT_EQ(ByKey(*world, "docks").id, ObjectId{3});
  EXPECT_EQ(area.tag, "MARKET");
  EXPECT_EQ(area.name, "Market Square");
  EXPECT_EQ(area.details().resref, "market");
  EXPECT_EQ(area.details().scripts, (std::vector<WorldScript>{{"OnEnter", "a_enter"}}));
  EXPECT_EQ(*WorldVariables::Find(area.locals().strings, "mood"), "busy");
  // The area part of the key is in lower case, while the tag keeps the case it has in the file.
  const WorldObject& stall_object = ByKey(*world, "market/STALL");
  EXPECT_EQ(stall_object.id, ObjectId{4});
  EXPECT_EQ(stall_object.area, area.id);
  EXPECT_EQ(world->FindByTag("STALL", 0), stall_object.id);
}

// Each position and facing shape of the files: XPosition... with
// XOrientation/YOrientation, X/Y/Z with Bearing in radians, a Position
// structure; every placed list gives its object type.
TEST_F(ModuleWorldTest, EachPositionShapeAndEachListGivesItsObject) {
  Write("module.ifo", ModuleInfo({"a"}));
  Write("a.are", Are("A"));
  GffWriter git("GIT ");
  const size_t waypoint = git.AddStruct(5);
  git.AddString(waypoint, "Tag", "WP");
  git.AddFloat(waypoint, "XPosition", 1.5f);
  git.AddFloat(waypoint, "YPosition", 2.5f);
  git.AddFloat(waypoint, "ZPosition", 3.5f);
  // The direction (0, 1) points up the y axis, which is a facing of 90 degrees.
  git.AddFloat(waypoint, "XOrientation", 0.0f);
  git.AddFloat(waypoint, "YOrientation", 1.0f);
  const size_t door = git.AddStruct(8);
  git.AddString(door, "Tag", "DOOR");
  git.AddFloat(door, "X", 4.0f);
  git.AddFloat(door, "Y", 5.0f);
  git.AddFloat(door, "Z", 6.0f);
  // Minus half pi in radians is -90 degrees, expected below as 270, so negative bearings are
  // wrapped into the positive range.
  git.AddFloat(door, "Bearing", -1.5707964f);
  const size_t tree = git.AddStruct(16);
  git.AddString(tree, "Tag", "PINE");
  // The nested structure uses lower-case labels x, y and z, unlike the door's X, Y and Z. GFF
  // labels are case-sensitive, so the reader has to know both spellings.
  const size_t at = git.AddStruct(0);
  git.AddFloat(at, "x", 7.0f);
  git.AddFloat(at, "y", 8.0f);
  git.AddFloat(at, "z", 9.0f);
  git.AddStructField(tree, "Position", at);
  git.AddList(0, "WaypointList", {waypoint});
  git.AddList(0, "Door List", {door});
  git.AddList(0, "TreeList", {tree});
  // The remaining lists are checked for the object type alone. Waypoints, doors and trees are left
  // out because the instances above already cover them.
  const struct {
    const char* list;
    WorldObjectType type;
  } kLists[] = {
      {"Creature List", WorldObjectType::kCreature},   {"Placeable List", WorldObjectType::kPlaceable},
      {"TriggerList", WorldObjectType::kTrigger},       {"Encounter List", WorldObjectType::kEncounter},
      {"StoreList", WorldObjectType::kStore},           {"List", WorldObjectType::kItem},
      {"LightList", WorldObjectType::kLight},           {"PlacedFXList", WorldObjectType::kPlacedEffect},
      {"SoundList", WorldObjectType::kSound},           {"EnvironmentList", WorldObjectType::kEnvironmentObject},
  };
  for (const auto& list : kLists) {
    // These elements carry a tag and nothing else. The empty output expected below shows that a
    // missing position or facing is no fault.
    const size_t element = git.AddStruct(0);
    // The tag is made from the list's name, so each object can be found by its own key, such as
    // "a/in StoreList". It also shows that spaces in a tag survive into the key.
    git.AddString(element, "Tag", std::string("in ") + list.list);
    git.AddList(0, list.list, {element});
  }
  Write("a.git", git);

  std::unique_ptr<World> world = Build();
  EXPECT_EQ(output_.text, "");
  const WorldObject& wp = ByKey(*world, "a/WP");
  EXPECT_EQ(wp.type, WorldObjectType::kWaypoint);
  EXPECT_EQ(wp.position, (WorldVector{1.5f, 2.5f, 3.5f}));
  EXPECT_FLOAT_EQ(wp.facing, 90.0f);
  const WorldObject& door_object = ByKey(*world, "a/DOOR");
  EXPECT_EQ(door_object.type, WorldObjectType::kDoor);
  EXPECT_EQ(door_object.position, (WorldVector{4.0f, 5.0f, 6.0f}));
  // Compared with a tolerance because the float bearing is only close to minus half pi, so its
  // conversion to degrees need not be exactly 270.
  EXPECT_NEAR(door_object.facing, 270.0f, 1e-3);
  const WorldObject& pine = ByKey(*world, "a/PINE");
  EXPECT_EQ(pine.type, WorldObjectType::kTree);
  EXPECT_EQ(pine.position, (WorldVector{7.0f, 8.0f, 9.0f}));
  for (const auto& list : kLists) {
    // Names the list in any failure below. ByKey and the comparisons would otherwise not show
    // which round of the loop failed.
    SCOPED_TRACE(list.list);
    const WorldObject& object = ByKey(*world, std::string("a/in ") + list.list);
    EXPECT_EQ(object.type, list.type);
    EXPECT_EQ(object.area, world->FindByKey("a"));
  }
}

// A creature's names, hit points, plot flag, scripts, locals, items carried
// and equipped (the slot is the bit of the element's type); a door's lock
// fields and hit points; an item's counts; a store's items by category.
TEST_F(ModuleWorldTest, InstanceFieldsInventoriesAndSlots) {
  Write("module.ifo", ModuleInfo({"a"}));
  Write("a.are", Are("A"));
  GffWriter git("GIT ");
  const size_t npc = git.AddStruct(4);
  git.AddString(npc, "Tag", "GUARD");
  git.AddResRef(npc, "TemplateResRef", "guard01");
  git.AddLocString(npc, "FirstName", kNoStrRef, {{0, "Olaf"}});
  git.AddLocString(npc, "LastName", kNoStrRef, {{0, "Stone"}});
  // Creatures keep hit points under these two names and doors under "CurrentHP" and "HP". Both
  // pairs must end in the same hit_points and max_hit_points.
  git.AddField(npc, 3, "CurrentHitPoints", 7);
  git.AddField(npc, 3, "MaxHitPoints", 12);
  git.AddField(npc, kByte, "Plot", 1);
  git.AddField(npc, kDword, "Gold", 40);
  git.AddResRef(npc, "ScriptSpawn", "g_spawn");
  git.AddResRef(npc, "ScriptHeartbeat", "g_hb");
  git.AddResRef(npc, "Conversation", "g_talk");  // no event
  const size_t potion = git.AddStruct(0);
  git.AddString(potion, "Tag", "POTION");
  git.AddField(potion, kWord, "StackSize", 3);
  git.AddField(potion, kByte, "Identified", 0);
  git.AddField(potion, kInt, "BaseItem", 49);
  git.AddField(potion, kDword, "Cost", 25);
  git.AddField(potion, kByte, "Charges", 2);
  // It has the same tag as the first potion, so the two keys under the guard have to be told apart
  // by "#2".
  const size_t second = git.AddStruct(0);
  git.AddString(second, "Tag", "POTION");
  git.AddList(npc, "ItemList", {potion, second});
  // An equipped item's slot is written as a bit in the structure's type: 1 << 4 is 16, which must
  // be turned back into index 4 of equipped.
  const size_t sword = git.AddStruct(1u << 4);  // the right hand
  git.AddString(sword, "Tag", "SWORD");
  git.AddList(npc, "Equip_ItemList", {sword});
  const size_t door = git.AddStruct(8);
  git.AddString(door, "Tag", "GATE");
  git.AddField(door, 3, "CurrentHP", 30);
  git.AddField(door, 3, "HP", 40);
  git.AddField(door, kByte, "Locked", 1);
  git.AddField(door, kByte, "Lockable", 1);
  git.AddField(door, kByte, "KeyRequired", 1);
  git.AddString(door, "KeyName", "GATE_KEY");
  git.AddResRef(door, "OnOpen", "d_open");
  const size_t store = git.AddStruct(11);
  git.AddString(store, "Tag", "SHOP");
  // A store's goods sit one level deeper than a creature's: StoreList holds categories and each
  // category has its own ItemList. The category leaves no trace in the result, and the ring's key
  // is "a/SHOP/RING".
  const size_t category = git.AddStruct(0);
  const size_t ware = git.AddStruct(0);
  git.AddString(ware, "Tag", "RING");
  git.AddList(category, "ItemList", {ware});
  git.AddList(store, "StoreList", {category});
  git.AddList(0, "Creature List", {npc});
  git.AddList(0, "Door List", {door});
  git.AddList(0, "StoreList", {store});
  Write("a.git", git);

  std::unique_ptr<World> world = Build();
  EXPECT_EQ(output_.text, "");
  const WorldObject& guard = ByKey(*world, "a/GUARD");
  EXPECT_EQ(guard.details().resref, "guard01");
  // The full name is the first and last names joined by one space, and both parts are kept
  // separately as well.
  EXPECT_EQ(guard.name, "Olaf Stone");
  EXPECT_EQ(guard.details().first_name, "Olaf");
  EXPECT_EQ(guard.details().last_name, "Stone");
  EXPECT_EQ(guard.details().hit_points, 7);
  EXPECT_EQ(guard.details().max_hit_points, 12);
  EXPECT_TRUE(guard.details().plot);
  EXPECT_EQ(guard.creature().gold, 40);
  // Conversation is a resource name like the scripts but is not one of them, so a reader that
  // collected each resref field would fail here.
  EXPECT_EQ(guard.details().scripts, (std::vector<WorldScript>{{"ScriptSpawn", "g_spawn"}, {"ScriptHeartbeat", "g_hb"}}));
  // Asserted and not merely expected, because the lines below index into the list. The size of 2
  // also shows that the equipped sword is not counted among the carried items.
  ASSERT_EQ(guard.creature().inventory.size(), 2u);
  const WorldObject& first = ByKey(*world, "a/GUARD/POTION");
  EXPECT_EQ(guard.creature().inventory[0], first.id);
  EXPECT_EQ(guard.creature().inventory[1], world->FindByKey("a/GUARD/POTION#2"));
  EXPECT_EQ(first.possessor, guard.id);
  EXPECT_EQ(first.item().stack_size, 3);
  EXPECT_FALSE(first.item().identified);
  EXPECT_EQ(first.item().base_item, 49);
  EXPECT_EQ(first.item().value, 25);
  EXPECT_EQ(first.item().charges, 2);
  // The file gives the potion no position of its own. Its location is that of the creature holding
  // it, so the area has to be the guard's.
  EXPECT_EQ(world->LocationOf(first).area, world->FindByKey("a"));
  const WorldObject& sword_object = ByKey(*world, "a/GUARD/SWORD");
  EXPECT_EQ(guard.creature().equipped[4], sword_object.id);
  // An equipped item has a possessor just as a carried one does.
  EXPECT_EQ(sword_object.possessor, guard.id);

  const WorldObject& gate = ByKey(*world, "a/GATE");
  EXPECT_EQ(gate.details().hit_points, 30);
  EXPECT_EQ(gate.details().max_hit_points, 40);
  EXPECT_TRUE(gate.details().locked);
  EXPECT_TRUE(gate.details().lockable);
  EXPECT_TRUE(gate.details().key_required);
  EXPECT_EQ(gate.details().key_tag, "GATE_KEY");
  EXPECT_EQ(gate.details().scripts, (std::vector<WorldScript>{{"OnOpen", "d_open"}}));
  const WorldObject& shop = ByKey(*world, "a/SHOP");
  // Stores use the same inventory list as creatures, which is why a shop is read through
  // creature() too.
  ASSERT_EQ(shop.creature().inventory.size(), 1u);
  EXPECT_EQ(shop.creature().inventory[0], world->FindByKey("a/SHOP/RING"));
}

// Keys: an instance's tag under its area's key, "#2" for the second of a
// tag, the resref or the type where there is no tag; a file name's letter
// case does not matter.
TEST_F(ModuleWorldTest, KeysAreStableAndNameableAndFileNamesAnyCase) {
  // The list in module.ifo is in lower case and the files on disk are not, while the space in the
  // name has to pass through unchanged.
  Write("module.ifo", ModuleInfo({"city centre"}));
  Write("City Centre.ARE", Are("CITY"));
  GffWriter git("GIT ");
  std::vector<size_t> placeables;
  for (int i = 0; i < 3; ++i) {
    placeables.push_back(git.AddStruct(9));
    git.AddString(placeables.back(), "Tag", "BARREL");
  }
  // Without a tag the template's resref serves as the last part of the key, here "crate".
  placeables.push_back(git.AddStruct(9));
  git.AddResRef(placeables.back(), "TemplateResRef", "crate");
  // This one has neither tag nor template, so its key falls back on the type's name, "placeable".
  placeables.push_back(git.AddStruct(9));
  git.AddList(0, "Placeable List", placeables);
  Write("City Centre.git", git);

  std::unique_ptr<World> world = Build();
  EXPECT_EQ(output_.text, "");
  std::vector<std::string> keys;
  for (const auto& object : world->Objects()) keys.push_back(object->key);
  // The order is checked too: module, area, then the instances in the order of their list. A
  // change in it would also move object ids.
  EXPECT_EQ(keys, (std::vector<std::string>{"module", "city centre", "city centre/BARREL", "city centre/BARREL#2",
                                            "city centre/BARREL#3", "city centre/crate", "city centre/placeable"}));
  // FindByTag counts from 0 while the key suffix starts at "#2" for the second object, so index 2
  // is the barrel whose key ends in "#3".
  EXPECT_EQ(world->FindByTag("BARREL", 2), world->FindByKey("city centre/BARREL#3"));
}

// Each damaged file is reported once, naming it; what it would add is left
// out and the rest of the module still loads.
TEST_F(ModuleWorldTest, DamagedFilesAreReportedOnceAndLeaveOutWhatTheyWouldAdd) {
  // The order of the names matters, as the warnings below are expected in the order of this list.
  // "ok" stands last to show that loading goes on past the damaged areas.
  Write("module.ifo", ModuleInfo({"gone", "bare", "bad", "junk", "ok"}));
  // "gone": neither file. "bare": an .are without its .git.
  Write("bare.are", Are("BARE"));
  // "bad": a list of the wrong type, a localized string with no text, a
  // name too long, a position of the wrong type.
  Write("bad.are", Are("BAD"));
  GffWriter bad("GIT ");
  // A plain string has GFF type 10, which is the number in the warning. It is the first of three
  // faults in this file, so it is quoted and the others are merely counted.
  bad.AddString(0, "Creature List", "not a list");
  const size_t quiet = bad.AddStruct(5);
  bad.AddString(quiet, "Tag", "NAMELESS");
  // No talk table entry and no text: the name is empty, but this is not a fault and is not among
  // those counted in the warning.
  bad.AddLocString(quiet, "LocalizedName", kNoStrRef);
  const size_t long_name = bad.AddStruct(5);
  bad.AddString(long_name, "Tag", "LONG");
  // The bytes say 20 bytes follow, no talk table entry, one string of language 0, length 0x3E8 or
  // 1000, yet "abcd" is all there is. The length 24 is given because the text contains zero bytes,
  // which would otherwise end it early.
  bad.AddFieldData(long_name, 12, "LocalizedName", std::string("\x14\0\0\0\xFF\xFF\xFF\xFF\x01\0\0\0\0\0\0\0\xE8\x03\0\0abcd", 24));
  const size_t misplaced = bad.AddStruct(5);
  bad.AddString(misplaced, "Tag", "MISPLACED");
  // A number written as text is not converted. x stays 0, while the well-formed YPosition beside
  // it still gives 4.
  bad.AddString(misplaced, "XPosition", "3.0");
  bad.AddFloat(misplaced, "YPosition", 4.0f);
  bad.AddList(0, "WaypointList", {quiet, long_name, misplaced});
  Write("bad.git", bad);
  // "junk": a .git that is no GFF file.
  Write("junk.are", Are("JUNK"));
  // 80 bytes are more than the 56 of a GFF header, so the file is refused for its version and not
  // for being too short.
  WriteBytes("junk.git", std::string(80, 'j'));
  Write("ok.are", Are("OK"));
  GffWriter ok("GIT ");
  const size_t fine = ok.AddStruct(5);
  ok.AddString(fine, "Tag", "FINE");
  ok.AddList(0, "WaypointList", {fine});
  Write("ok.git", ok);

  std::unique_ptr<World> world = Build();
  // Comparing the full list proves there is one message per bad file, in module order, and none
  // for "ok".
  EXPECT_EQ(output_.messages,
            (std::vector<std::string>{
                "WARNING: Module file 'gone.are' is missing: the area is left out.\n",
                "WARNING: Module file 'bare.git' is missing: the area has no placed objects.\n",
                "WARNING: Module file 'bad.git' is damaged: field 'Creature List' has type 10, not a list (and 2 "
                "more faults); what those fields say is left out.\n",
                "WARNING: Module file 'junk.git' cannot be read (Unrecognized GFF version.): the area has no placed "
                "objects.\n",
            }));
  EXPECT_EQ(world->FindByKey("gone"), INVALID_OBJECT_ID);
  // Losing the .git costs an area its placed objects and nothing more. The area itself still
  // stands with the tag from its .are.
  EXPECT_EQ(ByKey(*world, "bare").tag, "BARE");
  EXPECT_EQ(ByKey(*world, "junk").tag, "JUNK");
  EXPECT_EQ(ByKey(*world, "bad/NAMELESS").name, "");
  EXPECT_EQ(ByKey(*world, "bad/LONG").name, "");
  // One bad coordinate does not discard the others: x was refused, y was read, and z was never in
  // the file.
  EXPECT_EQ(ByKey(*world, "bad/MISPLACED").position, (WorldVector{0.0f, 4.0f, 0.0f}));
  EXPECT_EQ(world->FindByTag("FINE", 0), world->FindByKey("ok/FINE"));
  size_t creatures = 0;
  // Each comparison adds 0 or 1, so this counts the creatures in the world. The unreadable
  // Creature List must have produced none.
  for (const auto& object : world->Objects()) creatures += object->type == WorldObjectType::kCreature;
  EXPECT_EQ(creatures, 0u);
}

// A resource name longer than a resref is a fault of its file; a module
// without module.ifo is a world of the module alone, silently.
TEST_F(ModuleWorldTest, OverlongResourceNameIsAFaultAndNoModuleInfoIsNoWorld) {
  {
    // Nothing has been written to module/ yet. The inner scope ends this world before the second
    // part begins.
    std::unique_ptr<World> world = Build();
    EXPECT_EQ(output_.text, "");
    EXPECT_EQ(world->ObjectCount(), 1u);
  }
  // The first Build() left a manager that indexed the folder before these files existed. Dropping
  // it makes the next Build() index again and find them.
  resources_.reset();
  Write("module.ifo", ModuleInfo({"a"}));
  Write("a.are", Are("A"));
  GffWriter git("GIT ");
  const size_t wp = git.AddStruct(5);
  git.AddString(wp, "Tag", "WP");
  git.AddResRef(wp, "TemplateResRef", std::string(40, 'r'));
  git.AddList(0, "WaypointList", {wp});
  Write("a.git", git);
  std::unique_ptr<World> world = Build();
  EXPECT_EQ(output_.text,
            "WARNING: Module file 'a.git' is damaged: field 'TemplateResRef' is too long (40 characters); what "
            "those fields say is left out.\n");
  // The overlong name is dropped whole and not cut to fit, since a shortened name could match some
  // other resource. The waypoint itself stays.
  EXPECT_EQ(ByKey(*world, "a/WP").details().resref, "");
}

// A JSON world over the module's: a module object's key changes only the
// fields the file gives (its locals added to the module's), other keys add
// objects; the whole world saved and read back over the same module is the
// same world, nothing doubled.
TEST_F(ModuleWorldTest, JsonWorldOverTheModulesChangesByKeyAndRoundTrips) {
  Write("module.ifo", ModuleInfo({"a"}));
  Write("a.are", Are("A"));
  GffWriter git("GIT ");
  const size_t npc = git.AddStruct(4);
  git.AddString(npc, "Tag", "GUARD");
  git.AddField(npc, 3, "CurrentHitPoints", 7);
  git.AddResRef(npc, "ScriptSpawn", "g_spawn");
  git.AddResRef(npc, "ScriptHeartbeat", "g_hb");
  const size_t var = git.AddStruct(0);
  git.AddString(var, "Name", "mood");
  git.AddField(var, kDword, "Type", 3);
  git.AddString(var, "Value", "grim");
  git.AddList(npc, "VarTable", {var});
  // The ring starts with the guard, so its key is "a/GUARD/RING". The overlay uses that key to
  // hand it to another creature.
  const size_t ring = git.AddStruct(0);
  git.AddString(ring, "Tag", "RING");
  git.AddList(npc, "ItemList", {ring});
  git.AddList(0, "Creature List", {npc});
  Write("a.git", git);

  std::unique_ptr<World> world = Build();
  // The empty inventory takes the ring from the guard and the new creature claims it by key. The
  // ring must remain an object of the world in between, or the second entry would refer to
  // nothing.
  ParseWorldOnto(*world, R"({
    "objects": [
      {"key": "a/GUARD", "name": "Olaf", "locals": {"int": {"age": 40}}, "inventory": [],
       "scripts": {"ScriptHeartbeat": "olaf_hb"}},
      {"key": "pc", "type": "creature", "tag": "HERO", "area": "a", "inventory": ["a/GUARD/RING"]}
    ]})",
                 "over.json");
  const WorldObject& guard = ByKey(*world, "a/GUARD");
  EXPECT_EQ(guard.name, "Olaf");
  // The overlay says nothing about hit points, so the module's 7 must stand and not be reset to a
  // default.
  EXPECT_EQ(guard.details().hit_points, 7);
  EXPECT_EQ(guard.tag, "GUARD");
  // Locals are merged: "mood" comes from the module and "age" from the overlay. The inventory is
  // replaced instead, which is why an empty list can clear it.
  EXPECT_EQ(*WorldVariables::Find(guard.locals().strings, "mood"), "grim");
  EXPECT_EQ(*WorldVariables::Find(guard.locals().ints, "age"), 40);
  EXPECT_TRUE(guard.creature().inventory.empty());
  // Scripts are merged event by event, so changing the heartbeat leaves the spawn script alone.
  EXPECT_EQ(*guard.FindScript("ScriptHeartbeat"), "olaf_hb");
  EXPECT_EQ(*guard.FindScript("ScriptSpawn"), "g_spawn");
  const WorldObject& pc = ByKey(*world, "pc");
  EXPECT_EQ(pc.creature().inventory, std::vector<ObjectId>{world->FindByKey("a/GUARD/RING")});
  // Ids go on from the module's: module, area, guard and ring are 1 to 4, and the new creature is
  // 5, equal to the object count.
  EXPECT_EQ(pc.id.value, world->ObjectCount());

  // The saved text holds the module's objects as well as the added one. Read over a fresh build,
  // those keys have to match existing objects; if they were added again, the count would grow.
  const std::string saved = WorldToJson(*world);
  std::unique_ptr<World> again = Build();
  ParseWorldOnto(*again, saved, "saved.json");
  EXPECT_EQ(again->ObjectCount(), world->ObjectCount());
  EXPECT_EQ(WorldToJson(*again), saved);

  // A key fixes what its object is. Listing the guard as an area, or as a door in the next check,
  // is refused. Each check builds its own world, so neither can affect the other.
  EXPECT_THROW(ParseWorldOnto(*Build(), R"({"areas": [{"key": "a/GUARD"}]})", "x.json"), WorldFileError);
  EXPECT_THROW(ParseWorldOnto(*Build(), R"({"objects": [{"key": "a/GUARD", "type": "door"}]})", "x.json"),
               WorldFileError);
}

// CreateObject's blueprints fill the object as a placed instance is
// filled, items of the blueprint's own blueprints included; a resref
// without a blueprint makes nothing and uses no id.
TEST_F(ModuleWorldTest, BlueprintsFillCreatedObjectsTheSameWay) {
  // A blueprint has its fields at the top level, struct 0, while a placed instance has them in a
  // list element. The labels are the same, so both can be filled alike.
  GffWriter utc("UTC ");
  utc.AddLocString(0, "FirstName", kNoStrRef, {{0, "Wolf"}});
  utc.AddField(0, 3, "CurrentHitPoints", 9);
  utc.AddField(0, 3, "MaxHitPoints", 11);
  utc.AddResRef(0, "ScriptHeartbeat", "w_hb");
  const size_t pelt = utc.AddStruct(0);
  // The creature's blueprint merely names its item through InventoryRes. The item's tag and stack
  // size have to be fetched from pelt.uti.
  utc.AddResRef(pelt, "InventoryRes", "pelt");
  // There is no blueprint called "nothing". The entry is expected to be skipped without a message,
  // leaving one item in the inventory.
  const size_t missing = utc.AddStruct(0);
  utc.AddResRef(missing, "InventoryRes", "nothing");
  utc.AddList(0, "ItemList", {pelt, missing});
  Write("wolf.utc", utc);
  GffWriter uti("UTI ");
  uti.AddString(0, "Tag", "PELT");
  uti.AddField(0, kWord, "StackSize", 2);
  Write("pelt.uti", uti);

  // A new World already holds the module, so the count is 1 before anything is created and must
  // still be 1 after the failed attempt.
  World world;
  BlueprintFiller filler(Resources(), &output_);
  EXPECT_EQ(filler.Create(world, WorldObjectType::kCreature, "nowolf"), nullptr);
  EXPECT_EQ(world.ObjectCount(), 1u);
  WorldObject* wolf = filler.Create(world, WorldObjectType::kCreature, "wolf");
  ASSERT_NE(wolf, nullptr);
  EXPECT_EQ(output_.text, "");
  // A created object has a number in its key from the start, unlike a placed instance, whose first
  // of a tag has none.
  EXPECT_EQ(wolf->key, "wolf#2");
  EXPECT_EQ(wolf->tag, "wolf");  // the blueprint has none
  EXPECT_EQ(wolf->details().resref, "wolf");
  EXPECT_EQ(wolf->name, "Wolf");
  EXPECT_EQ(wolf->details().hit_points, 9);
  EXPECT_EQ(wolf->details().max_hit_points, 11);
  EXPECT_EQ(*wolf->FindScript("ScriptHeartbeat"), "w_hb");
  // Asserted before index 0 is read. One of the two listed items had a blueprint.
  ASSERT_EQ(wolf->creature().inventory.size(), 1u);
  const WorldObject* item = world.Find(wolf->creature().inventory[0]);
  EXPECT_EQ(item->tag, "PELT");
  EXPECT_EQ(item->details().resref, "pelt");
  EXPECT_EQ(item->item().stack_size, 2);
  // The item's key hangs below the creature's whole key, including its number, so the belongings
  // of two created wolves stay apart.
  EXPECT_EQ(item->key, "wolf#2/PELT");
  // Triggers have no blueprints the resources know: a bare one.
  const WorldObject* trigger = filler.Create(world, WorldObjectType::kTrigger, "trap");
  // A creature without a blueprint gave null above, but a trigger is made all the same and takes
  // its tag from the resref.
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->tag, "trap");
}

}  // namespace
