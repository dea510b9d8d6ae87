// world/creature_sheet.h: what a creature is made of as the rules see it:
// abilities, classes and levels, feats, skills, race, gender, alignment,
// challenge rating, size and whether it is dead; and the properties an item
// carries. Every WorldObject carries a sheet (as its base, so that the
// field table reaches these members as the object's own); the actions ask
// it of creatures only.
//
// The numbers are the script's own: ABILITY_*, CLASS_TYPE_*, FEAT_*,
// SKILL_*, RACIAL_TYPE_*, GENDER_*, CREATURE_SIZE_*, ITEM_PROPERTY_*.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t ABILITY_COUNT = 6;
inline constexpr int32_t ABILITY_DEFAULT_SCORE = 10;
inline constexpr int32_t RACIAL_TYPE_INVALID = 28;
inline constexpr int32_t CLASS_TYPE_INVALID = 255;
inline constexpr int32_t CREATURE_SIZE_MEDIUM = 3;
inline constexpr int32_t ALIGNMENT_MIDDLE = 50;  // neither good nor evil, neither lawful nor chaotic

// One class of a creature, with its level in it.
struct CreatureClass {
  int32_t type = CLASS_TYPE_INVALID;
  int32_t level = 0;
};

struct CreatureSheet {
  // Ability scores by ABILITY_* number (strength first), always six.
  std::vector<int32_t> abilities = std::vector<int32_t>(ABILITY_COUNT, ABILITY_DEFAULT_SCORE);
  // Classes in the order the creature took them, as [type, level] pairs
  // one after the other (ClassCount, ClassAt).
  std::vector<int32_t> classes;
  // FEAT_* numbers the creature has, in the order given.
  std::vector<int32_t> feats;
  // Skill ranks by SKILL_* number; a skill past the end has rank 0.
  std::vector<int32_t> skills;
  int32_t race = RACIAL_TYPE_INVALID;
  int32_t subrace = 0;
  int32_t gender = 0;  // GENDER_MALE
  int32_t good_evil = ALIGNMENT_MIDDLE;  // 0 evil .. 100 good
  int32_t law_chaos = ALIGNMENT_MIDDLE;  // 0 chaotic .. 100 lawful
  float challenge_rating = 0.0f;
  int32_t size = CREATURE_SIZE_MEDIUM;
  bool dead = false;  // dead whatever its hit points say (see WorldObject::IsDead)
  // The saving throws as the sheet gives them: a creature blueprint's own
  // bonuses (fortbonus, refbonus, willbonus), a door's or placeable's saves
  // (Fort, Ref, Will). The bases of the classes and the ability modifiers
  // are not added: the modules carry no tables for them.
  int32_t fortitude_save = 0;
  int32_t reflex_save = 0;
  int32_t will_save = 0;

  // ---- Reading the sheet.
  int32_t AbilityScore(int32_t ability) const {
    const auto index = static_cast<size_t>(ability);
    return ability >= 0 && index < abilities.size() ? abilities[index] : 0;
  }
  size_t ClassCount() const { return classes.size() / 2; }
  // The class at `index` (from 0), or an invalid one.
  CreatureClass ClassAt(size_t index) const {
    if (index >= ClassCount()) return CreatureClass{};
    return CreatureClass{classes[2 * index], classes[2 * index + 1]};
  }
  // The levels in `type` (0 when the creature has none).
  int32_t LevelOf(int32_t type) const {
    int32_t levels = 0;
    for (size_t i = 0; i < ClassCount(); ++i) {
      if (classes[2 * i] == type) levels += classes[2 * i + 1];
    }
    return levels;
  }
  // The levels in all classes together.
  int32_t HitDice() const {
    int32_t levels = 0;
    for (size_t i = 0; i < ClassCount(); ++i) levels += classes[2 * i + 1];
    return levels;
  }
  bool HasFeat(int32_t feat) const {
    for (int32_t own : feats) {
      if (own == feat) return true;
    }
    return false;
  }
  int32_t SkillRank(int32_t skill) const {
    return skill >= 0 && static_cast<size_t>(skill) < skills.size() ? skills[static_cast<size_t>(skill)] : 0;
  }
};

// The fields of one item property, in the order the world file lists them.
inline constexpr size_t ITEM_PROPERTY_FIELD_COUNT = 6;
struct ItemProperty {
  int32_t type = -1;  // ITEM_PROPERTY_*; -1 is no property
  int32_t subtype = 0;
  int32_t cost_table = 0;
  int32_t cost_value = 0;
  int32_t param1 = 255;  // 255: no parameter
  int32_t param1_value = 0;
  bool operator==(const ItemProperty&) const = default;
};
