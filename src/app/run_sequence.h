// app/run_sequence.h: the second half of the main flow, entered when a script
// name was given.
//
// Creates the resource manager, the timer manager, the module's resources
// and the script host, runs the script named in the settings, services its
// deferred work until no timer is left, tears everything down again and
// returns the script's result, which becomes the process exit code. Failures
// before the script runs are reported through `output` and give 0. Closes the
// log file before the managers are destroyed.
#pragma once

#include <cstdint>

class AppParameters;
class TextOutput;

int32_t RunScriptSequence(const AppParameters& settings, TextOutput& output);
