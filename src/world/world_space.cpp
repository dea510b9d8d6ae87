// world/world_space.cpp: shapes and creature criteria.
#include "world/world_space.h"

#include <cmath>

#include "world/creature_queries.h"
#include "world/world_effects.h"

namespace {

constexpr float kDegreesToRadians = 3.14159265358979f / 180.0f;

// PERCEPTION_* values that hold for a creature both seen and heard.
bool SeenAndHeardMeets(int32_t perception) {
  constexpr int32_t kSeenAndHeard = 0, kHeard = 5, kSeen = 7;
  return perception == kSeenAndHeard || perception == kHeard || perception == kSeen;
}

}  // namespace

ShapeTest::ShapeTest(const WorldShape& shape)
    : shape_(shape.shape), size_(shape.size), cos_half_angle_(std::cos(CONE_HALF_ANGLE_DEGREES * kDegreesToRadians)) {
  // Spell shapes start at the origin and are aimed at the target's position; the others sit on the
  // target. The axis is worked out for every shape, though Contains uses it just for cones and the
  // cylinder.
  const bool spell = shape_ == SHAPE_SPELLCONE || shape_ == SHAPE_SPELLCYLINDER;
  apex_ = spell ? shape.origin : shape.target.position;
  float dx = shape.target.position.x - shape.origin.x;
  float dy = shape.target.position.y - shape.origin.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  // Dividing by a length of 0 would make the axis NaN and fail every comparison, so the facing, in
  // degrees, gives the direction there.
  if (!spell || length == 0.0f) {
    dx = std::cos(shape.target.facing * kDegreesToRadians);
    dy = std::sin(shape.target.facing * kDegreesToRadians);
  } else {
    // From (0,0) to (3,4) the length is 5 and the axis (0.6, 0.8); its length of 1 is what lets
    // Contains read the dot products as distances.
    dx /= length;
    dy /= length;
  }
  dir_x_ = dx;
  dir_y_ = dy;
}

bool ShapeTest::Contains(const WorldVector& point) const {
  const float dx = point.x - apex_.x;
  const float dy = point.y - apex_.y;
  const float dz = point.z - apex_.z;
  switch (shape_) {
    case SHAPE_SPHERE: return dx * dx + dy * dy + dz * dz <= size_ * size_;
    case SHAPE_CUBE: return std::fabs(dx) <= size_ && std::fabs(dy) <= size_ && std::fabs(dz) <= size_;
    case SHAPE_CONE:
    case SHAPE_SPELLCONE: {
      const float distance = std::sqrt(dx * dx + dy * dy);
      const float along = dx * dir_x_ + dy * dir_y_;
      // `along` is the distance times the cosine of the angle off the axis, so this compares
      // angles without an arccosine. On axis (1,0), point (4,2) has distance 4.47 and along 4,
      // above 4.47 * 0.866 = 3.87, so it is inside; (4,3) needs 4.33 and is out. At the apex both
      // sides are 0, which passes.
      return distance <= size_ && along >= distance * cos_half_angle_;
    }
    case SHAPE_SPELLCYLINDER: {
      const float along = dx * dir_x_ + dy * dir_y_;
      // The cross product with a unit axis is the signed sideways offset: on axis (1,0), point
      // (5,1) gives along 5 and across -1, within the radius.
      const float across = dx * dir_y_ - dy * dir_x_;
      return along >= 0.0f && along <= size_ && std::fabs(across) <= SPELL_CYLINDER_RADIUS;
    }
    default: return false;
  }
}

std::vector<ObjectId> ObjectsInShape(const World& world, const WorldShape& shape, int32_t mask) {
  std::vector<ObjectId> found;
  const ObjectId area = PlainObjectId(shape.target.area);
  if (!world.IsValid(area)) return found;
  const ShapeTest test(shape);
  for (const auto& object : world.Objects()) {
    if (object->area != area || object->destroyed || object->kind != WorldKind::kObject) continue;
    if (object->possessor != INVALID_OBJECT_ID || !TypeMaskSelects(mask, object->type)) continue;
    if (test.Contains(object->position)) found.push_back(object->id);
  }
  return found;
}

bool MeetsCriterion(const World& world, const WorldObject* seer, const WorldObject& creature,
                    const CreatureCriterion& criterion) {
  switch (criterion.type) {
    case CREATURE_TYPE_NONE: return true;
    case CREATURE_TYPE_RACIAL_TYPE: return creature.sheet().race == criterion.value;
    case CREATURE_TYPE_PLAYER_CHAR:
      // Must come before the general test, where 2 would count as any non-zero value and accept
      // player characters that no player owns.
      if (criterion.value == 2) return creature.creature().pc && creature.IsOwnedByPlayer();  // PLAYER_CHAR_IS_CONTROLLED
      return creature.creature().pc == (criterion.value != 0);
    case CREATURE_TYPE_CLASS: return creature.sheet().LevelOf(criterion.value) > 0;
    case CREATURE_TYPE_REPUTATION: {
      if (seer == nullptr) return false;
      const Reaction reaction = ReactionOf(Reputation(world, *seer, creature));
      switch (criterion.value) {
        case REPUTATION_TYPE_FRIEND: return reaction == Reaction::kFriendly;
        case REPUTATION_TYPE_ENEMY: return reaction == Reaction::kHostile;
        case REPUTATION_TYPE_NEUTRAL: return reaction == Reaction::kNeutral;
        default: return false;
      }
    }
    // Value 0 asks for the dead, and anything else, the default -1 included, for the living.
    case CREATURE_TYPE_IS_ALIVE: return creature.IsDead() == (criterion.value == 0);
    case CREATURE_TYPE_HAS_SPELL_EFFECT: return creature.effects.HasSpell(criterion.value);
    case CREATURE_TYPE_DOES_NOT_HAVE_SPELL_EFFECT: return !creature.effects.HasSpell(criterion.value);
    case CREATURE_TYPE_PERCEPTION: return SeenAndHeardMeets(criterion.value);
    case CREATURE_TYPE_SCRIPTHIDDEN: return criterion.value == 0;
    default: return false;
  }
}
