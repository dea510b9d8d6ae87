// script_host/script_host_simulated.cpp: simulated actions (-stubs): the
// stub that answers an unimplemented action, registered handlers, the
// location actions and ActionDoCommand, and the stub summary.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/text_output.h"
#include "script_host/action_helpers.h"
#include "script_host/engine_structures.h"
#include "script_host/script_host.h"

namespace {

// The empty value of `type` pushed without building an ActionValue.
void PushDefault(QRScriptStack& stack, ValueType type) {
  // Void pushes nothing, so the stack stays as the call left it. The types without a case of their
  // own are taken as engine structures, and EngineTypeOf turns the value type into the structure
  // type to build.
  switch (type) {
    case ValueType::kVoid: break;
    case ValueType::kInt: stack.PushInt(0); break;
    case ValueType::kFloat: stack.PushFloat(0.0f); break;
    case ValueType::kString: stack.PushString(std::string_view()); break;
    case ValueType::kObject: stack.PushObjectId(INVALID_OBJECT_ID); break;
    case ValueType::kVector: stack.PushVector(0.0f, 0.0f, 0.0f); break;
    default: stack.PushEngineStructure(DefaultEngineStructure(EngineTypeOf(type))); break;
  }
}

// The location popped as the first argument; a structure that is no
// ScriptLocation reads as the default location.
ScriptLocation PopLocation(QRScriptStack& stack) {
  const std::shared_ptr<EngineStructure> structure = stack.PopEngineStructure(ScriptLocation::ENGINE_TYPE);
  const auto* location = dynamic_cast<const ScriptLocation*>(structure.get());
  // The location is returned by value, because the shared pointer that holds the popped structure
  // ends with this function. The cast gives null for an empty pointer as well as for another
  // class.
  return location != nullptr ? *location : ScriptLocation();
}

}  // namespace

// Puts a handler in place of the action's current one. The action table gets the common trampoline
// ActionRegistered, which finds the real handler in registered_ by index. Both checks come before
// any change, so a refused registration leaves the host as it was; a second one for the same index
// replaces the first.
void QRScriptHost::RegisterAction(uint32_t index, RegisteredAction handler) {
  if (index >= ACTION_COUNT) throw std::invalid_argument("RegisterAction: no action has this index");
  if (!handler) throw std::invalid_argument("RegisterAction: empty handler");
  // The table is sized once, at the first registration, with a slot for every action, so an action
  // index can be used on it directly.
  if (registered_.empty()) registered_.resize(ACTION_COUNT);
  registered_[index] = std::move(handler);
  actions_[index].handler = &QRScriptHost::ActionRegistered;
}

void QRScriptHost::RegisterAction(std::string_view name, RegisteredAction handler) {
  const uint32_t index = FindActionIndex(name);
  // FindActionIndex answers ACTION_COUNT, one past the last valid index, for an unknown name.
  if (index == ACTION_COUNT) throw std::invalid_argument("RegisterAction: no action is named " + std::string(name));
  RegisterAction(index, std::move(handler));
}

std::vector<uint32_t> QRScriptHost::RegisteredActions() const {
  std::vector<uint32_t> indices;
  for (uint32_t index = 0; index < ACTION_COUNT; ++index) {
    // The action table decides, not registered_, which may still be empty here. The indices come
    // out in ascending order.
    if (actions_[index].handler == &QRScriptHost::ActionRegistered) indices.push_back(index);
  }
  return indices;
}

// Puts the host's own handler back and drops the registered one. Calling it for an action that was
// never registered is allowed.
void QRScriptHost::UnregisterAction(uint32_t index) {
  if (index >= ACTION_COUNT) throw std::invalid_argument("UnregisterAction: no action has this index");
  actions_[index].handler = OwnHandler(index);
  if (!registered_.empty()) registered_[index] = nullptr;
  if (index < record_heads_.size()) record_heads_[index].valid = false;  // its mode in the call log changes
}

void QRScriptHost::SetObjectNamer(ObjectNamer namer) {
  // An empty namer selects the default one, so namer_ can be called without a check.
  namer_ = namer ? std::move(namer) : &DefaultObjectName;
  for (RecordHead& head : record_heads_) head.valid = false;  // the names may differ now
  for (ObjectNameJson& name : object_names_) name.valid = false;
}

QRL_ACTION(Registered) {
  ActionCall call{*this, vm, stack, index, argc, Prototype(index)};
  registered_[index](call);
}

// Checks the whole argument list before anything is popped, so a call with a wrong cell throws
// with its arguments still on the stack. The errors are the stack's own for an empty pop and a
// wrong type.
void QRScriptHost::CheckArgumentCells(const QRScriptStack& stack, uint32_t index, uint32_t argc) {
  const CallShape& shape = Shape(index);
  // An argument count above the parameter count is held to it: 5 arguments for 3 parameters look
  // up cells[3].
  const uint32_t cells = shape.cells[argc < shape.parameter_count ? argc : shape.parameter_count];
  if (cells > stack.GetEntryCount()) {
    QRScriptStack::Throw(StackError::kPopEmpty);
  }
  // Cell 0 is the top of the stack, which belongs to the first argument because arguments are
  // popped in parameter order.
  for (uint32_t i = 0; i < cells; ++i) {
    if (!PopAccepts(stack.TagBelowTop(i), shape.expected_tags[i])) {
      QRScriptStack::Throw(StackError::kPopWrongType);
    }
  }
}

// Returns one value per parameter, not per argument given: a call with 1 of 3 parameters gives 3
// entries, the last two from the defaults. Callers can therefore index by parameter position.
std::vector<ActionValue> QRScriptHost::PopArguments(ActionCall& call) {
  const ActionPrototype& prototype = call.prototype;
  CheckArgumentCount(call.index, call.argc);
  CheckArgumentCells(call.stack, call.index, call.argc);
  std::vector<ActionValue> arguments;
  arguments.reserve(prototype.parameters.size());
  for (uint32_t i = 0; i < prototype.parameters.size(); ++i) {
    const ActionParameter& parameter = prototype.parameters[i];
    // An action parameter pops nothing: its code is the situation saved in the VM. It is copied,
    // and the pointer stays null when the argument was left out or no code was stored.
    if (parameter.type == ValueType::kAction) {
      ActionValue value;
      value.type = ValueType::kAction;
      const ScriptSituation& saved = call.vm.GetSavedSituation();
      if (i < call.argc && saved.program) value.situation = std::make_shared<ScriptSituation>(saved);
      arguments.push_back(std::move(value));
    } else if (i < call.argc) {
      arguments.push_back(PopValue(call.stack, parameter.type));
    } else {
      arguments.push_back(ParseDefault(parameter, call.vm.GetCurrentSelf()));
    }
  }
  return arguments;
}

void QRScriptHost::PushResult(ActionCall& call, const ActionValue& value) {
  if (call.prototype.return_type == ValueType::kVoid) return;
  if (value.type != call.prototype.return_type) {
    // A mismatch is an error in the handler, not in the script, hence logic_error. It is thrown
    // before the push, so no value of the wrong type reaches the script.
    throw std::logic_error(std::string("a handler of ") + ActionRows()[call.index].name +
                           " pushed a result of another type");
  }
  PushValue(call.stack, value);
}

QRL_ACTION(Stub) {
  const CallShape& shape = shapes_[index];
  // Debug level 2 needs the argument values for its console line, and a constructing action keeps
  // them, so both take the slow path. The bound on argc also keeps the lookup in cells within the
  // table.
  if (vm.GetDebugLevel() < 2 && !shape.constructs && argc <= shape.parameter_count) [[likely]] {
    // The common case: check the cells, drop them, push the empty value.
    const uint32_t cells = shape.cells[argc];
    // Quickest when every cell has exactly its tag and none carries a text
    // or a structure.
    if (argc <= shape.plain_parameters && shape.TopCellsExact(stack, cells) && stack.DropPlainTop(cells)) [[likely]] {
      ++stubbed_counts_[index];
      ++stubbed_total_;
      PushDefault(stack, shape.return_type);
      return;
    }
    // Second try, for cells that are acceptable without matching exactly. The depth is tested
    // first and the loop stops at the first misfit, so no cell below the stack's bottom is read.
    bool fit = cells <= stack.GetEntryCount();
    for (uint32_t i = 0; fit && i < cells; ++i) fit = PopAccepts(stack.TagBelowTop(i), shape.expected_tags[i]);
    if (fit) [[likely]] {
      ++stubbed_counts_[index];
      ++stubbed_total_;
      if (cells != 0) stack.AddSP(-static_cast<int32_t>(cells) * QRScriptStack::STACK_ENTRY_SIZE);
      PushDefault(stack, shape.return_type);
      return;
    }
  }
  // Neither counter has been raised on the way here, so a call that falls through is counted once,
  // by StubWithValues.
  StubWithValues(vm, stack, index, argc);
}

// The stub's other cases: a structure that keeps the call, the console
// line, and the refusals.
void QRScriptHost::StubWithValues(QRScriptVM& vm, QRScriptStack& stack, uint32_t index, uint32_t argc) {
  const CallShape& shape = shapes_[index];
  const ValueType result = shape.return_type;
  const bool tell = vm.GetDebugLevel() >= 2;
  const ActionPrototype& prototype = Prototype(index);
  ActionCall call{*this, vm, stack, index, argc, prototype};
  // Throws on a bad count or cell, before the counters below, so refused calls do not appear in
  // the summary.
  std::vector<ActionValue> arguments = PopArguments(call);
  ++stubbed_counts_[index];
  ++stubbed_total_;
  ActionValue answer;
  if (shape.constructs) {
    // The structure takes the action's name and its arguments, defaults included, so a later
    // reader can tell which call made it.
    answer = ActionValue::Structure(
        result, std::make_shared<ConstructedStructure>(EngineTypeOf(result), actions_[index].name, arguments));
  } else {
    answer = DefaultValue(result);
  }
  if (result != ValueType::kVoid) PushValue(stack, answer);
  if (tell) {
    std::string line = "QRSCRIPTHOST: stub ";
    line += actions_[index].name;
    line += '(';
    // Stops at argc, so defaults filled in by PopArguments are not shown as if the script had
    // passed them.
    for (uint32_t i = 0; i < argc && i < arguments.size(); ++i) {
      if (i != 0) line += ", ";
      AppendText(line, arguments[i], namer_);
    }
    line += ')';
    if (result != ValueType::kVoid) {
      line += " -> ";
      AppendText(line, answer, namer_, false);
    }
    output_->WriteText("%s\n", line.c_str());
  }
}

// Writes nothing unless stubs are on and the debug level is at least 1.
void QRScriptHost::WriteStubSummary() {
  if (!stubs_ || vm_->GetDebugLevel() < 1) return;
  if (stubbed_total_ == 0) {
    output_->WriteText("QRSCRIPTHOST: No call was answered by a stub.\n");
    return;
  }
  std::vector<uint32_t> stubbed;
  // Collected in ascending index order, which the stable sort below relies on for equal counts.
  for (uint32_t i = 0; i < ACTION_COUNT; ++i) {
    if (stubbed_counts_[i] != 0) stubbed.push_back(i);
  }
  // The most called first; equal counts by index.
  std::stable_sort(stubbed.begin(), stubbed.end(),
                   [this](uint32_t a, uint32_t b) { return stubbed_counts_[a] > stubbed_counts_[b]; });
  constexpr size_t kShown = 5;
  std::string line = "QRSCRIPTHOST: " + std::to_string(stubbed_total_) +
                     (stubbed_total_ == 1 ? " call" : " calls") + " to " + std::to_string(stubbed.size()) +
                     (stubbed.size() == 1 ? " action" : " actions") + " answered by a stub; most frequent:";
  for (size_t i = 0; i < stubbed.size() && i < kShown; ++i) {
    line += i == 0 ? " " : ", ";
    line += actions_[stubbed[i]].name;
    line += " (" + std::to_string(stubbed_counts_[stubbed[i]]) + ")";
  }
  // With 7 stubbed actions, five are named and the line ends with "and 2 more".
  if (stubbed.size() > kShown) line += " and " + std::to_string(stubbed.size() - kShown) + " more";
  output_->WriteText("%s.\n", line.c_str());
}

// ---- Simulated only (S rows)

QRL_ACTION(Location) {
  ActionCall call{*this, vm, stack, index, argc, Prototype(index)};
  const std::vector<ActionValue> arguments = PopArguments(call);
  // Indexing without a size check relies on PopArguments filling every parameter, and on the
  // prototype listing object, vector and number in this order.
  auto location = std::make_shared<ScriptLocation>(arguments[0].object, arguments[1].vector, arguments[2].number);
  stack.PushEngineStructure(std::move(location));
}

// This getter and the two below share PopLocation, so a structure of another class gives the
// default location's values instead of an error.
QRL_ACTION(GetPositionFromLocation) { stack.PushVector(PopLocation(stack).Position()); }

QRL_ACTION(GetAreaFromLocation) { stack.PushObjectId(PopLocation(stack).Area()); }

QRL_ACTION(GetFacingFromLocation) { stack.PushFloat(PopLocation(stack).Facing()); }

// The subject's action queue is not modelled: the stored code runs as a
// deferred command of the caller, as AssignCommand to itself would.
QRL_ACTION(ActionDoCommand) { QueueDeferredCommand(vm, vm.GetCurrentSelf(), 0); }
