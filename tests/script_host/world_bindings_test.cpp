// Every action the world binds earns its binding: for each one, a small
// scenario on one world whose answer (the results, the world saved
// afterwards, the lines written) differs when the binding is removed and the
// action falls back to its stub. The test walks the host's list of
// registered actions, so a binding without a scenario fails it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script_host/action_value.h"
#include "script_host/engine_structures.h"
#include "script_host/script_host.h"
#include "script_host/timer_manager.h"
#include "script_host/world_actions.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/action_names.h"
#include "support/capture_output.h"
#include "ncs_asm/assembler.h"
#include "world/world.h"
#include "world/world_fields.h"
#include "world/world_file.h"

namespace {

// Every field of the hero differs from its default; the event context is
// filled from the event table.
std::string WorldText() {
  // The literal stops inside the open "event" object; the loop below adds its entries and the last
  // append closes it. The scenarios lean on the numbers here: the hero at (1, 2) and the npc at
  // (4, 6) are 5 apart, spell 12 belongs to the hero's first effect, and the chest, the helm and
  // the effect list each hold two entries so that a Next action has something left to give.
  // Changing a value can leave a scenario with the same answer as the stub.
  std::string text = R"({
  "module": {"tag": "MOD", "name": "Mod", "reputation": {"party": {"Hostile": 0}}},
  "areas": [{"key": "town", "tag": "TOWN"}, {"key": "cave", "tag": "CAVE"}],
  "objects": [
    {"key": "hero", "type": "creature", "tag": "HERO", "name": "Hero Vale", "first_name": "Hero",
     "last_name": "Vale", "description": "brave", "resref": "hero_res", "area": "town", "position": [1, 2, 0],
     "facing": 90, "pc": true, "dm": true, "dm_possessed": true, "owned_by_player": true, "player_name": "player1",
     "faction": "party", "master": "npc", "current_target": "npc", "gold": 100, "inventory": ["potion"],
     "equipped": {"head": "helm"}, "stack_size": 2, "charges": 3, "base_item": 5, "value": 40, "plot": true,
     "locked": true, "lockable": true, "key_required": true, "key_tag": "KEY", "hit_points": 4,
     "max_hit_points": 8, "in_conversation": true,
     "effects": [{"constructor": "EffectHaste", "duration_type": "permanent", "creator": "npc", "spell_id": 12},
                 {"constructor": "EffectSlow", "duration_type": "permanent"}],
     "abilities": [16, 12, 14, 10, 8, 13], "classes": [[2, 3], [4, 2]], "feats": [10, 40],
     "skills": [0, 5], "race": 6, "subrace": 3, "gender": 1, "good_evil": 80, "law_chaos": 20,
     "challenge_rating": 4.5, "size": 4, "dead": true, "fortitude_save": 5, "reflex_save": 3, "will_save": 2,
     "locals": {"int": {"n": 5}, "float": {"f": 1.5}, "string": {"s": "text"}, "object": {"o": "npc"},
                "location": {"l": {"area": "town", "position": [3, 3, 0], "facing": 10}}}},
    {"key": "npc", "type": "creature", "tag": "NPC", "area": "town", "position": [4, 6, 0], "faction": "party"},
    {"key": "pc2", "type": "creature", "tag": "PC2", "pc": true, "controlled_character": "npc"},
    {"key": "wp", "type": "waypoint", "tag": "WP", "area": "town", "position": [2, 2, 0]},
    {"key": "chest", "type": "placeable", "tag": "CHEST", "area": "cave", "inventory": ["gem", "ruby"]},
    {"key": "potion", "type": "item", "tag": "POTION"},
    {"key": "helm", "type": "item", "tag": "HELM", "item_properties": [[15, 3, 2, 1, 4, 6], [1, 0, 0, 0, 255, 0]]},
    {"key": "brute", "type": "creature", "tag": "BRUTE", "area": "cave", "faction": "Hostile"},
    {"key": "villager", "type": "creature", "tag": "VILLAGER", "area": "cave", "faction": "Commoner"},
    {"key": "gem", "type": "item", "tag": "GEM"},
    {"key": "ruby", "type": "item", "tag": "RUBY"}
  ],
  "globals": {"int": {"g": 3}, "bool": {"b": true}, "float": {"f": 2.5}, "string": {"s": "glob"}},
  "self": "hero",
  "calendar": [1372, 6, 15],
  "time": [13, 30, 20, 500],
  "event": {)";
  size_t count = 0;
  const WorldEventField* fields = WorldEventFields(count);
  for (size_t i = 0; i < count; ++i) {
    // JSON allows no comma after the last entry, so the comma goes in front of each entry but the
    // first. The piece ends with the quote that opens the name, and the strings in the switch
    // begin with the quote that closes it: a kInt field called x becomes "x": 7.
    text += i == 0 ? "\n    \"" : ",\n    \"";
    text += fields[i].name;
    // The switch has no default. A new kind of field needs its own case here, or the name's quote
    // stays open and the text is no longer JSON.
    switch (fields[i].type) {
      case WorldEventField::kObject: text += "\": \"npc\""; break;
      case WorldEventField::kInt: text += "\": 7"; break;
      case WorldEventField::kLocation:
        // The event's location lies in the cave at (5, 5), while the hero stands in the town, so
        // the two can't be mistaken for each other in an answer.
        text += R"(": {"area": "cave", "position": [5, 5, 0], "facing": 30})";
        break;
    }
  }
  text += "\n  }\n}\n";
  return text;
}

// A host with the world bound, less the binding of `removed` (QRScriptHost::ACTION_COUNT:
// none).
struct Scene {
  // The parameter is an action index, and its default is one past the last real one, so a plain
  // Scene keeps all its bindings. The world is parsed in the initializer list because the body
  // already hands it to WorldActions.
  explicit Scene(uint32_t removed = QRScriptHost::ACTION_COUNT) : world(ParseWorld(WorldText(), "bindings.json")) {
    ScriptHostSettings settings;
    // An action without a binding then answers from its stub, which is the other half of each
    // comparison in the tests below.
    settings.Stubs = true;
    // Both clocks read `now` through `this`, so timers and scripts share one time that moves only
    // in RunTimers. It also ties the lambdas to this address: a Scene has to stay where it was
    // built.
    timers = std::make_unique<TimerManager>([this] { return now; });
    host = std::make_unique<QRScriptHost>(nullptr, timers.get(), settings, &output);
    host->SetScriptClock([this] { return now; });
    // The bindings are registered here, so the removal on the next line has to come after it.
    actions = std::make_unique<WorldActions>(*host, *world, timers.get(), nullptr, output);
    // UnregisterAction throws for ACTION_COUNT, as the last test shows, so the "none" value must
    // not reach it.
    if (removed != QRScriptHost::ACTION_COUNT) host->UnregisterAction(removed);
  }

  // Looks the object up by its key in WorldText, not by its tag. The id belongs to this scene's
  // world, which is why scenarios ask for it while they run and never keep it from one scene to
  // the next.
  ActionValue Obj(const char* key) const { return ActionValue::Object(EngineObjectId(world->FindByKey(key))); }
  // Height and facing are always 0; the area is given by key, as in Obj.
  ActionValue Loc(const char* area, float x, float y) const {
    return ActionValue::Structure(ValueType::kLocation, std::make_shared<ScriptLocation>(
                                                            world->FindByKey(area), ScriptVector{x, y, 0.0f}, 0.0f));
  }

  // Calls `action` with `args` (the first on top) and gives its result
  // (void for a void action).
  ActionValue CallValue(const char* action, const std::vector<ActionValue>& args = {}) {
    const uint32_t index = QRScriptHost::FindActionIndex(action);
    // An EXPECT and not an ASSERT, since gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_LT(index, QRScriptHost::ACTION_COUNT) << action;
    QRScriptStack& stack = host->VM().GetStack();
    // Pushed from last to first, so the first argument ends on top. For GetLocalInt(hero, "n") the
    // name goes on first and the hero last.
    for (auto it = args.rbegin(); it != args.rend(); ++it) PushValue(stack, *it);
    // The count tells the action how many arguments were really pushed. The event getters are
    // called with none at all.
    host->OnExecuteAction(host->VM(), stack, index, static_cast<uint32_t>(args.size()));
    // The prototype decides whether there is a result to take. Popping it leaves the stack as it
    // was before the call, so calls can follow one another; after a void action a pop would take
    // something that isn't a result.
    const ValueType type = QRScriptHost::Prototype(index).return_type;
    return type == ValueType::kVoid ? ActionValue{} : PopValue(stack, type);
  }
  // The same, the result as text ("" for void).
  std::string Call(const char* action, const std::vector<ActionValue>& args = {}) {
    const ActionValue value = CallValue(action, args);
    if (value.type == ValueType::kVoid) return "";
    std::string text;
    // The text carries the type as well as the value, as in string "HERO". The closing "; " keeps
    // results apart when a scenario joins two of them.
    AppendText(text, value, host->GetObjectNamer());
    return text + "; ";
  }
  // Runs the commands and queued actions that wait, the clock jumping to each.
  void RunTimers() {
    // The round limit keeps a command that queues itself again and again from hanging the test.
    for (int i = 0; i < 1000; ++i) {
      // Deferred commands are started before the timers are asked, so that what they queue counts
      // in this round's wait.
      host->StartDeferredCommands();
      const uint32_t wait = timers->ProcessTimers();
      // Both conditions are needed: timers that just ran may have left new commands although no
      // timer waits. In that case the loop goes round again without moving the clock.
      if (wait == TIMER_NO_WAIT && host->NewCommandCount() == 0) break;
      // The clock moves by at least 1, so a wait of 0 can't leave the loop standing at the same
      // moment.
      if (wait != TIMER_NO_WAIT) now += std::max<uint32_t>(wait, 1);
    }
  }

  // Runs code as a script whose OBJECT_SELF is the hero.
  void RunAsHero(const std::function<void(ncs_asm::Assembler&)>& code) {
    // Assembles the code in memory and runs it at once. The Retn added at the end closes whatever
    // routine the caller wrote last, so scenarios leave out their final return. Work the script
    // queues is still waiting when this returns; Answer runs it.
    ncs_asm::Assembler a;
    code(a);
    a.Retn();
    std::shared_ptr<QRScriptReader> program = QRScriptReader::FromFileImage(a.Build(), "scene");
    program->SetName("scene");
    host->VM().ExecuteScript(program, EngineObjectId(world->FindByKey("hero")), INVALID_OBJECT_ID, {}, 0, 0);
  }
  // Code that pushes the object of `key` (through StringToObject).
  void PushObject(ncs_asm::Assembler& a, const char* key) const {
    // Pushes the id as decimal text and has StringToObject turn it into an object, so the net
    // effect is one object on top of the stack. As in CallValue, a script must push its arguments
    // last to first.
    a.Const(std::to_string(world->FindByKey(key).value)).Action(qrl_test::ActionNumber("StringToObject"), 1);
  }

  // What a scenario shows: its results, the world as saved afterwards (once
  // what waits has run) and the lines written.
  std::string Answer(const std::string& results) {
    // Has to come before the world is saved, or the moves, delayed commands and other queued work
    // would be missing from the answer. The scenario itself has already run by now, because its
    // result is this method's argument.
    RunTimers();
    // Three sources are joined because actions show themselves in different places: a getter in
    // its result, a setter in the saved world, a message in the output. A difference in one of
    // them is enough for the test.
    return results + "\n" + WorldToJson(*world) + output.text + (host->VM().IsAborted() ? "aborted" : "");
  }

  // Members are destroyed in reverse order, so the output, which the host and the actions were
  // given by address, goes last. Keep it first.
  qrl_test::CaptureOutput output;
  uint32_t now = 0;
  std::unique_ptr<World> world;
  // The host and the actions hold a plain pointer to the timers, so these are declared before both
  // and outlive them.
  std::unique_ptr<TimerManager> timers;
  std::unique_ptr<QRScriptHost> host;
  // Declared last and so destroyed first, while the host, the timers and the world it was built on
  // still exist.
  std::unique_ptr<WorldActions> actions;
};

using Scenario = std::function<std::string(Scene&)>;
using A = ActionValue;

// A call of `action` with the arguments `args` makes from the scene.
Scenario Calls(const char* action, std::function<std::vector<ActionValue>(Scene&)> args) {
  // `args` is a function and not a list because the table is built before there is a scene, and
  // each scenario later runs on two of them, whose ids it must look up afresh. The lambda copies
  // the function but only the pointer of `action`, so the name must be a literal or come from a
  // lasting table.
  return [=](Scene& s) { return s.Call(action, args(s)); };
}

// An effect value as the constructor `name` (a static string) makes it.
ActionValue Made(const char* name, std::vector<ActionValue> args = {}) {
  // Builds the value directly instead of calling the constructor action, so that the action under
  // test is the only one the scenario depends on. Effects can be nested by passing one as an
  // argument, as GetEffectSubType's scenario does.
  return ActionValue::Structure(ValueType::kEffect, std::make_shared<ConstructedStructure>(0, name, std::move(args)));
}

// Effects, shapes, the nearest creature and the action queue.
void AddEffectSpaceAndQueueScenarios(std::map<std::string, Scenario>& rows) {
  // Asks about an effect that came from the world, so it has a creator and a spell id, which one
  // built by Made is not given. GetFirstEffect stays bound while the asked action is removed, so
  // both runs ask about the same effect.
  auto first_effect_and = [](const char* action) {
    return [action](Scene& s) {
      const ActionValue effect = s.CallValue("GetFirstEffect", {s.Obj("hero")});
      return s.Call(action, {effect});
    };
  };
  rows["ApplyEffectToObject"] = Calls("ApplyEffectToObject", [](Scene& s) {
    return std::vector<ActionValue>{A::Int(1), Made("EffectHaste"), s.Obj("npc"), A::Float(6.0f)};
  });
  rows["ApplyEffectAtLocation"] = Calls("ApplyEffectAtLocation", [](Scene& s) {
    return std::vector<ActionValue>{A::Int(0), Made("EffectVisualEffect", {A::Int(5)}), s.Loc("town", 1, 1)};
  });
  rows["GetFirstEffect"] = Calls("GetFirstEffect", [](Scene& s) { return std::vector<ActionValue>{s.Obj("hero")}; });
  // The walk's position is kept between calls, so Next only makes sense after First on the same
  // scene. First's result is the same in both runs; the second part is the one that must differ.
  rows["GetNextEffect"] = [](Scene& s) {
    // A statement of its own, so that First surely runs before Next: C++ leaves open which operand
    // of + is evaluated first.
    const std::string first = s.Call("GetFirstEffect", {s.Obj("hero")});
    return first + s.Call("GetNextEffect", {s.Obj("hero")});
  };
  rows["RemoveEffect"] = [](Scene& s) {
    // The inner CallValue has popped its result before the outer call pushes anything, so the two
    // don't disturb each other on the stack. The scenario returns nothing; the effect's absence
    // shows in the saved world.
    s.Call("RemoveEffect", {s.Obj("hero"), s.CallValue("GetFirstEffect", {s.Obj("hero")})});
    return std::string();
  };
  rows["GetIsEffectValid"] = Calls("GetIsEffectValid", [](Scene&) { return std::vector<ActionValue>{Made("EffectHaste")}; });
  rows["GetEffectType"] = Calls("GetEffectType", [](Scene&) { return std::vector<ActionValue>{Made("EffectHaste")}; });
  // The subtype is taken from a wrapped effect: a haste effect passed as the argument of
  // SupernaturalEffect.
  rows["GetEffectSubType"] = Calls("GetEffectSubType", [](Scene&) {
    return std::vector<ActionValue>{Made("SupernaturalEffect", {Made("EffectHaste")})};
  });
  rows["GetEffectDurationType"] = first_effect_and("GetEffectDurationType");
  rows["GetEffectCreator"] = first_effect_and("GetEffectCreator");
  rows["GetEffectSpellId"] = first_effect_and("GetEffectSpellId");
  // 12 is the spell_id of the hero's first effect in WorldText; another number would find nothing.
  rows["GetHasSpellEffect"] = Calls("GetHasSpellEffect", [](Scene& s) { return std::vector<ActionValue>{A::Int(12), s.Obj("hero")}; });
  // Shared by First and Next so that both are asked with the same shape. It is centred on (1, 2),
  // the hero's own position, with the waypoint 1 away and the npc 5 away.
  auto sphere = [](Scene& s) {
    return std::vector<ActionValue>{A::Int(4), A::Float(5.0f), s.Loc("town", 1, 2), A::Int(0), A::Int(1), A::Vector({})};
  };
  rows["GetFirstObjectInShape"] = Calls("GetFirstObjectInShape", sphere);
  rows["GetNextObjectInShape"] = [sphere](Scene& s) {
    const std::string first = s.Call("GetFirstObjectInShape", sphere(s));
    return first + s.Call("GetNextObjectInShape", sphere(s));
  };
  rows["GetNearestCreature"] = Calls("GetNearestCreature", [](Scene& s) {
    return std::vector<ActionValue>{A::Int(4), A::Int(1), s.Obj("hero"), A::Int(1)};
  });
  rows["GetNearestCreatureToLocation"] = Calls("GetNearestCreatureToLocation", [](Scene& s) {
    // The point is the npc's own position, which makes it the nearest creature at distance 0.
    return std::vector<ActionValue>{A::Int(4), A::Int(1), s.Loc("town", 4, 6), A::Int(1)};
  });
  // The hero moves or jumps to the npc or its location.
  for (const char* move : {"ActionMoveToObject", "ActionJumpToObject", "JumpToObject"}) {
    rows[move] = [move](Scene& s) {
      // These actions don't name the one who moves: it is OBJECT_SELF, so they run in a script
      // that has the hero as self. Capturing the scene by reference is fine, since RunAsHero calls
      // the code before it returns.
      s.RunAsHero([&s, move](ncs_asm::Assembler& a) {
        s.PushObject(a, "npc");
        a.Action(qrl_test::ActionNumber(move), 1);
      });
      return std::string();
    };
  }
  for (const char* move : {"ActionMoveToLocation", "ActionJumpToLocation", "JumpToLocation"}) {
    rows[move] = [move](Scene& s) {
      s.RunAsHero([&s, move](ncs_asm::Assembler& a) {
        s.PushObject(a, "npc");
        // GetLocation takes the npc off the stack and leaves its location there, which is just
        // where the move expects its argument.
        a.Action(qrl_test::ActionNumber("GetLocation"), 1);
        a.Action(qrl_test::ActionNumber(move), 1);
      });
      return std::string();
    };
  }
  // Queued code that prints, then a clear: nothing is printed.
  auto command_then_clear = [](Scene& s) {
    s.RunAsHero([](ncs_asm::Assembler& a) {
      ncs_asm::Label main = a.NewLabel("main");
      ncs_asm::Label queue = a.NewLabel("queue");
      // The script starts by calling main and returns once main is done. The Retn that ends main
      // is the one RunAsHero adds.
      a.Jsr(main).Retn();
      // StoreState keeps the state for the code that follows the jump, and the jump steps over
      // that code so that it doesn't run in line. ActionDoCommand, reached at `queue`, then has it
      // as its command.
      a.Bind(main).StoreState(0x10, 0, 0).Jmp(queue);
      a.Const("queued").Action(qrl_test::ActionNumber("PrintString"), 1).Retn();
      a.Bind(queue).Action(qrl_test::ActionNumber("ActionDoCommand"), 1);
      // The clear comes in the same script run, before RunTimers gets a chance to start the queued
      // print. The two actions share this scenario, since removing either one upsets the pairing
      // of queue and clear.
      a.Action(qrl_test::ActionNumber("ClearAllActions"), 0);
    });
    return std::string();
  };
  rows["ActionDoCommand"] = command_then_clear;
  rows["ClearAllActions"] = command_then_clear;
  // A wait is the current action while it lasts.
  auto wait_then_ask = [](Scene& s) {
    // The clock stands still while the script runs, so the question is put while the wait is still
    // pending. Object constant 0 is OBJECT_SELF, here the hero, and the answer reaches the test as
    // a printed line.
    s.RunAsHero([](ncs_asm::Assembler& a) {
      a.Const(1.0f).Action(qrl_test::ActionNumber("ActionWait"), 1);
      a.ConstObject(0)
          .Action(qrl_test::ActionNumber("GetCurrentAction"), 1)
          .Action(qrl_test::ActionNumber("PrintInteger"), 1);
    });
    return std::string();
  };
  rows["ActionWait"] = wait_then_ask;
  rows["GetCurrentAction"] = wait_then_ask;
}

// The scenarios written out, one per action (the event getters and the
// one-field getters and setters are made from their tables below).
std::map<std::string, Scenario> WrittenScenarios() {
  std::map<std::string, Scenario> rows;
  // For actions whose first parameter is the object. The extra arguments are copied into the
  // lambda and put behind the hero, whose id is looked up only when the scenario runs.
  auto hero_and = [](const char* action, std::vector<ActionValue> more) {
    return Calls(action, [more](Scene& s) {
      std::vector<ActionValue> args{s.Obj("hero")};
      args.insert(args.end(), more.begin(), more.end());
      return args;
    });
  };
  auto of = [](const char* action, const char* key) {
    return Calls(action, [key](Scene& s) { return std::vector<ActionValue>{s.Obj(key)}; });
  };
  // The arguments are fixed when the table is built, so they can't hold ids taken from a scene;
  // use Calls with a function for those.
  auto plain = [](const char* action, std::vector<ActionValue> args) {
    return Calls(action, [args](Scene&) { return args; });
  };
  // Locals and globals.
  rows["GetLocalInt"] = hero_and("GetLocalInt", {A::String("n")});
  rows["GetLocalFloat"] = hero_and("GetLocalFloat", {A::String("f")});
  rows["GetLocalString"] = hero_and("GetLocalString", {A::String("s")});
  rows["GetLocalObject"] = hero_and("GetLocalObject", {A::String("o")});
  rows["GetLocalLocation"] = hero_and("GetLocalLocation", {A::String("l")});
  // The hero has no local called "m", so each Set adds an entry to the saved world.
  rows["SetLocalInt"] = hero_and("SetLocalInt", {A::String("m"), A::Int(7)});
  rows["SetLocalFloat"] = hero_and("SetLocalFloat", {A::String("m"), A::Float(7.5f)});
  rows["SetLocalString"] = hero_and("SetLocalString", {A::String("m"), A::String("seven")});
  rows["SetLocalObject"] = Calls("SetLocalObject", [](Scene& s) {
    return std::vector<ActionValue>{s.Obj("hero"), A::String("m"), s.Obj("wp")};
  });
  rows["SetLocalLocation"] = Calls("SetLocalLocation", [](Scene& s) {
    return std::vector<ActionValue>{s.Obj("hero"), A::String("m"), s.Loc("cave", 1, 1)};
  });
  // The Deletes name locals the hero does have; deleting an absent one would leave the saved world
  // unchanged.
  rows["DeleteLocalInt"] = hero_and("DeleteLocalInt", {A::String("n")});
  rows["DeleteLocalFloat"] = hero_and("DeleteLocalFloat", {A::String("f")});
  rows["DeleteLocalString"] = hero_and("DeleteLocalString", {A::String("s")});
  rows["DeleteLocalObject"] = hero_and("DeleteLocalObject", {A::String("o")});
  rows["DeleteLocalLocation"] = hero_and("DeleteLocalLocation", {A::String("l")});
  // As with the locals, "h" is not among the globals in WorldText, so setting it adds an entry.
  rows["SetGlobalInt"] = plain("SetGlobalInt", {A::String("h"), A::Int(1)});
  rows["SetGlobalBool"] = plain("SetGlobalBool", {A::String("h"), A::Int(1)});
  rows["SetGlobalFloat"] = plain("SetGlobalFloat", {A::String("h"), A::Float(1.5f)});
  rows["SetGlobalString"] = plain("SetGlobalString", {A::String("h"), A::String("x")});
  rows["GetGlobalInt"] = plain("GetGlobalInt", {A::String("g")});
  rows["GetGlobalBool"] = plain("GetGlobalBool", {A::String("b")});
  rows["GetGlobalFloat"] = plain("GetGlobalFloat", {A::String("f")});
  rows["GetGlobalString"] = plain("GetGlobalString", {A::String("s")});
  // Identity.
  rows["GetFirstName"] = of("GetFirstName", "hero");
  rows["GetModuleName"] = plain("GetModuleName", {});
  rows["GetObjectType"] = of("GetObjectType", "hero");
  // The host alone takes every id but OBJECT_INVALID for a valid one.
  rows["GetIsObjectValid"] = plain("GetIsObjectValid", {A::Object(ObjectId{0x80000999u})});
  rows["GetIsPC"] = of("GetIsPC", "hero");
  rows["GetIsDM"] = of("GetIsDM", "hero");
  rows["GetIsDMPossessed"] = of("GetIsDMPossessed", "hero");
  rows["GetIsOwnedByPlayer"] = of("GetIsOwnedByPlayer", "hero");
  rows["GetHasInventory"] = of("GetHasInventory", "hero");
  // Lookups and walks (a Next after its First).
  rows["GetModule"] = plain("GetModule", {});
  rows["GetArea"] = of("GetArea", "hero");
  rows["GetObjectByTag"] = plain("GetObjectByTag", {A::String("NPC"), A::Int(0)});
  rows["GetWaypointByTag"] = plain("GetWaypointByTag", {A::String("WP")});
  rows["GetNearestObjectByTag"] = Calls("GetNearestObjectByTag", [](Scene& s) {
    return std::vector<ActionValue>{A::String("NPC"), s.Obj("hero"), A::Int(1)};
  });
  rows["GetNearestObject"] = Calls("GetNearestObject", [](Scene& s) {
    return std::vector<ActionValue>{A::Int(OBJECT_TYPE_ALL), s.Obj("hero"), A::Int(1)};
  });
  rows["GetNearestObjectToLocation"] = Calls("GetNearestObjectToLocation", [](Scene& s) {
    // Measured from (4, 6), where the npc stands.
    return std::vector<ActionValue>{A::Int(OBJECT_TYPE_ALL), s.Loc("town", 4, 6), A::Int(1)};
  });
  rows["GetFirstPC"] = plain("GetFirstPC", {A::Int(0)});
  rows["GetNextPC"] = [](Scene& s) { return s.Call("GetFirstPC", {A::Int(0)}) + s.Call("GetNextPC", {A::Int(0)}); };
  rows["GetFirstObjectInArea"] = of("GetFirstObjectInArea", "town");
  rows["GetNextObjectInArea"] = [](Scene& s) {
    return s.Call("GetFirstObjectInArea", {s.Obj("town")}) + s.Call("GetNextObjectInArea", {s.Obj("town")});
  };
  rows["GetItemPossessor"] = of("GetItemPossessor", "potion");
  // The helm is worn and not in the inventory list, so the search is asked about equipment. The
  // name given is the tag, not the key.
  rows["GetItemPossessedBy"] = hero_and("GetItemPossessedBy", {A::String("HELM")});
  rows["GetFirstItemInInventory"] = of("GetFirstItemInInventory", "chest");
  rows["GetNextItemInInventory"] = [](Scene& s) {
    return s.Call("GetFirstItemInInventory", {s.Obj("chest")}) + s.Call("GetNextItemInInventory", {s.Obj("chest")});
  };
  // Slot 0 is the head slot, the only one the hero has filled.
  rows["GetItemInSlot"] = Calls("GetItemInSlot", [](Scene& s) { return std::vector<ActionValue>{A::Int(0), s.Obj("hero")}; });
  // WorldText ties pc2 to the npc through controlled_character. This asks from pc2's end, and
  // GetOwnedCharacter below from the npc's end.
  rows["GetControlledCharacter"] = of("GetControlledCharacter", "pc2");
  rows["GetOwnedCharacter"] = of("GetOwnedCharacter", "npc");
  rows["GetFirstFactionMember"] = hero_and("GetFirstFactionMember", {A::Int(0)});
  rows["GetNextFactionMember"] = [](Scene& s) {
    return s.Call("GetFirstFactionMember", {s.Obj("hero"), A::Int(0)}) +
           s.Call("GetNextFactionMember", {s.Obj("hero"), A::Int(0)});
  };
  rows["GetFactionLeader"] = of("GetFactionLeader", "npc");
  // Both creatures are in the faction "party" in WorldText.
  rows["GetFactionEqual"] = Calls("GetFactionEqual", [](Scene& s) { return std::vector<ActionValue>{s.Obj("hero"), s.Obj("npc")}; });
  // Positions.
  rows["GetPosition"] = of("GetPosition", "hero");
  rows["GetFacing"] = of("GetFacing", "hero");
  rows["GetLocation"] = of("GetLocation", "hero");
  rows["SetFacing"] = [](Scene& s) {
    // The hero starts out facing 90, so 45 is a visible change in the saved world.
    s.RunAsHero([](ncs_asm::Assembler& a) { a.Const(45.0f).Action(qrl_test::ActionNumber("SetFacing"), 1); });
    return std::string();
  };
  // From (1, 2) to (4, 6) the differences are 3 and 4, so the distance is 5.
  rows["GetDistanceBetween"] = Calls("GetDistanceBetween", [](Scene& s) { return std::vector<ActionValue>{s.Obj("hero"), s.Obj("npc")}; });
  rows["GetDistanceToObject"] = [](Scene& s) {
    // Distance is measured from OBJECT_SELF, so the question needs a script run as the hero. Its
    // result stays on the script's stack, and PrintFloat brings it into the output.
    s.RunAsHero([&s](ncs_asm::Assembler& a) {
      s.PushObject(a, "npc");
      a.Action(qrl_test::ActionNumber("GetDistanceToObject"), 1);
      a.Action(qrl_test::ActionNumber("PrintFloat"), 1);
    });
    return std::string();
  };
  rows["GetDistanceBetweenLocations"] = Calls("GetDistanceBetweenLocations", [](Scene& s) {
    return std::vector<ActionValue>{s.Loc("town", 0, 0), s.Loc("town", 3, 4)};
  });
  // Gold.
  rows["GiveGoldToCreature"] = hero_and("GiveGoldToCreature", {A::Int(10)});
  rows["TakeGoldFromCreature"] = [](Scene& s) {  // the hero takes 10 of the npc's 30 gold
    // WorldText gives the npc no gold, so it is put there directly before the script runs;
    // otherwise there would be nothing to take.
    if (WorldObject* npc = s.world->Find(s.world->FindByKey("npc"))) npc->EditCreature().gold = 30;
    s.RunAsHero([&s](ncs_asm::Assembler& a) {
      // Pushed last to first: the closing flag 0, then the npc, then the amount 10, which ends on
      // top as the first parameter.
      a.Const(0);
      s.PushObject(a, "npc");
      a.Const(10);
      a.Action(qrl_test::ActionNumber("TakeGoldFromCreature"), 3);
    });
    return std::string();
  };
  // The clock.
  for (const char* getter : {"GetCalendarYear", "GetCalendarMonth", "GetCalendarDay", "GetTimeHour", "GetTimeMinute",
                             "GetTimeSecond", "GetTimeMillisecond"}) {
    // All seven parts of the date and time in WorldText are nonzero: 1372, 6, 15 and 13, 30, 20,
    // 500.
    rows[getter] = plain(getter, {});
  }
  rows["SetCalendar"] = plain("SetCalendar", {A::Int(1400), A::Int(2), A::Int(3)});
  rows["SetTime"] = plain("SetTime", {A::Int(1), A::Int(2), A::Int(3), A::Int(4)});
  // WorldText's hour is 13, which can't suit all four questions, so each scenario first writes its
  // own into time[0], the hour. Each scene has its own world, so the change doesn't reach other
  // scenarios.
  auto at_hour = [](const char* action, int32_t hour) {
    return [=](Scene& s) {
      s.world->time[0] = hour;
      return s.Call(action);
    };
  };
  rows["GetIsDawn"] = at_hour("GetIsDawn", 6);
  rows["GetIsDusk"] = at_hour("GetIsDusk", 18);
  rows["GetIsDay"] = at_hour("GetIsDay", 12);
  rows["GetIsNight"] = at_hour("GetIsNight", 2);
  // Text to players.
  rows["SendMessageToPC"] = hero_and("SendMessageToPC", {A::String("hi")});
  rows["SendMessageToPCByStrRef"] = hero_and("SendMessageToPCByStrRef", {A::Int(1)});
  rows["SendMessageToAllDMs"] = plain("SendMessageToAllDMs", {A::String("hi")});
  rows["SpeakString"] = plain("SpeakString", {A::String("hi"), A::Int(0)});
  rows["ActionSpeakString"] = plain("ActionSpeakString", {A::String("hi"), A::Int(0)});
  rows["SpeakStringByStrRef"] = plain("SpeakStringByStrRef", {A::Int(1), A::Int(0)});
  rows["ActionSpeakStringByStrRef"] = plain("ActionSpeakStringByStrRef", {A::Int(1), A::Int(0)});
  rows["FloatingTextStringOnCreature"] = Calls("FloatingTextStringOnCreature", [](Scene& s) {
    return std::vector<ActionValue>{A::String("hi"), s.Obj("hero")};
  });
  rows["FloatingTextStrRefOnCreature"] = Calls("FloatingTextStrRefOnCreature", [](Scene& s) {
    return std::vector<ActionValue>{A::Int(1), s.Obj("hero")};
  });
  rows["DisplayMessageBox"] = hero_and("DisplayMessageBox", {A::Int(1), A::String("hi")});
  rows["DebugPostString"] = hero_and("DebugPostString", {A::String("hi"), A::Int(0), A::Int(0), A::Float(1.0f)});
  rows["SetCustomToken"] = plain("SetCustomToken", {A::Int(1000), A::String("hi")});
  // Changes.
  rows["SetTag"] = hero_and("SetTag", {A::String("NEW")});
  rows["SetFirstName"] = hero_and("SetFirstName", {A::String("Bold")});
  rows["SetLastName"] = hero_and("SetLastName", {A::String("Stone")});
  rows["CreateObject"] = Calls("CreateObject", [](Scene& s) {
    return std::vector<ActionValue>{A::Int(1), A::String("wolf"), s.Loc("cave", 1, 1), A::Int(0), A::String("")};
  });
  rows["CreateItemOnObject"] = Calls("CreateItemOnObject", [](Scene& s) {
    return std::vector<ActionValue>{A::String("coin"), s.Obj("hero"), A::Int(1), A::String("")};
  });
  rows["CopyObject"] = Calls("CopyObject", [](Scene& s) {
    // The copy goes to the cave while the npc stands in the town, so the two can be told apart in
    // the saved world. No owner is given.
    return std::vector<ActionValue>{s.Obj("npc"), s.Loc("cave", 1, 1), A::Object(INVALID_OBJECT_ID), A::String("")};
  });
  rows["CopyItem"] = Calls("CopyItem", [](Scene& s) { return std::vector<ActionValue>{s.Obj("gem"), s.Obj("hero"), A::Int(1)}; });
  // Even with a delay of 0 the removal may wait for the timers; Answer runs them before it saves
  // the world.
  rows["DestroyObject"] = Calls("DestroyObject", [](Scene& s) { return std::vector<ActionValue>{s.Obj("npc"), A::Float(0.0f)}; });
  AddEffectSpaceAndQueueScenarios(rows);
  // The creature sheet's family.
  auto then_hero = [](const char* action, std::vector<ActionValue> first, std::vector<ActionValue> more = {}) {
    return Calls(action, [first, more](Scene& s) {
      std::vector<ActionValue> args = first;
      args.push_back(s.Obj("hero"));
      args.insert(args.end(), more.begin(), more.end());
      return args;
    });
  };
  // Ability 0 is the first in the hero's list, 16, and the modifier asked for next is (16 - 10) /
  // 2 = 3.
  rows["GetAbilityScore"] = hero_and("GetAbilityScore", {A::Int(0), A::Int(0)});
  rows["GetAbilityModifier"] = then_hero("GetAbilityModifier", {A::Int(0)});
  // The hero has feats 10 and 40. The question must name one of them, while FeatAdd below needs
  // one he lacks, here 99, to change the saved world.
  rows["GetHasFeat"] = then_hero("GetHasFeat", {A::Int(40)}, {A::Int(0)});
  rows["FeatAdd"] = hero_and("FeatAdd", {A::Int(99), A::Int(0), A::Int(0), A::Int(0)});
  // The hero's classes are pairs of class and level, [2, 3] and [4, 2]. Class 4 has level 2;
  // positions count from 1, so position 2 holds class 4 and position 1 holds level 3; the hit dice
  // are 3 + 2 = 5.
  rows["GetLevelByClass"] = then_hero("GetLevelByClass", {A::Int(4)});
  rows["GetClassByPosition"] = then_hero("GetClassByPosition", {A::Int(2)});
  rows["GetLevelByPosition"] = then_hero("GetLevelByPosition", {A::Int(1)});
  rows["GetHitDice"] = of("GetHitDice", "hero");
  // Skill 1 has 5 ranks. Skill 0 has none, and so would make a poor question.
  rows["GetSkillRank"] = then_hero("GetSkillRank", {A::Int(1)}, {A::Int(0)});
  rows["GetCurrentHitPoints"] = of("GetCurrentHitPoints", "hero");
  rows["GetMaxHitPoints"] = of("GetMaxHitPoints", "hero");
  rows["GetAlignmentGoodEvil"] = of("GetAlignmentGoodEvil", "hero");
  rows["GetAlignmentLawChaos"] = of("GetAlignmentLawChaos", "hero");
  rows["GetIsDead"] = hero_and("GetIsDead", {A::Int(0)});
  rows["GetCasterLevel"] = of("GetCasterLevel", "hero");
  // Item properties: the helm's first one, then what an action makes of it.
  auto helm_property = [](Scene& s) { return s.CallValue("GetFirstItemProperty", {s.Obj("helm")}); };
  rows["GetFirstItemProperty"] = of("GetFirstItemProperty", "helm");
  rows["GetNextItemProperty"] = [](Scene& s) {
    return s.Call("GetFirstItemProperty", {s.Obj("helm")}) + s.Call("GetNextItemProperty", {s.Obj("helm")});
  };
  for (const char* getter : {"GetIsItemPropertyValid", "GetItemPropertyType", "GetItemPropertySubType",
                             "GetItemPropertyCostTable", "GetItemPropertyCostTableValue", "GetItemPropertyParam1",
                             "GetItemPropertyParam1Value", "GetItemPropertyDurationType"}) {
    rows[getter] = [getter, helm_property](Scene& s) { return s.Call(getter, {helm_property(s)}); };
  }
  rows["AddItemProperty"] = [helm_property](Scene& s) {
    // The gem has no properties in WorldText, so the one copied from the helm stands out in the
    // saved world.
    return s.Call("AddItemProperty", {A::Int(2), helm_property(s), s.Obj("gem"), A::Float(0.0f)});
  };
  rows["RemoveItemProperty"] = [helm_property](Scene& s) {
    return s.Call("RemoveItemProperty", {s.Obj("helm"), helm_property(s)});
  };
  // Reputation: the npc is of the hero's party, the brute hostile, the
  // villager a commoner.
  auto feels = [](const char* action, const char* target) {
    // The target comes first and the hero second. Each question is put about the creature for
    // which the answer should be yes, because a no could look just like a stub's answer.
    return Calls(action, [target](Scene& s) { return std::vector<ActionValue>{s.Obj(target), s.Obj("hero")}; });
  };
  rows["GetIsReactionTypeHostile"] = feels("GetIsReactionTypeHostile", "brute");
  rows["GetIsReactionTypeNeutral"] = feels("GetIsReactionTypeNeutral", "villager");
  rows["GetIsReactionTypeFriendly"] = feels("GetIsReactionTypeFriendly", "npc");
  rows["GetIsEnemy"] = feels("GetIsEnemy", "brute");
  rows["GetIsNeutral"] = feels("GetIsNeutral", "villager");
  rows["GetIsFriend"] = feels("GetIsFriend", "npc");
  rows["GetReputation"] = Calls("GetReputation", [](Scene& s) {
    return std::vector<ActionValue>{s.Obj("hero"), s.Obj("npc")};
  });
  rows["AdjustReputation"] = Calls("AdjustReputation", [](Scene& s) {
    // The amount is negative, to move the reputation away from where it stands.
    return std::vector<ActionValue>{s.Obj("npc"), s.Obj("hero"), A::Int(-20)};
  });
  rows["ChangeToStandardFaction"] = Calls("ChangeToStandardFaction", [](Scene& s) {
    return std::vector<ActionValue>{s.Obj("npc"), A::Int(1)};
  });
  // Locals by index: the hero's n, f, s, o and l, kinds in the saved order.
  rows["GetVariableCount"] = of("GetVariableCount", "hero");
  rows["GetVariableName"] = hero_and("GetVariableName", {A::Int(0)});
  rows["GetVariableType"] = hero_and("GetVariableType", {A::Int(2)});
  // Each value getter is asked at the index of its own kind: 0 for the int, 1 float, 2 string, 3
  // object, 4 location. A second int local on the hero would push the later ones up by one and
  // break these rows.
  rows["GetVariableValueInt"] = hero_and("GetVariableValueInt", {A::Int(0)});
  rows["GetVariableValueFloat"] = hero_and("GetVariableValueFloat", {A::Int(1)});
  rows["GetVariableValueString"] = hero_and("GetVariableValueString", {A::Int(2)});
  rows["GetVariableValueObject"] = hero_and("GetVariableValueObject", {A::Int(3)});
  rows["GetVariableValueLocation"] = hero_and("GetVariableValueLocation", {A::Int(4)});
  rows["GetIsLocationValid"] = Calls("GetIsLocationValid", [](Scene& s) { return std::vector<ActionValue>{s.Loc("town", 1, 1)}; });
  // A player's screens.
  const A screen = A::String("SCREEN_X");
  const A object = A::String("TITLE");
  rows["DisplayGuiScreen"] = hero_and("DisplayGuiScreen", {screen, A::Int(1), A::String("x.xml"), A::Int(0)});
  rows["CloseGUIScreen"] = hero_and("CloseGUIScreen", {screen});
  rows["SetGUIObjectHidden"] = hero_and("SetGUIObjectHidden", {screen, object, A::Int(1)});
  rows["SetGUIObjectDisabled"] = hero_and("SetGUIObjectDisabled", {screen, object, A::Int(0)});
  rows["SetGUIObjectText"] = hero_and("SetGUIObjectText", {screen, object, A::Int(0), A::String("hi")});
  rows["SetGUIProgressBarPosition"] = hero_and("SetGUIProgressBarPosition", {screen, object, A::Float(0.5f)});
  rows["SetGUITexture"] = hero_and("SetGUITexture", {screen, object, A::String("b.tga")});
  rows["SetLocalGUIVariable"] = hero_and("SetLocalGUIVariable", {screen, A::Int(3), A::String("v")});
  rows["SetGlobalGUIVariable"] = hero_and("SetGlobalGUIVariable", {A::Int(3), A::String("v")});
  rows["SetPlayerGUIHidden"] = hero_and("SetPlayerGUIHidden", {A::Int(1)});
  rows["ClearListBox"] = hero_and("ClearListBox", {screen, object});
  // One list serves both adding and modifying a row, as the two actions take the same arguments;
  // hero_and puts the player in front and keeps its own copy.
  const std::vector<A> row{screen, object, A::String("ROW"), A::String("T=a"), A::String(""), A::String("1=b"),
                           A::String("")};
  rows["AddListBoxRow"] = hero_and("AddListBoxRow", row);
  rows["ModifyListBoxRow"] = hero_and("ModifyListBoxRow", row);
  rows["RemoveListBoxRow"] = hero_and("RemoveListBoxRow", {screen, object, A::String("ROW")});
  rows["SetListBoxRowSelected"] = hero_and("SetListBoxRowSelected", {screen, object, A::String("ROW")});
  rows["PopUpGUIPanel"] = hero_and("PopUpGUIPanel", {A::Int(2)});
  rows["PopUpDeathGUIPanel"] = hero_and("PopUpDeathGUIPanel", {A::Int(1), A::Int(0), A::Int(0), A::String("wait")});
  return rows;
}

// The scenario of every world action: those written out, an event getter
// asked with its defaults, a one-field getter asked about the hero, a
// one-field setter changing the hero's field.
std::map<std::string, Scenario> AllScenarios() {
  // The loops below assign into this same map, so a scenario written out under a name that a table
  // also holds is replaced by the table's.
  std::map<std::string, Scenario> rows = WrittenScenarios();
  size_t count = 0;
  const WorldEventField* events = WorldEventFields(count);
  for (size_t i = 0; i < count; ++i) {
    const char* action = events[i].action;
    if (action == nullptr) continue;  // answered by a binding written out
    // Needs no arguments, since the answer comes from the event context that WorldText filled: the
    // npc, 7 or a place in the cave, according to the field's type.
    rows[action] = [action](Scene& s) { return s.Call(action); };
  }
  const WorldFieldRow* fields = WorldFieldRows();
  for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) {
    // The lambdas below capture `row` by reference, which binds them to the table's entry and not
    // to this loop variable. They run long after the loop, so the table has to last as long as the
    // scenarios do.
    const WorldFieldRow& row = fields[i];
    if (row.getter != nullptr) rows[row.getter] = [&row](Scene& s) { return s.Call(row.getter, {s.Obj("hero")}); };
    if (row.setter == nullptr) continue;
    rows[row.setter] = [&row](Scene& s) {
      const WorldObject& hero = *s.world->Find(s.world->FindByKey("hero"));
      // The new value has to differ from the present one, or the saved world would stay the same
      // and the binding would seem to do nothing. A flag is flipped, so plot goes from 1 to 0; a
      // number goes up by one, so gold goes from 100 to 101; other fields get this text.
      ActionValue value = A::String("set by the test");
      if (row.flag) value = A::Int(row.flag.Read(hero) ? 0 : 1);
      if (row.number) value = A::Int(row.number.Read(hero) + 1);
      return s.Call(row.setter, {s.Obj("hero"), value});
    };
  }
  return rows;
}

TEST(WorldBindingsTest, EveryBindingChangesAnAnswer) {
  const std::map<std::string, Scenario> scenarios = AllScenarios();
  // The throwaway scene has nothing removed, and the list is a copy that outlives it.
  const std::vector<uint32_t> bound = Scene().host->RegisteredActions();
  // With an empty list the loop would check nothing and the test would still pass.
  ASSERT_FALSE(bound.empty());
  for (uint32_t index : bound) {
    const std::string name = QRScriptHost::ActionRows()[index].name;
    const auto scenario = scenarios.find(name);
    if (scenario == scenarios.end()) {
      // Records a failure and goes on, so that one run names all the bindings that lack a
      // scenario.
      ADD_FAILURE() << name << " is bound by the world but has no scenario here";
      continue;
    }
    // Scenarios change the world, the queue and the clock, so each run gets a new scene. The two
    // scenes differ in one binding only, and a difference between the answers can come from
    // nothing else.
    Scene with;
    const std::string answer = with.Answer(scenario->second(with));
    // An aborted script would also differ from the stubbed run and so pass the comparison for the
    // wrong reason. Only the bound run is held to this; without the binding an abort is a
    // difference like any other.
    EXPECT_FALSE(with.host->VM().IsAborted()) << name << ": " << with.output.text;
    Scene without(index);
    const std::string stubbed = without.Answer(scenario->second(without));
    // Compared with != inside EXPECT_TRUE, so that a failure prints the answer once; EXPECT_NE
    // would print both, and each holds the whole saved world.
    EXPECT_TRUE(answer != stubbed) << name << "'s binding changes nothing its scenario shows:\n" << answer;
  }
  // The scenarios name nothing the world does not bind.
  for (const auto& [name, scenario] : scenarios) {
    // The reverse check: a misspelt name, or a scenario whose binding has been dropped, fails
    // here.
    const uint32_t index = QRScriptHost::FindActionIndex(name);
    EXPECT_NE(std::find(bound.begin(), bound.end(), index), bound.end()) << name << " is not bound";
  }
}

TEST(WorldBindingsTest, RemovingABindingGivesTheActionItsStubBack) {
  Scene scene;
  const uint32_t get_tag = QRScriptHost::FindActionIndex("GetTag");
  // The bound answer comes first, to show that the change after the removal is due to the removal.
  EXPECT_EQ(scene.Call("GetTag", {scene.Obj("hero")}), "string \"HERO\"; ");
  scene.host->UnregisterAction(get_tag);
  const std::vector<uint32_t> bound = scene.host->RegisteredActions();
  EXPECT_EQ(std::find(bound.begin(), bound.end(), get_tag), bound.end());
  EXPECT_EQ(scene.Call("GetTag", {scene.Obj("hero")}), "string \"\"; ");
  // Exactly one: the first call was answered by the binding and never reached the stub, while the
  // second did.
  EXPECT_EQ(scene.host->StubbedCallCount(get_tag), 1u);
  // ACTION_COUNT is one past the last valid index, so it is refused. This is why Scene compares
  // against it before removing anything.
  EXPECT_THROW(scene.host->UnregisterAction(QRScriptHost::ACTION_COUNT), std::invalid_argument);
}

}  // namespace
