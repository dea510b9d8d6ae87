// The event table and the lookups of a run made the way the module makes
// it: the table's rows against the world's event getters, the wired script
// of an event by either of its names, objects by key and by tag, the
// player character and the event context it gets.
#include "world/module_events.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <string>

namespace {

TEST(ModuleEventsTest, EveryRowNamesGettersTheWorldAnswersAndEachFieldOnce) {
  std::set<std::string> fields;
  // A short name stands for one event: its rows give the player the same
  // getters (a script named on the command line gets the first row's).
  std::map<std::string, const ModuleEvent*> first_of_name;
  for (const ModuleEvent& event : ModuleEvents()) {
    SCOPED_TRACE(event.field);
    EXPECT_TRUE(fields.insert(event.field).second) << "a field given twice";
    const ModuleEvent* first = first_of_name.emplace(event.short_name, &event).first->second;
    for (size_t i = 0; i < ModuleEvent::kMaxSubjects; ++i) {
      EXPECT_STREQ(event.subjects[i], first->subjects[i]) << "unlike " << first->field;
    }
    EXPECT_NE(std::string(event.short_name), "");
    for (const char* subject : event.subjects) {
      if (subject != nullptr) {
        EXPECT_TRUE(FindWorldEventField(subject).has_value()) << subject;
      }
    }
    EXPECT_EQ(event.numbered, std::string(event.short_name) == "userdefined");
  }
  // The player's getters: each named by some row, with no number among them.
  size_t count = 0;
  const WorldEventField* rows = WorldEventFields(count);
  ASSERT_FALSE(PlayerEventFieldRows().empty());
  for (size_t row : PlayerEventFieldRows()) {
    ASSERT_LT(row, count);
    EXPECT_EQ(rows[row].type, WorldEventField::kObject) << rows[row].name;
  }
}

TEST(ModuleEventsTest, AnEventIsNamedByItsFieldOrItsShortNameInAnyLetterCase) {
  World world;
  WorldObject& area = *world.Add(WorldKind::kArea, WorldObjectType::kNone, "hall");
  area.SetScript("OnEnter", "greet");
  area.SetScript("OnClientEnter", "");  // wires nothing
  area.SetScript("OnExit", "bye");
  area.SetScript("X_OnCustom", "custom");  // a field the table does not know

  struct Case {
    const char* name;
    const char* field;  // null: none wired
  };
  const Case cases[] = {{"OnEnter", "OnEnter"}, {"onenter", "OnEnter"},   {"ENTER", "OnEnter"},
                        {"exit", "OnExit"},     {"cliententer", nullptr}, {"OnClientEnter", nullptr},
                        {"heartbeat", nullptr}, {"x_oncustom", "X_OnCustom"}, {"on", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<WiredScript> wired = FindWiredScript(area, c.name);
    ASSERT_EQ(wired.has_value(), c.field != nullptr);
    if (wired) {
      EXPECT_EQ(wired->field, c.field);
    }
  }
  EXPECT_EQ(FindWiredScript(area, "enter")->script, "greet");
  // One short name for the fields of one event on different owners.
  for (const char* field : {"OnHeartbeat", "ScriptHeartbeat", "Mod_OnHeartbeat"}) {
    ASSERT_NE(FindModuleEventByField(field), nullptr) << field;
    EXPECT_TRUE(NamesModuleEvent(*FindModuleEventByField(field), "HeartBeat")) << field;
  }
  // "On" and the short name: the names the game's documentation gives.
  for (const auto& [name, field] : {std::pair{"OnSpawn", "ScriptSpawn"}, {"onconversation", "OnDialog"},
                                    {"OnActivateItem", "Mod_OnActvtItem"}, {"OnUserDefined", "ScriptUserDefine"}}) {
    EXPECT_TRUE(NamesModuleEvent(*FindModuleEventByField(field), name)) << name;
  }
  EXPECT_FALSE(NamesModuleEvent(*FindModuleEventByField("ScriptSpawn"), "On"));
  EXPECT_FALSE(NamesModuleEvent(*FindModuleEventByField("ScriptSpawn"), "Onspawnx"));
  EXPECT_EQ(FindModuleEventByField("mod_oncliententr")->field, std::string("Mod_OnClientEntr"));
  EXPECT_EQ(FindModuleEventByField("OnSomething"), nullptr);
}

TEST(ModuleEventsTest, AnObjectIsFoundByKeyThenByTagAndTheNthOfATag) {
  World world;
  WorldObject& first = *world.Add(WorldKind::kObject, WorldObjectType::kCreature, "g1");
  WorldObject& second = *world.Add(WorldKind::kObject, WorldObjectType::kCreature, "g2");
  WorldObject& third = *world.Add(WorldKind::kObject, WorldObjectType::kCreature, "GUARD");
  WorldObject& hashed = *world.Add(WorldKind::kObject, WorldObjectType::kWaypoint, "w");
  world.SetTag(first, "GUARD");
  world.SetTag(second, "GUARD");
  world.SetTag(third, "other");
  world.SetTag(hashed, "wp#1");

  EXPECT_EQ(FindObjectByKeyOrTag(world, "module"), World::MODULE_ID);
  EXPECT_EQ(FindObjectByKeyOrTag(world, "g2"), second.id);
  EXPECT_EQ(FindObjectByKeyOrTag(world, "GUARD"), third.id);  // a key before a tag
  EXPECT_EQ(FindObjectByKeyOrTag(world, "GUARD#1"), first.id);
  EXPECT_EQ(FindObjectByKeyOrTag(world, "GUARD#2"), second.id);
  EXPECT_EQ(FindObjectByKeyOrTag(world, "wp#1"), hashed.id);  // a tag with "#" in it is a tag first
  for (const char* nothing : {"GUARD#3", "GUARD#0", "GUARD#", "GUARD#-1", "GUARD#1x", "guard", "", "#1"}) {
    EXPECT_EQ(FindObjectByKeyOrTag(world, nothing), INVALID_OBJECT_ID) << nothing;
  }
  // A destroyed object is found neither way; the next of its tag moves up.
  world.Destroy(first.id);
  EXPECT_EQ(FindObjectByKeyOrTag(world, "g1"), INVALID_OBJECT_ID);
  EXPECT_EQ(FindObjectByKeyOrTag(world, "GUARD#1"), second.id);
}

TEST(ModuleEventsTest, EventWordsTakeANumberAfterAColon) {
  EXPECT_EQ(ParseEventRequest("enter")->name, "enter");
  EXPECT_FALSE(ParseEventRequest("enter")->number.has_value());
  EXPECT_EQ(ParseEventRequest("userdefined:1004")->number, 1004);
  EXPECT_EQ(ParseEventRequest("userdefined:-7")->number, -7);
  EXPECT_EQ(ParseEventRequest("userdefined:1004")->name, "userdefined");
  for (const char* bad : {"userdefined:", "userdefined:x", "userdefined:1 ", "userdefined:2147483648", "a:1:2"}) {
    EXPECT_FALSE(ParseEventRequest(bad).has_value()) << bad;
  }
}

TEST(ModuleEventsTest, ThePlayerStandsAtTheEntryPointAndAnswersItsEventsGettersOnly) {
  World world;
  WorldObject& hall = *world.Add(WorldKind::kArea, WorldObjectType::kNone, "hall");
  world.Add(WorldKind::kObject, WorldObjectType::kWaypoint, "pc:Ann");  // the key is taken
  const WorldLocation entry{hall.id, {1, 2, 3}, 90};
  WorldObject& player = AddPlayerCharacter(world, "Ann", entry);
  EXPECT_NE(player.key, "pc:Ann");
  EXPECT_EQ(player.key.rfind("pc:Ann", 0), 0u);
  // A creature of the key is the player as the world has it.
  WorldObject& saved = *world.Add(WorldKind::kObject, WorldObjectType::kCreature, "pc:Bo");
  saved.EditCreature().pc = true;
  saved.area = hall.id;
  EXPECT_EQ(&AddPlayerCharacter(world, "Bo", WorldLocation{}), &saved);
  EXPECT_EQ(saved.area, hall.id);
  EXPECT_TRUE(player.creature().pc);
  EXPECT_EQ(player.type, WorldObjectType::kCreature);
  EXPECT_EQ(player.name, "Ann");
  EXPECT_EQ(world.LocationOf(player), entry);

  const size_t entering = *FindWorldEventField("entering");
  const size_t used = *FindWorldEventField("last_used_by");
  const size_t number = *FindWorldEventField("user_defined_event_number");
  // A value the world file gave stays.
  world.event.values[used].given = true;
  world.event.values[used].object = hall.id;
  GiveEventContext(world, FindModuleEventByField("OnEnter"), player.id, std::nullopt);
  EXPECT_EQ(world.event.values[entering].object, player.id);
  EXPECT_EQ(world.event.values[used].object, hall.id);
  EXPECT_EQ(world.event.values[*FindWorldEventField("pc_speaker")].object, INVALID_OBJECT_ID);

  GiveEventContext(world, FindModuleEventByField("OnUserDefined"), INVALID_OBJECT_ID, 1004);
  EXPECT_EQ(world.event.values[number].number, 1004);
  // No event: every getter of the player's.
  World other;
  GiveEventContext(other, nullptr, ObjectId{7}, std::nullopt);
  for (size_t row : PlayerEventFieldRows()) EXPECT_EQ(other.event.values[row].object, ObjectId{7});
  EXPECT_EQ(other.event.values[*FindWorldEventField("item_acquired")].object, INVALID_OBJECT_ID);
}

}  // namespace
