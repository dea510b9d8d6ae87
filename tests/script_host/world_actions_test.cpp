// World actions called through the host's dispatch, on a world read from
// JSON: iteration (objects in an area, inventories, PCs, faction members),
// the nearest objects by distance, copies with what they carry, destruction
// of what a destroyed holder carries, and missing objects answering the
// empty value.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "script_host/script_host.h"
#include "world/world.h"
#include "script_host/world_actions.h"
#include "world/world_file.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/action_names.h"
#include "support/capture_output.h"

namespace {

const char kCamp[] = R"({
  "areas": [{"key": "camp", "tag": "CAMP"}, {"key": "cave", "tag": "CAVE"}],
  "objects": [
    {"key": "pc1", "type": "creature", "tag": "PC", "area": "camp", "position": [0, 0, 0], "pc": true,
     "faction": "party", "inventory": ["bag_item"], "equipped": {"head": "helm"}},
    {"key": "pc2", "type": "creature", "tag": "PC", "area": "camp", "position": [9, 0, 0], "pc": true,
     "faction": "party"},
    {"key": "wolf", "type": "creature", "tag": "WOLF", "area": "camp", "position": [3, 4, 0], "faction": "beasts"},
    {"key": "far_wolf", "type": "creature", "tag": "WOLF", "area": "camp", "position": [30, 40, 0]},
    {"key": "cave_wolf", "type": "creature", "tag": "WOLF", "area": "cave", "position": [1, 0, 0],
     "hit_points": 3, "max_hit_points": 9, "scripts": {"OnSpawn": "wolf_spawn"}},
    {"key": "birds", "type": "sound", "tag": "BIRDS", "area": "cave", "position": [2, 0, 0]},
    {"key": "fire", "type": "placeable", "tag": "FIRE", "area": "camp", "position": [1, 0, 0]},
    {"key": "bag_item", "type": "item", "tag": "BAG"},
    {"key": "helm", "type": "item", "tag": "HELM"}
  ],
  "time": [17, 45, 0, 0]
})";

class WorldActionsTest : public ::testing::Test {
 protected:
  // The actions object is built on the host and the world but is never called by the tests. They
  // call the host, which must pass each call on and answer it from this world.
  WorldActionsTest() : world_(ParseWorld(kCamp, "camp.json")) {
    ScriptHostSettings settings;
    settings.Stubs = true;
    host_ = std::make_unique<QRScriptHost>(nullptr, nullptr, settings, &output_);
    actions_ = std::make_unique<WorldActions>(*host_, *world_, nullptr, nullptr, output_);
  }

  // Id and Key turn ids into the keys of kCamp and back, so a failed comparison prints names
  // instead of numbers. For the invalid id, Key gives "OBJECT_INVALID".
  ObjectId Id(const char* key) const { return world_->FindByKey(key); }
  std::string Key(ObjectId id) const { return world_->Describe(id); }

  // Calls action `index` with the arguments pushed by `push` (last first)
  // and pops an object result.
  template <typename Push>
  ObjectId CallObject(uint32_t index, uint32_t argc, Push push) {
    // Arguments go on in reverse, which leaves the first one on top of the stack where the action
    // pops it first.
    push(Stack());
    // The action is run directly, with no script executing, so argc has to match by hand what push
    // has put on the stack.
    host_->OnExecuteAction(host_->VM(), Stack(), index, argc);
    EXPECT_FALSE(host_->VM().IsAborted()) << output_.text;
    return Stack().PopObjectId();
  }
  // A result, if the action gives one, stays on the stack. The GetTag check below relies on this
  // and pops its string after the call.
  template <typename Push>
  void CallVoid(uint32_t index, uint32_t argc, Push push) {
    push(Stack());
    host_->OnExecuteAction(host_->VM(), Stack(), index, argc);
    EXPECT_FALSE(host_->VM().IsAborted()) << output_.text;
  }
  QRScriptStack& Stack() { return host_->VM().GetStack(); }

  // Members are destroyed in reverse order, so actions_ and host_ go before the world and the
  // output they were given by reference or pointer. Keep this order when adding members.
  qrl_test::CaptureOutput output_;
  std::unique_ptr<World> world_;
  std::unique_ptr<QRScriptHost> host_;
  std::unique_ptr<WorldActions> actions_;
};

constexpr uint32_t kGetFirstObjectInArea = 93, kGetNextObjectInArea = 94, kGetNearestObject = 227,
                   kGetNearestObjectByTag = 229, kGetFirstPC = 548, kGetNextPC = 549,
                   kGetFirstFactionMember = 380, kGetNextFactionMember = 381, kCopyObject = 600,
                   kGetLocation = 213, kGetTag = 168, kGetArea = 24, kGetFirstItemInInventory = 339;

TEST_F(WorldActionsTest, IterationsWalkTheWorldInFileOrder) {
  std::vector<std::string> in_camp;
  ObjectId id = CallObject(kGetFirstObjectInArea, 1, [&](QRScriptStack& s) { s.PushObjectId(Id("camp")); });
  // The guard ends the loop after 20 rounds if the iteration never reaches the invalid object; the
  // camp needs only five.
  for (int guard = 0; id != INVALID_OBJECT_ID && guard < 20; ++guard) {
    in_camp.push_back(Key(id));
    id = CallObject(kGetNextObjectInArea, 1, [&](QRScriptStack& s) { s.PushObjectId(Id("camp")); });
  }
  // What stands in the camp; the carried items are not in the area.
  EXPECT_EQ(in_camp, (std::vector<std::string>{"pc1", "pc2", "wolf", "far_wolf", "fire"}));

  EXPECT_EQ(Key(CallObject(kGetFirstPC, 1, [](QRScriptStack& s) { s.PushInt(1); })), "pc1");
  EXPECT_EQ(Key(CallObject(kGetNextPC, 1, [](QRScriptStack& s) { s.PushInt(1); })), "pc2");
  // Both players have been given out, so the next call runs off the end and answers the invalid
  // object.
  EXPECT_EQ(Key(CallObject(kGetNextPC, 1, [](QRScriptStack& s) { s.PushInt(1); })), "OBJECT_INVALID");

  auto member = [&](uint32_t index, const char* of, int pc_only) {
    return Key(CallObject(index, 2, [&](QRScriptStack& s) {
      s.PushInt(pc_only);
      s.PushObjectId(Id(of));
    }));
  };
  // The walk starts at the first member in the file, pc1, although the faction is asked for
  // through pc2. The object passed in selects the faction, not the starting point.
  EXPECT_EQ(member(kGetFirstFactionMember, "pc2", 1), "pc1");
  EXPECT_EQ(member(kGetNextFactionMember, "pc2", 1), "pc2");
  EXPECT_EQ(member(kGetNextFactionMember, "pc2", 1), "OBJECT_INVALID");
  // Without a faction of its own a creature is its faction's only member.
  EXPECT_EQ(member(kGetFirstFactionMember, "far_wolf", 0), "far_wolf");
  EXPECT_EQ(member(kGetNextFactionMember, "far_wolf", 0), "OBJECT_INVALID");
}

TEST_F(WorldActionsTest, NearestObjectsAreOrderedByDistanceInTheSameArea) {
  // nth is the last argument and counts from 1, which is why 0 below finds nothing instead of the
  // nearest wolf.
  auto nearest_wolf = [&](int nth) {
    return Key(CallObject(kGetNearestObjectByTag, 3, [&](QRScriptStack& s) {
      s.PushInt(nth);
      s.PushObjectId(Id("pc1"));
      s.PushString("WOLF");
    }));
  };
  EXPECT_EQ(nearest_wolf(1), "wolf");
  EXPECT_EQ(nearest_wolf(2), "far_wolf");
  EXPECT_EQ(nearest_wolf(3), "OBJECT_INVALID");  // the cave wolf is in another area
  EXPECT_EQ(nearest_wolf(0), "OBJECT_INVALID");
  // pc1 is itself a creature at distance 0, yet it is never the answer: the object searched from
  // is left out of its own search.
  auto nearest = [&](int type, int nth) {
    return Key(CallObject(kGetNearestObject, 3, [&](QRScriptStack& s) {
      s.PushInt(nth);
      s.PushObjectId(Id("pc1"));
      s.PushInt(type);
    }));
  };
  EXPECT_EQ(nearest(32767, 1), "fire");  // at 1, before the wolf at 5 and pc2 at 9
  EXPECT_EQ(nearest(1, 1), "wolf");      // creatures only
  // Among creatures fire drops out, so pc2 at 9 comes second after the wolf at 5.
  EXPECT_EQ(nearest(1, 2), "pc2");
}

TEST_F(WorldActionsTest, CopiesCarryCopiesAndDestroyingAHolderDestroysWhatItCarries) {
  const ObjectId copy = CallObject(kCopyObject, 4, [&](QRScriptStack& s) {
    s.PushString("PC_COPY");
    s.PushObjectId(INVALID_OBJECT_ID);
    s.PushObjectId(Id("pc2"));
    host_->OnExecuteAction(host_->VM(), s, kGetLocation, 1);  // GetLocation(pc2)
    s.PushObjectId(Id("pc1"));
  });
  const WorldObject* made = world_->Find(copy);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->tag, "PC_COPY");
  EXPECT_FALSE(made->creature().pc);
  EXPECT_EQ(made->position, (WorldVector{9, 0, 0}));
  ASSERT_EQ(made->creature().inventory.size(), 1u);
  EXPECT_NE(made->creature().inventory[0], Id("bag_item"));
  EXPECT_EQ(world_->Find(made->creature().inventory[0])->tag, "BAG");
  EXPECT_EQ(world_->Find(made->creature().equipped[0])->tag, "HELM");
  EXPECT_EQ(Key(CallObject(kGetFirstItemInInventory, 1, [&](QRScriptStack& s) { s.PushObjectId(copy); })),
            Key(made->creature().inventory[0]));

  // Without a timer manager a destruction happens at once.
  const ObjectId bag_copy = made->creature().inventory[0];
  const ObjectId helm_copy = made->creature().equipped[0];
  CallVoid(241, 3, [&](QRScriptStack& s) {  // DestroyObject
    s.PushInt(1);
    s.PushFloat(0.0f);
    s.PushObjectId(copy);
  });
  EXPECT_FALSE(world_->IsValid(copy));
  EXPECT_FALSE(world_->IsValid(bag_copy));
  EXPECT_FALSE(world_->IsValid(helm_copy));
  EXPECT_TRUE(world_->IsValid(Id("bag_item")));
  // A destroyed object answers like a missing one.
  CallVoid(kGetTag, 1, [&](QRScriptStack& s) { s.PushObjectId(copy); });
  EXPECT_EQ(Stack().PopString(), "");
  EXPECT_EQ(CallObject(kGetArea, 1, [&](QRScriptStack& s) { s.PushObjectId(copy); }), INVALID_OBJECT_ID);
  // The area and the module cannot be destroyed.
  CallVoid(241, 3, [&](QRScriptStack& s) {
    s.PushInt(1);
    s.PushFloat(0.0f);
    s.PushObjectId(Id("camp"));
  });
  EXPECT_TRUE(world_->IsValid(Id("camp")));
}

// Sounds, trees and environment objects have no OBJECT_TYPE_* number: a
// lookup by tag finds them, no type mask selects them, no script makes one.
TEST_F(WorldActionsTest, InstanceKindsWithoutATypeNumberAreFoundByTagOnly) {
  const uint32_t get_object_type = QRScriptHost::FindActionIndex("GetObjectType");
  const uint32_t get_object_by_tag = QRScriptHost::FindActionIndex("GetObjectByTag");
  const uint32_t create_object = QRScriptHost::FindActionIndex("CreateObject");
  EXPECT_EQ(CallObject(get_object_by_tag, 2, [](QRScriptStack& s) {
              s.PushInt(0);
              s.PushString("BIRDS");
            }),
            Id("birds"));
  CallVoid(get_object_type, 1, [&](QRScriptStack& s) { s.PushObjectId(Id("birds")); });
  EXPECT_EQ(Stack().PopInt(), OBJECT_TYPE_INVALID);
  for (int32_t mask : {32767, -1, 0x10000}) {
    EXPECT_EQ(CallObject(kGetNearestObject, 3, [&](QRScriptStack& s) {
                s.PushInt(1);
                s.PushObjectId(Id("cave_wolf"));
                s.PushInt(mask);
              }),
              INVALID_OBJECT_ID)
        << mask;
  }
  const size_t before = world_->ObjectCount();
  EXPECT_EQ(CallObject(create_object, 5, [&](QRScriptStack& s) {
              s.PushString("");
              s.PushInt(0);
              s.PushObjectId(Id("birds"));
              host_->OnExecuteAction(host_->VM(), s, kGetLocation, 1);  // GetLocation(birds)
              s.PushString("birds2");
              s.PushInt(0x10000);
            }),
            INVALID_OBJECT_ID);
  EXPECT_EQ(world_->ObjectCount(), before);
}

// A copy takes the event scripts and hit points of its original.
TEST_F(WorldActionsTest, CopiesTakeScriptsAndHitPoints) {
  const ObjectId copy = CallObject(kCopyObject, 4, [&](QRScriptStack& s) {
    s.PushString("");
    s.PushObjectId(INVALID_OBJECT_ID);
    s.PushObjectId(Id("cave_wolf"));
    host_->OnExecuteAction(host_->VM(), s, kGetLocation, 1);  // GetLocation(cave_wolf)
    s.PushObjectId(Id("cave_wolf"));
  });
  const WorldObject* made = world_->Find(copy);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->tag, "WOLF");
  EXPECT_EQ(made->details().hit_points, 3);
  EXPECT_EQ(made->details().max_hit_points, 9);
  EXPECT_EQ(made->details().scripts, (std::vector<WorldScript>{{"OnSpawn", "wolf_spawn"}}));
}

// The clock stands still until SetTime; dawn and dusk are the hours 6 and 18.
TEST_F(WorldActionsTest, TheTimeOfDayIsTheWorldsUntilSetTime) {
  // These actions take no arguments, so the host is called with a count of 0 and the integer
  // result is popped at once.
  auto number = [&](uint32_t index) {
    host_->OnExecuteAction(host_->VM(), Stack(), index, 0);
    return Stack().PopInt();
  };
  constexpr uint32_t kGetTimeHour = 16, kGetTimeMinute = 17, kGetIsDay = 405, kGetIsNight = 406,
                     kGetIsDusk = 408, kSetTime = 12;
  EXPECT_EQ(number(kGetTimeHour), 17);
  EXPECT_EQ(number(kGetTimeMinute), 45);
  // The world starts at 17:45, and hour 17 still counts as day.
  EXPECT_EQ(number(kGetIsDay), 1);
  // The hour is the first argument and so is pushed last: the stack gets 0, 0, 0 and then 18.
  CallVoid(kSetTime, 4, [](QRScriptStack& s) {
    s.PushInt(0);
    s.PushInt(0);
    s.PushInt(0);
    s.PushInt(18);
  });
  // At 18:00 it is dusk alone; day and night both answer 0, so a script cannot take one as the
  // opposite of the other.
  EXPECT_EQ(number(kGetIsDusk), 1);
  EXPECT_EQ(number(kGetIsDay), 0);
  EXPECT_EQ(number(kGetIsNight), 0);
  // The action writes through to the world's own time, stored as hour, minute, second and
  // millisecond, so a save would contain the new hour.
  EXPECT_EQ(world_->time, (std::array<int32_t, 4>{18, 0, 0, 0}));
}

}  // namespace

namespace {

// The names and texts a script stores in the world are held in the text
// budget of the script stacks (a store past it aborts the script): more
// when they grow or are copied, given back when they shrink, go or the
// world's actions go.
TEST_F(WorldActionsTest, StoredTextsAreHeldInTheTextBudget) {
  const uint32_t kSetLocalString = qrl_test::ActionNumber("SetLocalString");
  const uint32_t kDeleteLocalString = qrl_test::ActionNumber("DeleteLocalString");
  const uint32_t kSetGlobalString = qrl_test::ActionNumber("SetGlobalString");
  const uint64_t before = QRScriptStack::GetTextBytesInUse();
  auto set_local = [&](const char* name, const std::string& text) {
    CallVoid(kSetLocalString, 3, [&](QRScriptStack& s) {
      s.PushString(text);
      s.PushString(name);
      s.PushObjectId(Id("pc1"));
    });
  };
  set_local("name", "abcdef");
  EXPECT_EQ(QRScriptStack::GetTextBytesInUse(), before + 10);
  set_local("name", "ab");
  EXPECT_EQ(QRScriptStack::GetTextBytesInUse(), before + 6);
  CallVoid(kSetGlobalString, 2, [&](QRScriptStack& s) {
    s.PushString("value");
    s.PushString("g");
  });
  Stack().PopInt();
  EXPECT_EQ(QRScriptStack::GetTextBytesInUse(), before + 12);
  CallVoid(kDeleteLocalString, 2, [&](QRScriptStack& s) {
    s.PushString("name");
    s.PushObjectId(Id("pc1"));
  });
  EXPECT_EQ(QRScriptStack::GetTextBytesInUse(), before + 6);

  // A copy with locals holds its copies of them.
  set_local("title", "Hero");
  const ObjectId copy = CallObject(kCopyObject, 4, [&](QRScriptStack& s) {
    s.PushString("");
    s.PushObjectId(INVALID_OBJECT_ID);
    s.PushObjectId(Id("pc2"));
    host_->OnExecuteAction(host_->VM(), s, kGetLocation, 1);
    s.PushObjectId(Id("pc1"));
  });
  ASSERT_NE(world_->Find(copy), nullptr);
  EXPECT_EQ(QRScriptStack::GetTextBytesInUse(), before + 6 + 2 * 9);

  actions_.reset();
  EXPECT_EQ(QRScriptStack::GetTextBytesInUse(), before);
}

}  // namespace
