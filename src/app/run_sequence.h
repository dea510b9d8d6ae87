// app/run_sequence.h: the second half of the main flow, entered when a script
// name was given.
//
// Creates the resource manager, the timer manager, the module's resources
// and the script host, runs the script named in the settings, services its
// deferred work until no timer is left, tears everything down again and
// returns the process exit status: the script's result when it ran to its
// end, else one of app/exit_status.h (the script could not be read, is no
// valid NCS file, or it or one of its deferred commands was aborted; the
// managers or the host could not be set up; 128 + n when signal n asked for
// a stop, 74 when a write to standard output failed). Failures are reported
// through `output`. Closes the log file before the managers are destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class AppParameters;
class QRScriptHost;
class ResourceManager;
class TextOutput;
class TimerManager;

// `loaded`, when given, holds the resources of the settings' module, made by
// LoadResources (in the process that forked this one, for one case of a
// suite): the run uses them as they are and leaves them alive.
int32_t RunScriptSequence(const AppParameters& settings, TextOutput& output, ResourceManager* loaded = nullptr);

// The resource manager of the settings with their module loaded, as the run
// sequence's module stage loads it (with its messages). Null, with the
// message written, when no manager can be made.
std::unique_ptr<ResourceManager> LoadResources(const AppParameters& settings, TextOutput& output);

// The main loop after the script has returned: starts the host's newly
// queued commands, fires the due timers, and sleeps (`sleep`, given the
// milliseconds) until the next timer is due. Commands that a fired command
// queued are started before any sleep, so their delays count from when
// they were queued (give or take the loop's pass). Returns when no timer
// runs and no command waits to be started, or when the program was asked to
// stop (platform/stop_request.h).
void RunDeferredWork(QRScriptHost& host, TimerManager& timers, const std::function<void(uint32_t)>& sleep);

// RunDeferredWork for -until: it ends as well when the next timer is due
// later than `deadline` on the timers' clock `now` (script time), after
// sleeping up to the deadline; the commands still pending are left to the
// caller. True when it ended so, false when it ended as RunDeferredWork
// does.
bool RunDeferredWorkUntil(QRScriptHost& host, TimerManager& timers, const std::function<void(uint32_t)>& sleep,
                          const std::function<uint32_t()>& now, uint32_t deadline);
