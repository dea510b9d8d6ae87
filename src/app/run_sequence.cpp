// app/run_sequence.cpp: the managers, the one script run, the main loop over
// deferred work, and the tear-down in reverse order.
#include "app/run_sequence.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/app_parameters.h"
#include "app/coverage_report.h"
#include "app/exit_status.h"
#include "app/log_file.h"
#include "app/module_run_stage.h"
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
#include "world/module_world.h"
#include "script_vm/coverage.h"
#include "script_vm/script_vm.h"
#include "world/world_file.h"

namespace {

// The host's settings from the command line's.
ScriptHostSettings HostSettingsOf(const AppParameters& parameters) {
  ScriptHostSettings settings(parameters.ScriptDebugLevel);
  // A world to run in implies simulated actions, and so does a run made
  // the way the module makes it (-self, -event, -pc, -events).
  settings.Stubs = parameters.Stubs || !parameters.WorldFile.empty() || parameters.RunsAsModule();
  // -events writes its lines to the call log's file itself, and no call.
  if (!parameters.ListEvents) settings.CallLogPath = parameters.CallLog;
  settings.RandomSeed = parameters.RandomSeed;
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

// An empty resource manager with the settings' copy limit; null, with the
// message written, when it cannot be made.
std::unique_ptr<ResourceManager> MakeResourceManager(const AppParameters& settings, TextOutput& output) {
  try {
    auto resources = std::make_unique<ResourceManager>(&output);
    resources->SetMaxCopySize(settings.MaxResourceSizeMiB << 20);
    return resources;
  } catch (const std::exception& e) {
    output.WriteText("Failed to initialize resource manager: '%s'\n", e.what());
    return nullptr;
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

// The module's world, filled in from the module's files when it is first
// needed (a world query, -saveworld): a run that asks the world nothing
// reads none of them.
class PendingModuleWorld {
 public:
  void Set(World* world, ResourceManager* resources, TextOutput* output) {
    world_ = world;
    resources_ = resources;
    output_ = output;
  }
  void Fill() {
    if (world_ == nullptr) return;
    LoadModuleWorld(*std::exchange(world_, nullptr), *resources_, output_);
  }
  bool IsPending() const { return world_ != nullptr; }

 private:
  World* world_ = nullptr;
  ResourceManager* resources_ = nullptr;
  TextOutput* output_ = nullptr;
};

// The world of -world, or one holding only the module for -stubs and
// -saveworld. With a module (`module_resources`, its resources loaded) the
// world is the one its files describe: built now when -world's file is to
// be read over it, else left to `pending`. False, with the message written
// and `status` set, when the world file cannot be read or is not valid: the
// run ends before the script runs.
bool LoadWorldStage(const AppParameters& settings, TextOutput& output, ResourceManager* module_resources,
                    PendingModuleWorld& pending, std::unique_ptr<World>& world, int32_t& status) {
  const bool wanted = settings.Stubs || !settings.WorldFile.empty() || !settings.SaveWorldFile.empty() ||
                      settings.RunsAsModule();
  if (!wanted) return true;
  try {
    if (module_resources != nullptr) {
      world = std::make_unique<World>();
      pending.Set(world.get(), module_resources, &output);
      if (!settings.WorldFile.empty()) {
        pending.Fill();
        ReadWorldFileOnto(*world, settings.WorldFile);
      }
    } else if (settings.WorldFile.empty()) {
      world = std::make_unique<World>();
    } else {
      world = ReadWorldFile(settings.WorldFile);
    }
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

// -coverage: the report of what the run's scripts executed, also after a
// stop (it shows where a script that had to be stopped was). A failure is
// reported and changes nothing else.
void CoverageStage(const AppParameters& settings, TextOutput& output, const ScriptCoverage* coverage) {
  if (coverage == nullptr) return;
  std::string error;
  if (!WriteCoverageReport(*coverage, settings.CoverageFolder, error)) {
    output.WriteText("WARNING: Unable to write the coverage report to '%s': %s.\n", settings.CoverageFolder.c_str(),
                     error.c_str());
  } else if (!settings.NoLogo) {
    output.WriteText("Coverage report written to '%s'.\n", settings.CoverageFolder.c_str());
  }
}

// The loop of RunDeferredWork; with `deadline`, it ends instead of waiting
// past it (true then).
bool RunDeferredWorkLoop(QRScriptHost& host, TimerManager& timers, const std::function<void(uint32_t)>& sleep,
                         const std::function<uint32_t()>* now, uint32_t deadline) {
  for (;;) {
    // Asked to stop: the commands still pending are dropped with the host.
    if (platform::StopRequested()) return false;
    // A script queued more commands than may wait: the run ends (status 70,
    // the script that queued was aborted), the rest are dropped.
    if (host.CommandLimitReached()) return false;
    host.StartDeferredCommands();
    const uint32_t wait = timers.ProcessTimers();
    // A command that fired may have queued another: its timer starts with
    // the next StartDeferredCommands, which must come before any sleep (the
    // sleep would lengthen its delay) and before the end of the loop (no
    // timer runs yet, but one is about to).
    if (host.NewCommandCount() != 0) continue;
    if (wait == TIMER_NO_WAIT) return false;
    if (now != nullptr) {
      // Never past the deadline: the clock stands on it at the end.
      const uint32_t left = deadline - std::min(deadline, (*now)());
      if (wait > left) {
        if (left != 0) sleep(left);
        return true;
      }
    }
    sleep(wait);
  }
}

// The one line of a run that -until ended: the script time and how many
// deferred commands were dropped.
void UntilReport(const AppParameters& settings, const QRScriptHost& host, TextOutput& output) {
  const size_t left = host.ArmedCommandCount() + host.NewCommandCount();
  output.WriteText("Script time reached %s (-until): %zu pending command%s dropped.\n", settings.Until.c_str(), left,
                   left == 1 ? "" : "s");
}

}  // namespace

void RunDeferredWork(QRScriptHost& host, TimerManager& timers, const std::function<void(uint32_t)>& sleep) {
  RunDeferredWorkLoop(host, timers, sleep, nullptr, 0);
}

bool RunDeferredWorkUntil(QRScriptHost& host, TimerManager& timers, const std::function<void(uint32_t)>& sleep,
                          const std::function<uint32_t()>& now, uint32_t deadline) {
  return RunDeferredWorkLoop(host, timers, sleep, &now, deadline);
}

std::unique_ptr<ResourceManager> LoadResources(const AppParameters& settings, TextOutput& output) {
  std::unique_ptr<ResourceManager> resources = MakeResourceManager(settings, output);
  if (resources != nullptr) LoadModuleStage(settings, *resources, output);
  return resources;
}

int32_t RunScriptSequence(const AppParameters& settings, TextOutput& output, ResourceManager* loaded) {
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
  PendingModuleWorld pending_world;
  // Armed once the host stands: from then on SIGINT, SIGTERM and SIGHUP ask
  // for a stop, and the guard stays until the resource manager has removed
  // its work directory, so that a signal during the tear-down cannot cut it
  // short.
  std::optional<platform::ConsoleInterruptGuard> interrupts;
  std::unique_ptr<ResourceManager> resources;
  std::unique_ptr<TimerManager> timers;
  // -coverage: counts every script the host runs; it outlives the host's VM.
  std::unique_ptr<ScriptCoverage> coverage;
  std::unique_ptr<QRScriptHost> host;
  // Its handlers are the host's, and its timers the timer manager's: it goes
  // before them.
  std::unique_ptr<WorldActions> world_actions;
  // Engaged when the script is about to run: every way out from there closes
  // the log before anything above goes, so that the managers' shutdown
  // messages reach the console only.
  std::optional<LogFileCloser> log_closer;

  // Without a module the world file is read first: a fault in it ends the
  // run before anything else.
  int32_t world_status = 0;
  if (!CheckUntilStage(settings, output, world_status)) return world_status;
  const bool module_world = !settings.ModuleName.empty();
  if (!module_world && !LoadWorldStage(settings, output, nullptr, pending_world, world, world_status)) {
    return world_status;
  }

  ResourceManager* manager = loaded;
  if (manager == nullptr) {
    resources = MakeResourceManager(settings, output);
    if (resources == nullptr) return exit_status::OS_ERROR;
    manager = resources.get();
  }

  try {
    timers = std::make_unique<TimerManager>(clock);
  } catch (const std::exception& e) {
    output.WriteText("Failed to initialize timer manager: '%s'\n", e.what());
    return exit_status::OS_ERROR;
  }

  if (loaded == nullptr) LoadModuleStage(settings, *manager, output);
  if (module_world && !LoadWorldStage(settings, output, manager, pending_world, world, world_status)) {
    return world_status;
  }

  try {
    host = std::make_unique<QRScriptHost>(manager, timers.get(), HostSettingsOf(settings), &output);
  } catch (const std::exception& e) {
    output.WriteText("Failed to initialize script host: Exception '%s'.\n", e.what());
    return exit_status::OS_ERROR;
  }

  host->SetScriptClock(clock);
  if (!settings.CoverageFolder.empty()) {
    coverage = std::make_unique<ScriptCoverage>();
    host->VM().SetCoverage(coverage.get());
  }

  // From here on a stop signal ends the run at its next instruction
  // boundary, the pending commands are dropped, and the tear-down still runs.
  interrupts.emplace();

  // With simulated actions the world answers what it can (it holds only the
  // module without -world).
  if (host->StubsEnabled() && world != nullptr) {
    host->SetWorld(world.get());
    try {
      std::function<void()> prepare;
      if (pending_world.IsPending()) prepare = [&pending_world] { pending_world.Fill(); };
      world_actions = std::make_unique<WorldActions>(*host, *world, timers.get(), manager, output, std::move(prepare));
    } catch (const std::exception& e) {
      output.WriteText("Failed to initialize script host: Exception '%s'.\n", e.what());
      return exit_status::OS_ERROR;
    }
  }
  // -events lists the wiring and runs nothing; -self, -event and -pc make
  // the run the module's (and -event may name the script). All of them ask
  // the module's world at once.
  if (settings.RunsAsModule()) pending_world.Fill();
  if (settings.ListEvents) return ListEventsStage(settings, *world, manager, output);
  std::string script = settings.ScriptName;
  if (settings.RunsAsModule() && !PrepareModuleRunStage(settings, *world, script, output, world_status)) {
    return world_status;
  }
  const ObjectId self = host->GetWorld() != nullptr ? host->GetWorld()->self : INVALID_OBJECT_ID;

  log_closer.emplace();
  if (!settings.NoLogo) output.WriteText("Executing script '%s'.\n", script.c_str());
  int32_t result = 0;
  if (!platform::StopRequested()) {
    result = host->RunScript(script, self, settings.ScriptArgs, 0, 0);
    // A word that looks like an option and names no script was most likely
    // meant as an option.
    if (host->LastRunFailure() == QRScriptHost::RunFailure::kCannotRead && !script.empty() && script.front() == '-') {
      output.WriteText("%s\n", AppParameters::UnknownOptionMessage(script).c_str());
    }
    if (settings.UntilMs) {
      if (RunDeferredWorkUntil(*host, *timers, sleep, clock, *settings.UntilMs)) UntilReport(settings, *host, output);
    } else {
      RunDeferredWork(*host, *timers, sleep);
    }
  }
  const int32_t status = platform::StopRequested() ? StopStatus() : RunStatus(*host, result);
  host->WriteStubSummary();
  host->FlushCallLog();
  CoverageStage(settings, output, coverage.get());
  // A stopped run's world is left half done: the saved one is not replaced.
  if (!platform::StopRequested()) {
    // Temporary effects are saved with what is left of them at the end.
    if (world_actions != nullptr) world_actions->NoteScriptTime();
    if (!settings.SaveWorldFile.empty()) pending_world.Fill();
    SaveWorldStage(settings, output, world.get());
  }

  // A stopped script returned nothing.
  if (!settings.NoLogo && !platform::StopRequested()) output.WriteText("Script program returned %d.\n", result);
  return status;
}
