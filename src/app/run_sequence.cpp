#include "app/run_sequence.h"

// Stand-in until the run sequence over the resource manager, the timer
// manager and the script host lands: it runs nothing and reports nothing.
int32_t RunScriptSequence(const AppParameters& /*settings*/, TextOutput& /*output*/) { return 0; }
