// world/world_fields.cpp: the field table.
#include "world/world_fields.h"

#include <array>
#include <iterator>

namespace {

// The part that holds a struct of fields.
template <typename Fields>
struct PartOf;
// Each specialisation ties one fields struct to its part of WorldObject: the bit that names the
// part, a Read that goes through the const accessor and a Write that goes through the Edit
// accessor. Reading a part not made yet gives its defaults; only Write makes it. A new part struct
// needs its own specialisation here, since the primary template is declared and never defined, so
// a row that names a member of an unlisted struct does not compile.
template <>
struct PartOf<CreatureSheet> {
  static constexpr uint8_t kBit = WorldObject::kSheetPart;
  static const CreatureSheet& Read(const WorldObject& o) { return o.sheet(); }
  static CreatureSheet& Write(WorldObject& o) { return o.EditSheet(); }
};
// Master, gold, inventory, slots and the player flags live in this part. An item or a door that
// never has one of them written keeps the part unmade, which the writer uses to pass over its
// fields.
template <>
struct PartOf<WorldCreatureFields> {
  static constexpr uint8_t kBit = WorldObject::kCreaturePart;
  static const WorldCreatureFields& Read(const WorldObject& o) { return o.creature(); }
  static WorldCreatureFields& Write(WorldObject& o) { return o.EditCreature(); }
};
template <>
struct PartOf<WorldItemFields> {
  static constexpr uint8_t kBit = WorldObject::kItemPart;
  static const WorldItemFields& Read(const WorldObject& o) { return o.item(); }
  static WorldItemFields& Write(WorldObject& o) { return o.EditItem(); }
};
// Holds values that belong to no single object type, such as resref, plot and the lock fields, and
// also the module's entry point.
template <>
struct PartOf<WorldObjectDetails> {
  static constexpr uint8_t kBit = WorldObject::kDetailsPart;
  static const WorldObjectDetails& Read(const WorldObject& o) { return o.details(); }
  static WorldObjectDetails& Write(WorldObject& o) { return o.EditDetails(); }
};

// Left undefined on purpose of the language rule: only the pointer-to-member form below matches,
// so P given anything else fails while compiling.
template <typename Member>
struct MemberOf;
// Splits a pointer to member into the struct and the member's type. For WorldItemFields::charges
// the pattern gives Part = WorldItemFields and Type = int32_t, which is how P finds both the
// accessors to call and the kind of WorldFieldPlace to build.
template <typename Fields, typename T>
struct MemberOf<T Fields::*> {
  using Part = Fields;
  using Type = T;
};

// The place of a member of a part: P<&WorldItemFields::charges>.
template <auto kMember>
constexpr WorldFieldPlace<typename MemberOf<decltype(kMember)>::Type> P() {
  using Part = typename MemberOf<decltype(kMember)>::Part;
  using T = typename MemberOf<decltype(kMember)>::Type;
  // The member is a template argument, so neither lambda captures anything and both turn into the
  // plain function pointers that WorldFieldPlace stores. That keeps the whole table a compile-time
  // constant. A row that puts a member under the wrong place, such as a bool under .number, is a
  // type error.
  return WorldFieldPlace<T>([](const WorldObject& o) -> const T& { return PartOf<Part>::Read(o).*kMember; },
                            [](WorldObject& o) -> T& { return PartOf<Part>::Write(o).*kMember; }, PartOf<Part>::kBit);
}

using F = WorldObject;
using C = WorldCreatureFields;
using I = WorldItemFields;
using D = WorldObjectDetails;
using T = WorldFieldType;
using S = WorldFieldScope;
using W = WorldField;

// The position of a row is its WorldField number, and also its bit in the reader's seen mask and
// in given_fields. Designated initialisers must follow the order in which WorldFieldRow declares
// its members, hence .fallback before .getter and .absent after it. A row sets at most one place.
// Rows without a place, such as key, inventory, equipped, scripts, locals and effects, are handled
// by their type in the reader and the writer.
constexpr WorldFieldRow kRows[] = {
    {.id = W::kKey, .name = "key", .type = T::kKey, .scope = S::kAll},
    {.id = W::kType, .name = "type", .type = T::kType},
    {.id = W::kTag, .name = "tag", .type = T::kTag, .scope = S::kAll, .copied = true, .text = &F::tag,
     .getter = "GetTag"},
    {.id = W::kName, .name = "name", .type = T::kText, .scope = S::kAll, .copied = true, .text = &F::name,
     .getter = "GetName"},
    {.id = W::kDescription, .name = "description", .type = T::kText, .scope = S::kAll, .copied = true,
     .text = P<&D::description>(), .getter = "GetDescription", .setter = "SetDescription"},
    {.id = W::kResRef, .name = "resref", .type = T::kText, .scope = S::kAll, .copied = true, .text = P<&D::resref>(),
     .getter = "GetResRef"},
    {.id = W::kFirstName, .name = "first_name", .type = T::kText, .copied = true, .text = P<&D::first_name>()},
    {.id = W::kLastName, .name = "last_name", .type = T::kText, .copied = true, .text = P<&D::last_name>(),
     .getter = "GetLastName"},
    {.id = W::kArea, .name = "area", .type = T::kArea, .copied = true, .reference = &F::area},
    {.id = W::kPosition, .name = "position", .type = T::kVector, .copied = true, .vector = &F::position},
    {.id = W::kFacing, .name = "facing", .type = T::kFloat, .copied = true, .real = &F::facing},
    {.id = W::kPc, .name = "pc", .type = T::kFlag, .flag = P<&C::pc>()},
    {.id = W::kDm, .name = "dm", .type = T::kFlag, .flag = P<&C::dm>()},
    {.id = W::kDmPossessed, .name = "dm_possessed", .type = T::kFlag, .flag = P<&C::dm_possessed>()},
    {.id = W::kOwnedByPlayer, .name = "owned_by_player", .type = T::kOwnedByPlayer},
    {.id = W::kPlayerName, .name = "player_name", .type = T::kText, .text = P<&C::player_name>(),
     .getter = "GetPCPlayerName"},
    {.id = W::kFaction, .name = "faction", .type = T::kText, .copied = true, .text = P<&C::faction>()},
    {.id = W::kMaster, .name = "master", .type = T::kReference, .reference = P<&C::master>(), .getter = "GetMaster"},
    {.id = W::kControlled, .name = "controlled_character", .type = T::kReference, .reference = P<&C::controlled>()},
    {.id = W::kCurrentTarget, .name = "current_target", .type = T::kReference, .reference = P<&C::current_target>(),
     .getter = "GetPlayerCurrentTarget"},
    {.id = W::kGold, .name = "gold", .type = T::kInt, .copied = true, .number = P<&C::gold>(), .getter = "GetGold"},
    {.id = W::kInventory, .name = "inventory", .type = T::kInventory},
    {.id = W::kEquipped, .name = "equipped", .type = T::kEquipped},
    {.id = W::kStackSize, .name = "stack_size", .type = T::kInt, .copied = true, .number = P<&I::stack_size>(),
     .fallback = 1, .getter = "GetItemStackSize", .setter = "SetItemStackSize"},
    {.id = W::kCharges, .name = "charges", .type = T::kInt, .copied = true, .number = P<&I::charges>(),
     .getter = "GetItemCharges", .setter = "SetItemCharges"},
    {.id = W::kIdentified, .name = "identified", .type = T::kFlag, .copied = true, .flag = P<&I::identified>(),
     .fallback = 1, .getter = "GetIdentified", .setter = "SetIdentified"},
    {.id = W::kBaseItem, .name = "base_item", .type = T::kInt, .copied = true, .number = P<&I::base_item>(),
     .getter = "GetBaseItemType", .absent = 256 /* BASE_ITEM_INVALID */},
    {.id = W::kValue, .name = "value", .type = T::kInt, .copied = true, .number = P<&I::value>(),
     .getter = "GetGoldPieceValue"},
    {.id = W::kPlot, .name = "plot", .type = T::kFlag, .copied = true, .flag = P<&D::plot>(), .getter = "GetPlotFlag",
     .setter = "SetPlotFlag"},
    {.id = W::kLocked, .name = "locked", .type = T::kFlag, .copied = true, .flag = P<&D::locked>(), .getter = "GetLocked",
     .setter = "SetLocked"},
    {.id = W::kLockable, .name = "lockable", .type = T::kFlag, .copied = true, .flag = P<&D::lockable>(),
     .getter = "GetLockLockable", .setter = "SetLockLockable"},
    {.id = W::kKeyRequired, .name = "key_required", .type = T::kFlag, .copied = true, .flag = P<&D::key_required>(),
     .getter = "GetLockKeyRequired", .setter = "SetLockKeyRequired"},
    {.id = W::kKeyTag, .name = "key_tag", .type = T::kText, .copied = true, .text = P<&D::key_tag>(),
     .getter = "GetLockKeyTag", .setter = "SetLockKeyTag"},
    {.id = W::kHitPoints, .name = "hit_points", .type = T::kInt, .copied = true, .number = P<&D::hit_points>()},
    {.id = W::kMaxHitPoints, .name = "max_hit_points", .type = T::kInt, .copied = true, .number = P<&D::max_hit_points>()},
    {.id = W::kEntryArea, .name = "entry_area", .type = T::kArea, .scope = S::kModule, .reference = P<&D::entry_area>()},
    {.id = W::kEntryPosition, .name = "entry_position", .type = T::kVector, .scope = S::kModule,
     .vector = P<&D::entry_position>()},
    {.id = W::kEntryFacing, .name = "entry_facing", .type = T::kFloat, .scope = S::kModule, .real = P<&D::entry_facing>()},
    {.id = W::kScripts, .name = "scripts", .type = T::kScripts, .scope = S::kAll, .copied = true},
    {.id = W::kLocals, .name = "locals", .type = T::kLocals, .scope = S::kAll},
    // Effects and conversation.
    {.id = W::kInConversation, .name = "in_conversation", .type = T::kFlag, .flag = &F::in_conversation,
     .getter = "IsInConversation"},
    {.id = W::kEffects, .name = "effects", .type = T::kEffects},
    // The creature sheet's family.
    {.id = W::kAbilities, .name = "abilities", .type = T::kNumbers, .copied = true, .numbers = P<&CreatureSheet::abilities>(),
     .count = ABILITY_COUNT,
     .shape = "expected an array of six integers [strength, dexterity, constitution, intelligence, wisdom, charisma]"},
    {.id = W::kClasses, .name = "classes", .type = T::kNumbers, .copied = true, .numbers = P<&CreatureSheet::classes>(), .width = 2,
     .shape = "expected an array of [class, level] pairs"},
    {.id = W::kFeats, .name = "feats", .type = T::kNumbers, .copied = true, .numbers = P<&CreatureSheet::feats>(),
     .shape = "expected an array of integers"},
    {.id = W::kSkills, .name = "skills", .type = T::kNumbers, .copied = true, .numbers = P<&CreatureSheet::skills>(),
     .shape = "expected an array of integers"},
    {.id = W::kRace, .name = "race", .type = T::kInt, .copied = true, .number = P<&CreatureSheet::race>(),
     .fallback = RACIAL_TYPE_INVALID, .getter = "GetRacialType", .absent = RACIAL_TYPE_INVALID},
    {.id = W::kSubrace, .name = "subrace", .type = T::kInt, .copied = true, .number = P<&CreatureSheet::subrace>(),
     .getter = "GetSubRace"},
    {.id = W::kGender, .name = "gender", .type = T::kInt, .copied = true, .number = P<&CreatureSheet::gender>(), .getter = "GetGender"},
    {.id = W::kGoodEvil, .name = "good_evil", .type = T::kInt, .copied = true, .number = P<&CreatureSheet::good_evil>(),
     .fallback = ALIGNMENT_MIDDLE, .getter = "GetGoodEvilValue", .absent = -1},
    {.id = W::kLawChaos, .name = "law_chaos", .type = T::kInt, .copied = true, .number = P<&CreatureSheet::law_chaos>(),
     .fallback = ALIGNMENT_MIDDLE, .getter = "GetLawChaosValue", .absent = -1},
    {.id = W::kChallengeRating, .name = "challenge_rating", .type = T::kFloat, .copied = true,
     .real = P<&CreatureSheet::challenge_rating>(), .getter = "GetChallengeRating"},
    {.id = W::kSize, .name = "size", .type = T::kInt, .copied = true, .number = P<&CreatureSheet::size>(),
     .fallback = CREATURE_SIZE_MEDIUM, .getter = "GetCreatureSize"},
    {.id = W::kDead, .name = "dead", .type = T::kFlag, .copied = true, .flag = P<&CreatureSheet::dead>()},
    {.id = W::kItemProperties, .name = "item_properties", .type = T::kNumbers, .copied = true,
     .numbers = P<&I::item_properties>(), .width = ITEM_PROPERTY_FIELD_COUNT,
     .shape = "expected an array of [type, subtype, cost_table, cost_value, param1, param1_value] arrays"},
    {.id = W::kReputation, .name = "reputation", .type = T::kReputation, .scope = S::kModule},
    // The saving throws.
    {.id = W::kFortitudeSave, .name = "fortitude_save", .type = T::kInt, .copied = true, .number = P<&CreatureSheet::fortitude_save>(),
     .getter = "GetFortitudeSavingThrow", .setter = "SetFortitudeSavingThrow"},
    {.id = W::kReflexSave, .name = "reflex_save", .type = T::kInt, .copied = true, .number = P<&CreatureSheet::reflex_save>(),
     .getter = "GetReflexSavingThrow", .setter = "SetReflexSavingThrow"},
    {.id = W::kWillSave, .name = "will_save", .type = T::kInt, .copied = true, .number = P<&CreatureSheet::will_save>(),
     .getter = "GetWillSavingThrow", .setter = "SetWillSavingThrow"},
};
// A missing row would otherwise leave the loops that run to WORLD_FIELD_COUNT reading past the end
// of the array.
static_assert(std::size(kRows) == WORLD_FIELD_COUNT, "one row per WorldField");

// Compares each row's id with its index and stops at the first mismatch. With two rows swapped,
// say name at 2 and tag at 3, index 2 already fails.
constexpr bool RowsInFieldOrder() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<size_t>(kRows[i].id) != i) return false;
  }
  return true;
}
// WorldFieldRowOf, the reader and the writer index the rows with the enum value and never search
// for the id, so a misplaced row would silently read or write another field. Checking it here
// turns that into a compile error.
static_assert(RowsInFieldOrder(), "the rows are in the order of WorldField");

}  // namespace

// The table is static and constant, so the pointer stays valid for the whole run. It carries no
// length: callers stop at WORLD_FIELD_COUNT.
const WorldFieldRow* WorldFieldRows() { return kRows; }

// Compares the name exactly, case included, with each row in turn. It does not look at the row's
// scope: a name that exists only for the module is found for an object too, and the caller must
// ask HasField.
std::optional<WorldField> FindWorldField(std::string_view name) {
  // The names with their lengths, for a lookup per field a world file gives.
  static const auto kNames = [] {
    // Filled once, on the first call. The views point at the string literals of the rows, which
    // outlive them.
    std::array<std::string_view, WORLD_FIELD_COUNT> names;
    for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) names[i] = kRows[i].name;
    return names;
  }();
  for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) {
    if (name == kNames[i]) return kRows[i].id;
  }
  return std::nullopt;
}

namespace {
// Copies the value where the copy differs, so that a copy makes no part
// that its source left unmade.
template <typename T>
void CopyPlace(const WorldFieldPlace<T>& place, const WorldObject& from, WorldObject& to) {
  // Most places of a row are empty, and an empty one has neither a member nor a reader to call.
  if (!place) return;
  // A member of the object itself is assigned without a comparison, as writing it makes nothing.
  // For a part the values are compared first. If neither object has the item part, both read the
  // same default charges and Write is not called, so the copy gets no item part. If the target
  // already holds 5 charges and the source reads 0, they differ and the 0 is written.
  if (place.member != nullptr || !(place.Read(from) == place.Read(to))) place.Write(to) = place.Read(from);
}
}  // namespace

// Tries every kind of place and lets the empty ones pass, so no switch on the type is needed and
// at most one call has an effect. It does not test row.copied; choosing the rows is up to the
// caller. For a row without a place it does nothing, and that includes scripts, which is marked as
// copied and so has to be copied elsewhere.
void CopyFieldValue(const WorldFieldRow& row, const WorldObject& from, WorldObject& to) {
  CopyPlace(row.text, from, to);
  CopyPlace(row.flag, from, to);
  CopyPlace(row.number, from, to);
  CopyPlace(row.real, from, to);
  CopyPlace(row.vector, from, to);
  CopyPlace(row.reference, from, to);
  // The whole vector is compared and assigned, so lists of pairs or longer groups need no special
  // handling: they are stored flat.
  CopyPlace(row.numbers, from, to);
}
