// script_host/script_runs.cpp: running scripts and saved situations, the
// script cache, deferred commands, and the AssignCommand, DelayCommand and
// ExecuteScript actions.
#include <cassert>
#include <cmath>
#include <exception>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/res_ref.h"
#include "base/res_type.h"
#include "base/text_output.h"
#include "resources/resource_manager.h"
#include "script_host/action_helpers.h"
#include "script_host/deferred_command.h"
#include "script_host/parameter_probe.h"
#include "script_host/script_host.h"
#include "script_host/timer_manager.h"
#include "world/world.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_vm.h"

using script_host::PopObjectAsEngineId;

namespace {

// Whether `name` can be a resource name: at most 32 characters, no NUL, and
// accepted by the resource name check (no path characters, no device name).
bool IsResourceName(std::string_view name) {
  return name.size() <= RESREF_LENGTH && name.find('\0') == std::string_view::npos &&
         FindResourceNameFault(name) == ResourceNameFault::kNone;
}

// Keeps the current program and self of the host while a nested run
// changes them, and puts them back however the run ends.
class CurrentRunScope {
 public:
  CurrentRunScope(std::shared_ptr<QRScriptReader>& program, ObjectId& self)
      : program_(program), self_(self), saved_program_(program), saved_self_(self) {}
  ~CurrentRunScope() { Restore(); }
  CurrentRunScope(const CurrentRunScope&) = delete;
  CurrentRunScope& operator=(const CurrentRunScope&) = delete;

  void Restore() {
    self_ = saved_self_;
    program_ = saved_program_;
  }

 private:
  std::shared_ptr<QRScriptReader>& program_;
  ObjectId& self_;
  std::shared_ptr<QRScriptReader> saved_program_;
  ObjectId saved_self_;
};

}  // namespace

uint32_t DelayCommandMilliseconds(float seconds) {
  const float milliseconds = seconds * 1000.0f;
  if (std::isnan(milliseconds) || milliseconds < 0.0f) return 0;
  if (static_cast<double>(milliseconds) >= 4294967295.0) return 0xFFFFFFFEu;
  return static_cast<uint32_t>(static_cast<int64_t>(milliseconds));
}

std::string QRScriptHost::ScriptCacheKey(std::string_view name, bool from_resources) {
  std::string key;
  if (from_resources) {
    // All 32 bytes of the ResRef: names are folded to lowercase, as the
    // resource system folds them.
    const ResRef ref = StringToResRef(name);
    key.reserve(1 + RESREF_LENGTH);
    key.push_back('R');
    key.append(ref.bytes, RESREF_LENGTH);
  } else {
    key.reserve(1 + name.size());
    key.push_back('P');
    key.append(name);
  }
  return key;
}

std::shared_ptr<QRScriptReader> QRScriptHost::LoadScript(const std::string& name) {
  // A script found through the resource system is cached by its ResRef (the
  // resource system does not tell letter case apart), one read from a file
  // by the whole name: two names that differ in letter case, or only after
  // their first 32 characters, can be two files.
  const bool resource_name = IsResourceName(name);
  std::string resource_key;
  if (resource_name) {
    resource_key = ScriptCacheKey(name, true);
    auto cached = script_cache_.find(resource_key);
    if (cached != script_cache_.end()) return cached->second;
  }
  std::string path_key = ScriptCacheKey(name, false);
  auto cached = script_cache_.find(path_key);
  if (cached != script_cache_.end()) return cached->second;

  // A name that cannot be a resource name is never demanded: its ResRef
  // would name another (cut or folded) resource. Without any indexed
  // resource (no module loaded) the demand could only fail.
  if (resources_ != nullptr && resources_->GetEncapsulatedFileCount() != 0 && resource_name) {
    std::shared_ptr<QRScriptReader> program;
    const ResRef ref = StringToResRef(name);
    std::optional<DemandedResource> resource;
    try {
      resource.emplace(*resources_, ref, RESTYPE_NCS);
    } catch (const std::exception& e) {
      // A script of the module that cannot be handed out (its copy failed)
      // is reported as it is, never replaced by a file of the same name.
      if (resources_->IsIndexed(ref, RESTYPE_NCS)) {
        throw ScriptLoadError(ScriptLoadError::Kind::kCannotRead, e.what());
      }
      // Not a resource of the loaded module: the name is tried as a file
      // path below.
    }
    if (resource) {
      try {
        program = std::make_shared<QRScriptReader>(resource->Path());
      } catch (const std::exception&) {
        // A copy that does not load: the name is tried as a file path below.
        program.reset();
      }
      resource.reset();
    }
    if (program) {
      program->SetName(name);
      script_cache_.emplace(std::move(resource_key), program);
      return program;
    }
  }

  const std::string extension = std::string(".") + ResTypeToExt(RESTYPE_NCS);
  std::shared_ptr<QRScriptReader> program;
  if (name.find('.') == std::string::npos) {
    program = std::make_shared<QRScriptReader>(name + extension);
  } else if (name.find('.', name.find_last_of("/\\") + 1) == std::string::npos) {
    // A dot in a folder's name only ("../x", "build.d/x"): the script is
    // x.ncs in that folder, as in any other; a file of exactly the name
    // given is read when there is none.
    try {
      program = std::make_shared<QRScriptReader>(name + extension);
    } catch (const ScriptLoadError& with_extension) {
      if (with_extension.GetKind() != ScriptLoadError::Kind::kCannotRead) throw;
      try {
        program = std::make_shared<QRScriptReader>(name);
      } catch (const ScriptLoadError& as_given) {
        if (as_given.GetKind() != ScriptLoadError::Kind::kCannotRead) throw;
        throw with_extension;
      }
    }
  } else {
    program = std::make_shared<QRScriptReader>(name);
  }
  program->SetName(name);
  script_cache_.emplace(std::move(path_key), program);
  return program;
}

void QRScriptHost::HintAtMissingParameters(const QRScriptReader& program, const std::string& name,
                                           size_t given) {
  // A script takes a few words; a read far below the frame is a fault of
  // its own, no parameter list.
  constexpr uint32_t kMostHintedParameters = 64;
  const uint32_t expected = ParametersReadBelowMainFrame(program.GetCodeSpan());
  if (expected <= given || expected > kMostHintedParameters) return;
  std::string example;
  for (uint32_t i = 1; i <= expected; ++i) example += " value" + std::to_string(i);
  output_->WriteText(
      "NOTE: Script '%s' probably expects %lu parameter%s (its code reads below its own frame; %lu given): "
      "give them as words after the script name: QRLScriptConsole [options] %s%s\n",
      name.c_str(), static_cast<unsigned long>(expected), expected == 1 ? "" : "s", static_cast<unsigned long>(given),
      name.c_str(), example.c_str());
}

int32_t QRScriptHost::RunScript(const std::string& name, ObjectId self, const std::vector<std::string>& parameters,
                                int32_t default_return, uint32_t flags) {
  if (name.empty()) return default_return;
  self = PlainObjectId(self);

  // Only the main flow's run (outside any script) records its outcome.
  const bool outermost = vm_->GetRecursionLevel() == 0;
  RunFailure failure = RunFailure::kCannotRead;
  CurrentRunScope scope(current_program_, current_self_);
  try {
    std::shared_ptr<QRScriptReader> program = LoadScript(name);
    failure = RunFailure::kAborted;
    current_program_ = program;
    current_self_ = self;
    const int32_t result = vm_->ExecuteScript(program, self, INVALID_OBJECT_ID, parameters, default_return, flags);
    if (outermost) last_run_failure_ = vm_->LastExecutionFailed() ? RunFailure::kAborted : RunFailure::kNone;
    if (outermost && vm_->LastExecutionStackFault()) HintAtMissingParameters(*program, name, parameters.size());
    return result;
  } catch (const ScriptRunStopped&) {
    // The program is stopping: every run in progress ends here quietly.
    if (!outermost) throw;
    scope.Restore();
    last_run_failure_ = RunFailure::kStopped;
    return default_return;
  } catch (const std::exception& e) {
    scope.Restore();
    if (const auto* load = dynamic_cast<const ScriptLoadError*>(&e)) {
      failure = load->GetKind() == ScriptLoadError::Kind::kNotValid ? RunFailure::kNotValid : RunFailure::kCannotRead;
    }
    if (outermost) last_run_failure_ = failure;
    output_->WriteText("WARNING: QRScriptHost::RunScript( %s, %08X ): Exception '%s' executing script.\n",
                       name.c_str(), static_cast<unsigned>(self.value), e.what());
    return default_return;
  }
}

void QRScriptHost::RunScriptSituation(ScriptSituation& situation) {
  assert(situation.program && "deferred commands always hold a program");
  // Our own reference: the situation's may be dropped by the run.
  const std::shared_ptr<QRScriptReader> program = situation.program;
  const ObjectId self = situation.self_id;

  CurrentRunScope scope(current_program_, current_self_);
  try {
    current_program_ = program;
    current_self_ = self;
    vm_->ExecuteScriptSituation(situation);
    if (vm_->LastExecutionFailed()) ++aborted_commands_;
  } catch (const ScriptRunStopped&) {
    // The program is stopping: the command ends here quietly.
    scope.Restore();
  } catch (const std::exception& e) {
    scope.Restore();
    ++aborted_commands_;
    output_->WriteText(
        "WARNING: QRScriptHost::RunScriptSituation( %s, %08X ): Exception '%s' executing script situation.\n",
        program->GetName().c_str(), static_cast<unsigned>(self.value), e.what());
  }
}

void QRScriptHost::QueueDeferredCommand(QRScriptVM& vm, ObjectId object, uint32_t delay) {
  assert(timers_ != nullptr && "deferred commands need the timer manager");
  const ScriptSituation& saved = vm.GetSavedSituation();
  if (!saved.program) {
    // The script called the action without storing its code first.
    throw std::runtime_error("QRScriptHost::QueueDeferredCommand: No script situation stored for the command.");
  }
  if (new_commands_.size() + armed_commands_.size() >= MAX_PENDING_COMMANDS) {
    command_limit_reached_ = true;
    throw std::runtime_error("too many pending commands (" + std::to_string(MAX_PENDING_COMMANDS) + " at once)");
  }
  auto command = std::make_shared<DeferredCommand>();
  command->situation = saved;
  command->situation.self_id = object;
  command->timer = timers_->CreateTimer(&QRScriptHost::OnDeferredCommandTimer, this, command.get());
  command->delay = delay > 1 ? delay : 1;
  new_commands_.push_back(command);
  command->position = std::prev(new_commands_.end());
}

bool QRScriptHost::StartDeferredCommands() {
  const bool had_new = !new_commands_.empty();
  // SetPeriod puts each timer at the tail of the running list, so commands
  // started together with equal delays fall due in queue order.
  for (const std::shared_ptr<DeferredCommand>& command : new_commands_) {
    command->timer->SetPeriod(command->delay);
    command->armed = true;
  }
  armed_commands_.splice(armed_commands_.begin(), new_commands_);
  return had_new;
}

bool QRScriptHost::OnDeferredCommandTimer(void* context, void* user_data, Timer* /*timer*/) {
  auto* host = static_cast<QRScriptHost*>(context);
  auto* command = static_cast<DeferredCommand*>(user_data);
  // In a world, an object that has been destroyed takes its pending
  // commands with it, as in the game; an object the world never knew runs
  // its commands as without a world.
  const World* world = host->world_;
  const ObjectId subject = command->situation.self_id;
  const bool gone = world != nullptr && world->FindAny(subject) != nullptr && !world->IsValid(subject);
  // Past the pending-command limit the run is ending: nothing more runs.
  if (!gone && !host->command_limit_reached_) host->RunScriptSituation(command->situation);
  // Stopping marks the timer lists changed, so the manager restarts its
  // scan and never looks at this timer again.
  command->timer->Stop();
  assert(command->armed && "a firing command is in the armed list");
  // Drops the last reference: the command and its timer go here.
  host->armed_commands_.erase(command->position);
  return false;
}

QRL_ACTION(AssignCommand) {
  const ObjectId target = PopObjectAsEngineId(stack);
  QueueDeferredCommand(vm, target, 0);
}

QRL_ACTION(DelayCommand) {
  const float seconds = stack.PopFloat();
  QueueDeferredCommand(vm, vm.GetCurrentSelf(), DelayCommandMilliseconds(seconds));
}

QRL_ACTION(ExecuteScript) {
  const std::string name = stack.PopString();
  const ObjectId target = PopObjectAsEngineId(stack);
  RunScript(name, target, std::vector<std::string>{}, 0, 0);
}
