// app/module_run_stage.cpp: -self, -event, -pc, -events and the checks of
// -until.
#include "app/module_run_stage.h"

#include <algorithm>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_parameters.h"
#include "app/exit_status.h"
#include "base/res_ref.h"
#include "base/res_type.h"
#include "base/text_output.h"
#include "resources/resource_manager.h"
#include "script_host/action_value.h"
#include "script_host/call_log.h"
#include "world/module_events.h"
#include "world/world.h"

namespace {

// The module's entry point: where a player character starts.
WorldLocation EntryPoint(const World& world) {
  // Reads the entry fields straight from the module object, so the module's details must be filled
  // in by now; RunScriptSequence fills a pending module world before it calls
  // PrepareModuleRunStage.
  const WorldObject& module = world.Module();
  WorldLocation place;
  place.area = module.details().entry_area;
  place.position = module.details().entry_position;
  place.facing = module.details().entry_facing;
  return place;
}

// The first player character of the world, in id order.
ObjectId FirstPlayer(const World& world) {
  // Destroyed objects still turn up in this list, so each one is tested before its creature data
  // counts.
  for (const auto& object : world.Objects()) {
    if (!object->destroyed && object->creature().pc) return object->id;
  }
  return INVALID_OBJECT_ID;
}

// Always returns false, so a stage can write its message, set the status and leave in one return
// statement. The message needs no newline of its own.
bool Fail(TextOutput& output, int32_t& status, int32_t code, const std::string& message) {
  output.WriteText("ERROR: %s\n", message.c_str());
  status = code;
  return false;
}

// One wired script of -events.
struct Wiring {
  std::string owner;
  std::string event;
  std::string script;
  // Stays false when the resources cannot be asked, so false means not found rather than proven
  // absent.
  bool compiled = false;
};

// Collects one row for each script field that is filled in, object by object; the table and the
// JSON lines of ListEventsStage are both made from these rows and so agree in content and order.
std::vector<Wiring> WiringOf(const World& world, ResourceManager* resources) {
  // With no manager, or one holding no encapsulated files, no lookup is made and every row reads
  // as not compiled.
  const bool indexed = resources != nullptr && resources->GetEncapsulatedFileCount() != 0;
  std::vector<Wiring> rows;
  for (const auto& object : world.Objects()) {
    if (object->destroyed) continue;
    for (const WorldScript& script : object->details().scripts) {
      if (script.resref.empty()) continue;
      Wiring row{object->key, script.event, script.resref, false};
      // The length test must stay ahead of StringToResRef: a name longer than RESREF_LENGTH does
      // not fit a resource name, so it counts as not compiled without being converted.
      row.compiled = indexed && script.resref.size() <= RESREF_LENGTH &&
                     resources->IsIndexed(StringToResRef(script.resref), RESTYPE_NCS);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// The literals put no quotes around the values, so AppendJsonString has to supply them along with
// the escaping. The line carries no newline.
std::string EventLine(const Wiring& row) {
  std::string line = "{\"self\":";
  AppendJsonString(line, row.owner);
  line += ",\"event\":";
  AppendJsonString(line, row.event);
  line += ",\"script\":";
  AppendJsonString(line, row.script);
  line += row.compiled ? ",\"compiled\":true}" : ",\"compiled\":false}";
  return line;
}

}  // namespace

bool CheckUntilStage(const AppParameters& settings, TextOutput& output, int32_t& status) {
  if (settings.Until.empty()) return true;
  // The text is known to be non-empty here, so an empty UntilMs means that it did not parse as a
  // duration within the limit.
  if (!settings.UntilMs) {
    return Fail(output, status, exit_status::USAGE,
                "-until '" + settings.Until + "' is no duration: give whole seconds, minutes or hours (90s, 10min, " +
                    "2h), at most " + std::to_string(AppParameters::kMaxUntilHours) + "h.");
  }
  if (!settings.FastTime) {
    return Fail(output, status, exit_status::USAGE,
                "-until needs -fasttime: it ends the run at a script time, which -fasttime's clock keeps.");
  }
  return true;
}

// Works in a fixed order: player, self, event, script, context. A failure can come after the
// player was added or world.self changed; RunScriptSequence then returns before it runs or saves
// anything.
bool PrepareModuleRunStage(const AppParameters& settings, World& world, std::string& script, TextOutput& output,
                           int32_t& status) {
  ObjectId player = INVALID_OBJECT_ID;
  if (!settings.PcName.empty()) player = AddPlayerCharacter(world, settings.PcName, EntryPoint(world)).id;

  if (!settings.Self.empty()) {
    const ObjectId self = FindObjectByKeyOrTag(world, settings.Self);
    if (self == INVALID_OBJECT_ID) {
      return Fail(output, status, exit_status::USAGE,
                  "-self '" + settings.Self + "': no module, area or object has that key or tag.");
    }
    // RunScriptSequence reads world.self back after this stage and hands it to RunScript as the
    // script's self.
    world.self = self;
  } else if (!settings.Event.empty() && world.self == INVALID_OBJECT_ID) {
    world.self = World::MODULE_ID;
  }

  if (settings.Event.empty()) {
    // A player without an event answers every getter of the player's.
    if (player != INVALID_OBJECT_ID) GiveEventContext(world, nullptr, player, std::nullopt);
    return true;
  }

  const std::optional<EventRequest> request = ParseEventRequest(settings.Event);
  if (!request) {
    return Fail(output, status, exit_status::USAGE,
                "-event '" + settings.Event + "': the number after ':' is no 32-bit integer.");
  }
  // The wiring is looked up on the module when world.self matches no object, so the reference
  // below is never taken from null.
  const WorldObject* self_object = world.Find(world.self);
  if (self_object == nullptr) self_object = &world.Module();
  const WorldObject& self = *self_object;
  const std::optional<WiredScript> wired = FindWiredScript(self, request->name);
  // The event's row: the wired field's, else the name's (a script given on
  // the command line runs with the context of an event it is not wired to).
  const ModuleEvent* event = wired ? FindModuleEventByField(wired->field) : nullptr;
  if (event == nullptr) {
    const std::vector<ModuleEvent>& events = ModuleEvents();
    auto named = std::find_if(events.begin(), events.end(),
                              [&request](const ModuleEvent& row) { return NamesModuleEvent(row, request->name); });
    if (named != events.end()) event = &*named;
  }
  // A wired field without a row in the event table is accepted: event stays null and is passed on
  // as null to GiveEventContext.
  if (event == nullptr && !wired) {
    return Fail(output, status, exit_status::USAGE,
                "-event '" + request->name + "' is no event (see the README's table of events).");
  }
  // A null event cannot be checked for numbered, so a number is refused for it as well.
  if (request->number && (event == nullptr || !event->numbered)) {
    return Fail(output, status, exit_status::USAGE,
                "-event '" + settings.Event + "': only a user-defined event takes a number.");
  }
  // A script named on the command line wins over the wired one, and then the event need not be
  // wired at all.
  if (script.empty()) {
    if (!wired) {
      return Fail(output, status, exit_status::NO_INPUT,
                  "-event '" + request->name + "': '" + self.key + "' has no script wired to that event.");
    }
    script = wired->script;
  }
  // A player added by -pc comes first, then one already in the world; with neither, the id stays
  // INVALID_OBJECT_ID.
  if (player == INVALID_OBJECT_ID) player = FirstPlayer(world);
  GiveEventContext(world, event, player, request->number);
  return true;
}

int32_t ListEventsStage(const AppParameters& settings, const World& world, ResourceManager* resources,
                        TextOutput& output) {
  const std::vector<Wiring> rows = WiringOf(world, resources);
  // Each column starts at the width of its heading and only grows: owners of 3 and 12 characters
  // give 12, while an empty list keeps 5, 5 and 6.
  size_t widths[3] = {5, 5, 6};  // the headings' "owner", "event", "script"
  for (const Wiring& row : rows) {
    widths[0] = std::max(widths[0], row.owner.size());
    widths[1] = std::max(widths[1], row.event.size());
    widths[2] = std::max(widths[2], row.script.size());
  }
  // Captures widths by reference, so it may be called only after the loop above has settled them.
  // The casts are needed because the * in a printf width takes an int.
  auto line = [&](const std::string& owner, const std::string& event, const std::string& script,
                  const char* compiled) {
    output.WriteText("%-*s  %-*s  %-*s  %s\n", static_cast<int>(widths[0]), owner.c_str(),
                     static_cast<int>(widths[1]), event.c_str(), static_cast<int>(widths[2]), script.c_str(),
                     compiled);
  };
  line("owner", "event", "script", "compiled");
  for (const Wiring& row : rows) line(row.owner, row.event, row.script, row.compiled ? "yes" : "no");

  if (settings.CallLog.empty()) return 0;
  std::string error;
  std::unique_ptr<CallLog> log = CallLog::Open(settings.CallLog, error);
  // A failed open leaves its reason in error, and a failed flush sets one below; both end in the
  // same warning.
  if (log) {
    for (const Wiring& row : rows) log->Write(EventLine(row));
    if (log->Flush()) return 0;
    error = "the file could not take all of it";
  }
  // As for a run's call log: reported, and the status stays.
  output.WriteText("WARNING: Unable to write the call log '%s': %s.\n", settings.CallLog.c_str(), error.c_str());
  return 0;
}
