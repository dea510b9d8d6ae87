// world/creature_queries.h: what the world answers from creature sheets and
// the module's reputation table: ability modifiers, caster levels, and how
// one creature feels about another.
//
// Reputation is how the members of one faction feel about those of another,
// 0 to 100, from the module's table (repute.fac or the world file's
// "reputation"). A pair the table does not give: 100 within one faction,
// 0 when either faction is "Hostile", 50 otherwise. A creature with no
// faction text is in the faction "Player" if it is a player's character;
// without faction text and not a player's, it has only itself (100 toward
// itself, else the defaults above). The reactions: hostile at 10 or below,
// friendly at 90 or above, neutral between.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "world/world.h"

inline constexpr int32_t REPUTATION_HOSTILE_AT_MOST = 10;
inline constexpr int32_t REPUTATION_FRIENDLY_AT_LEAST = 90;

// The names of the STANDARD_FACTION_* numbers (0 to 3), and of the
// players' faction.
const char* StandardFactionName(int32_t standard_faction);  // nullptr outside 0..3
inline constexpr const char* PLAYER_FACTION = "Player";

// The faction `creature` belongs to ("" for none).
std::string_view FactionOf(const WorldObject& creature);
// How the faction `of` feels about the faction `toward` by the table and
// its defaults.
int32_t ReputationBetween(const World& world, std::string_view of, std::string_view toward);
// How `source` feels about `target`.
int32_t Reputation(const World& world, const WorldObject& source, const WorldObject& target);
// Sets how `of` feels about `toward`, kept in 0..100.
void SetFactionReputation(World& world, std::string_view of, std::string_view toward, int32_t value);
// Changes how `source`'s faction feels about `target`'s by `adjustment`.
void AdjustReputation(World& world, const WorldObject& target, const WorldObject& source, int32_t adjustment);

enum class Reaction : uint8_t { kHostile, kNeutral, kFriendly };
Reaction ReactionOf(int32_t reputation);

// The score of `ability` as effects leave it: the base score plus every
// EffectAbilityIncrease and less every EffectAbilityDecrease of that
// ability among the creature's effects that have not ended by `now`
// (script milliseconds), never below 3 when effects lower it.
int32_t AbilityScoreWithEffects(const WorldObject& creature, int32_t ability, uint64_t now);
// (score - 10) / 2 rounded down, as the rules give it.
int32_t AbilityModifier(int32_t score);
// The caster level of a creature that casts by its sheet: its levels in
// the full casting classes (bard, cleric, druid, sorcerer, wizard) plus
// half of those in paladin and ranger, the highest of those classes.
int32_t SheetCasterLevel(const CreatureSheet& sheet);
