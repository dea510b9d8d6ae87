// app/module_run_stage.h: running a script the way the module runs it
// (-self, -event, -pc), listing the module's wiring (-events), and the
// checks of -until, between the world's loading and the script's run.
//
// Each stage reports its faults through `output` as one "ERROR: ..." line
// and gives the exit status through `status` (exit_status::USAGE for a name
// or value that names nothing, NO_INPUT for an event with no script wired);
// nothing raises.
#pragma once

#include <cstdint>
#include <string>

class AppParameters;
class ResourceManager;
class TextOutput;
class World;

// -until: false, with the message written and `status` set, when its value
// is no duration or -fasttime is not given.
bool CheckUntilStage(const AppParameters& settings, TextOutput& output, int32_t& status);

// -pc, -self and -event on `world`: the player character added at the
// module's entry point, OBJECT_SELF set (the world's own unless -self;
// the module with -event when the world names none), the event's context
// given, and `script` set to the script the self wires to the event when no
// script name was given. False, with the message written and `status` set,
// when a name names nothing or no script is wired.
bool PrepareModuleRunStage(const AppParameters& settings, World& world, std::string& script, TextOutput& output,
                           int32_t& status);

// -events: one table line per wired script (owner key, event field, script,
// whether its compiled script is a resource of `resources`, which may be
// null), and with -calllog the same as one JSON line each in the call log's
// file. Returns the exit status, 0 (a log that cannot be written is
// reported, as a run's call log is).
int32_t ListEventsStage(const AppParameters& settings, const World& world, ResourceManager* resources,
                        TextOutput& output);
