// ResourceManager::LoadModuleResources: the containers of one module's
// resource view, registered in the order that gives the game's priorities.
#include <cstdarg>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text_output.h"
#include "formats/directory_accessor.h"
#include "formats/erf_reader.h"
#include "formats/gff_reader.h"
#include "formats/tlk_reader.h"
#include "formats/zip_reader.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "resources/module_description.h"
#include "resources/resource_manager.h"

void ResourceManager::Warn(const char* format, ...) {
  if (output_ == nullptr) return;
  va_list args;
  va_start(args, format);
  output_->WriteTextV(format, args);
  va_end(args);
}

size_t ResourceManager::ProviderCount(Tier tier) const {
  switch (tier) {
    case Tier::kEncapsulated: return encapsulated_.size();
    case Tier::kDirectory: return directories_.size();
    case Tier::kZip: return zips_.size();
  }
  return 0;
}

void ResourceManager::LoadModuleResources(const std::string& module_name, const std::string& alternate_tlk_name,
                                          const std::string& home_directory,
                                          const std::string& install_directory, const std::vector<ResRef>& haks,
                                          CampaignRequest* campaign) {
  UnloadAllResources();
  module_name_ = module_name;
  home_directory_ = home_directory;
  install_directory_ = install_directory;
  // No byte is ever taken as a lead byte here, so there is no multibyte code
  // page to switch for the load.

  LoadModule();
  if (campaign != nullptr && campaign->wanted != nullptr) LoadCampaign(*campaign);
  LoadHaks(haks);
  for (const char* name : {"pwc", "override"}) {
    AddDirectoryProvider(std::make_shared<DirectoryAccessor>(home_directory_ + "/" + name));
    AddDirectoryProvider(std::make_shared<DirectoryAccessor>(install_directory_ + "/" + name));
  }
  LoadDataZips(home_directory_ + "/" + "Data");
  LoadDataZips(install_directory_ + "/" + "Data");
  BuildResourceIndex();
  LoadTalkTables(alternate_tlk_name);
  if (skeleton_converter_ == nullptr) LoadSkeletonConverter();
}

// Search order: home .mod, a .pwc (home first), home module directory,
// install .mod, install module directory. The first candidate that exists is
// registered, or its failure reported; nothing after it is tried.
void ResourceManager::LoadModule() {
  try {
    std::optional<ModuleLocation> module = LocateModule(module_name_, home_directory_, install_directory_);
    if (!module) throw std::runtime_error("Couldn't locate module file.");
    if (module->kind == ModuleLocation::Kind::kArchive)
      AddEncapsulatedProvider(std::make_shared<ErfReader>(module->path));
    else
      AddDirectoryProvider(std::make_shared<DirectoryAccessor>(module->path));
  } catch (const std::exception& error) {
    Warn("WARNING: Exception '%s' loading module resources.  The area map may not function.\n", error.what());
  }
}

// The first campaign subdirectory (home directory's Campaigns first) holding
// a descriptor campaign*.cam whose GUID is the wanted one is registered.
void ResourceManager::LoadCampaign(CampaignRequest& campaign) {
  campaign.found = kAdHocCampaignGuid;
  try {
    for (const std::string* base : {&home_directory_, &install_directory_}) {
      std::string campaigns = *base + "/Campaigns/";
      // The names are taken first, so that no failure leaves the listing
      // open.
      std::vector<std::string> subdirectories;
      platform::ListDirectory(campaigns, "*.", [&](const platform::DirectoryEntry& entry) {
        if (entry.is_directory) subdirectories.push_back(entry.name);
        return true;
      });
      for (const std::string& subdirectory : subdirectories) {
        std::string path = campaigns + subdirectory;
        auto accessor = std::make_shared<DirectoryAccessor>(path);
        for (uint64_t i = accessor->GetEncapsulatedFileCount(); i-- > 0;) {
          ResRef name;
          ResType type = INVALID_RESTYPE;
          if (!accessor->GetEncapsulatedFileEntry(FileIndex(i), name, type)) continue;
          if (type != RESTYPE_CAM || std::memcmp(name.bytes, "campaign", 8) != 0) continue;
          try {
            GffReader descriptor(accessor->GetFilePath(FileIndex(i)));
            std::vector<uint8_t> guid;
            if (!descriptor.Root().GetVOID("GUID", guid)) throw std::runtime_error("Failed to read GUID.");
            if (guid.size() != campaign.wanted->size()) throw std::runtime_error("Malformed GUID.");
            if (std::memcmp(guid.data(), campaign.wanted->data(), guid.size()) == 0) {
              AddDirectoryProvider(accessor);
              campaign.found = *campaign.wanted;
              return;
            }
          } catch (const std::exception& error) {
            Warn("WARNING: Failed to process campaign (FileId #%llu) in '%s': '%s'.\n",
                 static_cast<unsigned long long>(i), path.c_str(), error.what());
          }
        }
      }
    }
  } catch (const std::exception& error) {
    Warn("WARNING: Exception '%s' loading campaign resources.\n", error.what());
  }
}

// The list is registered from its last entry to its first, so the first
// entry wins.
void ResourceManager::LoadHaks(const std::vector<ResRef>& haks) {
  for (auto hak = haks.rbegin(); hak != haks.rend(); ++hak) {
    try {
      std::string name = ResRefToString(*hak);
      CheckResourceName(name);
      AddEncapsulatedProvider(std::make_shared<ErfReader>(home_directory_ + "//HAK//" + name + ".hak"));
    } catch (const std::exception& error) {
      Warn("WARNING: Failed to load HAK file '%.32s' (exception '%s').  Certain module resources may be "
           "unavailable.\n",
           hak->bytes, error.what());
    }
  }
}

// Every *.zip file of the directory, in the file system's order; a missing
// directory gives none.
void ResourceManager::LoadDataZips(const std::string& data_directory) {
  std::vector<std::string> names;
  platform::ListDirectory(data_directory, "*.zip", [&](const platform::DirectoryEntry& entry) {
    if (!entry.is_directory) names.push_back(entry.name);
    return true;
  });
  for (const std::string& name : names) {
    try {
      AddZipProvider(std::make_shared<ZipReader>(data_directory + "/" + name));
    } catch (const std::exception& error) {
      Warn("WARNING: Failed to open .zip archive '%s': exception '%s'.\n", name.c_str(), error.what());
    }
  }
}
