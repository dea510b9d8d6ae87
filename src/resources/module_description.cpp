/*
 * Finds the container a module name stands for and extracts the HAK list, campaign GUID and talk
 * table name from its module.ifo. ReadModuleDescription drives the steps: LocateModule picks an
 * archive or a directory, the GFF data comes from ReadArchivedInfo's bytes or straight from a
 * file, and DescriptionReader turns the root structure into a ModuleDescription. Problems come in
 * three grades: an absent module or module.ifo is silent, a field of the wrong type costs a
 * warning and that field, and damaged data raises a runtime_error that empties the whole
 * description.
 */
#include "resources/module_description.h"

#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/text_output.h"
#include "formats/erf_reader.h"
#include "formats/gff_reader.h"
#include "platform/file.h"

namespace {

constexpr ResType kModuleInfoType{2014};  // ifo
constexpr size_t kCampaignGuidSize = 16;

// module.ifo's bytes, or nothing when the module has none. Raises when it
// is there but cannot be read.
std::optional<std::vector<uint8_t>> ReadArchivedInfo(const std::string& archive_path) {
  std::unique_ptr<ErfReader> archive;
  try {
    archive = std::make_unique<ErfReader>(archive_path);
  } catch (const std::runtime_error&) {
    // Only the opening is inside this try. Whatever is raised further down reaches
    // ReadModuleDescription and becomes its warning.
    return std::nullopt;  // the load reports the archive itself
  }
  FileHandle handle = archive->OpenFile(StringToResRef("module"), kModuleInfoType);
  if (!handle) return std::nullopt;
  const uint32_t size = archive->GetEncapsulatedFileSize(handle);
  std::vector<uint8_t> bytes(size);
  // A read may deliver fewer bytes than asked for, so the loop goes on from the new offset. A read
  // that succeeds with 0 bytes counts as a failure, as the loop would otherwise never end.
  for (uint32_t offset = 0; offset < size;) {
    uint32_t got = 0;
    if (!archive->ReadEncapsulatedFile(handle, offset, size - offset, got, bytes.data() + offset) || got == 0) {
      // The handle is closed by hand on this path as well, before the exception leaves the
      // function.
      archive->CloseFile(handle);
      throw std::runtime_error("ReadEncapsulatedFile failed");
    }
    offset += got;
  }
  archive->CloseFile(handle);
  return bytes;
}

// Reads the fields of one module.ifo. The output is borrowed, must outlive the reader and may be
// null, in which case the warnings are dropped and the results stay the same.
class DescriptionReader {
 public:
  DescriptionReader(TextOutput* output) : output_(output) {}

  void WrongType(const char* label, const GFF_FIELD_ENTRY& field, uint32_t expected) {
    if (output_ != nullptr)
      output_->WriteText("WARNING: Field '%s' of module.ifo has type %lu, not %lu; it is ignored.\n", label,
                         static_cast<unsigned long>(field.Type), static_cast<unsigned long>(expected));
  }

  // The string field, or nothing (missing, or of another type: warned).
  // Raises for damaged data.
  std::optional<std::string> String(const GffStructRef& structure, const char* label) {
    std::string text;
    GFF_FIELD_ENTRY field{};
    switch (structure.GetString(label, text, field)) {
      case GffLookup::kFound: return text;
      case GffLookup::kMissing: return std::nullopt;
      case GffLookup::kWrongType: WrongType(label, field, GffStructRef::kStringType); return std::nullopt;
      case GffLookup::kDamaged: break;
    }
    // Reached only from kDamaged, as the other cases return.
    throw std::runtime_error(std::string("Field '") + label + "' lies outside the file.");
  }

  // Any damaged field raises out of here, so the caller never gets a half-filled description, even
  // if the HAKs had already been read.
  ModuleDescription Read(const GffStructRef& root) {
    ModuleDescription description;
    std::vector<GffStructRef> elements;
    GFF_FIELD_ENTRY field{};
    // Stays false for a list field of the wrong type too, so after the warning the single Mod_Hak
    // is still tried. A list that is found but empty does not fall back to it.
    bool list = false;
    switch (root.GetList("Mod_HakList", elements, field)) {
      case GffLookup::kFound: list = true; break;
      case GffLookup::kMissing: break;
      case GffLookup::kWrongType: WrongType("Mod_HakList", field, GffStructRef::kListType); break;
      case GffLookup::kDamaged: throw std::runtime_error("Field 'Mod_HakList' lies outside the file.");
    }
    auto add_hak = [&](const std::optional<std::string>& name) {
      if (name && !name->empty()) description.haks.push_back(StringToResRef(*name));
    };
    if (list) {
      // Keeps the order of the file. An element whose Mod_Hak is missing or of another type adds
      // nothing, and the others still count.
      for (const GffStructRef& element : elements) add_hak(String(element, "Mod_Hak"));
    } else {
      add_hak(String(root, "Mod_Hak"));
    }

    std::vector<uint8_t> guid;
    switch (root.GetVoidField("Campaign_ID", guid, field)) {
      case GffLookup::kFound:
        if (guid.size() == kCampaignGuidSize) {
          CampaignGuid id;
          // The copy length is that of the destination, so the size check above must stay ahead of
          // it, and kCampaignGuidSize must not be smaller than a CampaignGuid.
          std::memcpy(id.data(), guid.data(), id.size());
          description.campaign = id;
        } else if (output_ != nullptr) {
          output_->WriteText("WARNING: Field 'Campaign_ID' of module.ifo is %lu bytes long, not 16; it is ignored.\n",
                             static_cast<unsigned long>(guid.size()));
        }
        break;
      case GffLookup::kMissing: break;
      case GffLookup::kWrongType: WrongType("Campaign_ID", field, GffStructRef::kVoidType); break;
      case GffLookup::kDamaged: throw std::runtime_error("Field 'Campaign_ID' lies outside the file.");
    }

    // A missing or mistyped field leaves custom_tlk empty, the same as a module that names no
    // table.
    if (std::optional<std::string> tlk = String(root, "Mod_CustomTlk")) description.custom_tlk = *tlk;
    return description;
  }

 private:
  TextOutput* output_;
};

}  // namespace

std::optional<ModuleLocation> LocateModule(const std::string& module_name, const std::string& home_directory,
                                           const std::string& install_directory) {
  // Checks the name before it becomes part of a path; what this raises goes to the caller.
  CheckResourceName(module_name);
  // All home candidates come before the install ones, so a module directory under home is returned
  // without looking for a .mod under install.
  for (const std::string* base : {&home_directory, &install_directory}) {
    std::string archive = *base + "/Modules/" + module_name + ".mod";
    if (platform::PathExists(archive)) return ModuleLocation{ModuleLocation::Kind::kArchive, archive};
    std::string pwc = home_directory + "pwc/" + module_name + ".pwc";
    if (!platform::PathExists(pwc)) pwc = install_directory + "/" + "pwc/" + module_name + ".pwc";
    if (platform::PathExists(pwc)) return ModuleLocation{ModuleLocation::Kind::kArchive, pwc};
    std::string directory = *base + "/Modules/" + module_name;
    if (platform::PathExists(directory)) return ModuleLocation{ModuleLocation::Kind::kDirectory, directory};
  }
  return std::nullopt;
}

// Uses two try blocks because the failures differ: one while locating is silent, one while reading
// is written as a warning. Both catch runtime_error only, so other exceptions, such as bad_alloc,
// pass through.
ModuleDescription ReadModuleDescription(const std::string& module_name, const std::string& home_directory,
                                        const std::string& install_directory, TextOutput* output) {
  std::optional<ModuleLocation> location;
  try {
    location = LocateModule(module_name, home_directory, install_directory);
  } catch (const std::runtime_error&) {
    return {};  // a bad name: the load reports it
  }
  if (!location) return {};
  try {
    std::unique_ptr<GffReader> info;
    if (location->kind == ModuleLocation::Kind::kArchive) {
      std::optional<std::vector<uint8_t>> bytes = ReadArchivedInfo(location->path);
      if (!bytes) return {};
      // The reader takes over the bytes, and `bytes` is not used afterwards.
      info = std::make_unique<GffReader>(std::move(*bytes));
    } else {
      std::string path = location->path + "/module.ifo";
      // Tested first so that a directory without module.ifo stays silent instead of raising the
      // warning below.
      if (!platform::PathExists(path)) return {};
      info = std::make_unique<GffReader>(path);
    }
    return DescriptionReader(output).Read(info->Root());
  } catch (const std::runtime_error& error) {
    if (output != nullptr)
      output->WriteText(
          "WARNING: Exception '%s' reading module.ifo of module '%s'.  The module's HAKs, campaign and custom "
          "talk table are not loaded.\n",
          error.what(), module_name.c_str());
    // Fields warned about before the exception are lost along with the good ones; the load then
    // goes on with no HAKs, campaign or talk table from the module.
    return {};
  }
}
