// world/world_fields.cpp: the field table.
#include "world/world_fields.h"

#include <array>
#include <iterator>

namespace {

using F = WorldObject;
using T = WorldFieldType;
using S = WorldFieldScope;
using W = WorldField;

constexpr WorldFieldRow kRows[] = {
    {.id = W::kKey, .name = "key", .type = T::kKey, .scope = S::kAll},
    {.id = W::kType, .name = "type", .type = T::kType},
    {.id = W::kTag, .name = "tag", .type = T::kTag, .scope = S::kAll, .copied = true, .text = &F::tag,
     .getter = "GetTag"},
    {.id = W::kName, .name = "name", .type = T::kText, .scope = S::kAll, .copied = true, .text = &F::name,
     .getter = "GetName"},
    {.id = W::kDescription, .name = "description", .type = T::kText, .scope = S::kAll, .copied = true,
     .text = &F::description, .getter = "GetDescription", .setter = "SetDescription"},
    {.id = W::kResRef, .name = "resref", .type = T::kText, .scope = S::kAll, .copied = true, .text = &F::resref,
     .getter = "GetResRef"},
    {.id = W::kFirstName, .name = "first_name", .type = T::kText, .copied = true, .text = &F::first_name},
    {.id = W::kLastName, .name = "last_name", .type = T::kText, .copied = true, .text = &F::last_name,
     .getter = "GetLastName"},
    {.id = W::kArea, .name = "area", .type = T::kArea, .copied = true, .reference = &F::area},
    {.id = W::kPosition, .name = "position", .type = T::kVector, .copied = true, .vector = &F::position},
    {.id = W::kFacing, .name = "facing", .type = T::kFloat, .copied = true, .real = &F::facing},
    {.id = W::kPc, .name = "pc", .type = T::kFlag, .flag = &F::pc},
    {.id = W::kDm, .name = "dm", .type = T::kFlag, .flag = &F::dm},
    {.id = W::kDmPossessed, .name = "dm_possessed", .type = T::kFlag, .flag = &F::dm_possessed},
    {.id = W::kOwnedByPlayer, .name = "owned_by_player", .type = T::kOwnedByPlayer},
    {.id = W::kPlayerName, .name = "player_name", .type = T::kText, .text = &F::player_name,
     .getter = "GetPCPlayerName"},
    {.id = W::kFaction, .name = "faction", .type = T::kText, .copied = true, .text = &F::faction},
    {.id = W::kMaster, .name = "master", .type = T::kReference, .reference = &F::master, .getter = "GetMaster"},
    {.id = W::kControlled, .name = "controlled_character", .type = T::kReference, .reference = &F::controlled},
    {.id = W::kCurrentTarget, .name = "current_target", .type = T::kReference, .reference = &F::current_target,
     .getter = "GetPlayerCurrentTarget"},
    {.id = W::kGold, .name = "gold", .type = T::kInt, .copied = true, .number = &F::gold, .getter = "GetGold"},
    {.id = W::kInventory, .name = "inventory", .type = T::kInventory},
    {.id = W::kEquipped, .name = "equipped", .type = T::kEquipped},
    {.id = W::kStackSize, .name = "stack_size", .type = T::kInt, .copied = true, .number = &F::stack_size,
     .fallback = 1, .getter = "GetItemStackSize", .setter = "SetItemStackSize"},
    {.id = W::kCharges, .name = "charges", .type = T::kInt, .copied = true, .number = &F::charges,
     .getter = "GetItemCharges", .setter = "SetItemCharges"},
    {.id = W::kIdentified, .name = "identified", .type = T::kFlag, .copied = true, .flag = &F::identified,
     .fallback = 1, .getter = "GetIdentified", .setter = "SetIdentified"},
    {.id = W::kBaseItem, .name = "base_item", .type = T::kInt, .copied = true, .number = &F::base_item,
     .getter = "GetBaseItemType", .absent = 256 /* BASE_ITEM_INVALID */},
    {.id = W::kValue, .name = "value", .type = T::kInt, .copied = true, .number = &F::value,
     .getter = "GetGoldPieceValue"},
    {.id = W::kPlot, .name = "plot", .type = T::kFlag, .copied = true, .flag = &F::plot, .getter = "GetPlotFlag",
     .setter = "SetPlotFlag"},
    {.id = W::kLocked, .name = "locked", .type = T::kFlag, .copied = true, .flag = &F::locked, .getter = "GetLocked",
     .setter = "SetLocked"},
    {.id = W::kLockable, .name = "lockable", .type = T::kFlag, .copied = true, .flag = &F::lockable,
     .getter = "GetLockLockable", .setter = "SetLockLockable"},
    {.id = W::kKeyRequired, .name = "key_required", .type = T::kFlag, .copied = true, .flag = &F::key_required,
     .getter = "GetLockKeyRequired", .setter = "SetLockKeyRequired"},
    {.id = W::kKeyTag, .name = "key_tag", .type = T::kText, .copied = true, .text = &F::key_tag,
     .getter = "GetLockKeyTag", .setter = "SetLockKeyTag"},
    {.id = W::kHitPoints, .name = "hit_points", .type = T::kInt, .copied = true, .number = &F::hit_points},
    {.id = W::kMaxHitPoints, .name = "max_hit_points", .type = T::kInt, .copied = true, .number = &F::max_hit_points},
    {.id = W::kEntryArea, .name = "entry_area", .type = T::kArea, .scope = S::kModule, .reference = &F::entry_area},
    {.id = W::kEntryPosition, .name = "entry_position", .type = T::kVector, .scope = S::kModule,
     .vector = &F::entry_position},
    {.id = W::kEntryFacing, .name = "entry_facing", .type = T::kFloat, .scope = S::kModule, .real = &F::entry_facing},
    {.id = W::kScripts, .name = "scripts", .type = T::kScripts, .scope = S::kAll, .copied = true},
    {.id = W::kLocals, .name = "locals", .type = T::kLocals, .scope = S::kAll},
};
static_assert(std::size(kRows) == WORLD_FIELD_COUNT, "one row per WorldField");

constexpr bool RowsInFieldOrder() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<size_t>(kRows[i].id) != i) return false;
  }
  return true;
}
static_assert(RowsInFieldOrder(), "the rows are in the order of WorldField");

}  // namespace

const WorldFieldRow* WorldFieldRows() { return kRows; }

std::optional<WorldField> FindWorldField(std::string_view name) {
  // The names with their lengths, for a lookup per field a world file gives.
  static const auto kNames = [] {
    std::array<std::string_view, WORLD_FIELD_COUNT> names;
    for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) names[i] = kRows[i].name;
    return names;
  }();
  for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) {
    if (name == kNames[i]) return kRows[i].id;
  }
  return std::nullopt;
}

void CopyFieldValue(const WorldFieldRow& row, const WorldObject& from, WorldObject& to) {
  if (row.text != nullptr) to.*row.text = from.*row.text;
  if (row.flag != nullptr) to.*row.flag = from.*row.flag;
  if (row.number != nullptr) to.*row.number = from.*row.number;
  if (row.real != nullptr) to.*row.real = from.*row.real;
  if (row.vector != nullptr) to.*row.vector = from.*row.vector;
  if (row.reference != nullptr) to.*row.reference = from.*row.reference;
}
