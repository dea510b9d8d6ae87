// app/run_sequence.cpp: the managers, the one script run, the main loop over
// deferred work, and the tear-down in reverse order.
#include "app/run_sequence.h"

#include <exception>
#include <memory>
#include <optional>

#include "app/app_parameters.h"
#include "app/exit_status.h"
#include "app/log_file.h"
#include "base/object_id.h"
#include "base/text_output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/stop_request.h"
#include "resources/module_description.h"
#include "resources/resource_manager.h"
#include "script_host/script_clock.h"
#include "script_host/script_host.h"
#include "script_host/timer_manager.h"
#include "world/world.h"
#include "script_host/world_actions.h"
#include "world/world_file.h"

namespace {

// The host's settings from the command line's.
ScriptHostSettings HostSettingsOf(const AppParameters& parameters) {
  ScriptHostSettings settings(parameters.ScriptDebugLevel);
  // A world to run in implies simulated actions.
  settings.Stubs = parameters.Stubs || !parameters.WorldFile.empty();
  settings.CallLogPath = parameters.CallLog;
  return settings;
}

// The module stage: the named module's resources, as its module.ifo
// describes them (its HAKs unless -nohaks, its campaign, its custom talk
// table), or a warning.
void LoadModuleStage(const AppParameters& settings, ResourceManager& resources, TextOutput& output) {
  if (settings.ModuleName.empty()) return;
  if (!settings.NoLogo) output.WriteText("Loading resources for module '%s'...\n", settings.ModuleName.c_str());
  try {
    ModuleDescription module =
        ReadModuleDescription(settings.ModuleName, settings.HomeDir, settings.InstallDir, &output);
    if (settings.NoHaks) module.haks.clear();
    CampaignRequest campaign;
    if (module.campaign) campaign.wanted = &*module.campaign;
    resources.LoadModuleResources(settings.ModuleName, module.custom_tlk, settings.HomeDir, settings.InstallDir,
                                  module.haks, module.campaign ? &campaign : nullptr);
  } catch (const std::exception& e) {
    output.WriteText("WARNING: Unable to load module resources for module '%s': Exception '%s'.\n",
                     settings.ModuleName.c_str(), e.what());
  }
}

// The exit status of a run that was asked to stop: by a signal (the
// status a shell shows for it), else by a failed write to standard output.
int32_t StopStatus() {
  const int signal_number = platform::StopSignal();
  return signal_number != 0 ? exit_status::SIGNAL_BASE + signal_number : exit_status::IO_ERROR;
}

// The exit status of a run that got as far as running the script: the
// script's result when it ran to its end and no deferred command was
// aborted, else the status of what went wrong.
int32_t RunStatus(const QRScriptHost& host, int32_t result) {
  switch (host.LastRunFailure()) {
    case QRScriptHost::RunFailure::kCannotRead:
      return exit_status::NO_INPUT;
    case QRScriptHost::RunFailure::kNotValid:
      return exit_status::DATA_ERROR;
    case QRScriptHost::RunFailure::kAborted:
      return exit_status::SOFTWARE;
    case QRScriptHost::RunFailure::kNone:
    case QRScriptHost::RunFailure::kStopped:
      break;
  }
  return host.AbortedCommandCount() != 0 ? exit_status::SOFTWARE : result;
}

// The world of -world, or one holding only the module for -stubs and
// -saveworld. False, with the message written and `status` set, when the
// world file cannot be read or is not valid: the run ends before anything
// else.
bool LoadWorldStage(const AppParameters& settings, TextOutput& output, std::unique_ptr<World>& world,
                    int32_t& status) {
  if (settings.WorldFile.empty()) {
    if (settings.Stubs || !settings.SaveWorldFile.empty()) world = std::make_unique<World>();
    return true;
  }
  try {
    world = ReadWorldFile(settings.WorldFile);
    return true;
  } catch (const WorldFileError& e) {
    output.WriteText("ERROR: %s.\n", e.what());
    status = e.GetKind() == WorldFileError::kCannotRead ? exit_status::NO_INPUT : exit_status::DATA_ERROR;
  } catch (const std::bad_alloc&) {
    output.WriteText("ERROR: World file '%s' is too large for the memory available.\n", settings.WorldFile.c_str());
    status = exit_status::DATA_ERROR;
  }
  return false;
}

// -saveworld: the world as the run left it. A failure is reported and
// changes nothing else.
void SaveWorldStage(const AppParameters& settings, TextOutput& output, const World* world) {
  if (settings.SaveWorldFile.empty() || world == nullptr) return;
  std::string error;
  if (!WriteWorldFile(*world, settings.SaveWorldFile, error)) {
    output.WriteText("WARNING: Unable to save the world to '%s': %s.\n", settings.SaveWorldFile.c_str(),
                     error.c_str());
  }
}

}  // namespace

void RunDeferredWork(QRScriptHost& host, TimerManager& timers, const std::function<void(uint32_t)>& sleep) {
  for (;;) {
    // Asked to stop: the commands still pending are dropped with the host.
    if (platform::StopRequested()) return;
    // A script queued more commands than may wait: the run ends (status 70,
    // the script that queued was aborted), the rest are dropped.
    if (host.CommandLimitReached()) return;
    host.StartDeferredCommands();
    const uint32_t wait = timers.ProcessTimers();
    // A command that fired may have queued another: its timer starts with
    // the next StartDeferredCommands, which must come before any sleep (the
    // sleep would lengthen its delay) and before the end of the loop (no
    // timer runs yet, but one is about to).
    if (host.NewCommandCount() != 0) continue;
    if (wait == TIMER_NO_WAIT) return;
    sleep(wait);
  }
}

int32_t RunScriptSequence(const AppParameters& settings, TextOutput& output) {
  // -fasttime: the timers run on script time, which the main loop advances
  // instead of sleeping.
  ScriptClock script_clock;
  TickSource clock = &platform::TickCount;
  // What waits in standard output's buffer (the call log's lines) goes out
  // before the program sleeps.
  std::function<void(uint32_t)> sleep = [](uint32_t milliseconds) {
    platform::FlushStandardOutput();
    platform::SleepMilliseconds(milliseconds);
  };
  if (settings.FastTime) {
    clock = [&script_clock] { return script_clock.Now(); };
    sleep = [&script_clock](uint32_t milliseconds) { script_clock.Advance(milliseconds); };
  }

  // Declared in creation order, so that leaving by any path destroys them in
  // reverse: the host before the timer manager (its commands hold timers)
  // and before the resource manager (its cache holds programs loaded
  // through it).
  std::unique_ptr<World> world;
  // Armed once the host stands: from then on SIGINT, SIGTERM and SIGHUP ask
  // for a stop, and the guard stays until the resource manager has removed
  // its work directory, so that a signal during the tear-down cannot cut it
  // short.
  std::optional<platform::ConsoleInterruptGuard> interrupts;
  std::unique_ptr<ResourceManager> resources;
  std::unique_ptr<TimerManager> timers;
  std::unique_ptr<QRScriptHost> host;
  // Its handlers are the host's, and its timers the timer manager's: it goes
  // before them.
  std::unique_ptr<WorldActions> world_actions;
  // Engaged when the script is about to run: every way out from there closes
  // the log before anything above goes, so that the managers' shutdown
  // messages reach the console only.
  std::optional<LogFileCloser> log_closer;

  int32_t world_status = 0;
  if (!LoadWorldStage(settings, output, world, world_status)) return world_status;

  try {
    resources = std::make_unique<ResourceManager>(&output);
    resources->SetMaxCopySize(settings.MaxResourceSizeMiB << 20);
  } catch (const std::exception& e) {
    output.WriteText("Failed to initialize resource manager: '%s'\n", e.what());
    return exit_status::OS_ERROR;
  }

  try {
    timers = std::make_unique<TimerManager>(clock);
  } catch (const std::exception& e) {
    output.WriteText("Failed to initialize timer manager: '%s'\n", e.what());
    return exit_status::OS_ERROR;
  }

  LoadModuleStage(settings, *resources, output);

  try {
    host = std::make_unique<QRScriptHost>(resources.get(), timers.get(), HostSettingsOf(settings), &output);
  } catch (const std::exception& e) {
    output.WriteText("Failed to initialize script host: Exception '%s'.\n", e.what());
    return exit_status::OS_ERROR;
  }

  host->SetScriptClock(clock);

  // From here on a stop signal ends the run at its next instruction
  // boundary, the pending commands are dropped, and the tear-down still runs.
  interrupts.emplace();

  // With simulated actions the world answers what it can (it holds only the
  // module without -world).
  if (host->StubsEnabled() && world != nullptr) {
    host->SetWorld(world.get());
    try {
      world_actions = std::make_unique<WorldActions>(*host, *world, timers.get(), resources.get(), output);
    } catch (const std::exception& e) {
      output.WriteText("Failed to initialize script host: Exception '%s'.\n", e.what());
      return exit_status::OS_ERROR;
    }
  }
  const ObjectId self = host->GetWorld() != nullptr ? host->GetWorld()->self : INVALID_OBJECT_ID;

  log_closer.emplace();
  if (!settings.NoLogo) output.WriteText("Executing script '%s'.\n", settings.ScriptName.c_str());
  int32_t result = 0;
  if (!platform::StopRequested()) {
    result = host->RunScript(settings.ScriptName, self, settings.ScriptArgs, 0, 0);
    RunDeferredWork(*host, *timers, sleep);
  }
  const int32_t status = platform::StopRequested() ? StopStatus() : RunStatus(*host, result);
  host->WriteStubSummary();
  host->FlushCallLog();
  // A stopped run's world is left half done: the saved one is not replaced.
  if (!platform::StopRequested()) SaveWorldStage(settings, output, world.get());

  // A stopped script returned nothing.
  if (!settings.NoLogo && !platform::StopRequested()) output.WriteText("Script program returned %d.\n", result);
  return status;
}
