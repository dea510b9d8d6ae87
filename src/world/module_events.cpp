// world/module_events.cpp: the event table, and the lookups and context of
// a run made the way the module makes it.
#include "world/module_events.h"

#include <algorithm>
#include <charconv>

#include "platform/winrt.h"

namespace {

// The module's (module.ifo), an area's (.are), then the instances' fields
// (.git and blueprints): creatures, placeables and doors, triggers,
// encounters, stores. A field that several owners share has one row.
const std::vector<ModuleEvent> kEvents = {
    {"Mod_OnModLoad", "load", {}, false},
    {"Mod_OnModStart", "start", {}, false},
    {"Mod_OnClientEntr", "cliententer", {"entering"}, false},
    {"Mod_OnClientLeav", "clientleave", {"exiting"}, false},
    {"Mod_OnHeartbeat", "heartbeat", {}, false},
    {"Mod_OnUsrDefined", "userdefined", {}, true},
    {"Mod_OnActvtItem", "activateitem", {"item_activator"}, false},
    {"Mod_OnAcquirItem", "acquireitem", {"item_acquired_by"}, false},
    {"Mod_OnUnAqreItem", "unacquireitem", {"item_lost_by"}, false},
    {"Mod_OnPlrDeath", "playerdeath", {"last_player_died"}, false},
    {"Mod_OnPlrDying", "playerdying", {"last_player_dying"}, false},
    {"Mod_OnSpawnBtnDn", "respawn", {"last_respawn_button_presser"}, false},
    {"Mod_OnPlrRest", "playerrest", {"last_pc_rested"}, false},
    {"Mod_OnPlrLvlUp", "levelup", {}, false},
    {"Mod_OnPlrEqItm", "equipitem", {}, false},
    {"Mod_OnPlrUnEqItm", "unequipitem", {}, false},
    {"Mod_OnChat", "chat", {}, false},
    {"Mod_OnPCLoaded", "pcloaded", {}, false},
    {"Mod_OnCutsnAbort", "cutsceneabort", {}, false},
    {"OnEnter", "enter", {"entering"}, false},
    {"OnClientEnter", "cliententer", {"entering"}, false},
    {"OnExit", "exit", {"exiting"}, false},
    {"OnHeartbeat", "heartbeat", {}, false},
    {"OnUserDefined", "userdefined", {}, true},
    {"ScriptSpawn", "spawn", {}, false},
    {"ScriptHeartbeat", "heartbeat", {}, false},
    {"ScriptDialogue", "conversation", {"pc_speaker", "last_speaker"}, false},
    {"ScriptAttacked", "attacked", {"last_attacker", "attempted_attack_target"}, false},
    {"ScriptDamaged", "damaged", {"last_damager"}, false},
    {"ScriptDeath", "death", {"last_killer"}, false},
    {"ScriptDisturbed", "disturbed", {"last_disturbed"}, false},
    {"ScriptOnNotice", "perception", {"last_perceived"}, false},
    {"ScriptSpellAt", "spellcastat", {"last_spell_caster", "attempted_spell_target"}, false},
    {"ScriptEndRound", "endround", {"attempted_attack_target", "attempted_spell_target"}, false},
    {"ScriptOnBlocked", "blocked", {}, false},
    {"ScriptRested", "rested", {}, false},
    {"ScriptUserDefine", "userdefined", {}, true},
    {"OnUsed", "used", {"last_used_by"}, false},
    {"OnOpen", "open", {"last_opened_by"}, false},
    {"OnClosed", "closed", {"last_closed_by"}, false},
    {"OnLock", "lock", {"last_locked"}, false},
    {"OnUnlock", "unlock", {"last_unlocked"}, false},
    {"OnDialog", "conversation", {"pc_speaker", "last_speaker"}, false},
    {"OnMeleeAttacked", "attacked", {"last_attacker", "attempted_attack_target"}, false},
    {"OnDamaged", "damaged", {"last_damager"}, false},
    {"OnDeath", "death", {"last_killer"}, false},
    {"OnSpellCastAt", "spellcastat", {"last_spell_caster", "attempted_spell_target"}, false},
    {"OnInvDisturbed", "disturbed", {"last_disturbed"}, false},
    {"OnClick", "click", {"clicking_object"}, false},
    {"OnFailToOpen", "failtoopen", {"clicking_object"}, false},
    {"OnTrapTriggered", "traptriggered", {"entering"}, false},
    {"OnDisarm", "disarm", {}, false},
    {"OnLeftClick", "leftclick", {"placeable_last_clicked_by"}, false},
    {"ScriptOnEnter", "enter", {"entering"}, false},
    {"ScriptOnExit", "exit", {"exiting"}, false},
    {"OnEntered", "enter", {"entering"}, false},
    {"OnExhausted", "exhausted", {}, false},
    {"OnOpenStore", "open", {"last_opened_by"}, false},
    {"OnStoreClosed", "closed", {"last_closed_by"}, false},
};

// The comparisons of field and event names below go through here, so "onenter" and "OnEnter" are
// the same name.
bool SameIgnoringCase(std::string_view a, std::string_view b) { return platform::winrt::stricmp(a, b) == 0; }

// The number after "#" of "tag#n", n from 1; nothing when `who` has no
// such suffix.
std::optional<int32_t> TagOrdinal(std::string_view who, std::string_view& tag) {
  // The last "#" is the one that counts, so a tag may hold others: "a#b#2" is tag "a#b", ordinal
  // 2. A "#" at the very end is no suffix.
  const size_t hash = who.rfind('#');
  if (hash == std::string_view::npos || hash + 1 == who.size()) return std::nullopt;
  int32_t ordinal = 0;
  const char* first = who.data() + hash + 1;
  const char* last = who.data() + who.size();
  const auto [end, error] = std::from_chars(first, last, ordinal);
  // from_chars stops at the first character that is no digit, so end != last refuses "rat#3x".
  // Zero, negative and overflowing numbers are refused too, and `tag` is written only after all
  // the tests pass.
  if (error != std::errc() || end != last || ordinal < 1) return std::nullopt;
  tag = who.substr(0, hash);
  return ordinal;
}

}  // namespace

const std::vector<ModuleEvent>& ModuleEvents() { return kEvents; }

// A plain scan of the table. The row returned belongs to the static kEvents, so the pointer may be
// kept.
const ModuleEvent* FindModuleEventByField(std::string_view field) {
  for (const ModuleEvent& event : kEvents) {
    if (SameIgnoringCase(field, event.field)) return &event;
  }
  return nullptr;
}

bool NamesModuleEvent(const ModuleEvent& event, std::string_view name) {
  // "On" and the short name is the event's name in the game's own
  // documentation (OnSpawn, OnConversation, OnActivateItem).
  const std::string_view on = name.substr(0, 2);
  // The test of the first two characters must stay on the left of the &&: substr(2) throws for a
  // name shorter than two characters, and this order keeps it from being reached.
  const bool on_short = SameIgnoringCase(on, "on") && SameIgnoringCase(name.substr(2), event.short_name);
  return SameIgnoringCase(name, event.field) || SameIgnoringCase(name, event.short_name) || on_short;
}

const std::vector<size_t>& PlayerEventFieldRows() {
  // Built by the first call and shared by later ones, since kEvents is constant.
  static const std::vector<size_t> rows = [] {
    std::vector<size_t> found;
    for (const ModuleEvent& event : kEvents) {
      for (const char* subject : event.subjects) {
        // A row that lists fewer subjects than kMaxSubjects has its remaining pointers set to
        // null, so the first null ends the list.
        if (subject == nullptr) break;
        const std::optional<size_t> row = FindWorldEventField(subject);
        // Many events name the same getter ("entering" stands in several rows), so a row number is
        // added once. A subject that FindWorldEventField does not know adds nothing.
        if (row && std::find(found.begin(), found.end(), *row) == found.end()) found.push_back(*row);
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }();
  return rows;
}

std::optional<EventRequest> ParseEventRequest(std::string_view word) {
  EventRequest request;
  const size_t colon = word.find(':');
  // Without a colon, `colon` is npos and substr takes the whole word, which the next line returns
  // with no number.
  request.name = word.substr(0, colon);
  if (colon == std::string_view::npos) return request;
  const char* first = word.data() + colon + 1;
  const char* last = word.data() + word.size();
  int32_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  // The whole rest of the word must be the number: "userdefined:1004" gives 1004, while
  // "userdefined:" and "userdefined:10x" give nothing. A minus sign is accepted.
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  request.number = number;
  return request;
}

ObjectId FindObjectByKeyOrTag(const World& world, std::string_view who) {
  // The order of the three lookups settles ambiguous names: a key beats a tag, and a tag that
  // itself contains "#2" beats the reading as "second object of that tag".
  const ObjectId by_key = world.FindByKey(who);
  if (by_key != INVALID_OBJECT_ID && world.IsValid(by_key)) return by_key;
  const ObjectId by_tag = world.FindByTag(who, 0);
  if (by_tag != INVALID_OBJECT_ID) return by_tag;
  std::string_view tag;
  const std::optional<int32_t> ordinal = TagOrdinal(who, tag);
  // Ordinals count from 1 and FindByTag from 0, so "rat#3" asks for index 2.
  return ordinal ? world.FindByTag(tag, *ordinal - 1) : INVALID_OBJECT_ID;
}

std::optional<WiredScript> FindWiredScript(const WorldObject& owner, std::string_view name) {
  for (const WorldScript& script : owner.details().scripts) {
    // Skipped before any name is compared, so an unwired field does not hide a later field that
    // answers to the same event name.
    if (script.resref.empty()) continue;
    const ModuleEvent* event = FindModuleEventByField(script.event);
    // The script's own label is compared as well, so a field with no row in the table can still be
    // asked for by its exact label. With a row, "enter" and "OnEnter" both find `ScriptOnEnter`.
    if (SameIgnoringCase(name, script.event) || (event != nullptr && NamesModuleEvent(*event, name))) {
      return WiredScript{script.event, script.resref};
    }
  }
  return std::nullopt;
}

WorldObject& AddPlayerCharacter(World& world, std::string_view name, const WorldLocation& place) {
  std::string key = "pc:";
  key += name;
  // A world that has the character already (one saved by a run with the
  // same -pc) keeps it where it is.
  if (WorldObject* known = world.Find(world.FindByKey(key));
      known != nullptr && known->kind == WorldKind::kObject && known->type == WorldObjectType::kCreature) {
    // Returned as it is: `name` and `place` are not applied, so a saved character keeps its
    // position, area and facing.
    return *known;
  }
  WorldObject* player = world.Add(WorldKind::kObject, WorldObjectType::kCreature, key);
  // Add gives null when the key is taken by something that is not a creature, and Create then
  // makes the object under another key. Callers should go by the returned object and not by
  // "pc:<name>".
  if (player == nullptr) player = &world.Create(WorldObjectType::kCreature, key);
  // With no faction text set, this flag is what makes FactionOf answer "Player" for the character.
  player->EditCreature().pc = true;
  player->name = name;
  player->area = place.area;
  player->position = place.position;
  player->facing = place.facing;
  return *player;
}

void GiveEventContext(World& world, const ModuleEvent* event, ObjectId player, std::optional<int32_t> number) {
  auto give = [&world, player](size_t row) {
    // `given` marks a value to be kept, and it is read here but not set. A later call can
    // therefore replace the player put in by an earlier one.
    WorldEvent::Value& value = world.event.values[row];
    if (!value.given) value.object = player;
  };
  if (player != INVALID_OBJECT_ID) {
    if (event == nullptr) {
      for (size_t row : PlayerEventFieldRows()) give(row);
    } else {
      for (const char* subject : event->subjects) {
        if (subject == nullptr) break;
        if (const std::optional<size_t> row = FindWorldEventField(subject)) give(*row);
      }
    }
  }
  // Stands apart from the player: a number is passed on even when `player` is INVALID_OBJECT_ID or
  // no event is named. The event's `numbered` flag is not consulted here.
  if (number) {
    const std::optional<size_t> row = FindWorldEventField("user_defined_event_number");
    if (row && !world.event.values[*row].given) world.event.values[*row].number = *number;
  }
}
