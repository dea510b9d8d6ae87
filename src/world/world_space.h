// world/world_space.h: which objects stand in a shape (the script's SHAPE_*
// shapes over object positions), and the nearest creature that meets a
// script's criteria (CREATURE_TYPE_* with their values).
//
// The geometry, by SHAPE_* number; `size` is in metres and a point on the
// boundary is inside:
//  - SHAPE_SPHERE: the ball of radius `size` around the target's position;
//  - SHAPE_CUBE: the axis-aligned cube of half side `size` around it;
//  - SHAPE_CONE: the cone from the target's position along the target's
//    facing, `size` long (measured as distance from the apex), with a
//    half-angle of 30 degrees;
//  - SHAPE_SPELLCONE: the same cone, from the origin toward the target's
//    position;
//  - SHAPE_SPELLCYLINDER: the cylinder of radius 1.5 from the origin toward
//    the target's position, `size` long.
// Cones and cylinders are taken in the ground plane (x, y): heights do not
// count. Where the origin and the target's position are one point, the
// spell shapes run along the target's facing.
#pragma once

#include <cstdint>
#include <vector>

#include "world/world.h"

inline constexpr int32_t SHAPE_SPELLCYLINDER = 0;
inline constexpr int32_t SHAPE_CONE = 1;
inline constexpr int32_t SHAPE_CUBE = 2;
inline constexpr int32_t SHAPE_SPELLCONE = 3;
inline constexpr int32_t SHAPE_SPHERE = 4;
inline constexpr float SPELL_CYLINDER_RADIUS = 1.5f;
inline constexpr float CONE_HALF_ANGLE_DEGREES = 30.0f;

struct WorldShape {
  int32_t shape = SHAPE_SPHERE;
  float size = 0.0f;
  WorldLocation target;
  WorldVector origin;  // of the spell shapes: where the caster stands
};

// Whether `point` lies in `shape` (its area aside); an unknown shape holds
// nothing.
class ShapeTest {
 public:
  explicit ShapeTest(const WorldShape& shape);
  bool Contains(const WorldVector& point) const;

 private:
  int32_t shape_;
  float size_;
  WorldVector apex_;
  float dir_x_ = 1.0f;  // the axis of cones and cylinders, of length 1
  float dir_y_ = 0.0f;
  float cos_half_angle_;
};

// The present objects standing (not carried) in the target's area that lie
// in `shape` and whose type `mask` (OBJECT_TYPE_*) selects, in id order.
// Nothing when the target is in no area.
std::vector<ObjectId> ObjectsInShape(const World& world, const WorldShape& shape, int32_t mask);

// CREATURE_TYPE_* criteria of GetNearestCreature, and the values they take.
inline constexpr int32_t CREATURE_TYPE_NONE = -1;
inline constexpr int32_t CREATURE_TYPE_RACIAL_TYPE = 0;
inline constexpr int32_t CREATURE_TYPE_PLAYER_CHAR = 1;
inline constexpr int32_t CREATURE_TYPE_CLASS = 2;
inline constexpr int32_t CREATURE_TYPE_REPUTATION = 3;
inline constexpr int32_t CREATURE_TYPE_IS_ALIVE = 4;
inline constexpr int32_t CREATURE_TYPE_HAS_SPELL_EFFECT = 5;
inline constexpr int32_t CREATURE_TYPE_DOES_NOT_HAVE_SPELL_EFFECT = 6;
inline constexpr int32_t CREATURE_TYPE_PERCEPTION = 7;
inline constexpr int32_t CREATURE_TYPE_SCRIPTHIDDEN = 8;
inline constexpr int32_t REPUTATION_TYPE_FRIEND = 0;
inline constexpr int32_t REPUTATION_TYPE_ENEMY = 1;
inline constexpr int32_t REPUTATION_TYPE_NEUTRAL = 2;

struct CreatureCriterion {
  int32_t type = CREATURE_TYPE_NONE;
  int32_t value = -1;
};

// Whether `creature` meets `criterion` as `seer` sees it (seer may be null
// when the search starts from a location: reputation then holds for none).
// Reputation is how the seer feels about the creature (creature_queries.h):
// a friend at 90 or above, an enemy at 10 or below, neutral between.
// Every creature in the seer's area is seen and heard; no creature is
// hidden by a script. An unknown criterion holds for none.
bool MeetsCriterion(const World& world, const WorldObject* seer, const WorldObject& creature,
                    const CreatureCriterion& criterion);
