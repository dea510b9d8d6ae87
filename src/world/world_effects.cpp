// world/world_effects.cpp: the effects on an object, and the EFFECT_TYPE_*
// number of each effect constructor.
#include "world/world_effects.h"

#include <algorithm>
#include <iterator>

namespace {

// Several rows share a number: EffectDisappearAppear, EffectDisappear and EffectAppear are all 75,
// and EffectDominated and EffectCutsceneDominated are both 26. The table therefore maps from
// constructor to type, and a type alone doesn't identify its constructor.
struct EffectTypeRow {
  const char* constructor;
  int32_t type;
};

// Every Effect* action with the EFFECT_TYPE_* number of what it makes; 0
// (EFFECT_TYPE_INVALIDEFFECT) where the game has no type for it.
constexpr EffectTypeRow kEffectTypes[] = {
    {"EffectHeal", 0}, {"EffectDamage", 0}, {"EffectAbilityIncrease", 38}, {"EffectDamageResistance", 1},
    {"EffectResurrection", 14}, {"EffectSummonCreature", 0}, {"EffectACIncrease", 46},
    {"EffectSavingThrowIncrease", 50}, {"EffectAttackIncrease", 40}, {"EffectDamageReduction", 7},
    {"EffectDamageIncrease", 42}, {"EffectEntangle", 11}, {"EffectDeath", 0}, {"EffectKnockdown", 0},
    {"EffectCurse", 33}, {"EffectParalyze", 27}, {"EffectSpellImmunity", 73}, {"EffectDeaf", 13},
    {"EffectSleep", 30}, {"EffectCharmed", 23}, {"EffectConfused", 24}, {"EffectFrightened", 25},
    {"EffectDominated", 26}, {"EffectDazed", 28}, {"EffectStunned", 29}, {"EffectRegenerate", 3},
    {"EffectMovementSpeedIncrease", 48}, {"EffectAreaOfEffect", 20}, {"EffectVisualEffect", 74},
    {"EffectLinkEffects", 0}, {"EffectBeam", 21}, {"EffectSpellResistanceIncrease", 52}, {"EffectPoison", 31},
    {"EffectDisease", 32}, {"EffectSilence", 34}, {"EffectHaste", 36}, {"EffectSlow", 37}, {"EffectImmunity", 15},
    {"EffectDamageImmunityIncrease", 44}, {"EffectTemporaryHitpoints", 9}, {"EffectSkillIncrease", 54},
    {"EffectTurned", 35}, {"EffectHitPointChangeWhenDying", 110}, {"EffectAbilityDecrease", 39},
    {"EffectAttackDecrease", 41}, {"EffectDamageDecrease", 43}, {"EffectDamageImmunityDecrease", 45},
    {"EffectACDecrease", 47}, {"EffectMovementSpeedDecrease", 49}, {"EffectSavingThrowDecrease", 51},
    {"EffectSkillDecrease", 55}, {"EffectSpellResistanceDecrease", 53}, {"EffectInvisibility", 56},
    {"EffectConcealment", 72}, {"EffectDarkness", 58}, {"EffectDispelMagicAll", 59}, {"EffectUltravision", 70},
    {"EffectNegativeLevel", 61}, {"EffectPolymorph", 62}, {"EffectSanctuary", 63}, {"EffectTrueSeeing", 64},
    {"EffectSeeInvisible", 65}, {"EffectTimeStop", 66}, {"EffectBlindness", 67},
    {"EffectSpellLevelAbsorption", 68}, {"EffectDispelMagicBest", 69}, {"EffectMissChance", 71},
    {"EffectDisappearAppear", 75}, {"EffectDisappear", 75}, {"EffectAppear", 75}, {"EffectModifyAttacks", 0},
    {"EffectDamageShield", 60}, {"EffectSwarm", 76}, {"EffectTurnResistanceDecrease", 77},
    {"EffectTurnResistanceIncrease", 78}, {"EffectPetrify", 79}, {"EffectCutsceneParalyze", 80},
    {"EffectCutsceneDominated", 26}, {"EffectSpellFailure", 82}, {"EffectEthereal", 81},
    {"EffectCutsceneGhost", 83}, {"EffectCutsceneImmobilize", 84}, {"EffectQRL2ParticleEffect", 0},
    {"EffectQRL2ParticleEffectFile", 0}, {"EffectQRL2SpecialEffectFile", 0}, {"EffectDetectUndead", 88},
    {"EffectLowLightVision", 0}, {"EffectSetScale", 0}, {"EffectShareDamage", 89}, {"EffectAssayResistance", 90},
    {"EffectSeeTrueHPs", 0}, {"EffectDamageOverTime", 91}, {"EffectAbsorbDamage", 92}, {"EffectHideousBlow", 86},
    {"EffectMesmerize", 97}, {"EffectDarkVision", 0}, {"EffectArmorCheckPenaltyIncrease", 93},
    {"EffectDisintegrate", 94}, {"EffectHealOnZeroHP", 95}, {"EffectBreakEnchantment", 96},
    {"EffectOnDispel", 98}, {"EffectBonusHitpoints", 99}, {"EffectBardSongSinging", 85}, {"EffectJarring", 100},
    {"EffectBABMinimum", 0}, {"EffectMaxDamage", 101}, {"EffectArcaneSpellFailure", 18}, {"EffectWildshape", 103},
    {"EffectEffectIcon", 104}, {"EffectRescue", 105}, {"EffectDetectSpirits", 106},
    {"EffectDamageReductionNegated", 107}, {"EffectConcealmentNegated", 108}, {"EffectInsane", 109},
    {"EffectSummonCopy", 0},
};

// N is deduced from the array, so the bound follows the table when names are added. An index
// outside it yields nullptr: with three names, 2 gives the last one and 3 gives nullptr.
template <size_t N>
const char* NameOf(const char* const (&names)[N], int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < N ? names[index] : nullptr;
}

}  // namespace

// Appending leaves the positions of existing effects alone, so cursor needs no change here, unlike
// in the two functions that remove.
void WorldEffects::Add(WorldEffect effect) {
  // Only temporary effects lower earliest_end. This has to read ends_at before the next line moves
  // the effect away.
  if (effect.duration_type == DURATION_TYPE_TEMPORARY) earliest_end = std::min(earliest_end, effect.ends_at);
  list.push_back(std::move(effect));
}

// Compacts the list in place, keeping the survivors in order, and recomputes earliest_end from
// them. The cursor keeps its place among the survivors: with effects A B C D, cursor 2, and A and
// C ended, the list becomes B D and the cursor 1, which is D, the first survivor at or after the
// old position.
void WorldEffects::PruneEndedSlow(uint64_t now) {
  // Stays at the maximum if no temporary effect survives, so the next one added sets earliest_end
  // through std::min.
  uint64_t earliest = UINT64_MAX;
  size_t kept = 0;
  size_t new_cursor = cursor;
  for (size_t i = 0; i < list.size(); ++i) {
    WorldEffect& effect = list[i];
    if (effect.EndedBy(now)) {
      // i is an index into the old list, so it is compared with the unchanged cursor while the
      // shift accumulates in new_cursor.
      if (i < cursor) --new_cursor;
      continue;
    }
    if (effect.duration_type == DURATION_TYPE_TEMPORARY) earliest = std::min(earliest, effect.ends_at);
    // The test avoids moving an element onto itself while nothing has been dropped yet.
    if (kept != i) list[kept] = std::move(effect);
    ++kept;
  }
  list.resize(kept);
  cursor = new_cursor;
  earliest_end = earliest;
}

// Removes the effect with this serial and all effects sharing its nonzero link. With serials 5, 6,
// 7 and links 3, 0, 3, removing 5 also removes 7. earliest_end is not raised here, so it may be
// earlier than the end of any remaining effect until PruneEndedSlow recomputes it.
bool WorldEffects::Remove(uint64_t serial) {
  const auto found =
      std::find_if(list.begin(), list.end(), [serial](const WorldEffect& e) { return e.serial == serial; });
  if (found == list.end()) return false;
  // Copied before the loop, because compaction may overwrite the element found points to. Link 0
  // means unlinked; without the check for it below, removing one unlinked effect would remove them
  // all.
  const uint32_t link = found->link;
  size_t new_cursor = cursor;
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const bool gone = list[i].serial == serial || (link != 0 && list[i].link == link);
    if (gone) {
      if (i < cursor) --new_cursor;
      continue;
    }
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
  cursor = new_cursor;
  return true;
}

// Looks only at what is in the list and ignores end times, so a temporary effect that has ended
// still counts until it is pruned.
bool WorldEffects::HasSpell(int32_t spell_id) const {
  return std::any_of(list.begin(), list.end(), [spell_id](const WorldEffect& e) { return e.spell_id == spell_id; });
}

// Callers must tell 0 from nullopt: "EffectHeal" is in the table and gives 0, while a name not in
// it gives nullopt. The match is exact, including case.
std::optional<int32_t> EffectTypeOf(std::string_view constructor) {
  for (const EffectTypeRow& row : kEffectTypes) {
    if (constructor == row.constructor) return row.type;
  }
  return std::nullopt;
}

namespace {
// The position in the array is the duration type number, used in both directions below, so
// reordering the names changes what they mean.
const char* const kDurationTypeNames[] = {"instant", "temporary", "permanent"};
}

const char* DurationTypeName(int32_t duration_type) { return NameOf(kDurationTypeNames, duration_type); }

std::optional<int32_t> DurationTypeFromName(std::string_view name) {
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kDurationTypeNames)); ++i) {
    if (name == kDurationTypeNames[i]) return i;
  }
  return std::nullopt;
}

// Any value other than the three subtypes gives nullptr, so callers must check before using the
// result as a string.
const char* EffectSubtypeName(int32_t subtype) {
  switch (subtype) {
    case SUBTYPE_MAGICAL: return "magical";
    case SUBTYPE_SUPERNATURAL: return "supernatural";
    case SUBTYPE_EXTRAORDINARY: return "extraordinary";
    default: return nullptr;
  }
}

// Compares against EffectSubtypeName so that the spellings exist once. Each subtype listed here
// needs a case there, since comparing a string_view with a null pointer is undefined; a new
// subtype must be added in both places.
std::optional<int32_t> EffectSubtypeFromName(std::string_view name) {
  for (int32_t subtype : {SUBTYPE_MAGICAL, SUBTYPE_SUPERNATURAL, SUBTYPE_EXTRAORDINARY}) {
    if (name == EffectSubtypeName(subtype)) return subtype;
  }
  return std::nullopt;
}
