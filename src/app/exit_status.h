// app/exit_status.h: the process exit statuses of a run that did not end
// with the script's own result.
//
// A script that runs to its end exits with its result, whatever number that
// is (a script may itself return one of these). Every other ending has a
// status of its own, in the style of sysexits.h, so that a caller (a shell,
// a CI job) can tell a failure from a success.
#pragma once

namespace exit_status {

inline constexpr int USAGE = 64;        // a -self, -event or -until value that names nothing or is not allowed (nothing runs)
inline constexpr int DATA_ERROR = 65;   // an input is not valid: a script that is no NCS file, a bad world file
inline constexpr int NO_INPUT = 66;     // an input cannot be found or read: the script, the world file
inline constexpr int SOFTWARE = 70;     // the script was aborted: a VM error or an unimplemented action
inline constexpr int OS_ERROR = 71;     // the program could not set itself up (resource manager, timer manager, script host)
inline constexpr int IO_ERROR = 74;     // writing the output failed (standard output closed, full or broken)
inline constexpr int SIGNAL_BASE = 128; // ended by a signal: 128 + the signal's number, as a shell reports it

}  // namespace exit_status
