// script_host/script_host.cpp: construction, action dispatch and the default
// engine structure.
#include "script_host/script_host.h"

#include <exception>

#include "app/app_parameters.h"
#include "app/text_output.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"

bool HostEngineStructure::IsEqual(const EngineStructure& other) const {
  const auto* host = dynamic_cast<const HostEngineStructure*>(&other);
  return host != nullptr && host->value_ == value_;
}

QRScriptHost::QRScriptHost(ResourceManager* resources, TimerManager* timers, const AppParameters& settings,
                           TextOutput* output)
    : QRScriptHost(resources, timers, ScriptHostSettings{settings.ScriptDebugLevel}, output) {}

QRScriptHost::QRScriptHost(ResourceManager* resources, TimerManager* timers,
                           const ScriptHostSettings& settings, TextOutput* output)
    : resources_(resources), timers_(timers), output_(output) {
  const ActionRow* rows = ActionRows();
  for (uint32_t i = 0; i < ACTION_COUNT; ++i) actions_[i] = ActionEntry{rows[i].handler, i, rows[i].name};
  vm_ = std::make_shared<QRScriptVM>(this, output_);
  if (static_cast<uint32_t>(settings.ScriptDebugLevel) <= 3) vm_->SetDebugLevel(settings.ScriptDebugLevel);
}

QRScriptHost::~QRScriptHost() = default;

const QRScriptHost::ActionEntry* QRScriptHost::FindAction(uint32_t index) const {
  return index < ACTION_COUNT ? &actions_[index] : nullptr;
}

bool QRScriptHost::IsImplemented(uint32_t index) const {
  return index < ACTION_COUNT && actions_[index].handler != &QRScriptHost::ActionUnimplemented;
}

void QRScriptHost::OnExecuteAction(QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t argc) {
  const ActionEntry* entry = FindAction(action);
  if (vm.GetDebugLevel() >= 2) {
    output_->WriteText("QRScriptHost::OnExecuteAction: Executing action %s (%lu) with %lu arguments.\n",
                       entry != nullptr ? entry->name : "<INVALID>", static_cast<unsigned long>(action),
                       static_cast<unsigned long>(argc));
  }
  if (entry == nullptr) {
    vm.AbortScript();
    return;
  }
  try {
    (this->*entry->handler)(vm, stack, action, argc);
  } catch (const std::exception& e) {
    if (vm.GetDebugLevel() >= 1) {
      output_->WriteText("QRScriptHost::OnExecuteAction: Exception '%s' executing action %s (%lu).\n",
                         e.what(), entry->name, static_cast<unsigned long>(action));
    }
    vm.AbortScript();
  }
}

std::shared_ptr<EngineStructure> QRScriptHost::CreateEngineStructure(uint8_t engine_type) {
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
