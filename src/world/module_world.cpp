// world/module_world.cpp: the world from module.ifo, the areas' .are and
// .git files and the blueprints.
//
// Each structure is walked once, field by field: the file's labels are
// matched against the labels the loader knows when the file is opened, so
// that a field's label is one array lookup, and each structure's fields land
// in a table by label from which the object is filled. A module of many
// thousand placed instances is built in about the time it takes to read its
// files.
#include "world/module_world.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "base/res_ref.h"
#include "base/res_type.h"
#include "base/text_output.h"
#include "formats/gff_reader.h"
#include "resources/resource_manager.h"
#include "world/creature_queries.h"

namespace {

// ---- The labels the loader reads.
enum Label : uint8_t {
  // Zero, and the default of LabelInfo. WalkStruct stores no field under it, so all unrecognised
  // labels can share it without overwriting one another.
  kUnknown,
  kTag, kTemplateResRef, kLocName, kLocalizedName, kName, kDescription, kVarTable, kResRef,
  kXPosition, kYPosition, kZPosition, kXOrientation, kYOrientation, kX, kY, kZ, kBearing, kPosition,
  kSmallX, kSmallY, kSmallZ,
  kFirstName, kLastName, kCurrentHitPoints, kMaxHitPoints, kCurrentHP, kHP,
  kPlot, kLocked, kLockable, kKeyRequired, kKeyName, kGold,
  kItemList, kEquipItemList, kStoreList, kInventoryRes, kEquippedRes,
  kStackSize, kCharges, kIdentified, kBaseItem, kCost,
  kType, kValue, kArea, kPositionX, kPositionY, kPositionZ, kOrientationX, kOrientationY,
  kModTag, kModName, kModDescription, kModStartYear, kModStartMonth, kModStartDay, kModStartHour,
  kModEntryArea, kModEntryX, kModEntryY, kModEntryZ, kModEntryDirX, kModEntryDirY, kModAreaList, kAreaName,
  kCreatureList, kDoorList, kPlaceableList, kWaypointList, kTriggerList, kEncounterList,
  kGroundItemList, kLightList, kPlacedEffectList, kSoundList, kTreeList, kEnvironmentList,
  // The creature sheet's family (and repute.fac).
  kStr, kDex, kCon, kInt_, kWis, kCha, kClassList, kClass, kClassLevel, kFeatList, kFeat, kSkillList, kRank,
  kRace, kSubrace, kGender, kGoodEvil, kLawfulChaotic, kChallengeRating, kCreatureSize, kFactionId,
  kPropertiesList, kPropertyName, kSubtype, kCostTable, kCostValue, kParam1, kParam1Value,
  kFactionList, kFactionName, kRepList, kFactionId1, kFactionId2, kFactionRep,
  // The saving throws.
  kFortBonus, kRefBonus, kWillBonus, kFort, kRef, kWill,
  // Must stay last: it sizes the two arrays of StructFields. A new label goes before it and also
  // needs a row in kLabels, or no file text will ever map to it.
  kLabelCount,
};

struct LabelRow {
  const char* text;
  Label label;
};
// Texts are matched exactly, letter case and spaces included: "X" and "x" are two labels with two
// codes, one for placed objects and one for the parts of a Position structure.
constexpr LabelRow kLabels[] = {
    {"Tag", kTag}, {"TemplateResRef", kTemplateResRef}, {"LocName", kLocName},
    {"LocalizedName", kLocalizedName}, {"Name", kName}, {"Description", kDescription}, {"VarTable", kVarTable},
    {"ResRef", kResRef}, {"XPosition", kXPosition}, {"YPosition", kYPosition}, {"ZPosition", kZPosition},
    {"XOrientation", kXOrientation}, {"YOrientation", kYOrientation}, {"X", kX}, {"Y", kY}, {"Z", kZ},
    {"Bearing", kBearing}, {"Position", kPosition}, {"x", kSmallX}, {"y", kSmallY}, {"z", kSmallZ},
    {"FirstName", kFirstName}, {"LastName", kLastName}, {"CurrentHitPoints", kCurrentHitPoints},
    {"MaxHitPoints", kMaxHitPoints}, {"CurrentHP", kCurrentHP}, {"HP", kHP}, {"Plot", kPlot},
    {"Locked", kLocked}, {"Lockable", kLockable}, {"KeyRequired", kKeyRequired}, {"KeyName", kKeyName},
    {"Gold", kGold}, {"ItemList", kItemList}, {"Equip_ItemList", kEquipItemList}, {"StoreList", kStoreList},
    {"InventoryRes", kInventoryRes}, {"EquippedRes", kEquippedRes}, {"StackSize", kStackSize},
    {"Charges", kCharges}, {"Identified", kIdentified}, {"BaseItem", kBaseItem}, {"Cost", kCost},
    {"Type", kType}, {"Value", kValue}, {"Area", kArea}, {"PositionX", kPositionX}, {"PositionY", kPositionY},
    {"PositionZ", kPositionZ}, {"OrientationX", kOrientationX}, {"OrientationY", kOrientationY},
    {"Mod_Tag", kModTag}, {"Mod_Name", kModName}, {"Mod_Description", kModDescription},
    {"Mod_StartYear", kModStartYear}, {"Mod_StartMonth", kModStartMonth}, {"Mod_StartDay", kModStartDay},
    {"Mod_StartHour", kModStartHour}, {"Mod_Entry_Area", kModEntryArea}, {"Mod_Entry_X", kModEntryX},
    {"Mod_Entry_Y", kModEntryY}, {"Mod_Entry_Z", kModEntryZ}, {"Mod_Entry_Dir_X", kModEntryDirX},
    {"Mod_Entry_Dir_Y", kModEntryDirY}, {"Mod_Area_list", kModAreaList}, {"Area_Name", kAreaName},
    {"Creature List", kCreatureList}, {"Door List", kDoorList}, {"Placeable List", kPlaceableList},
    {"WaypointList", kWaypointList}, {"TriggerList", kTriggerList}, {"Encounter List", kEncounterList},
    {"List", kGroundItemList}, {"LightList", kLightList},
    {"PlacedFXList", kPlacedEffectList}, {"SoundList", kSoundList}, {"TreeList", kTreeList},
    {"EnvironmentList", kEnvironmentList},
    {"Str", kStr}, {"Dex", kDex}, {"Con", kCon}, {"Int", kInt_}, {"Wis", kWis}, {"Cha", kCha},
    {"ClassList", kClassList}, {"Class", kClass}, {"ClassLevel", kClassLevel}, {"FeatList", kFeatList},
    {"Feat", kFeat}, {"SkillList", kSkillList}, {"Rank", kRank}, {"Race", kRace}, {"Subrace", kSubrace},
    {"Gender", kGender}, {"GoodEvil", kGoodEvil}, {"LawfulChaotic", kLawfulChaotic},
    {"ChallengeRating", kChallengeRating}, {"CreatureSize", kCreatureSize}, {"FactionID", kFactionId},
    {"PropertiesList", kPropertiesList}, {"PropertyName", kPropertyName}, {"Subtype", kSubtype},
    {"CostTable", kCostTable}, {"CostValue", kCostValue}, {"Param1", kParam1}, {"Param1Value", kParam1Value},
    {"FactionList", kFactionList}, {"FactionName", kFactionName}, {"RepList", kRepList},
    {"FactionID1", kFactionId1}, {"FactionID2", kFactionId2}, {"FactionRep", kFactionRep},
    {"fortbonus", kFortBonus}, {"refbonus", kRefBonus}, {"willbonus", kWillBonus},
    {"Fort", kFort}, {"Ref", kRef}, {"Will", kWill},
};

// The instance lists of a .git file, in the order they are read. ("StoreList"
// is also a store's list of item categories.)
struct InstanceList {
  Label label;
  WorldObjectType type;
};
// Objects are made in this order, and one key count runs through all the lists of an area. A
// creature and a door that share a tag there therefore become "rat" and "rat#2", in that order, so
// reordering the rows changes keys.
constexpr InstanceList kInstanceLists[] = {
    {kCreatureList, WorldObjectType::kCreature},   {kDoorList, WorldObjectType::kDoor},
    {kPlaceableList, WorldObjectType::kPlaceable}, {kWaypointList, WorldObjectType::kWaypoint},
    {kTriggerList, WorldObjectType::kTrigger},     {kEncounterList, WorldObjectType::kEncounter},
    {kStoreList, WorldObjectType::kStore}, {kGroundItemList, WorldObjectType::kItem},
    {kLightList, WorldObjectType::kLight},         {kPlacedEffectList, WorldObjectType::kPlacedEffect},
    {kSoundList, WorldObjectType::kSound},         {kTreeList, WorldObjectType::kTree},
    {kEnvironmentList, WorldObjectType::kEnvironmentObject},
};

// GFF field types.
enum : uint32_t {
  // These are the type numbers as the file stores them, compared directly with a field's Type, so
  // they cannot be renumbered.
  kByte = 0, kChar = 1, kWord = 2, kShort = 3, kDword = 4, kInt = 5, kDword64 = 6, kInt64 = 7, kFloat = 8,
  kDouble = 9, kExoString = 10, kResRefType = 11, kLocString = 12, kVoid = 13, kStructType = 14, kList = 15,
  kVector = 17,
};

constexpr uint32_t kNoStrRef = 0xFFFFFFFF;
// Holders inside holders (an item's blueprint from a creature's blueprint)
// are followed this deep.
constexpr int kMaxDepth = 4;

// The loader's code of a label text (kUnknown for the others).
Label LabelCode(std::string_view text) {
  // Built on the first call. The keys are views of the string literals in kLabels, which last as
  // long as the program, so nothing is copied.
  static const std::unordered_map<std::string_view, Label> kByText = [] {
    std::unordered_map<std::string_view, Label> by_text;
    for (const LabelRow& row : kLabels) by_text.try_emplace(row.text, row.label);
    return by_text;
  }();
  auto found = kByText.find(text);
  return found == kByText.end() ? kUnknown : found->second;
}

// Event script fields: a resource name whose label starts so.
bool IsEventLabel(std::string_view label) {
  // rfind with position 0 can match only at the start, which makes it a prefix test. The prefix
  // alone does not make a script: WalkStruct also asks that the field be a resource name.
  return label.rfind("On", 0) == 0 || label.rfind("Script", 0) == 0 || label.rfind("Mod_On", 0) == 0;
}

std::string Lowercase(std::string_view text) {
  std::string folded(text);
  // Area keys and the module's entry area both pass through here, so two spellings that fold alike
  // name the same area.
  for (char& c : folded) c = FoldResourceChar(c);
  return folded;
}

// Degrees in [0, 360).
float NormalDegrees(double degrees) {
  // fmod keeps the sign of its first argument: 450 becomes 90, and -90 stays -90 until the next
  // line makes it 270.
  double normal = std::fmod(degrees, 360.0);
  if (normal < 0) normal += 360.0;
  // A tiny negative angle such as -1e-20 plus 360 rounds to exactly 360 in a double, and is turned
  // back to 0 here.
  if (normal >= 360.0) normal = 0.0;
  return static_cast<float>(normal);
}

constexpr double kPi = 3.14159265358979323846;

// The facing, in degrees, of the direction (dx, dy).
float FacingOf(float dx, float dy) { return NormalDegrees(std::atan2(dy, dx) * 180.0 / kPi); }

// ---- One GFF file being read: its reader, its labels and its faults.
class GffFile {
 public:
  struct LabelInfo {
    Label label = kUnknown;
    bool event = false;
    std::string text;
  };

  GffFile(std::string name, std::unique_ptr<GffReader> reader) : name_(std::move(name)), reader_(std::move(reader)) {
    std::vector<GFF_LABEL_ENTRY> entries;
    reader_->ReadLabels(entries);
    labels_.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const char* text = entries[i].Name;
      LabelInfo& info = labels_[i];
      // The name is a fixed-size array that need not end in a zero when all of it is used, so its
      // length is bounded by the array.
      info.text.assign(text, strnlen(text, sizeof entries[i].Name));
      info.label = LabelCode(info.text);
      info.event = IsEventLabel(info.text);
    }
  }

  const std::string& Name() const { return name_; }
  const GffStructRef& Root() const { return reader_->Root(); }
  const LabelInfo* LabelOf(const GFF_FIELD_ENTRY& field) const {
    // The index comes from the file and may lie past the label table. WalkStruct notes that as a
    // fault, and LabelText shows such a label as "?".
    return field.LabelIndex < labels_.size() ? &labels_[field.LabelIndex] : nullptr;
  }
  std::string LabelText(const GFF_FIELD_ENTRY& field) const {
    const LabelInfo* info = LabelOf(field);
    return info != nullptr ? info->text : std::string("?");
  }

  void Fault(std::string text) {
    // Keeps the text of the first fault and just counts the rest, so a badly damaged file still
    // makes one short warning in ReportFaults.
    if (faults_++ == 0) first_fault_ = std::move(text);
  }
  size_t FaultCount() const { return faults_; }
  const std::string& FirstFault() const { return first_fault_; }

 private:
  std::string name_;
  std::unique_ptr<GffReader> reader_;
  std::vector<LabelInfo> labels_;
  std::string first_fault_;
  size_t faults_ = 0;
};

// The fields of one structure, by label; event script fields in order.
struct StructFields {
  // WalkStruct does not clear this array between structures. An entry means something only while
  // `has` is true for its label, and otherwise holds what an earlier structure left, or nothing at
  // all.
  std::array<GFF_FIELD_ENTRY, kLabelCount> entries;
  std::array<bool, kLabelCount> has{};
  std::vector<GFF_FIELD_ENTRY> events;
  std::vector<GFF_FIELD_ENTRY> all;  // the walk's buffer
  // WalkStruct leaves this vector alone, which lets a loop run over it while each element's fields
  // are walked into this same table.
  std::vector<GffStructRef> list;    // the elements of a list whose structures walk here

  bool Has(Label label) const { return has[label]; }
  const GFF_FIELD_ENTRY& operator[](Label label) const { return entries[label]; }
};

// ---- Field values. Each reader gives false for a field that is not
// there (silently) or at fault (noted in the file).
class FieldReader {
 public:
  // A quiet reader notes no faults (a field read twice is noted once).
  FieldReader(GffFile& file, const GffStructRef& structure, const StructFields& fields, bool quiet = false)
      : file_(file), s_(structure), f_(fields), quiet_(quiet) {}

  // Writes `value` only on success, so callers put a default in first and may ignore the result.
  // Int32 and Flag below work the same way.
  bool Integer(Label label, int64_t& value) const {
    if (!f_.Has(label)) return false;
    const GFF_FIELD_ENTRY& field = f_[label];
    // Numbers of up to 32 bits sit in the field entry itself. The 64-bit types keep an offset
    // there, and their bytes are fetched through Data.
    const uint32_t raw = field.DataOrDataOffset;
    switch (field.Type) {
      case kByte: value = static_cast<uint8_t>(raw); return true;
      // Narrowed to 8 bits first and then read as signed, so a raw 0xFF becomes -1 and not 255.
      // kShort does the same with 16 bits.
      case kChar: value = static_cast<int8_t>(static_cast<uint8_t>(raw)); return true;
      case kWord: value = static_cast<uint16_t>(raw); return true;
      case kShort: value = static_cast<int16_t>(static_cast<uint16_t>(raw)); return true;
      case kDword: value = raw; return true;
      case kInt: value = static_cast<int32_t>(raw); return true;
      case kDword64:
      case kInt64: {
        uint64_t wide = 0;
        if (!Data(field, &wide, sizeof wide)) return false;
        // An unsigned 64-bit number above the signed range comes out negative.
        value = static_cast<int64_t>(wide);
        return true;
      }
      default: return WrongType(field, "a number");
    }
  }
  bool Int32(Label label, int32_t& value) const {
    int64_t wide = 0;
    if (!Integer(label, wide)) return false;
    // Keeps the low 32 bits: a kDword of 4294967295 arrives here as a positive 64-bit number and
    // leaves as -1.
    value = static_cast<int32_t>(wide);
    return true;
  }
  bool Flag(Label label, bool& value) const {
    int64_t number = 0;
    if (!Integer(label, number)) return false;
    value = number != 0;
    return true;
  }
  bool Real(Label label, float& value) const {
    if (!f_.Has(label)) return false;
    const GFF_FIELD_ENTRY& field = f_[label];
    // A float's bits are in the entry itself, while a double is too wide for it and is read from
    // the field's data.
    if (field.Type == kFloat) {
      value = std::bit_cast<float>(field.DataOrDataOffset);
    } else if (field.Type == kDouble) {
      double wide = 0;
      if (!Data(field, &wide, sizeof wide)) return false;
      value = static_cast<float>(wide);
    } else {
      return WrongType(field, "a float");
    }
    if (!std::isfinite(value)) return Note(field, "is not a finite number");
    value += 0.0f;  // -0 (the files have it) is 0: a world file keeps no sign of zero
    return true;
  }
  // A string (CExoString) or a resource name.
  bool Text(Label label, std::string& text) const {
    if (!f_.Has(label)) return false;
    const GFF_FIELD_ENTRY& field = f_[label];
    // A resource name has a one-byte length where a string has four, so the two cannot share the
    // reading below.
    if (field.Type == kResRefType) return ResName(field, text);
    if (field.Type != kExoString) return WrongType(field, "a string");
    uint32_t length = 0;
    if (!Data(field, &length, sizeof length)) return false;
    return Characters(field, 4, length, text);
  }
  // A resource name (ResRef, or a string no longer than one).
  bool ResourceName(Label label, std::string& text) const {
    if (!f_.Has(label)) return false;
    const GFF_FIELD_ENTRY& field = f_[label];
    if (field.Type == kResRefType) return ResName(field, text);
    if (field.Type != kExoString) return WrongType(field, "a resource name");
    std::string value;
    if (!Text(label, value)) return false;
    // Checked on a local copy, so an overlong string is noted and `text` keeps what it had.
    if (value.size() > RESREF_LENGTH) return TooLong(field, value.size());
    text = std::move(value);
    return true;
  }
  bool ResName(const GFF_FIELD_ENTRY& field, std::string& text) const {
    uint8_t length = 0;
    if (!Data(field, &length, 1)) return false;
    if (length > RESREF_LENGTH) return TooLong(field, length);
    return Characters(field, 1, length, text);
  }
  // A localized string's text (embedded, language 0 first; else through the
  // talk tables), or a plain string.
  bool LocalizedText(Label label, std::string& text, ResourceManager& resources) const {
    if (!f_.Has(label)) return false;
    const GFF_FIELD_ENTRY& field = f_[label];
    if (field.Type == kExoString) return Text(label, text);
    if (field.Type != kLocString) return WrongType(field, "a localized string");
    uint32_t header[3];  // total size, string reference, string count
    if (!Data(field, header, sizeof header)) return false;
    const uint32_t total = header[0];
    // The total does not count its own four bytes, so the data runs from byte 4 to byte total + 4.
    // That is why total + 4 is the end in the tests below.
    if (!s_.FieldRangeFits(field, 4, total)) return Outside(field);
    uint32_t offset = 12;
    bool found = false;
    for (uint32_t i = 0; i < header[2]; ++i) {
      uint32_t sub[2];  // language id, length
      // Each embedded string starts with eight bytes, its language and its length, and both must
      // fit before they are read.
      if (offset + 8 > total + 4 || !s_.ReadFieldBytes(field, sub, sizeof sub, offset)) return Outside(field);
      // The test above guarantees that this subtraction does not wrap. With a total of 21 and the
      // first string at offset 12, 21 + 4 - 12 - 8 leaves room for 5 characters.
      if (sub[1] > total + 4 - offset - 8) return TooLong(field, sub[1]);
      // The first string is taken as a stand-by, and a later one of language 0 replaces it and
      // ends the search. Strings of other languages after the first are stepped over.
      if (!found || sub[0] == 0) {
        if (!Characters(field, offset + 8, sub[1], text)) return false;
        found = true;
        if (sub[0] == 0) return true;
      }
      offset += 8 + sub[1];
    }
    if (found) return true;
    text.clear();
    // Reached when no string is embedded. A reference that is kNoStrRef, unknown to the talk
    // tables or failing in the lookup gives an empty text, and the field still counts as read.
    if (header[1] != kNoStrRef) {
      try {
        if (!resources.StrRefToString(header[1], text)) text.clear();
      } catch (const std::exception&) {
        text.clear();
      }
    }
    return true;
  }
  bool List(Label label, std::vector<GffStructRef>& elements) const {
    if (!f_.Has(label)) return false;
    const GFF_FIELD_ENTRY& field = f_[label];
    if (field.Type != kList) return WrongType(field, "a list");
    if (!s_.ListOf(field, elements)) return Outside(field);
    return true;
  }
  // The event scripts of the structure: each non-empty one, under its
  // field's label.
  void Scripts(WorldObject& object) const {
    std::string resref;
    for (const GFF_FIELD_ENTRY& field : f_.events) {
      // An empty name is skipped, so a field left blank in the file wires nothing. A faulty one is
      // noted by ResName, and the loop goes on with the next.
      if (ResName(field, resref) && !resref.empty()) object.SetScript(file_.LabelText(field), resref);
    }
  }
  // x, y, z of a Position structure (x, y, z floats) or vector.
  bool Vector(Label label, WorldVector& vector, StructFields& inner) const;

  GffFile& File() const { return file_; }
  const GffStructRef& Structure() const { return s_; }

 private:
  bool Data(const GFF_FIELD_ENTRY& field, void* buffer, uint32_t length) const {
    // The range is checked before the read because offsets and lengths come from the file.
    if (!s_.FieldRangeFits(field, 0, length) || !s_.ReadFieldBytes(field, buffer, length, 0)) return Outside(field);
    return true;
  }
  bool Characters(const GFF_FIELD_ENTRY& field, uint32_t offset, uint32_t length, std::string& text) const {
    if (!s_.FieldRangeFits(field, offset, length)) return TooLong(field, length);
    // Filled as a local string and moved out at the end, so `text` is untouched when the
    // characters cannot be read. A length of 0 is a valid empty string and needs no read.
    std::string value(length, '\0');
    if (length != 0 && !s_.ReadFieldBytes(field, value.data(), length, offset)) return Outside(field);
    text = std::move(value);
    return true;
  }
  // Notes "field '<label>' <what>" in the file; false.
  bool Note(const GFF_FIELD_ENTRY& field, const std::string& what) const {
    // Returns false in either case, so a reader can note the fault and fail in one statement. Only
    // the noting depends on `quiet_`.
    if (!quiet_) file_.Fault("field '" + file_.LabelText(field) + "' " + what);
    return false;
  }
  bool WrongType(const GFF_FIELD_ENTRY& field, const char* wanted) const {
    return Note(field, "has type " + std::to_string(field.Type) + ", not " + wanted);
  }
  bool Outside(const GFF_FIELD_ENTRY& field) const { return Note(field, "lies outside the file"); }
  bool TooLong(const GFF_FIELD_ENTRY& field, uint64_t length) const {
    return Note(field, "is too long (" + std::to_string(length) + " characters)");
  }

  // All three are references: the reader must not outlive the file, the structure or the table. If
  // the table is walked again, an existing reader silently answers from the new structure, so
  // callers finish with it first or give it a copy.
  GffFile& file_;
  const GffStructRef& s_;
  const StructFields& f_;
  bool quiet_;
};

// The fields of `structure` into `fields`; false (noted) when its entries
// lie outside the file.
bool WalkStruct(GffFile& file, const GffStructRef& structure, StructFields& fields) {
  // Clears the flags and not the entries, which is enough because entries are read after asking
  // Has. It keeps the reuse of one table for thousands of structures cheap.
  fields.has.fill(false);
  fields.events.clear();
  if (!structure.Fields(fields.all)) {
    file.Fault("a structure lies outside the file");
    return false;
  }
  for (const GFF_FIELD_ENTRY& field : fields.all) {
    const GffFile::LabelInfo* info = file.LabelOf(field);
    if (info == nullptr) {
      // Only this field is dropped, and the rest of the structure is still read.
      file.Fault("a field's label lies outside the file");
      continue;
    }
    // When a structure repeats a label, the first field wins and later ones are ignored.
    if (info->label != kUnknown && !fields.has[info->label]) {
      fields.entries[info->label] = field;
      fields.has[info->label] = true;
    }
    // Kept in file order and outside the label table, because event labels have no code of their
    // own. LabelText recovers each label from its field later.
    if (info->event && field.Type == kResRefType) fields.events.push_back(field);
  }
  return true;
}

// The text an object's key is made of, from its walked fields: its tag,
// else its resref, else `fallback`. Read quietly: the object's own reading
// notes the faults.
std::string KeyText(GffFile& file, const GffStructRef& structure, const StructFields& fields,
                    std::string fallback) {
  std::string text;
  const FieldReader peek(file, structure, fields, true);
  // An empty text counts the same as a missing one at both steps, so an object with a blank tag
  // falls through to its resref, and one with neither gets the fallback.
  if ((!peek.Text(kTag, text) || text.empty()) && (!peek.ResourceName(kTemplateResRef, text) || text.empty())) {
    text.clear();
  }
  return text.empty() ? fallback : text;
}

bool FieldReader::Vector(Label label, WorldVector& vector, StructFields& inner) const {
  if (!f_.Has(label)) return false;
  const GFF_FIELD_ENTRY& field = f_[label];
  if (field.Type == kVector) {
    float xyz[3];
    if (!Data(field, xyz, sizeof xyz)) return false;
    // All three numbers are checked before `vector` is assigned, so one bad component leaves the
    // old position whole.
    for (float& number : xyz) {
      if (!std::isfinite(number)) return Note(field, "is not a finite number");
      number += 0.0f;  // no sign of zero, as Real
    }
    vector = WorldVector{xyz[0], xyz[1], xyz[2]};
    return true;
  }
  if (field.Type != kStructType) return WrongType(field, "a structure");
  GffStructRef position;
  if (!s_.StructOf(field, position)) return Outside(field);
  // `inner` is overwritten here, so it must be another table than the one this reader uses.
  // Callers pass the table one level deeper.
  if (!WalkStruct(file_, position, inner)) return false;
  FieldReader reader(file_, position, inner);
  // A coordinate the structure does not have keeps the value already in `vector`.
  reader.Real(kSmallX, vector.x);
  reader.Real(kSmallY, vector.y);
  reader.Real(kSmallZ, vector.z);
  return true;
}

// ---- The loader.
class Loader {
 public:
  Loader(World& world, ResourceManager& resources, TextOutput* output, std::set<std::string>* reported,
         const std::vector<std::string>* factions = nullptr)
      : world_(world), resources_(resources), output_(output), reported_(reported), factions_(factions) {}

  // The GFF file `resref`.`extension`; null when it is missing (reported
  // when `missing_consequence` is given) or cannot be read (reported).
  std::unique_ptr<GffFile> Open(std::string_view resref, const char* extension, const char* missing_consequence,
                                const std::string& consequence);
  // The file's faults, if any, in one line.
  void ReportFaults(const GffFile& file, const char* consequence);

  void ReadModule(GffFile& file);
  // The faction names of repute.fac by FactionID, and the reputations it
  // gives into the module (when `reputations`).
  std::vector<std::string> ReadFactions(bool reputations);
  void ReadArea(GffFile& file, WorldObject& area);
  void ReadAreaInstances(GffFile& file, WorldObject& area);
  // Fills `object` from the fields of `structure` (its key and type made).
  void Fill(GffFile& file, const GffStructRef& structure, WorldObject& object, int depth);
  // The same with the structure walked already into Fields(depth).
  void FillWalked(GffFile& file, const GffStructRef& structure, WorldObject& object, int depth);
  // The blueprint file of `resref` for objects of `type`; null when the
  // type has none or the module has no such file (reported when it cannot
  // be read).
  std::unique_ptr<GffFile> OpenBlueprint(WorldObjectType type, const std::string& resref);
  // Fills `object` from its blueprint file.
  void FillFromBlueprint(GffFile& blueprint, WorldObject& object, const std::string& resref, int depth);

 private:
  // How often each key text was handed out under one prefix, for "#n".
  using KeyUses = std::unordered_map<std::string, int>;

  // Gives the one table of each nesting depth, made when first asked for. The tables are held by
  // pointer, so a reference taken earlier stays good when a deeper call makes the vector grow.
  // Code at one depth may walk into deeper tables but must not touch those of its callers.
  StructFields& Fields(int depth) {
    while (fields_.size() <= static_cast<size_t>(depth)) fields_.push_back(std::make_unique<StructFields>());
    return *fields_[static_cast<size_t>(depth)];
  }
  // The VarTable's variables into the object's locals (made only when
  // there is a table).
  void ReadVariables(FieldReader& reader, WorldObject& object, int depth);
  // A creature's sheet and faction; an item's properties.
  void ReadSheet(FieldReader& reader, WorldObject& creature, int depth);
  void ReadItemProperties(FieldReader& reader, WorldObject& item, int depth);
  // The name of the faction of FactionID `id`.
  std::string FactionName(int32_t id) const;
  void ReadItems(FieldReader& reader, WorldObject& holder, int depth);
  // The items of one list of `holder`; `uses` counts the keys under it.
  void ReadItemList(FieldReader& reader, Label label, WorldObject& holder, bool equip, int depth, KeyUses& uses);
  // A new object whose key is `prefix` and `text`, the first bare, then
  // "#2", "#3"... (`uses` is the prefix's count).
  WorldObject& AddObject(WorldObjectType type, const std::string& prefix, std::string text, KeyUses& uses);
  // Room for `more` objects beyond those made, grown by doubling.
  void Reserve(size_t more);
  void Warn(const std::string& file, const std::string& text);

  World& world_;
  ResourceManager& resources_;
  TextOutput* output_;
  std::set<std::string>* reported_;
  const std::vector<std::string>* factions_;           // by FactionID; null: the standard ones
  std::vector<std::unique_ptr<StructFields>> fields_;  // one per depth
  size_t reserved_ = 0;
};

void Loader::Warn(const std::string& file, const std::string& text) {
  // One warning per file name: later ones for the same file are dropped. The set belongs to the
  // caller and is shared by several loaders, so the rule holds across them.
  if (reported_ != nullptr && !reported_->insert(file).second) return;
  // Names and labels come from the files: shown escaped.
  if (output_ != nullptr) {
    output_->WriteText("WARNING: Module file '%s' %s.\n", EscapedForMessage(file).c_str(),
                       EscapedForMessage(text).c_str());
  }
}

std::unique_ptr<GffFile> Loader::Open(std::string_view resref, const char* extension,
                                      const char* missing_consequence, const std::string& consequence) {
  const std::string name = Lowercase(resref) + "." + extension;
  const ResType type = ExtToResType(extension);
  FileHandle handle = INVALID_FILE_HANDLE;
  try {
    handle = resources_.OpenFile(StringToResRef(resref), type);
  } catch (const std::bad_alloc&) {
    // Running out of memory is no fault of the file, so it goes on to the caller and is not turned
    // into a warning.
    throw;
  } catch (const std::exception& e) {
    Warn(name, std::string("cannot be read (") + e.what() + "): " + consequence);
    return nullptr;
  }
  if (!handle) {
    // A missing file is reported only when the caller gave a consequence. For optional files the
    // caller passes null and the null result is the whole answer.
    if (missing_consequence != nullptr) Warn(name, std::string("is missing: ") + missing_consequence);
    return nullptr;
  }
  std::vector<uint8_t> bytes(resources_.GetEncapsulatedFileSize(handle));
  uint32_t filled = 0;
  bool read = true;
  // One read may deliver less than was asked, so the loop goes on from `filled` until the buffer
  // is full.
  while (filled < bytes.size()) {
    uint32_t got = 0;
    if (!resources_.ReadEncapsulatedFile(handle, filled, static_cast<uint32_t>(bytes.size()) - filled, got,
                                         bytes.data() + filled) ||
        got == 0) {
      // A read that succeeds with 0 bytes also ends here, since otherwise the loop would never
      // advance.
      read = false;
      break;
    }
    filled += got;
  }
  // Closed before the result is looked at, so a short read releases the handle too. From here on
  // only `bytes` is used.
  resources_.CloseFile(handle);
  if (!read) {
    Warn(name, "cannot be read: " + consequence);
    return nullptr;
  }
  try {
    return std::make_unique<GffFile>(name, std::make_unique<GffReader>(std::move(bytes)));
  } catch (const std::runtime_error& e) {
    // A file whose structure the reader rejects costs this one file: the caller gets null, and the
    // load goes on with the others.
    Warn(name, std::string("cannot be read (") + e.what() + "): " + consequence);
    return nullptr;
  }
}

void Loader::ReportFaults(const GffFile& file, const char* consequence) {
  if (file.FaultCount() == 0) return;
  std::string text = "is damaged: " + file.FirstFault();
  // The first fault is spelled out and the others counted: five faults read as the first text and
  // "(and 4 more faults)".
  if (file.FaultCount() > 1) text += " (and " + std::to_string(file.FaultCount() - 1) + " more faults)";
  text += "; ";
  text += consequence;
  Warn(file.Name(), text);
}

WorldObject& Loader::AddObject(WorldObjectType type, const std::string& prefix, std::string text, KeyUses& uses) {
  std::string base = prefix + text;
  // `base` must be made before this line, which moves `text` into the map. The reference stays
  // valid through the loop because nothing else is added to the map there.
  int& count = uses.try_emplace(std::move(text), 0).first->second;
  // Counts on until a key is free. The first "rat" under "inn/" is "inn/rat" and the next
  // "inn/rat#2"; if an object is already keyed "inn/rat#2", Add gives null and "inn/rat#3" is
  // tried. The count is kept, so later calls do not start over.
  for (;;) {
    ++count;
    WorldObject* object = world_.Add(WorldKind::kObject, type, count == 1 ? base : base + "#" + std::to_string(count));
    if (object != nullptr) return *object;
  }
}

void Loader::Reserve(size_t more) {
  const size_t needed = world_.ObjectCount() + more;
  if (needed <= reserved_) return;
  // At least doubles, so a run of small lists does not ask for new room each time: after 100
  // reserved, a need of 120 reserves 200.
  reserved_ = std::max(needed, 2 * reserved_);
  world_.Reserve(reserved_);
}

void Loader::ReadVariables(FieldReader& reader, WorldObject& object, int depth) {
  StructFields& fields = Fields(depth + 1);
  // The list lives in the same table the entries are walked into, which works because WalkStruct
  // does not touch `list`.
  std::vector<GffStructRef>& elements = fields.list;
  if (!reader.List(kVarTable, elements) || elements.empty()) return;
  WorldVariables& variables = object.EditLocals();
  GffFile& file = reader.File();
  for (const GffStructRef& element : elements) {
    if (!WalkStruct(file, element, fields)) continue;
    FieldReader var(file, element, fields);
    std::string name;
    int64_t type = 0;
    if (!var.Text(kName, name) || !var.Integer(kType, type)) {
      // A field that is not there fails silently in the reader, so its absence is noted here. One
      // that is there but faulty was already noted, and is not counted twice.
      if (!fields.Has(kName) || !fields.Has(kType)) file.Fault("a VarTable entry has no Name or Type");
      continue;
    }
    switch (type) {
      case 1: {
        int32_t value = 0;
        // An entry without a Value still makes the variable, with 0. One whose Value is there but
        // unreadable makes none. Floats and strings follow the same rule, and a repeated name of
        // one type keeps the last value.
        if (var.Int32(kValue, value) || !fields.Has(kValue)) variables.ints.insert_or_assign(std::move(name), value);
        break;
      }
      case 2: {
        float value = 0;
        if (var.Real(kValue, value) || !fields.Has(kValue)) variables.floats.insert_or_assign(std::move(name), value);
        break;
      }
      case 3: {
        std::string value;
        if (var.Text(kValue, value) || !fields.Has(kValue)) {
          variables.strings.insert_or_assign(std::move(name), std::move(value));
        }
        break;
      }
      case 4:  // the game's object id: no object here
        variables.objects.insert_or_assign(std::move(name), INVALID_OBJECT_ID);
        break;
      case 5: {
        WorldLocation location;
        GffStructRef place;
        if (fields.Has(kValue) && element.StructOf(fields[kValue], place)) {
          // Two levels down, because the table at depth + 1 still holds this entry's own fields.
          StructFields& inner = Fields(depth + 2);
          if (WalkStruct(file, place, inner)) {
            FieldReader at(file, place, inner);
            at.Real(kPositionX, location.position.x);
            at.Real(kPositionY, location.position.y);
            at.Real(kPositionZ, location.position.z);
            float dx = 0;
            float dy = 0;
            // The direction (0, 0) has no angle, so the facing then keeps the default of
            // WorldLocation. A direction of (0, 1) gives 90 degrees.
            if (at.Real(kOrientationX, dx) && at.Real(kOrientationY, dy) && (dx != 0 || dy != 0)) {
              location.facing = FacingOf(dx, dy);
            }
          }
        } else if (fields.Has(kValue)) {
          file.Fault("VarTable entry '" + name + "' has a location value that is no structure");
        }
        // Reached even when the value was absent or no structure, so the variable exists with a
        // default location. The area is not taken from the file.
        variables.locations.insert_or_assign(std::move(name), location);
        break;
      }
      default:
        file.Fault("VarTable entry '" + name + "' has the unknown type " + std::to_string(type));
        break;
    }
  }
}

void Loader::ReadSheet(FieldReader& r, WorldObject& creature, int depth) {
  constexpr Label kAbilities[ABILITY_COUNT] = {kStr, kDex, kCon, kInt_, kWis, kCha};
  CreatureSheet& sheet = creature.EditSheet();
  // Int32 leaves its target alone on failure, so an ability the file lacks keeps the sheet's
  // default of 10. The single numbers below rely on the same thing.
  for (int32_t i = 0; i < ABILITY_COUNT; ++i) r.Int32(kAbilities[i], sheet.abilities[static_cast<size_t>(i)]);
  r.Int32(kRace, sheet.race);
  r.Int32(kSubrace, sheet.subrace);
  r.Int32(kGender, sheet.gender);
  r.Int32(kGoodEvil, sheet.good_evil);
  r.Int32(kLawfulChaotic, sheet.law_chaos);
  r.Real(kChallengeRating, sheet.challenge_rating);
  r.Int32(kCreatureSize, sheet.size);
  int32_t faction = 0;
  // The sheet keeps a faction by name and the file by number. A file without FactionID leaves the
  // text empty, and FactionOf then decides.
  if (r.Int32(kFactionId, faction)) creature.EditCreature().faction = FactionName(faction);

  // The lists: each element's one or two numbers.
  GffFile& file = r.File();
  StructFields& fields = Fields(depth + 1);
  std::vector<GffStructRef>& elements = fields.list;
  // Runs `read` on each element that can be walked. False means that the list is absent or faulty,
  // and the sheet's own list is then left as it was; an empty list gives true and empties it.
  auto each = [&](Label list, auto read) {
    if (!r.List(list, elements)) return false;
    for (const GffStructRef& element : elements) {
      if (!WalkStruct(file, element, fields)) continue;
      read(FieldReader(file, element, fields));
    }
    return true;
  };
  std::vector<int32_t> classes;
  if (each(kClassList, [&](const FieldReader& c) {
        int32_t type = CLASS_TYPE_INVALID;
        int32_t level = 0;
        // Type and level are pushed together or not at all. A lone number would shift the pairs
        // that ClassAt and LevelOf take from this flat list.
        if (c.Int32(kClass, type) && c.Int32(kClassLevel, level)) {
          classes.push_back(type);
          classes.push_back(level);
        }
      })) {
    sheet.classes = std::move(classes);
  }
  std::vector<int32_t> feats;
  if (each(kFeatList, [&](const FieldReader& f) {
        int32_t feat = 0;
        if (f.Int32(kFeat, feat)) feats.push_back(feat);
      })) {
    sheet.feats = std::move(feats);
  }
  std::vector<int32_t> skills;
  if (each(kSkillList, [&](const FieldReader& k) {
        int32_t rank = 0;
        // The result is ignored on purpose: an entry without a readable Rank must still push a 0,
        // or the skills after it would move to lower numbers.
        k.Int32(kRank, rank);
        skills.push_back(rank);  // the list's order is the skills' numbers
      })) {
    while (!skills.empty() && skills.back() == 0) skills.pop_back();
    // The zeros cut from the end lose nothing, as SkillRank answers 0 past the end: ranks 4, 0, 2,
    // 0, 0 are kept as 4, 0, 2. Zeros in the middle have to stay.
    sheet.skills = std::move(skills);
  }
}

void Loader::ReadItemProperties(FieldReader& r, WorldObject& item, int depth) {
  StructFields& fields = Fields(depth + 1);
  std::vector<GffStructRef>& elements = fields.list;
  if (!r.List(kPropertiesList, elements)) return;
  GffFile& file = r.File();
  // Cleared only once the list is known to be readable, so an item whose file has no such list
  // keeps its properties.
  item.EditItem().item_properties.clear();
  for (const GffStructRef& element : elements) {
    if (!WalkStruct(file, element, fields)) continue;
    const FieldReader p(file, element, fields);
    ItemProperty property;
    // The property's type is the one field it cannot do without. The others keep the defaults of
    // ItemProperty when absent.
    if (!p.Int32(kPropertyName, property.type)) continue;
    p.Int32(kSubtype, property.subtype);
    p.Int32(kCostTable, property.cost_table);
    p.Int32(kCostValue, property.cost_value);
    p.Int32(kParam1, property.param1);
    p.Int32(kParam1Value, property.param1_value);
    item.AddItemProperty(property);
  }
}

std::string Loader::FactionName(int32_t id) const {
  // The order is that of FactionID, with the players' faction first. StandardFactionName counts
  // differently: "Hostile" is 1 here and 0 there.
  static const std::vector<std::string> kStandard = {PLAYER_FACTION, "Hostile", "Commoner", "Merchant", "Defender"};
  const std::vector<std::string>& names = factions_ != nullptr ? *factions_ : kStandard;
  // A number outside the list, or one whose name is empty, still needs a distinct name, so that
  // its members share a faction: id 7 becomes "faction 7".
  if (id >= 0 && static_cast<size_t>(id) < names.size() && !names[static_cast<size_t>(id)].empty()) {
    return names[static_cast<size_t>(id)];
  }
  return "faction " + std::to_string(id);
}

std::vector<std::string> Loader::ReadFactions(bool reputations) {
  std::vector<std::string> names;
  // No consequence for a missing file is given, so a module without this file goes on silently.
  // The empty result tells the caller to use the standard names.
  std::unique_ptr<GffFile> file = Open("repute", "fac", nullptr, "the standard factions are used");
  if (file == nullptr) return names;
  StructFields& fields = Fields(0);
  if (!WalkStruct(*file, file->Root(), fields)) return names;
  const StructFields root = fields;
  const FieldReader r(*file, file->Root(), root);
  StructFields& entry_fields = Fields(1);
  std::vector<GffStructRef> list;
  if (r.List(kFactionList, list)) {
    for (const GffStructRef& entry : list) {
      std::string name;
      if (WalkStruct(*file, entry, entry_fields)) FieldReader(*file, entry, entry_fields).Text(kFactionName, name);
      // Pushed even when the entry could not be read, because the position in this list is the
      // FactionID. A skipped entry would give all later factions the wrong name.
      names.push_back(std::move(name));
    }
  }
  if (reputations && r.List(kRepList, list)) {
    const std::vector<std::string>* before = factions_;
    // FactionName must answer from the names just read, so the loader is pointed at them while the
    // pairs are set. The old pointer is put back afterwards, because `names` is a local of this
    // call.
    factions_ = &names;
    for (const GffStructRef& entry : list) {
      if (!WalkStruct(*file, entry, entry_fields)) continue;
      const FieldReader rep(*file, entry, entry_fields);
      int32_t toward = 0;
      int32_t of = 0;
      int32_t value = 0;
      // FactionRep: how the members of FactionID2 feel about those of FactionID1.
      if (rep.Int32(kFactionId1, toward) && rep.Int32(kFactionId2, of) && rep.Int32(kFactionRep, value)) {
        // A reputation outside 0 to 100 is clamped there, and a pair listed twice keeps the last
        // value.
        SetFactionReputation(world_, FactionName(of), FactionName(toward), value);
      }
    }
    factions_ = before;
  }
  ReportFaults(*file, "what those fields say is left out");
  return names;
}

void Loader::ReadItemList(FieldReader& reader, Label label, WorldObject& holder, bool equip, int depth,
                          KeyUses& uses) {
  // A reference into the table one level down, not a copy. Filling an item uses lists two levels
  // down and deeper, so this one stays intact while the loop runs.
  std::vector<GffStructRef>& elements = Fields(depth + 1).list;
  if (!reader.List(label, elements)) return;
  GffFile& file = reader.File();
  const std::string prefix = holder.key + "/";
  for (const GffStructRef& element : elements) {
    int32_t slot = -1;
    if (equip) {
      const uint32_t bits = element.Entry().Type;
      // The slot is written as the structure's type, with one bit per slot: type 16 has only bit 4
      // set and means slot 4. A type of 0, or of 6 with its two bits, names no single slot.
      if (std::popcount(bits) != 1 || std::countr_zero(bits) >= INVENTORY_SLOT_COUNT) {
        file.Fault("an Equip_ItemList element names no slot (structure type " + std::to_string(bits) + ")");
        continue;
      }
      slot = std::countr_zero(bits);
      // The first item in a slot stays and later ones are noted and dropped. A slot is marked only
      // when an item was really made, so an entry with no usable blueprint does not block it.
      if (holder.EditCreature().equipped[static_cast<size_t>(slot)] != INVALID_OBJECT_ID) {
        file.Fault("two items are equipped in slot " + std::string(InventorySlotName(slot)));
        continue;
      }
    }
    StructFields& fields = Fields(depth + 1);
    if (!WalkStruct(file, element, fields)) continue;
    FieldReader item_fields(file, element, fields);
    // A blueprint's item names its own blueprint; a placed one is whole.
    std::string blueprint;
    // The presence of a Tag field is what tells the two kinds of entry apart: with one, the entry
    // is read as the item itself even if it also names a resource.
    if (!fields.Has(kTag)) item_fields.ResourceName(equip ? kEquippedRes : kInventoryRes, blueprint);
    std::unique_ptr<GffFile> blueprint_file;
    if (!blueprint.empty()) {
      // No blueprint, no item (as in the game).
      blueprint_file = OpenBlueprint(WorldObjectType::kItem, blueprint);
      if (blueprint_file == nullptr) continue;
    }
    WorldObject* item = nullptr;
    if (blueprint_file != nullptr) {
      // Overwrites the entry's own fields, and `item_fields` with them. What was needed from the
      // entry, the slot and the blueprint's name, has been copied out by now.
      if (!WalkStruct(*blueprint_file, blueprint_file->Root(), fields)) continue;
      item = &AddObject(WorldObjectType::kItem, prefix, KeyText(*blueprint_file, blueprint_file->Root(), fields, blueprint),
                        uses);
      FillWalked(*blueprint_file, blueprint_file->Root(), *item, depth + 1);
      // A blueprint that does not give its own name gets the one it was opened by.
      if (item->EditDetails().resref.empty()) item->EditDetails().resref = blueprint;
      ReportFaults(*blueprint_file, "what those fields say is left out");
    } else {
      item = &AddObject(WorldObjectType::kItem, prefix, KeyText(file, element, fields, "item"), uses);
      FillWalked(file, element, *item, depth + 1);
    }
    if (equip) {
      // An equipped item is recorded in its slot and given its possessor by hand, and does not go
      // through GiveItem as a carried one does.
      holder.EditCreature().equipped[static_cast<size_t>(slot)] = item->id;
      item->possessor = holder.id;
    } else {
      world_.GiveItem(*item, holder);
    }
  }
}

void Loader::ReadItems(FieldReader& reader, WorldObject& holder, int depth) {
  const bool holds = holder.type == WorldObjectType::kCreature || holder.type == WorldObjectType::kPlaceable ||
                     holder.type == WorldObjectType::kStore;
  // The depth limit ends the nesting of holders, each of which is filled through FillWalked and
  // comes back here one level deeper.
  if (!holds || depth >= kMaxDepth) return;
  // One count for all the lists of this holder, since their keys share a prefix. A carried and an
  // equipped "sword" become "sword" and "sword#2".
  KeyUses uses;
  ReadItemList(reader, kItemList, holder, false, depth, uses);
  if (holder.type == WorldObjectType::kCreature) ReadItemList(reader, kEquipItemList, holder, true, depth, uses);
  if (holder.type == WorldObjectType::kStore) {
    // A store's items by category, each with its ItemList.
    std::vector<GffStructRef> categories;
    if (!reader.List(kStoreList, categories)) return;
    GffFile& file = reader.File();
    for (const GffStructRef& category : categories) {
      StructFields& fields = Fields(depth + 1);
      if (!WalkStruct(file, category, fields)) continue;
      FieldReader category_fields(file, category, fields);
      // Called one level deeper because the category's fields occupy the table at depth + 1, which
      // ReadItemList would otherwise overwrite while still reading from it.
      ReadItemList(category_fields, kItemList, holder, false, depth + 1, uses);
    }
  }
}

void Loader::Fill(GffFile& file, const GffStructRef& structure, WorldObject& object, int depth) {
  if (WalkStruct(file, structure, Fields(depth))) FillWalked(file, structure, object, depth);
}

void Loader::FillWalked(GffFile& file, const GffStructRef& structure, WorldObject& object, int depth) {
  const StructFields& fields = Fields(depth);
  FieldReader r(file, structure, fields);

  WorldObjectDetails& details = object.EditDetails();
  std::string text;
  // Tags are set through the world and not on the object directly. `text` is moved from here and
  // filled afresh by the next reader.
  if (r.Text(kTag, text)) world_.SetTag(object, std::move(text));
  if (r.ResourceName(kTemplateResRef, text)) details.resref = text;
  if (object.type == WorldObjectType::kCreature &&
      (fields.Has(kFirstName) || fields.Has(kLastName))) {
    r.LocalizedText(kFirstName, details.first_name, resources_);
    r.LocalizedText(kLastName, details.last_name, resources_);
    object.name = details.first_name;
    // The space goes in only between two names: "Old" and "Owl" give "Old Owl", and a creature
    // with only a last name gets it without a leading blank.
    if (!details.last_name.empty()) object.name += (object.name.empty() ? "" : " ") + details.last_name;
  } else if (!r.LocalizedText(kLocName, object.name, resources_)) {
    // Tried when LocName is absent or faulty. A LocName that is there but empty counts as read, so
    // the name then stays empty.
    r.LocalizedText(kLocalizedName, object.name, resources_);
  }
  r.LocalizedText(kDescription, details.description, resources_);

  // Position and facing, in whichever shape the file uses.
  WorldVector& p = object.position;
  // The second label is tried only when the first gives nothing, separately for each axis.
  if (!r.Real(kXPosition, p.x)) r.Real(kX, p.x);
  if (!r.Real(kYPosition, p.y)) r.Real(kY, p.y);
  if (!r.Real(kZPosition, p.z)) r.Real(kZ, p.z);
  // Read last, so a Position field overrides the separate coordinates. Its parts go into the next
  // table down, which leaves this object's fields readable for what follows.
  r.Vector(kPosition, p, Fields(depth + 1));
  float dx = 0;
  float dy = 0;
  float bearing = 0;
  const bool has_x = r.Real(kXOrientation, dx);
  const bool has_y = r.Real(kYOrientation, dy);
  // One component is enough, the other counting as 0. A direction of (0, 0) says nothing, and the
  // Bearing is then tried.
  if ((has_x || has_y) && (dx != 0 || dy != 0)) {
    object.facing = FacingOf(dx, dy);
  } else if (r.Real(kBearing, bearing)) {
    // The bearing is in radians: 1.5708 becomes about 90 degrees, and -1.5708 about 270.
    object.facing = NormalDegrees(bearing * 180.0 / kPi);
  }

  // Creatures and other objects keep their hit points under different labels. A label that is
  // absent leaves the default in the details.
  if (object.type == WorldObjectType::kCreature) {
    r.Int32(kCurrentHitPoints, details.hit_points);
    r.Int32(kMaxHitPoints, details.max_hit_points);
  } else {
    r.Int32(kCurrentHP, details.hit_points);
    r.Int32(kHP, details.max_hit_points);
  }
  r.Scripts(object);
  r.Flag(kPlot, details.plot);
  r.Flag(kLocked, details.locked);
  r.Flag(kLockable, details.lockable);
  r.Flag(kKeyRequired, details.key_required);
  r.Text(kKeyName, details.key_tag);
  int32_t gold = 0;
  // The creature part is touched only when the file has a Gold field, whatever the object's type.
  if (r.Int32(kGold, gold)) object.EditCreature().gold = gold;
  if (object.type == WorldObjectType::kCreature) ReadSheet(r, object, depth);
  // The saving throws: a creature's bonuses, or the saves of a door or placeable.
  const bool creature = object.type == WorldObjectType::kCreature;
  int32_t fortitude = 0;
  int32_t reflex = 0;
  int32_t will = 0;
  // An absent save counts as 0, the same as one written as 0, so the test below sees no difference
  // between them.
  r.Int32(creature ? kFortBonus : kFort, fortitude);
  r.Int32(creature ? kRefBonus : kRef, reflex);
  r.Int32(creature ? kWillBonus : kWill, will);
  // A sheet only where there is a save to keep.
  if (fortitude != 0 || reflex != 0 || will != 0) {
    CreatureSheet& sheet = object.EditSheet();
    sheet.fortitude_save = fortitude;
    sheet.reflex_save = reflex;
    sheet.will_save = will;
  }
  // The item readers use the table one level down for their elements, while `r` goes on reading
  // the item's own fields at this level.
  if (object.type == WorldObjectType::kItem) ReadItemProperties(r, object, depth);
  if (object.type == WorldObjectType::kItem) {
    r.Int32(kStackSize, object.EditItem().stack_size);
    r.Int32(kCharges, object.EditItem().charges);
    r.Flag(kIdentified, object.EditItem().identified);
    r.Int32(kBaseItem, object.EditItem().base_item);
    r.Int32(kCost, object.EditItem().value);
  }
  // The walks below reuse the deeper tables: what this level needs is read.
  ReadVariables(r, object, depth);
  ReadItems(r, object, depth);
}

// The extension of the blueprints of `type`, or null for a type whose
// blueprints the resource system does not know.
const char* BlueprintExtension(WorldObjectType type) {
  const char* extension = nullptr;
  switch (type) {
    case WorldObjectType::kCreature: extension = "utc"; break;
    case WorldObjectType::kItem: extension = "uti"; break;
    case WorldObjectType::kDoor: extension = "utd"; break;
    case WorldObjectType::kWaypoint: extension = "utw"; break;
    case WorldObjectType::kPlaceable: extension = "utp"; break;
    case WorldObjectType::kStore: extension = "utm"; break;
    case WorldObjectType::kEncounter: extension = "ute"; break;
    case WorldObjectType::kLight: extension = "ult"; break;
    case WorldObjectType::kPlacedEffect: extension = "upe"; break;
    case WorldObjectType::kSound: extension = "uts"; break;
    case WorldObjectType::kTree: extension = "utr"; break;
    // Triggers and environment objects end here. BlueprintFiller::Create takes this null to mean a
    // bare object, which is different from a blueprint file that cannot be found.
    default: return nullptr;
  }
  // The extension is returned only if the resource system has a type for it, because Open needs
  // that type to ask for the file.
  return ExtToResType(extension) != INVALID_RESTYPE ? extension : nullptr;
}

std::unique_ptr<GffFile> Loader::OpenBlueprint(WorldObjectType type, const std::string& resref) {
  const char* extension = BlueprintExtension(type);
  // A missing blueprint is not reported here, since no missing consequence is passed. The caller
  // learns of it from the null and leaves the object out.
  return extension != nullptr ? Open(resref, extension, nullptr, "the object is not made") : nullptr;
}

void Loader::FillFromBlueprint(GffFile& blueprint, WorldObject& object, const std::string& resref, int depth) {
  // When the root cannot be walked the object stays as it was made, apart from its resref, and the
  // fault is reported below.
  Fill(blueprint, blueprint.Root(), object, depth);
  if (object.EditDetails().resref.empty()) object.EditDetails().resref = resref;
  ReportFaults(blueprint, "what those fields say is left out");
}

void Loader::ReadModule(GffFile& file) {
  StructFields& fields = Fields(0);
  if (!WalkStruct(file, file.Root(), fields)) return;
  // Copied: the areas' files are walked with the same tables.
  const StructFields root = fields;
  FieldReader r(file, file.Root(), root);
  WorldObject& module = world_.Module();
  std::string text;
  if (r.Text(kModTag, text)) world_.SetTag(module, std::move(text));
  r.LocalizedText(kModName, module.name, resources_);
  r.LocalizedText(kModDescription, module.EditDetails().description, resources_);
  int32_t number = 0;
  // The calendar holds year, month and day in this order, and the hour goes to the first place of
  // the time. A field that is absent leaves the world's own start value.
  if (r.Int32(kModStartYear, number)) world_.calendar[0] = number;
  if (r.Int32(kModStartMonth, number)) world_.calendar[1] = number;
  if (r.Int32(kModStartDay, number)) world_.calendar[2] = number;
  if (r.Int32(kModStartHour, number)) world_.time[0] = number;
  r.Scripts(module);
  std::string entry_area;
  r.ResourceName(kModEntryArea, entry_area);
  r.Real(kModEntryX, module.EditDetails().entry_position.x);
  r.Real(kModEntryY, module.EditDetails().entry_position.y);
  r.Real(kModEntryZ, module.EditDetails().entry_position.z);
  float dx = 0;
  float dy = 0;
  const bool has_dx = r.Real(kModEntryDirX, dx);
  const bool has_dy = r.Real(kModEntryDirY, dy);
  // Without a usable direction the entry facing keeps its default.
  if ((has_dx || has_dy) && (dx != 0 || dy != 0)) module.EditDetails().entry_facing = FacingOf(dx, dy);

  // The areas, each made from its .are before any instance, so that the
  // areas take the ids after the module's.
  std::vector<GffStructRef> list;
  // Pointers to the areas are kept while further areas and then all the instances are added, so
  // this relies on the world not moving its objects when it grows.
  std::vector<WorldObject*> areas;
  if (r.List(kModAreaList, list)) {
    StructFields& entry_fields = Fields(1);
    for (const GffStructRef& entry : list) {
      if (!WalkStruct(file, entry, entry_fields)) continue;
      std::string resref;
      if (!FieldReader(file, entry, entry_fields).ResourceName(kAreaName, resref) || resref.empty()) continue;
      const std::string key = Lowercase(resref);
      // Tested before the file is opened, so a second listing costs nothing and cannot count as a
      // fault. The key is folded, so "Inn" and "INN" are one area.
      if (world_.FindByKey(key) != INVALID_OBJECT_ID) continue;  // listed twice
      std::unique_ptr<GffFile> are = Open(resref, "are", "the area is left out", "the area is left out");
      if (are == nullptr) continue;
      WorldObject* area = world_.Add(WorldKind::kArea, WorldObjectType::kNone, key);
      ReadArea(*are, *area);
      // The name in the area's own file is preferred, and the one from the module's list fills in
      // when the file gives none.
      area->EditDetails().resref = area->EditDetails().resref.empty() ? resref : area->EditDetails().resref;
      ReportFaults(*are, "what those fields say is left out");
      areas.push_back(area);
    }
  }
  // `r` reads from the copied root, so it still answers for the module although ReadArea has
  // walked other files into Fields(0).
  ReadVariables(r, module, 0);
  // An entry area that is no area of the list is nowhere.
  if (!entry_area.empty()) {
    const WorldObject* area = world_.Find(world_.FindByKey(Lowercase(entry_area)));
    // The kind is checked because the key may belong to something else, such as a name that is no
    // area.
    if (area != nullptr && area->kind == WorldKind::kArea) module.EditDetails().entry_area = area->id;
  }
  ReportFaults(file, "what those fields say is left out");

  // A second pass, so that the ids of all areas come before those of any instance. An area whose
  // .git is missing or unreadable is kept without objects.
  for (WorldObject* area : areas) {
    std::unique_ptr<GffFile> git = Open(area->key, "git", "the area has no placed objects",
                                        "the area has no placed objects");
    if (git == nullptr) continue;
    ReadAreaInstances(*git, *area);
    ReportFaults(*git, "what those fields say is left out");
  }
}

void Loader::ReadArea(GffFile& file, WorldObject& area) {
  StructFields& fields = Fields(0);
  // Walks into Fields(0), the table ReadModule used for its root. That is why the caller has to
  // hold a copy.
  if (!WalkStruct(file, file.Root(), fields)) return;
  FieldReader r(file, file.Root(), fields);
  std::string text;
  if (r.Text(kTag, text)) world_.SetTag(area, std::move(text));
  r.LocalizedText(kName, area.name, resources_);
  r.ResourceName(kResRef, area.EditDetails().resref);
  r.Scripts(area);
}

void Loader::ReadAreaInstances(GffFile& file, WorldObject& area) {
  StructFields& fields = Fields(0);
  if (!WalkStruct(file, file.Root(), fields)) return;
  // The lists' entries are copied: the walks of the instances reuse deeper
  // tables only, but the root table is read once, here.
  const StructFields root = fields;
  FieldReader r(file, file.Root(), root);
  // The area's own variables come from the .git, not from the .are that gave its name, tag and
  // scripts.
  ReadVariables(r, area, 0);
  const std::string prefix = area.key + "/";
  KeyUses uses;
  std::vector<GffStructRef> instances;
  for (const InstanceList& list : kInstanceLists) {
    if (!r.List(list.label, instances)) continue;
    // Counts the placed objects of this list only. Items they carry are extra, and the world grows
    // for them as they are added.
    Reserve(instances.size());
    StructFields& instance_fields = Fields(1);
    for (const GffStructRef& instance : instances) {
      if (!WalkStruct(file, instance, instance_fields)) continue;
      // The key is made from the fields just walked: a chest tagged "box" in area "inn" becomes
      // "inn/box", and one with neither tag nor resref is named after its type.
      WorldObject* object =
          &AddObject(list.type, prefix, KeyText(file, instance, instance_fields, ObjectTypeName(list.type)), uses);
      // Set before the filling, which takes the walked table as it is and does not walk the
      // instance a second time. Depth 1 matches the table used here.
      object->area = area.id;
      FillWalked(file, instance, *object, 1);
    }
  }
}

}  // namespace

void LoadModuleWorld(World& world, ResourceManager& resources, TextOutput* output) {
  std::set<std::string> reported;
  // The factions first: the creatures name theirs by number.
  const std::vector<std::string> factions = Loader(world, resources, output, &reported).ReadFactions(true);
  // No names means no usable faction list, and null makes FactionName use the standard ones.
  // `factions` is held by pointer, so it has to outlive this loader, as must `reported`.
  Loader loader(world, resources, output, &reported, factions.empty() ? nullptr : &factions);
  std::unique_ptr<GffFile> info = loader.Open("module", "ifo", nullptr, "the module's world is empty");
  // Without a module.ifo no areas or objects are made, but the reputations read above are already
  // in the world.
  if (info != nullptr) loader.ReadModule(*info);
}

std::unique_ptr<World> BuildModuleWorld(ResourceManager& resources, TextOutput* output) {
  auto world = std::make_unique<World>();
  LoadModuleWorld(*world, resources, output);
  return world;
}

WorldObject* BlueprintFiller::Create(World& world, WorldObjectType type, const std::string& resref) {
  if (BlueprintExtension(type) == nullptr) {
    // No blueprints of this type: a bare object, tagged with the resref.
    WorldObject& object = world.Create(type, resref);
    object.EditDetails().resref = resref;
    world.SetTag(object, resref);
    return &object;
  }
  // The blueprint is read before anything is made: no blueprint, no object.
  if (!factions_read_) {
    // Asks for the names only. Setting the reputations again would undo changes made in the
    // running world since it was loaded.
    factions_ = Loader(world, resources_, output_, &reported_).ReadFactions(false);
    // A flag of its own, because an empty list is also a valid answer: without it, a module with
    // no faction file would look for that file on every call.
    factions_read_ = true;
  }
  // A new loader for each call, while the set of reported files stays with the filler, so a
  // damaged blueprint created many times is warned about once.
  Loader loader(world, resources_, output_, &reported_, factions_.empty() ? nullptr : &factions_);
  std::unique_ptr<GffFile> blueprint = loader.OpenBlueprint(type, resref);
  if (blueprint == nullptr) return nullptr;
  WorldObject& object = world.Create(type, resref);
  loader.FillFromBlueprint(*blueprint, object, resref, 0);
  // Only when the blueprint gave no tag, so the object can still be found by one.
  if (object.tag.empty()) world.SetTag(object, resref);
  return &object;
}
