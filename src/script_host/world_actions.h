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
// Anything that needs combat, movement, visual effects or a user interface
// stays a stub.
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
#include <memory>
#include <string>
#include <utility>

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
  std::string StrRefText(int32_t strref);
  // A new object of `type` from the blueprint `resref` (or a bare one);
  // null when a loaded module has no such blueprint.
  WorldObject* CreateFromTemplate(WorldObjectType type, const std::string& resref, const std::string& tag);
  void ScheduleDestroy(ObjectId object, uint32_t delay);

  QRScriptHost& host_;
  World& world_;
  TimerManager* timers_;
  ResourceManager* resources_;
  TextOutput& output_;
  std::list<PendingDestroy> pending_;
  std::unique_ptr<BlueprintFiller> blueprints_;  // with a module loaded
  std::function<void()> prepare_;                // until it has run
};
