// script_host/script_host.h: the engine side of the script virtual machine.
//
// QRScriptHost owns the one QRScriptVM and is that machine's host: the VM's
// ACTION instruction comes back here as OnExecuteAction, which looks the
// action number up in the table of the ACTION_COUNT engine functions a
// compiled script can call and runs the row's handler. Rows without a working
// handler share ActionUnimplemented, which reports the action by name and
// makes the VM abort the script.
//
// Handlers pop their arguments from the VM stack, first argument first (it
// is on top), and push their result. A handler signals failure by raising (a
// stack type mismatch or underflow, say): OnExecuteAction catches every
// standard exception, reports it at debug level 1 with the action's name and
// index, and aborts the script. Nothing leaves OnExecuteAction.
//
// The resource manager, timer manager and text output are not owned and must
// outlive the host. Single-threaded: everything runs on the thread that runs
// the VM.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winrt.h"
#include "script_vm/engine_structure.h"
#include "script_vm/object_id.h"
#include "script_vm/script_host_interface.h"

class AppParameters;
class QRScriptVM;
class QRScriptStack;
class ResourceManager;
class TextOutput;
class Timer;
class TimerManager;
class QRScriptReader;
class World;
struct DeferredCommand;
struct ScriptSituation;

// The part of the settings the host reads. The application passes its
// AppParameters; tests and tools that have none pass this directly.
struct ScriptHostSettings {
  int32_t ScriptDebugLevel = 1;  // 0 to 3; any other value keeps the VM's default of 1
};

// The default engine structure: engine type 0, one member that is always -1.
// Every pair of them compares equal.
class HostEngineStructure final : public EngineStructure {
 public:
  HostEngineStructure() : EngineStructure(0) {}
  bool IsEqual(const EngineStructure& other) const override;
  int32_t Value() const { return value_; }

 private:
  int32_t value_ = -1;
};

class QRScriptHost final : public ScriptHostInterface {
 public:
  static constexpr uint32_t ACTION_COUNT = 1058;

  // How the last top-level RunScript went, for the process exit status.
  enum class RunFailure {
    kNone,        // the script ran to its end (or no name was given)
    kCannotRead,  // the script could not be found or read
    kNotValid,    // the script is no valid NCS file
    kAborted,     // the script was aborted: a VM error, a limit, an unimplemented action
    kStopped,     // the program was asked to stop (a stop signal, a failed output)
  };

  // A member function that carries out one action: (vm, stack, action index,
  // argument count).
  using ActionHandler = void (QRScriptHost::*)(QRScriptVM& vm, QRScriptStack& stack, uint32_t index,
                                                uint32_t argc);

  // One row of the action table; index equals the row's position and name
  // points at a static string.
  struct ActionEntry {
    ActionHandler handler;
    uint32_t index;
    const char* name;
  };

  // Fills the action table, creates the VM with this host and `output`, and
  // passes settings.ScriptDebugLevel to it when it is 0 to 3 (as an unsigned
  // number at most 3). Raises std::bad_alloc when the VM cannot be made.
  QRScriptHost(ResourceManager* resources, TimerManager* timers, const AppParameters& settings,
               TextOutput* output);
  QRScriptHost(ResourceManager* resources, TimerManager* timers, const ScriptHostSettings& settings,
               TextOutput* output);
  ~QRScriptHost() override;
  QRScriptHost(const QRScriptHost&) = delete;
  QRScriptHost& operator=(const QRScriptHost&) = delete;

  // ScriptHostInterface. OnExecuteAction never raises: failures set the VM's
  // abort flag. CreateEngineStructure gives a HostEngineStructure for type 0
  // and an empty reference for every other type.
  void OnExecuteAction(QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t argc) override;
  std::shared_ptr<EngineStructure> CreateEngineStructure(uint8_t engine_type) override;

  QRScriptVM& VM() { return *vm_; }

  // The world the actions read and change (not owned; it must outlive the
  // host), or null: then every action answers as it does without one.
  void SetWorld(World* world) { world_ = world; }
  World* GetWorld() const { return world_; }

  // The table row of `index`, or null when index is ACTION_COUNT or above.
  const ActionEntry* FindAction(uint32_t index) const;
  // Whether the row of `index` has a working handler.
  bool IsImplemented(uint32_t index) const;

  // ---- Running code (script_runs.cpp).
  //
  // Runs the script `name` from its start with `self` (bit 31 cleared unless
  // it is INVALID_OBJECT_ID) and the parameter texts. Returns its result, or
  // `default_return` when the name is empty or the script cannot be loaded
  // or run (written as a warning), or when the program was asked to stop
  // (quietly; a nested run passes ScriptRunStopped on to the outermost).
  // Never raises outside a script run.
  int32_t RunScript(const std::string& name, ObjectId self, const std::vector<std::string>& parameters,
                    int32_t default_return, uint32_t flags);
  // The program `name`, from the cache or loaded: through the resource
  // manager first (when the name can be a resource name: at most 32
  // characters, no path characters, not a device name), else from the file
  // `name`, with ".ncs" appended when the name holds no dot. A name that is
  // in the resource index but cannot be copied out is not looked for as a
  // file: the demand's message is raised (as ScriptLoadError, kCannotRead).
  // Raises the reader's messages when the file cannot be loaded.
  std::shared_ptr<QRScriptReader> LoadScript(const std::string& name);
  // The cache key of a script name: by its ResRef for a script found
  // through the resource system, by the whole name for one read from a
  // file, so that two different files never share an entry.
  static std::string ScriptCacheKey(std::string_view name, bool from_resources);
  // Resumes a saved situation. Never raises: failures are written as a
  // warning.
  void RunScriptSituation(ScriptSituation& situation);

  // Queues the code the script stored last (the VM's saved situation) to run
  // `delay` milliseconds (at least 1) after the next StartDeferredCommands,
  // as `object`. Raises std::runtime_error when no code was stored.
  void QueueDeferredCommand(QRScriptVM& vm, ObjectId object, uint32_t delay);
  // Starts the timers of the commands queued since the last call, in queue
  // order. True when there were any.
  bool StartDeferredCommands();
  // The timer callback of a deferred command: runs it, then destroys it.
  static bool OnDeferredCommandTimer(void* context, void* user_data, Timer* timer);

  // The outcome of the last RunScript called outside any script run (the
  // main flow's; nested runs of ExecuteScript do not change it).
  RunFailure LastRunFailure() const { return last_run_failure_; }
  // The deferred commands so far whose run was aborted.
  size_t AbortedCommandCount() const { return aborted_commands_; }

  size_t NewCommandCount() const { return new_commands_.size(); }
  size_t ArmedCommandCount() const { return armed_commands_.size(); }
  size_t CachedScriptCount() const { return script_cache_.size(); }
  const std::shared_ptr<QRScriptReader>& CurrentProgram() const { return current_program_; }
  ObjectId CurrentSelf() const { return current_self_; }

 private:
  // The static table (script_host_actions.cpp): every action's name and
  // handler, ACTION_COUNT rows in index order.
  struct ActionRow {
    const char* name;
    ActionHandler handler;
  };
  static const ActionRow* ActionRows();

  // The sum of `count` rolls of a `sides`-sided die, each (rand() % sides)
  // + 1 in unsigned arithmetic; count 0 gives 0.
  uint32_t RollDice(uint32_t count, uint32_t sides);

#define QRL_DECLARE_ACTION(name) \
  void Action##name(QRScriptVM& vm, QRScriptStack& stack, uint32_t index, uint32_t argc)

  QRL_DECLARE_ACTION(Unimplemented);

  // Output (script_host_output.cpp).
  QRL_DECLARE_ACTION(PrintString);
  QRL_DECLARE_ACTION(PrintFloat);
  QRL_DECLARE_ACTION(PrintInteger);
  QRL_DECLARE_ACTION(PrintObject);
  QRL_DECLARE_ACTION(PrintVector);
  QRL_DECLARE_ACTION(WriteTimestampedLogEntry);
  QRL_DECLARE_ACTION(EndGame);

  // Strings (script_host_strings.cpp).
  QRL_DECLARE_ACTION(GetStringLength);
  QRL_DECLARE_ACTION(GetStringUpperCase);
  QRL_DECLARE_ACTION(GetStringLowerCase);
  QRL_DECLARE_ACTION(GetStringRight);
  QRL_DECLARE_ACTION(GetStringLeft);
  QRL_DECLARE_ACTION(InsertString);
  QRL_DECLARE_ACTION(GetSubString);
  QRL_DECLARE_ACTION(FindSubString);
  QRL_DECLARE_ACTION(StringCompare);
  QRL_DECLARE_ACTION(CharToASCII);

  // Conversions (script_host_conversions.cpp).
  QRL_DECLARE_ACTION(FloatToString);
  QRL_DECLARE_ACTION(IntToString);
  QRL_DECLARE_ACTION(IntToHexString);
  QRL_DECLARE_ACTION(IntToFloat);
  QRL_DECLARE_ACTION(FloatToInt);
  QRL_DECLARE_ACTION(StringToInt);
  QRL_DECLARE_ACTION(StringToFloat);
  QRL_DECLARE_ACTION(ObjectToString);
  QRL_DECLARE_ACTION(IntToObject);
  QRL_DECLARE_ACTION(ObjectToInt);
  QRL_DECLARE_ACTION(StringToObject);
  QRL_DECLARE_ACTION(GetIsObjectValid);

  // Math (script_host_math.cpp).
  QRL_DECLARE_ACTION(fabs);
  QRL_DECLARE_ACTION(cos);
  QRL_DECLARE_ACTION(sin);
  QRL_DECLARE_ACTION(tan);
  QRL_DECLARE_ACTION(acos);
  QRL_DECLARE_ACTION(asin);
  QRL_DECLARE_ACTION(atan);
  QRL_DECLARE_ACTION(log);
  QRL_DECLARE_ACTION(pow);
  QRL_DECLARE_ACTION(sqrt);
  QRL_DECLARE_ACTION(abs);
  QRL_DECLARE_ACTION(VectorMagnitude);
  QRL_DECLARE_ACTION(VectorNormalize);
  QRL_DECLARE_ACTION(Vector);
  QRL_DECLARE_ACTION(AngleToVector);
  QRL_DECLARE_ACTION(VectorToAngle);
  QRL_DECLARE_ACTION(FeetToMeters);
  QRL_DECLARE_ACTION(YardsToMeters);
  QRL_DECLARE_ACTION(RoundsToSeconds);
  QRL_DECLARE_ACTION(HoursToSeconds);
  QRL_DECLARE_ACTION(TurnsToSeconds);

  // Random numbers and dice (script_host_random.cpp).
  QRL_DECLARE_ACTION(Random);
  QRL_DECLARE_ACTION(d2);
  QRL_DECLARE_ACTION(d3);
  QRL_DECLARE_ACTION(d4);
  QRL_DECLARE_ACTION(d6);
  QRL_DECLARE_ACTION(d8);
  QRL_DECLARE_ACTION(d10);
  QRL_DECLARE_ACTION(d12);
  QRL_DECLARE_ACTION(d20);
  QRL_DECLARE_ACTION(d100);

  // Fixed answers and actions without effect (script_host_fixed.cpp).
  QRL_DECLARE_ACTION(DoSinglePlayerAutoSave);
  QRL_DECLARE_ACTION(SpawnScriptDebugger);
  QRL_DECLARE_ACTION(GetGameDifficulty);
  QRL_DECLARE_ACTION(GetIsSinglePlayer);
  QRL_DECLARE_ACTION(GetOnePartyMode);
  QRL_DECLARE_ACTION(GetTalkTableLanguage);
  QRL_DECLARE_ACTION(GetPartyName);
  QRL_DECLARE_ACTION(GetPartyMotto);
  QRL_DECLARE_ACTION(PackCampaignDatabase);
  QRL_DECLARE_ACTION(GetSoundFileDuration);
  QRL_DECLARE_ACTION(QRLXGetInt);
  QRL_DECLARE_ACTION(QRLXGetFloat);
  QRL_DECLARE_ACTION(QRLXGetString);
  QRL_DECLARE_ACTION(QRLXSetInt);
  QRL_DECLARE_ACTION(QRLXSetFloat);
  QRL_DECLARE_ACTION(QRLXSetString);

  // Deferred commands and nested scripts (script_runs.cpp).
  QRL_DECLARE_ACTION(AssignCommand);
  QRL_DECLARE_ACTION(DelayCommand);
  QRL_DECLARE_ACTION(ExecuteScript);

  // Talk tables and 2DA tables (script_host_tables.cpp).
  QRL_DECLARE_ACTION(GetStringByStrRef);
  QRL_DECLARE_ACTION(Get2DAString);
  QRL_DECLARE_ACTION(Clear2DACache);
  QRL_DECLARE_ACTION(GetNum2DARows);
  QRL_DECLARE_ACTION(GetNum2DAColumns);

#undef QRL_DECLARE_ACTION

  ResourceManager* resources_;  // not owned; talk-table, 2DA and script loading
  TimerManager* timers_;        // not owned; deferred commands
  TextOutput* output_;          // not owned; every host message
  World* world_ = nullptr;      // not owned; the objects scripts see
  std::shared_ptr<QRScriptVM> vm_;
  // Loaded programs by ScriptCacheKey; entries are never removed.
  std::map<std::string, std::shared_ptr<QRScriptReader>> script_cache_;
  // Commands whose timers run, and those queued since the last
  // StartDeferredCommands (script_host/deferred_command.h).
  std::list<std::shared_ptr<DeferredCommand>> armed_commands_;
  std::list<std::shared_ptr<DeferredCommand>> new_commands_;
  // The program and self of the run in progress, saved and restored around
  // each run so that runs nest.
  std::shared_ptr<QRScriptReader> current_program_;
  ObjectId current_self_ = INVALID_OBJECT_ID;
  // The rand() generator of the Windows runtime, never seeded: a run's
  // random sequence is the same every time. The program has one host, so
  // this is the process-wide generator.
  RunFailure last_run_failure_ = RunFailure::kNone;
  size_t aborted_commands_ = 0;
  platform::winrt::Rand random_;
  std::array<ActionEntry, ACTION_COUNT> actions_;
};
