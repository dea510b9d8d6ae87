// script_host/world_actions.h: the actions a world can answer, carried out
// against it.
//
// WorldActions registers its handlers on a host with simulated actions on
// (RegisterAction) and names objects by their world keys in the call log
// and the host's lines (SetObjectNamer). It covers local variables of every
// kind on every object, the module's globals, identity (tags, names, types,
// player flags), lookups (by tag, nearest, in an area, in an inventory or
// slot, PCs, faction members, masters), positions and distances, gold, the
// event getters of the world's event context, messages to players (each one
// line: "SendMessageToPC: npc1 -> pc1: Hello"), and changes (tags, names,
// locks, plot flags, item counts, objects created, copied and destroyed).
// Effects stay on their targets (world_effects.h): heal, damage and death
// change hit points, visual effects and effects at a location print a line,
// the rest are kept and listed. Shapes and the nearest creature answer over
// object positions (world_space.h). Each object has an action queue: its
// Action* commands run one after another, each a millisecond after the one
// before (without a timer manager, at once), and a move or jump puts the
// object at its destination when its turn comes, with a line.
// Creatures answer from their sheets (abilities, classes, feats, skills, hit
// points, alignment, death, caster level), items from their properties, and
// factions from the module's reputation table (world/creature_queries.h).
// Anything that needs combat rules or a user interface stays a stub.
//
// A DestroyObject with a delay runs on a timer of the host's timer manager,
// so that the main loop keeps the program alive until it has happened.
// CreateObject and CreateItemOnObject read the blueprint of a resref from
// the module's resources when a module is loaded, as the module's placed
// instances are read (module_world.h; a missing blueprint creates nothing,
// as in the game), else they make a bare object whose tag is the given one
// or the resref.
//
// The host, world, timer manager, resource manager and text output are not
// owned and must outlive this object; the host must not run scripts after
// it is gone. Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script_host/script_host.h"
#include "script_host/timer_manager.h"
#include "world/world.h"

class BlueprintFiller;
class ResourceManager;
class TextOutput;
class WorldActionCall;

class WorldActions {
 public:
  // `prepare`, when given, fills the world in when it is first needed: it
  // runs once, before the first action the world answers or the first name
  // of an object the world may know (EnsureWorld).
  WorldActions(QRScriptHost& host, World& world, TimerManager* timers, ResourceManager* resources,
               TextOutput& output, std::function<void()> prepare = {});
  ~WorldActions();
  WorldActions(const WorldActions&) = delete;
  WorldActions& operator=(const WorldActions&) = delete;

  // Destructions waiting for their delay.
  size_t PendingDestroyCount() const { return pending_.size(); }
  // Brings World::script_time up to the host's script clock (each action
  // does so before it runs).
  void NoteScriptTime() { world_.script_time = ScriptNow(); }
  // Runs `prepare` if it has not run yet.
  void EnsureWorld() {
    if (prepare_) std::exchange(prepare_, nullptr)();
  }

  using Call = QRScriptHost::ActionCall;

 private:
  friend class WorldActionCall;

  struct PendingDestroy {
    WorldActions* owner;
    ObjectId object;
    TimerHandle timer;
    std::list<PendingDestroy>::iterator position;
  };
  static bool OnDestroyTimer(void* context, void* user_data, Timer* timer);

  // Registers every world action on the host, from the tables of
  // world_actions.cpp, the field table and the event table.
  void Register();
  // Registers `handler` (called with a WorldActionCall&) for `action`.
  template <typename Handler>
  void Bind(const char* action, Handler handler);
  // One line of text to a player: "<action>: <speaker> -> <listener>: <text>".
  void Say(const Call& call, const std::string& listener, const std::string& text);
  void SayAs(const char* action, ObjectId speaker, const std::string& listener, const std::string& text);
  std::string StrRefText(int32_t strref);
  // A new object of `type` from the blueprint `resref` (or a bare one);
  // null when a loaded module has no such blueprint.
  WorldObject* CreateFromTemplate(WorldObjectType type, const std::string& resref, const std::string& tag);
  void ScheduleDestroy(ObjectId object, uint32_t delay);

  // Variables a script stores: their names and texts count in the text
  // budget of the script stacks (QRScriptStack::HoldText), so that a script
  // cannot keep more text in the world than it may hold on its stacks.
  template <typename T>
  void SetVariable(WorldVariables::Map<T>& map, std::string_view name, T value);
  template <typename T>
  void DeleteVariable(WorldVariables::Map<T>& map, std::string_view name);
  // A change of the bytes held from `before` to `after`: more bytes are
  // charged (or the script aborted), fewer given back, never more than this
  // object charged (texts the world file gave were never charged).
  void HoldText(uint64_t before, uint64_t after);
  // ---- Script time, the shape walk and the action queues.
  // Script time in milliseconds from the host's 32-bit clock, counted on
  // past its wrap; it goes into World::script_time before each action.
  uint64_t ScriptNow();
  // One queued action: its ACTION_* number and what it does when its turn
  // comes.
  struct QueuedAction {
    int32_t number;
    std::function<void()> run;
    uint32_t wait;  // milliseconds after it has run before the next
    bool started;
  };
  struct ActionQueue {
    ObjectId owner;
    std::list<QueuedAction> actions;
    TimerHandle timer;
    uint64_t clears = 0;  // ClearAllActions so far, to tell a run that cleared its own queue
    bool running = false;  // an action of it is running now
  };
  static bool OnActionTimer(void* context, void* user_data, Timer* timer);
  // The queue of `owner`, an id with or without bit 31.
  void Enqueue(ObjectId owner, int32_t number, std::function<void()> run, uint32_t wait);
  void ClearActions(ObjectId owner);
  int32_t CurrentAction(ObjectId owner) const;

  QRScriptHost& host_;
  World& world_;
  TimerManager* timers_;
  ResourceManager* resources_;
  TextOutput& output_;
  std::list<PendingDestroy> pending_;
  std::unique_ptr<BlueprintFiller> blueprints_;  // with a module loaded
  std::function<void()> prepare_;                // until it has run
  uint64_t held_text_ = 0;  // bytes charged to the text budget, given back when this object goes
  uint32_t last_clock_ = 0;
  uint64_t script_now_ = 0;
  // What the last GetFirstObjectInShape found, and the next to give.
  std::vector<ObjectId> shape_found_;
  size_t shape_cursor_ = 0;
  // The action queues by object id (bit 31 cleared).
  std::map<uint32_t, std::unique_ptr<ActionQueue>> queues_;
};
