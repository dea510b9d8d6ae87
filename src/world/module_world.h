// world/module_world.h: the world built from a module's own files, as the
// game builds it when it loads the module.
//
// What is read (GFF files, through the resource manager, so that the
// module's resources are seen with their usual priority and any letter
// case of the file names):
//   module.ifo   Mod_Tag, Mod_Name, Mod_Description, VarTable (the module's
//                locals), Mod_StartYear/Month/Day (the calendar) and
//                Mod_StartHour (the time of day), Mod_Entry_Area (the entry
//                area when it is one of the list), Mod_Entry_X/Y/Z and
//                Mod_Entry_Dir_X/Y (the entry facing), Mod_On* scripts, and
//                Mod_Area_list (each element's Area_Name)
//   <area>.are   Tag, Name, ResRef, On* scripts
//   <area>.git   VarTable (the area's locals), and every placed instance of
//                the lists "Creature List", "Door List", "Placeable List",
//                "WaypointList", "TriggerList", "Encounter List", "StoreList",
//                "List" (items on the ground), "LightList", "PlacedFXList",
//                "SoundList", "TreeList" and "EnvironmentList" (other lists,
//                such as cameras, are no objects of the world)
// Per instance (and per blueprint of CreateObject): Tag, TemplateResRef, the
// name (LocName or LocalizedName; creatures: FirstName and LastName, the name
// being both), Description, the position and facing in each shape the files
// use (XPosition/YPosition/ZPosition with XOrientation/YOrientation; X/Y/Z
// with Bearing in radians; a Position structure of x, y, z), VarTable, hit
// points (creatures: CurrentHitPoints and MaxHitPoints; others: CurrentHP
// and HP), the event scripts (every resource-name field whose label begins
// with "On", "Script" or "Mod_On" and is not empty, under that label),
// Plot, Locked, Lockable, KeyRequired, KeyName, Gold, the items of ItemList
// (and of each StoreList element's ItemList) and of Equip_ItemList (the
// slot is the bit of the element's structure type), and of items StackSize,
// Charges, Identified, BaseItem and Cost. A blueprint's items name their own
// blueprint (InventoryRes, EquippedRes). Localized strings give their
// embedded text (language 0 first), else their string reference through the
// talk tables, else "". VarTable: Name, Type (1 int, 2 float, 3 string,
// 4 object, 5 location) and Value; object values and the area of location
// values are the game's own object ids, which mean nothing here: they load
// as OBJECT_INVALID.
//
// Keys (stable for the same files): the module "module"; an area its resref
// as Mod_Area_list names it, in lowercase; an instance its area's key, "/",
// and its tag (else its resref, else its type's name), with "#2", "#3"...
// for the second and later instance of that text in the area; an item
// carried, its holder's key, "/" and the same. Ids follow the world's rule:
// the module, the areas in Mod_Area_list order, then the instances in file
// order.
//
// Where a file lacks a field the object keeps the world's default. A file
// that cannot be read is reported in one line naming it and adds nothing
// (an area without its .are is left out; an area whose .git cannot be read
// has no placed objects); a damaged field (of an unexpected type, or whose
// data lies outside the file) is left out and the file is reported once,
// with its first fault and the number of others. A module without
// module.ifo gives a world holding only the module, silently.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "world/world.h"

class ResourceManager;
class TextOutput;

// Builds the module's world from the resources loaded in `resources`
// (LoadModuleResources). Warnings go to `output` (may be null). Raises only
// for resource exhaustion.
std::unique_ptr<World> BuildModuleWorld(ResourceManager& resources, TextOutput* output);
// The same into `world`, which holds only the module so far (a world made
// before it is known whether anything will ask it).
void LoadModuleWorld(World& world, ResourceManager& resources, TextOutput* output);

// Makes objects from the module's blueprints, as CreateObject and
// CreateItemOnObject do: the same fields as a placed instance, read from the
// blueprint of the resref and the object type. Each blueprint file at fault
// is reported once per filler.
class BlueprintFiller {
 public:
  BlueprintFiller(ResourceManager& resources, TextOutput* output) : resources_(resources), output_(output) {}

  // A new object of `type` from the blueprint `resref`, its key made from
  // the resref (World::Create), its tag the blueprint's or else the resref;
  // null, with nothing made, when the module has no such blueprint or it
  // cannot be read. A type without blueprints the resource system knows
  // (triggers, areas of effect) makes a bare object tagged with the resref.
  WorldObject* Create(World& world, WorldObjectType type, const std::string& resref);

 private:
  ResourceManager& resources_;
  TextOutput* output_;
  std::set<std::string> reported_;
};
