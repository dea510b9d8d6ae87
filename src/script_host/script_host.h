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
// The action table (script_host_actions.cpp) is the one place where the facts
// of an action are written: its name, its typed prototype (Prototype(index),
// action_prototype.h) and its handler. Rows are of three kinds: I, a handler
// that always runs; S, a handler that runs only when simulated actions are
// on (ScriptHostSettings::Stubs, the -stubs option), the row being
// unimplemented otherwise; U, no handler.
//
// Simulated actions (-stubs). A U row then answers with a stub
// (ActionStub): it pops exactly the arguments the call gave, by the
// prototype, and pushes the empty value of the return type; effects, events,
// talents and item properties it returns keep the action's name and
// arguments (engine_structures.h). CreateEngineStructure gives real default
// structures of engine types 0 to 4, and the VM compares engine structures
// with IsEqual.
//
// Registering a handler. Code outside the table (a world model, a test)
// gives an action a handler with RegisterAction(index or name, function):
// the function gets an ActionCall (the VM, its stack, the index, the
// argument count and the prototype) and works as a row's handler does:
// pops exactly argc arguments (PopArguments does it by the prototype, with
// the defaults of the ones left out) and pushes one result of the return
// type (PushResult). A registered handler replaces the row's handler for
// every later call and is logged like every other (mode "simulated").
// Register only when simulated actions are on: a run without -stubs must
// behave as the table says.
//
// The call log (ScriptHostSettings::CallLogPath, the -calllog option)
// records every action call as one JSON line, built from the prototype: the
// arguments are read from the stack before the handler runs and the result
// after, so a handler needs nothing of its own to be logged. Objects print
// through the object namer (SetObjectNamer), by default OBJECT_INVALID or
// the id's eight hex digits.
//
// The resource manager, timer manager and text output are not owned and must
// outlive the host. Single-threaded: everything runs on the thread that runs
// the VM, the call log's writes included.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/object_id.h"
#include "platform/winrt.h"
#include "script_host/action_prototype.h"
#include "script_host/action_value.h"
#include "script_host/call_log.h"
#include "script_host/short_bytes.h"
#include "script_vm/engine_structure.h"
#include "script_vm/script_host_interface.h"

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

// What the host is built from. The application fills it from its command
// line; tests and tools fill it themselves.
struct ScriptHostSettings {
  ScriptHostSettings() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): ScriptHostSettings{level}
  ScriptHostSettings(int32_t debug_level) : ScriptDebugLevel(debug_level) {}

  int32_t ScriptDebugLevel = 1;  // 0 to 3; any other value keeps the VM's default of 1
  bool Stubs = false;            // simulated actions: stubs, S rows, engine structures
  std::string CallLogPath;       // the call log: a file, "-" for standard output, empty for none
  uint32_t RandomSeed = 1;       // the random generator's starting state (1: the runtime's own)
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

  // What a registered handler gets: the call as the VM made it.
  struct ActionCall {
    QRScriptHost& host;
    QRScriptVM& vm;
    QRScriptStack& stack;
    uint32_t index;
    uint32_t argc;
    const ActionPrototype& prototype;
  };
  using RegisteredAction = std::function<void(ActionCall& call)>;

  // The static table (script_host_actions.cpp): every action's name,
  // handler and prototype texts, ACTION_COUNT rows in index order.
  struct ActionRow {
    const char* name;
    ActionHandler handler;
    const char* return_type;  // as the prototypes write it: "int", "void", ...
    const char* parameters;   // "type name[=default]", ';'-separated
    bool stubs_only;          // an S row: the handler runs only with simulated actions
  };
  static const ActionRow* ActionRows();
  // The prototype of action `index` (below ACTION_COUNT), parsed from the
  // table on the first call for that action.
  static const ActionPrototype& Prototype(uint32_t index);
  // What the dispatch reads on every checked call, per action, worked out
  // from the prototype texts when the program is compiled.
  struct CallShape {
    static constexpr uint32_t MAX_PARAMETERS = 16;
    uint8_t parameter_count = 0;
    ValueType return_type = ValueType::kVoid;
    bool constructs = false;  // returns an effect, event, talent or item property
    // Stack cells of the first k parameters, k = 0 to parameter_count.
    uint8_t cells[MAX_PARAMETERS + 1] = {};
    // The tag a pop expects, per cell counted from the top (PopTag).
    uint8_t expected_tags[MAX_PARAMETERS * 3] = {};
    // The same in the stack's order, the last parameter's cells first: the
    // first k parameters' tags are the last cells[k] of them.
    uint8_t stacked_tags[MAX_PARAMETERS * 3] = {};
    // How many of the first parameters have cells that carry no text and no
    // engine structure (int, float, object, vector; action has none).
    uint8_t plain_parameters = 0;
    ValueType types[MAX_PARAMETERS] = {};  // of the parameters, in order

    // Whether the top `count` entries of the stack (the cells of the first
    // parameters) are there and each has exactly its parameter's tag.
    bool TopCellsExact(const QRScriptStack& stack, uint32_t count) const {
      return count <= stack.GetEntryCount() &&
             SameShortBytes(stack.TopTags(count), stacked_tags + (cells[parameter_count] - count), count);
    }
  };
  static const CallShape& Shape(uint32_t index);
  // The index of the action named `name`, or ACTION_COUNT when none is.
  static uint32_t FindActionIndex(std::string_view name);

  // Fills the action table, creates the VM with this host and `output`, and
  // passes settings.ScriptDebugLevel to it when it is 0 to 3 (as an unsigned
  // number at most 3). Raises std::bad_alloc when the VM cannot be made.
  QRScriptHost(ResourceManager* resources, TimerManager* timers, const ScriptHostSettings& settings,
               TextOutput* output);
  ~QRScriptHost() override;
  QRScriptHost(const QRScriptHost&) = delete;
  QRScriptHost& operator=(const QRScriptHost&) = delete;

  // ScriptHostInterface. OnExecuteAction never raises: failures set the VM's
  // abort flag. CreateEngineStructure gives a HostEngineStructure for type 0
  // and an empty reference for every other type.
  void OnExecuteAction(QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t argc) override;
  // The trace's name of an action call: "GetEnteringObject (238), 0 args
  // -> object" (script_vm::ActionCallText of the table's row), or empty for
  // a number beyond the table.
  std::string DescribeAction(uint32_t action, uint32_t argc) const override;
  std::shared_ptr<EngineStructure> CreateEngineStructure(uint8_t engine_type) override;

  QRScriptVM& VM() { return *vm_; }

  // The world the actions read and change (not owned; it must outlive the
  // host), or null: then every action answers as it does without one.
  void SetWorld(World* world) { world_ = world; }
  World* GetWorld() const { return world_; }

  // The table row of `index`, or null when index is ACTION_COUNT or above.
  const ActionEntry* FindAction(uint32_t index) const;
  // Whether the row of `index` has a working handler (a stub is none).
  bool IsImplemented(uint32_t index) const;

  // ---- Simulated actions and the call log (script_host_simulated.cpp).
  //
  // Gives action `index` (or the action named `name`) the handler
  // `handler` from now on. Raises std::invalid_argument for an index of
  // ACTION_COUNT or more, an unknown name or an empty function.
  void RegisterAction(uint32_t index, RegisteredAction handler);
  void RegisterAction(std::string_view name, RegisteredAction handler);
  // The actions given a handler by RegisterAction, in index order.
  std::vector<uint32_t> RegisteredActions() const;
  // Gives action `index` back the handler the host gave it (a stub or the
  // host's own), as though it had never been registered. Raises
  // std::invalid_argument for an index of ACTION_COUNT or more.
  void UnregisterAction(uint32_t index);
  // How objects print in the call log and the stub lines. A namer gives an
  // object the same name for the whole run: the call log keeps the names it
  // printed last.
  void SetObjectNamer(ObjectNamer namer);
  const ObjectNamer& GetObjectNamer() const { return namer_; }
  // The clock whose milliseconds stamp the call log (the timer manager's:
  // the system tick, or the script clock of -fasttime). Stamps count from
  // the time this is called (or the host was made).
  void SetScriptClock(std::function<uint32_t()> clock);
  // Milliseconds of script time since then.
  uint32_t ScriptTime() const;
  bool StubsEnabled() const { return stubs_; }
  // Calls answered by a stub so far, in all and of action `index`.
  uint64_t StubbedCallCount() const { return stubbed_total_; }
  uint64_t StubbedCallCount(uint32_t index) const { return index < ACTION_COUNT ? stubbed_counts_[index] : 0; }
  // With simulated actions and debug level 1 or more: one line with the
  // number of calls answered by a stub and the most frequent stubbed
  // actions. Nothing otherwise.
  void WriteStubSummary();
  // Writes out what the call log holds (also done when the host goes).
  void FlushCallLog();

  // Pops the call's arguments by its prototype: the first argc parameters
  // from the stack (the stack's own messages on a wrong cell), the
  // defaults of the rest (OBJECT_SELF being the caller's self), the stored
  // situation for an `action` parameter. Raises when argc exceeds the
  // parameters.
  static std::vector<ActionValue> PopArguments(ActionCall& call);
  // Pushes `value` as the call's result (nothing for a void action).
  static void PushResult(ActionCall& call, const ActionValue& value);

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
  // `name`, with ".ncs" appended when the name holds no dot; when its only
  // dots are in folder names, `name` + ".ncs", else `name` itself. A name that is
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

  // Deferred commands (DelayCommand, AssignCommand, ActionDoCommand) that
  // may wait at once: one more aborts the script that queues it with "too
  // many pending commands". The real scripts measured queue at most four
  // in a run; a command keeps its script's saved stack.
  static constexpr size_t MAX_PENDING_COMMANDS = 100000;
  // Whether a script reached MAX_PENDING_COMMANDS: the run's main loop then
  // ends and drops the commands still pending (else a flood of commands
  // would keep it busy at the limit for ever).
  bool CommandLimitReached() const { return command_limit_reached_; }

  size_t NewCommandCount() const { return new_commands_.size(); }
  size_t ArmedCommandCount() const { return armed_commands_.size(); }
  size_t CachedScriptCount() const { return script_cache_.size(); }
  const std::shared_ptr<QRScriptReader>& CurrentProgram() const { return current_program_; }
  ObjectId CurrentSelf() const { return current_self_; }

 private:
  // The action table's rows and what is worked out from them when the
  // program is compiled (script_host_actions.cpp).
  struct ActionTable;

  // The handler the host itself gives action `index`: its row's, a stub,
  // or the unimplemented one.
  ActionHandler OwnHandler(uint32_t index) const;

  // The instrumented dispatch: argument count checked against the
  // prototype, the call logged.
  void OnExecuteActionChecked(QRScriptVM& vm, QRScriptStack& stack, const ActionEntry& entry, uint32_t argc);
  // After a top-level run that ended on a stack fault: when the program's
  // main reads more parameters below its frame than `given`
  // (parameter_probe.h), one line says how many it probably expects and how
  // to give them.
  void HintAtMissingParameters(const QRScriptReader& program, const std::string& name, size_t given);
  // Runs the row's handler; false (reported, script aborted) when it
  // raised, with the message in `error`.
  bool InvokeHandler(QRScriptVM& vm, QRScriptStack& stack, const ActionEntry& entry, uint32_t argc,
                     std::string* error);
  // Raises when the call gives more arguments than the prototype has.
  static void CheckArgumentCount(uint32_t index, uint32_t argc);
  // Raises, with the stack's own messages, unless the first argc
  // arguments lie on the stack as their types; nothing is popped.
  static void CheckArgumentCells(const QRScriptStack& stack, uint32_t index, uint32_t argc);
  // Appends a value of `type` read in place (its top cell at `offset`), or
  // {"type":null} when the cells do not hold one.
  void AppendPeekedJson(RecordText& out, const QRScriptStack& stack, ValueType type, int32_t offset);
  // The same for the plain entries of the common case, straight from the
  // cells: false (nothing written) when an entry is not exactly of its
  // type's tag (a dynamic entry, an engine structure, a wrong cell).
  template <typename Out>
  bool AppendPlainJson(Out& out, const QRScriptStack& stack, ValueType type, uint32_t depth, size_t after);
  // The same once the entries' tags are known to be right: false, nothing
  // written, for the other types and a string handle outside the list.
  // Both make room (on a RecordCursor) for what they write and for `after`
  // bytes more, which the caller writes next without a check.
  template <typename Out>
  bool AppendCellJson(Out& out, const QRScriptStack& stack, ValueType type, uint32_t depth, size_t after);
  // The printed name of an object, escaped as JSON (kept until the next
  // name is asked for). Names recently printed are kept by id.
  const std::string& ObjectJson(ObjectId id) {
    const ObjectNameJson& cached = object_names_[id.value % object_names_.size()];
    if (cached.valid && cached.id == id) [[likely]] return cached.json;
    return NameObjectJson(id);
  }
  const std::string& NameObjectJson(ObjectId id);
  template <typename Out>
  void AppendObjectJson(Out& out, ObjectId id);
  void WriteInvalidCallRecord(QRScriptVM& vm, uint32_t action);
  void WriteCallRecord(std::string_view record);

  // The sum of `count` rolls of a `sides`-sided die, each (rand() % sides)
  // + 1 in unsigned arithmetic; count 0 gives 0.
  uint32_t RollDice(uint32_t count, uint32_t sides);

#define QRL_DECLARE_ACTION(name) \
  void Action##name(QRScriptVM& vm, QRScriptStack& stack, uint32_t index, uint32_t argc)

  QRL_DECLARE_ACTION(Unimplemented);
  // The answer of a U row with simulated actions on.
  QRL_DECLARE_ACTION(Stub);
  [[gnu::noinline]] void StubWithValues(QRScriptVM& vm, QRScriptStack& stack, uint32_t index, uint32_t argc);
  // A handler given by RegisterAction.
  QRL_DECLARE_ACTION(Registered);

  // Simulated only (S rows, script_host_simulated.cpp).
  QRL_DECLARE_ACTION(Location);
  QRL_DECLARE_ACTION(GetPositionFromLocation);
  QRL_DECLARE_ACTION(GetAreaFromLocation);
  QRL_DECLARE_ACTION(GetFacingFromLocation);
  QRL_DECLARE_ACTION(ActionDoCommand);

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
  bool command_limit_reached_ = false;
  std::list<std::shared_ptr<DeferredCommand>> new_commands_;
  // The program and self of the run in progress, saved and restored around
  // each run so that runs nest.
  std::shared_ptr<QRScriptReader> current_program_;
  ObjectId current_self_ = INVALID_OBJECT_ID;
  RunFailure last_run_failure_ = RunFailure::kNone;
  size_t aborted_commands_ = 0;
  // The rand() generator of the Windows runtime, starting from the settings'
  // RandomSeed (by default the runtime's own state, 1): a run's random
  // sequence is the same every time. The program has one host, so this is
  // the process-wide generator.
  platform::winrt::Rand random_;
  std::array<ActionEntry, ACTION_COUNT> actions_;

  // Simulated actions and the call log.
  bool stubs_ = false;
  bool checked_ = false;  // stubs_ or a call log: the dispatch checks and logs
  const CallShape* shapes_ = nullptr;  // Shape(0) onwards, once checked_
  std::vector<RegisteredAction> registered_;  // by index, once something is registered
  std::array<uint64_t, ACTION_COUNT> stubbed_counts_{};
  uint64_t stubbed_total_ = 0;
  ObjectNamer namer_ = &DefaultObjectName;
  // Per action, once there is a call log: the piece of its last record from
  // "script" to the arguments' bracket, and the script, self and time it was
  // made for (the time's digits start at time_at); and the record's end,
  // with its line feed, after a call that did not fail (its mode).
  struct RecordHead {
    const QRScriptReader* program = nullptr;
    ObjectId self{0};
    bool valid = false;
    bool timed = false;
    uint32_t time = 0;
    size_t time_at = 0;
    std::string text;
    std::string_view mode;
  };
  std::vector<RecordHead> record_heads_;
  std::string object_name_;  // scratch
  // The JSON of recently printed object names, by id.
  struct ObjectNameJson {
    ObjectId id{0};
    bool valid = false;
    std::string json;
  };
  std::array<ObjectNameJson, 16> object_names_;
  std::function<uint32_t()> clock_;
  uint32_t time_origin_ = 0;
  std::unique_ptr<CallLog> call_log_;
  bool call_log_failure_reported_ = false;
  DecimalCounter call_sequence_;
  // The records of nested calls being built, one per level below the
  // first (a call that is not nested builds its record in the log itself),
  // and how many calls are open.
  std::deque<RecordText> records_;
  size_t record_depth_ = 0;
};
