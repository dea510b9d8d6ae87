// world/creature_queries.cpp: answers from creature sheets and reputation.
#include "world/creature_queries.h"

#include <algorithm>

namespace {

// These are the class numbers SheetCasterLevel gives a caster level to. A sheet may hold others,
// which its switch passes over.
constexpr int32_t CLASS_TYPE_BARD = 1;
constexpr int32_t CLASS_TYPE_CLERIC = 2;
constexpr int32_t CLASS_TYPE_DRUID = 3;
constexpr int32_t CLASS_TYPE_PALADIN = 6;
constexpr int32_t CLASS_TYPE_RANGER = 7;
constexpr int32_t CLASS_TYPE_SORCERER = 9;
constexpr int32_t CLASS_TYPE_WIZARD = 10;

constexpr const char* kHostile = "Hostile";

// Returns the first row for the ordered pair, so a row from A toward B says nothing of B toward A.
// Names compare exactly, letter case included.
const FactionReputation* FindEntry(const World& world, std::string_view of, std::string_view toward) {
  for (const FactionReputation& entry : world.Module().details().reputations) {
    if (entry.of == of && entry.toward == toward) return &entry;
  }
  return nullptr;
}

}  // namespace

const char* StandardFactionName(int32_t standard_faction) {
  static constexpr const char* kNames[] = {"Hostile", "Commoner", "Merchant", "Defender"};
  return standard_faction >= 0 && standard_faction < 4 ? kNames[standard_faction] : nullptr;
}

std::string_view FactionOf(const WorldObject& creature) {
  // The view points into the creature's own text, so it must not be kept past a change of that
  // faction.
  if (!creature.creature().faction.empty()) return creature.creature().faction;
  return creature.creature().pc ? std::string_view(PLAYER_FACTION) : std::string_view();
}

int32_t ReputationBetween(const World& world, std::string_view of, std::string_view toward) {
  if (const FactionReputation* entry = FindEntry(world, of, toward)) return entry->value;
  // The table was asked first, so a row from a faction to itself beats this 100. "Hostile" toward
  // itself also gets 100, as this test comes before the next.
  if (!of.empty() && of == toward) return 100;
  if (of == kHostile || toward == kHostile) return 0;
  return 50;
}

int32_t Reputation(const World& world, const WorldObject& source, const WorldObject& target) {
  const std::string_view of = FactionOf(source);
  const std::string_view toward = FactionOf(target);
  // Without this test a creature of no faction would get 50 toward itself, since two empty names
  // are not taken as one faction. A row from the faction to itself still decides.
  if (source.id == target.id && (of.empty() || FindEntry(world, of, of) == nullptr)) return 100;
  return ReputationBetween(world, of, toward);
}

void SetFactionReputation(World& world, std::string_view of, std::string_view toward, int32_t value) {
  value = std::clamp(value, 0, 100);
  // Changes the first matching row, the one FindEntry reads, so a repeated pair reads back the
  // value just set.
  for (FactionReputation& entry : world.Module().EditDetails().reputations) {
    if (entry.of == of && entry.toward == toward) {
      entry.value = value;
      return;
    }
  }
  world.Module().EditDetails().reputations.push_back(FactionReputation{std::string(of), std::string(toward), value});
}

void AdjustReputation(World& world, const WorldObject& target, const WorldObject& source, int32_t adjustment) {
  const std::string_view of = FactionOf(source);
  const std::string_view toward = FactionOf(target);
  // Starts from the default when the pair has no row, and sums in 64 bits so that 50 + 2147483647
  // reaches the clamp and becomes 100.
  const int64_t changed = int64_t{ReputationBetween(world, of, toward)} + adjustment;
  SetFactionReputation(world, of, toward, static_cast<int32_t>(std::clamp<int64_t>(changed, 0, 100)));
}

Reaction ReactionOf(int32_t reputation) {
  if (reputation <= REPUTATION_HOSTILE_AT_MOST) return Reaction::kHostile;
  if (reputation >= REPUTATION_FRIENDLY_AT_LEAST) return Reaction::kFriendly;
  return Reaction::kNeutral;
}

int32_t AbilityScoreWithEffects(const WorldObject& creature, int32_t ability, uint64_t now) {
  const int32_t base = creature.sheet().AbilityScore(ability);
  int64_t change = 0;
  for (const WorldEffect& effect : creature.effects.list) {
    if (effect.EndedBy(now)) continue;
    const bool increase = effect.constructor == "EffectAbilityIncrease";
    if (!increase && effect.constructor != "EffectAbilityDecrease") continue;
    // The first argument is the ability and the second the amount. An effect with fewer arguments
    // or other kinds is passed over.
    if (effect.arguments.size() < 2 || effect.arguments[0].kind != WorldEffectArgument::kInt ||
        effect.arguments[1].kind != WorldEffectArgument::kInt || effect.arguments[0].integer != ability) {
      continue;
    }
    const int64_t amount = effect.arguments[1].integer;
    change += increase ? amount : -amount;
  }
  int64_t score = base + change;
  // A net loss stops at 3, or at the base if that is lower: base 12 with -11 gives 3, base 2 with
  // -1 stays 2.
  if (change < 0) score = std::max<int64_t>(score, std::min<int64_t>(base, 3));
  return static_cast<int32_t>(std::clamp<int64_t>(score, INT32_MIN, INT32_MAX));
}

int32_t AbilityModifier(int32_t score) {
  const int32_t above = score - 10;
  // Division rounds toward zero, so negatives are rounded down by hand: 9 gives -(2 / 2) = -1, 7
  // gives -(4 / 2) = -2.
  return above >= 0 ? above / 2 : -((1 - above) / 2);
}

int32_t SheetCasterLevel(const CreatureSheet& sheet) {
  int32_t best = 0;
  for (size_t i = 0; i < sheet.ClassCount(); ++i) {
    const CreatureClass c = sheet.ClassAt(i);
    switch (c.type) {
      case CLASS_TYPE_BARD:
      case CLASS_TYPE_CLERIC:
      case CLASS_TYPE_DRUID:
      case CLASS_TYPE_SORCERER:
      // The highest class counts, not the sum: cleric 5 with paladin 8 gives max(5, 8 / 2) = 5.
      case CLASS_TYPE_WIZARD: best = std::max(best, sheet.LevelOf(c.type)); break;
      case CLASS_TYPE_PALADIN:
      case CLASS_TYPE_RANGER: best = std::max(best, sheet.LevelOf(c.type) / 2); break;
      default: break;
    }
  }
  return best;
}
