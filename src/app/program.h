// app/program.h: the program's main flow, called by the entry point.
//
// Builds the settings from the command line, opens the log file when one is
// named, prints the banner (unless -nologo) and then either the usage text
// (no script name: exit code 0) or hands over to the run sequence, whose
// result is returned as the exit code. The log is closed and the settings are
// destroyed on every way out. First of all the standard descriptors are made
// safe (platform/console.h); last, a run stopped by a signal ends the
// process by that signal, and a failed write to standard output makes the
// status 74.
#pragma once

// `build_date` and `build_time` are the executable's __DATE__ and __TIME__,
// shown in the banner.
int RunProgram(int argc, char** argv, const char* build_date, const char* build_time);

// The text printed when no script name was given: one message, with a
// leading and a trailing empty line.
extern const char kUsageText[];
