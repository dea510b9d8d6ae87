// script_host/script_host.cpp: construction, action dispatch, the call
// records and the default engine structure.
#include "script_host/script_host.h"

#include <atomic>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "base/text_output.h"
#include "platform/clock.h"
#include "script_host/call_log.h"
#include "script_host/engine_structures.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"

bool HostEngineStructure::IsEqual(const EngineStructure& other) const {
  const auto* host = dynamic_cast<const HostEngineStructure*>(&other);
  return host != nullptr && host->value_ == value_;
}

namespace {

void AppendNumber(std::string& out, uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

QRScriptHost::QRScriptHost(ResourceManager* resources, TimerManager* timers,
                           const ScriptHostSettings& settings, TextOutput* output)
    : resources_(resources), timers_(timers), output_(output), stubs_(settings.Stubs) {
  const ActionRow* rows = ActionRows();
  for (uint32_t i = 0; i < ACTION_COUNT; ++i) actions_[i] = ActionEntry{OwnHandler(i), i, rows[i].name};
  vm_ = std::make_shared<QRScriptVM>(this, output_);
  if (static_cast<uint32_t>(settings.ScriptDebugLevel) <= 3) vm_->SetDebugLevel(settings.ScriptDebugLevel);
  vm_->SetEngineStructureEquality(stubs_);
  SetScriptClock(&platform::TickCount);
  if (!settings.CallLogPath.empty()) {
    std::string error;
    call_log_ = CallLog::Open(settings.CallLogPath, error);
    if (!call_log_) {
      output_->WriteText("WARNING: QRScriptHost: Unable to write the call log '%s' (%s); calls are not recorded.\n",
                         settings.CallLogPath.c_str(), error.c_str());
    }
  }
  checked_ = stubs_ || call_log_ != nullptr;
  if (checked_) shapes_ = &Shape(0);
  if (call_log_ != nullptr) record_heads_.resize(ACTION_COUNT);
}

QRScriptHost::~QRScriptHost() { FlushCallLog(); }

const ActionPrototype& QRScriptHost::Prototype(uint32_t index) {
  // Parsed once per action and kept for the program's life. Hosts on other
  // threads may ask at the same time: the first prototype stored stays.
  static std::atomic<const ActionPrototype*> parsed[ACTION_COUNT];
  const ActionPrototype* prototype = parsed[index].load(std::memory_order_acquire);
  if (prototype != nullptr) [[likely]] return *prototype;
  auto mine = std::make_unique<const ActionPrototype>(
      ParseActionPrototype(ActionRows()[index].return_type, ActionRows()[index].parameters));
  if (parsed[index].compare_exchange_strong(prototype, mine.get(), std::memory_order_acq_rel)) {
    return *mine.release();
  }
  return *prototype;
}

QRScriptHost::ActionHandler QRScriptHost::OwnHandler(uint32_t index) const {
  const ActionRow& row = ActionRows()[index];
  ActionHandler handler = row.handler;
  if (row.stubs_only && !stubs_) handler = &QRScriptHost::ActionUnimplemented;
  if (stubs_ && handler == &QRScriptHost::ActionUnimplemented) handler = &QRScriptHost::ActionStub;
  return handler;
}

const QRScriptHost::ActionEntry* QRScriptHost::FindAction(uint32_t index) const {
  return index < ACTION_COUNT ? &actions_[index] : nullptr;
}

bool QRScriptHost::IsImplemented(uint32_t index) const {
  return index < ACTION_COUNT && actions_[index].handler != &QRScriptHost::ActionUnimplemented &&
         actions_[index].handler != &QRScriptHost::ActionStub;
}

void QRScriptHost::OnExecuteAction(QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t argc) {
  const ActionEntry* entry = FindAction(action);
  if (vm.GetDebugLevel() >= 2) {
    output_->WriteText("QRScriptHost::OnExecuteAction: Executing action %s (%lu) with %lu arguments.\n",
                       entry != nullptr ? entry->name : "<INVALID>", static_cast<unsigned long>(action),
                       static_cast<unsigned long>(argc));
  }
  if (entry == nullptr) {
    if (call_log_ != nullptr) WriteInvalidCallRecord(vm, action);
    vm.AbortScript();
    return;
  }
  if (checked_) [[unlikely]] {
    // Without a call log only the argument count needs a look here.
    if (call_log_ != nullptr || argc > shapes_[action].parameter_count) {
      OnExecuteActionChecked(vm, stack, *entry, argc);
      return;
    }
  }
  InvokeHandler(vm, stack, *entry, argc, nullptr);
}

bool QRScriptHost::InvokeHandler(QRScriptVM& vm, QRScriptStack& stack, const ActionEntry& entry, uint32_t argc,
                                 std::string* error) {
  try {
    (this->*entry.handler)(vm, stack, entry.index, argc);
    return true;
  } catch (const std::exception& e) {
    if (vm.GetDebugLevel() >= 1) {
      output_->WriteText("QRScriptHost::OnExecuteAction: Exception '%s' executing action %s (%lu).\n",
                         e.what(), entry.name, static_cast<unsigned long>(entry.index));
    }
    vm.AbortScript();
    if (error != nullptr) *error = e.what();
    return false;
  }
}

void QRScriptHost::CheckArgumentCount(uint32_t index, uint32_t argc) {
  const ActionPrototype& prototype = Prototype(index);
  if (argc <= prototype.parameters.size()) return;
  char message[160];
  std::snprintf(message, sizeof message, "%s takes at most %lu arguments; the call gave %lu",
                ActionRows()[index].name, static_cast<unsigned long>(prototype.parameters.size()),
                static_cast<unsigned long>(argc));
  throw std::invalid_argument(message);
}

const std::string& QRScriptHost::NameObjectJson(ObjectId id) {
  // The JSON of a name is kept for the next call that names the same
  // object (a namer names an object the same way for the whole run).
  ObjectNameJson& cached = object_names_[id.value % object_names_.size()];
  object_name_.clear();
  namer_(object_name_, id);
  cached.json.clear();
  AppendJsonString(cached.json, object_name_);
  cached.id = id;
  cached.valid = true;
  return cached.json;
}

template <typename Out>
void QRScriptHost::AppendObjectJson(Out& out, ObjectId id) {
  const std::string& json = ObjectJson(id);
  out.append(json.data(), json.size());
}

void QRScriptHost::AppendPeekedJson(RecordText& out, const QRScriptStack& stack, ValueType type, int32_t offset) {
  if (!CellsFit(stack, type, offset)) {
    out += "{\"";
    out += ValueTypeName(type);
    out += "\":null}";
    return;
  }
  switch (type) {
    case ValueType::kInt:
      AppendIntValueJson(out, stack.GetStackInt(offset));
      return;
    case ValueType::kFloat:
      AppendFloatValueJson(out, stack.GetStackFloat(offset));
      return;
    case ValueType::kString:
      AppendStringValueJson(out, stack.PeekStackString(offset));
      return;
    case ValueType::kObject:
      AppendObjectValueJson(out, ObjectJson(stack.GetStackObjectId(offset)));
      return;
    default: {
      std::string text;
      AppendJson(text, PeekValue(stack, type, offset), namer_);
      out += text;
      return;
    }
  }
}

// Inlined into the record's loop over its arguments, the hot path of a run
// with a call log. Makes room for what it writes and `after` bytes more.
template <typename Out>
[[gnu::always_inline]] inline bool QRScriptHost::AppendCellJson(Out& out, const QRScriptStack& stack, ValueType type,
                                                                uint32_t depth, size_t after) {
  switch (type) {
    case ValueType::kInt:
      out.Room(32 + after);
      AppendIntValueJson(out, static_cast<int32_t>(stack.CellBelowTop(depth)));
      return true;
    case ValueType::kFloat:
      out.Room(48 + after);
      AppendFloatValueJson(out, std::bit_cast<float>(stack.CellBelowTop(depth)));
      return true;
    case ValueType::kObject: {
      const std::string& json = ObjectJson(ObjectId{stack.CellBelowTop(depth)});
      out.Room(json.size() + 16 + after);
      AppendObjectValueJson(out, json);
      return true;
    }
    case ValueType::kString: {
      const std::string* text = stack.StringBelowTop(depth);
      if (text == nullptr) return false;
      out.Room(6 * text->size() + 16 + after);  // every byte escaped at the most
      AppendStringValueJson(out, *text);
      return true;
    }
    default:
      return false;
  }
}

template <typename Out>
[[gnu::always_inline]] inline bool QRScriptHost::AppendPlainJson(Out& out, const QRScriptStack& stack, ValueType type,
                                                                 uint32_t depth, size_t after) {
  const uint32_t cells = CellCount(type);
  if (depth + cells > stack.GetEntryCount()) return false;
  switch (type) {
    case ValueType::kInt:
    case ValueType::kFloat:
    case ValueType::kObject:
    case ValueType::kString:
      return stack.TagBelowTop(depth) == PopTag(type) && AppendCellJson(out, stack, type, depth, after);
    default:
      return false;
  }
}

// Checks the argument count, runs the handler, and writes the call's record
// when there is a call log: the arguments as they lie on the stack before the
// handler runs, the result as it lies on top afterwards.
void QRScriptHost::OnExecuteActionChecked(QRScriptVM& vm, QRScriptStack& stack, const ActionEntry& entry,
                                          uint32_t argc) {
  const CallShape& shape = shapes_[entry.index];

  const bool logging = call_log_ != nullptr;
  // The record of a call that is not nested in another is built where its
  // line goes; a nested call's (ExecuteScript runs scripts whose calls are
  // logged while the outer record is half built) in a buffer of its level,
  // kept for its capacity.
  const bool outermost = record_depth_ == 0;
  RecordText* record_text = nullptr;
  if (logging) {
    if (outermost) {
      record_text = &call_log_->BeginLine();
    } else {
      if (record_depth_ > records_.size()) records_.emplace_back();
      record_text = &records_[record_depth_ - 1];
      record_text->clear();
    }
  }
  struct DepthScope {
    size_t& depth;
    ~DepthScope() { --depth; }
  } depth_scope{++record_depth_};
  const int32_t sp_before = stack.GetSP();
  if (logging) {
    RecordText& record = *record_text;
    call_sequence_.Next();
    // What stays the same from one call of the action to the next while the
    // script, self and time do: from the script to the arguments' bracket.
    RecordHead& head = record_heads_[entry.index];
    const uint32_t time = ScriptTime();
    if (!head.valid || head.program != current_program_.get() || head.self != vm.GetCurrentSelf()) {
      head.program = current_program_.get();
      head.self = vm.GetCurrentSelf();
      head.valid = true;
      head.timed = false;
      head.text = ",\"script\":";
      const std::string_view script = current_program_ ? std::string_view(current_program_->GetName()) : "";
      AppendJsonString(head.text, script);
      head.text += ",\"self\":";
      AppendObjectJson(head.text, head.self);
      head.text += ",\"action\":\"";
      head.text += entry.name;  // action names need no escaping
      head.text += "\",\"index\":";
      AppendNumber(head.text, uint64_t{entry.index});
      head.text += ",\"time_ms\":";
      head.time_at = head.text.size();
      if (entry.handler == &QRScriptHost::ActionStub) {
        head.mode = ",\"mode\":\"stubbed\"}\n";
      } else if (entry.handler == &QRScriptHost::ActionUnimplemented) {
        head.mode = ",\"mode\":\"unimplemented\"}\n";
      } else {
        head.mode = ",\"mode\":\"simulated\"}\n";
      }
    }
    if (!head.timed || head.time != time) {
      head.text.resize(head.time_at);
      AppendNumber(head.text, uint64_t{time});
      head.text += ",\"args\":[";
      head.time = time;
      head.timed = true;
    }
    // Each piece makes room for itself and for the one byte after it (a
    // comma or the closing bracket).
    RecordCursor out(record);
    out.Room(64 + head.text.size());
    out += "{\"seq\":";
    out.AppendInline(call_sequence_.text());
    out.AppendInline(head.text);
    // The common case, every argument cell of its type's tag, straight from
    // the cells; anything else value by value.
    const uint32_t shown = argc < shape.parameter_count ? argc : shape.parameter_count;
    const uint32_t cells = shape.cells[shown];
    const bool plain = shape.TopCellsExact(stack, cells);
    for (uint32_t i = 0; i < shown; ++i) {
      const ValueType type = shape.types[i];
      const uint32_t depth = shape.cells[i];
      if (i != 0) out += ',';
      if (plain && AppendCellJson(out, stack, type, depth, 1)) continue;
      out.Done();
      if (type == ValueType::kAction) {
        ActionValue value;
        value.type = ValueType::kAction;
        // Not owned: printed before the handler runs.
        value.situation = std::shared_ptr<const ScriptSituation>(std::shared_ptr<void>(), &vm.GetSavedSituation());
        std::string text;
        AppendJson(text, value, namer_);
        record += text;
      } else {
        const int32_t offset = -static_cast<int32_t>(depth + 1) * QRScriptStack::STACK_ENTRY_SIZE;
        if (!AppendPlainJson(record, stack, type, depth, 0)) AppendPeekedJson(record, stack, type, offset);
      }
      out = RecordCursor(record);
      out.Room(1);
    }
    out += ']';
    out.Done();
  }

  std::string error;
  bool succeeded = false;
  try {
    // Only simulated actions refuse a call with too many arguments; the
    // call log alone changes nothing of what a run does.
    if (stubs_ && argc > shape.parameter_count) CheckArgumentCount(entry.index, argc);
    succeeded = InvokeHandler(vm, stack, entry, argc, &error);
  } catch (const std::exception& e) {
    if (vm.GetDebugLevel() >= 1) {
      output_->WriteText("QRScriptHost::OnExecuteAction: Exception '%s' executing action %s (%lu).\n", e.what(),
                         entry.name, static_cast<unsigned long>(entry.index));
    }
    vm.AbortScript();
    error = e.what();
  }
  if (!logging) return;

  // The result makes room for the mode after it.
  constexpr size_t kModeRoom = 32;
  RecordText& record = *record_text;
  RecordCursor out(record);
  out.Room(16 + kModeRoom);
  out += ",\"result\":";
  const ValueType result_type = shape.return_type;
  const uint32_t popped_cells = shape.cells[argc < shape.parameter_count ? argc : shape.parameter_count];
  const int64_t expected_sp = int64_t{sp_before} - int64_t{QRScriptStack::STACK_ENTRY_SIZE} * popped_cells +
                              int64_t{QRScriptStack::STACK_ENTRY_SIZE} * CellCount(result_type);
  if (succeeded && !vm.IsAborted() && result_type != ValueType::kVoid && stack.GetSP() == expected_sp) {
    if (!AppendPlainJson(out, stack, result_type, 0, kModeRoom)) {
      out.Done();
      AppendPeekedJson(record, stack, result_type, -QRScriptStack::STACK_ENTRY_SIZE);
      out = RecordCursor(record);
      out.Room(kModeRoom);
    }
  } else {
    out += "null";
  }
  if (!succeeded) {
    out.Room(6 * error.size() + 32);  // every byte escaped at the most
    out += ",\"mode\":\"failed\",\"error\":";
    AppendJsonString(out, error);
    out += "}\n";
  } else {
    out.AppendInline(record_heads_[entry.index].mode);
  }
  out.Done();
  if (outermost) {
    call_log_->EndLine();
  } else {
    const std::string_view line = record.view();
    call_log_->Write(line.substr(0, line.size() - 1));  // Write gives it its line feed
  }
}

// A call of an action number that names no action: recorded with the name
// the trace line gives it, no arguments (their types are unknown) and no
// result; the script stops.
void QRScriptHost::WriteInvalidCallRecord(QRScriptVM& vm, uint32_t action) {
  std::string record = "{\"seq\":";
  AppendNumber(record, call_sequence_.Next());
  record += ",\"script\":";
  AppendJsonString(record, current_program_ ? std::string_view(current_program_->GetName()) : std::string_view());
  record += ",\"self\":";
  AppendObjectJson(record, vm.GetCurrentSelf());
  record += ",\"action\":\"<INVALID>\",\"index\":";
  AppendNumber(record, uint64_t{action});
  record += ",\"time_ms\":";
  AppendNumber(record, uint64_t{ScriptTime()});
  record += ",\"args\":[],\"result\":null,\"mode\":\"unimplemented\"}";
  WriteCallRecord(record);
}

void QRScriptHost::WriteCallRecord(std::string_view record) {
  if (call_log_ != nullptr) call_log_->Write(record);
}

// A failed log is reported here, once, when the run's records are all
// written out: where in the run a write happened to fail is no part of
// what the run printed.
void QRScriptHost::FlushCallLog() {
  if (call_log_ == nullptr || call_log_failure_reported_) return;
  if (!call_log_->Flush()) {
    output_->WriteText("WARNING: QRScriptHost: Writing the call log failed; later calls are not recorded.\n");
    call_log_failure_reported_ = true;
  }
}

void QRScriptHost::SetScriptClock(std::function<uint32_t()> clock) {
  clock_ = std::move(clock);
  time_origin_ = clock_();
}

uint32_t QRScriptHost::ScriptTime() const { return clock_() - time_origin_; }

std::shared_ptr<EngineStructure> QRScriptHost::CreateEngineStructure(uint8_t engine_type) {
  if (stubs_) return DefaultEngineStructure(engine_type);
  if (engine_type != 0) return nullptr;
  return std::make_shared<HostEngineStructure>();
}

void QRScriptHost::ActionUnimplemented(QRScriptVM& vm, QRScriptStack& /*stack*/, uint32_t index,
                                       uint32_t /*argc*/) {
  vm.AbortScript();
  if (vm.GetDebugLevel() >= 1) {
    output_->WriteText("QRSCRIPTHOST: Unimplmented action %s/%lu.\n", actions_[index].name,
                       static_cast<unsigned long>(index));
  }
}
