// world/world_effects.h: effects that stay on an object once applied: the
// constructor that made each one and its arguments, its EFFECT_TYPE_*
// number, duration type, subtype, creator, spell id and, for a temporary
// one, the script time it ends at.
//
// Script time is counted in milliseconds from the start of the run
// (World::script_time, kept up to date by the host's actions). A temporary
// effect is gone once script time reaches its end: the object's effects are
// pruned when they are next looked at (PruneEndedEffects), so the cost of a
// look is one comparison until the earliest end comes.
//
// Effects applied together through EffectLinkEffects stay one entry each,
// sharing a link number: removing one removes them all.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/object_id.h"

// DURATION_TYPE_* and SUBTYPE_* as scripts number them.
inline constexpr int32_t DURATION_TYPE_INSTANT = 0;
inline constexpr int32_t DURATION_TYPE_TEMPORARY = 1;
inline constexpr int32_t DURATION_TYPE_PERMANENT = 2;
inline constexpr int32_t SUBTYPE_MAGICAL = 8;
inline constexpr int32_t SUBTYPE_SUPERNATURAL = 16;
inline constexpr int32_t SUBTYPE_EXTRAORDINARY = 24;
inline constexpr int32_t EFFECT_TYPE_INVALIDEFFECT = 0;
inline constexpr int32_t EFFECT_TYPE_VISUALEFFECT = 74;
inline constexpr int32_t EFFECT_SPELL_ID_NONE = -1;

// One argument of an effect's constructor.
struct WorldEffectArgument {
  enum Kind : uint8_t { kInt, kFloat, kString, kObject };
  Kind kind = kInt;
  int32_t integer = 0;
  float number = 0.0f;
  std::string text;
  ObjectId object = INVALID_OBJECT_ID;
  bool operator==(const WorldEffectArgument&) const = default;
};

struct WorldEffect {
  uint64_t serial = 0;      // unique among the effects of the run
  std::string constructor;  // the action that made it: "EffectAttackIncrease"
  std::vector<WorldEffectArgument> arguments;
  int32_t type = EFFECT_TYPE_INVALIDEFFECT;
  int32_t duration_type = DURATION_TYPE_PERMANENT;
  int32_t subtype = SUBTYPE_MAGICAL;
  float duration = 0.0f;  // seconds, as applied (temporary ones)
  uint64_t ends_at = 0;   // script milliseconds (temporary ones)
  ObjectId creator = INVALID_OBJECT_ID;
  int32_t spell_id = EFFECT_SPELL_ID_NONE;
  uint32_t link = 0;  // 0: applied alone

  // Whether the effect has ended by script time `now` (only temporary ones end).
  bool EndedBy(uint64_t now) const { return duration_type == DURATION_TYPE_TEMPORARY && ends_at <= now; }
  // A temporary effect that lasts its `duration` from `now` on.
  void EndAfterDuration(uint64_t now) {
    ends_at = now + static_cast<uint64_t>(std::llround(double{duration} * 1000.0));
  }
};

// The effects on one object, in the order applied, and the cursor of
// GetFirst/NextEffect.
struct WorldEffects {
  std::vector<WorldEffect> list;
  size_t cursor = 0;
  // The earliest end of a temporary effect in the list (UINT64_MAX: none).
  uint64_t earliest_end = UINT64_MAX;

  // Adds `effect` at the end.
  void Add(WorldEffect effect);
  // Drops the temporary effects that end at or before `now`; the cursor
  // keeps its place among the rest.
  void PruneEnded(uint64_t now) {
    if (now >= earliest_end) PruneEndedSlow(now);
  }
  // Removes the effect `serial` and every effect of its link. True when
  // one was there.
  bool Remove(uint64_t serial);
  // Whether an effect of the spell `spell_id` is on the object.
  bool HasSpell(int32_t spell_id) const;

 private:
  void PruneEndedSlow(uint64_t now);
};

// The EFFECT_TYPE_* number of the effects `constructor` makes (an Effect*
// action); nothing for a name that is no effect constructor. Effects with
// no type of their own (EffectHeal, EffectDamage, EffectDeath...) give
// EFFECT_TYPE_INVALIDEFFECT.
std::optional<int32_t> EffectTypeOf(std::string_view constructor);

// The names of the world file for DURATION_TYPE_* and SUBTYPE_* numbers
// ("temporary", "permanent"; "magical", "supernatural", "extraordinary"),
// and back. Null / nothing for others.
const char* DurationTypeName(int32_t duration_type);
std::optional<int32_t> DurationTypeFromName(std::string_view name);
const char* EffectSubtypeName(int32_t subtype);
std::optional<int32_t> EffectSubtypeFromName(std::string_view name);
