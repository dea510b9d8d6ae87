// ResourceManager::LoadModuleResources: the containers of one module's
// resource view, registered in the order that gives the game's priorities.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text_output.h"
#include "formats/directory_accessor.h"
#include "formats/erf_reader.h"
#include "formats/gff_reader.h"
#include "formats/tlk_reader.h"
#include "base/json_text.h"
#include "formats/zip_reader.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/parallel.h"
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

// One container of a load, opened on whichever thread takes it: the
// container, or what opening it raised (written, or raised, when it is
// registered on the loading thread).
struct ResourceManager::Opening {
  explicit Opening(std::function<void(Opening&)> how) : open(std::move(how)) {}

  std::function<void(Opening&)> open;
  std::shared_ptr<ResourceAccessor> archive;
  std::shared_ptr<DirectoryAccessor> directory;
  std::exception_ptr failure;
};

namespace {

// The failure kept by an opening, raised again.
void Raise(const std::exception_ptr& failure) { std::rethrow_exception(failure); }

// A HAK that could not be loaded, in each place it is listed: its name and
// the failure.
constexpr char kHakLoadWarning[] =
    "WARNING: Failed to load HAK file '%s' (exception '%s').  Certain module resources may be unavailable.\n";

}  // namespace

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

  // Every container is opened first (on a few threads for a large load),
  // then registered here in the order of the steps below, where each
  // failure is written as its step's warning: the registrations and the
  // warnings are those of opening them one after the other.
  std::vector<Opening> openings;
  openings.push_back(ModuleOpening());
  // A HAK listed again below its first listing adds nothing (its first
  // listing is searched before it): it is opened once, for its first
  // listing, and each later one only repeats that one's warning.
  const std::vector<size_t> first_listing = FirstListings(haks);
  for (size_t i = haks.size(); i-- > 0;) {
    if (first_listing[i] == i) openings.push_back(HakOpening(haks[i]));
  }
  for (const char* name : {"pwc", "override"}) {
    for (const std::string* base : {&home_directory_, &install_directory_}) {
      std::string path = *base + "/" + name;
      openings.push_back(Opening{[path](Opening& opening) {
        opening.directory = std::make_shared<DirectoryAccessor>(path);
      }});
    }
  }
  const size_t first_zip = openings.size();
  std::vector<std::string> zip_names;
  for (const std::string* base : {&home_directory_, &install_directory_}) {
    const std::string data_directory = *base + "/" + "Data";
    for (std::string& name : ListDataZips(data_directory)) {
      zip_names.push_back(name);
      std::string path = data_directory + "/" + name;
      openings.push_back(Opening{[path](Opening& opening) { opening.archive = std::make_shared<ZipReader>(path); }});
    }
  }
  const unsigned threads = WorkThreads(haks.size() + zip_names.size() >= kParallelArchives);
  platform::ForEachInParallel(openings.size(), threads, [&](size_t i) {
    try {
      openings[i].open(openings[i]);
    } catch (...) {
      openings[i].failure = std::current_exception();
    }
  });

  size_t next = 0;
  RegisterModule(openings[next++]);
  if (campaign != nullptr && campaign->wanted != nullptr) LoadCampaign(*campaign);
  // The openings of the HAKs, by listing: later listings share the first's.
  std::vector<Opening*> hak_openings(haks.size());
  for (size_t i = haks.size(); i-- > 0;) {
    if (first_listing[i] == i) hak_openings[i] = &openings[next++];
  }
  for (size_t i = haks.size(); i-- > 0;) {
    if (first_listing[i] == i) {
      RegisterHak(haks[i], *hak_openings[i]);
    } else {
      WarnRepeatedHak(haks[i], *hak_openings[first_listing[i]]);
    }
  }
  for (; next < first_zip; ++next) {
    if (openings[next].failure) Raise(openings[next].failure);
    AddDirectoryProvider(std::move(openings[next].directory));
  }
  for (const std::string& name : zip_names) RegisterZip(name, openings[next++]);
  BuildResourceIndex();
  LoadTalkTables(alternate_tlk_name);
  if (skeleton_converter_ == nullptr) LoadSkeletonConverter();
}

// Search order: home .mod, a .pwc (home first), home module directory,
// install .mod, install module directory. The first candidate that exists is
// registered, or its failure reported; nothing after it is tried.
ResourceManager::Opening ResourceManager::ModuleOpening() const {
  return Opening{[module_name = module_name_, home = home_directory_, install = install_directory_](Opening& opening) {
    std::optional<ModuleLocation> module = LocateModule(module_name, home, install);
    if (!module) throw std::runtime_error("Couldn't locate module file.");
    if (module->kind == ModuleLocation::Kind::kArchive)
      opening.archive = std::make_shared<ErfReader>(module->path);
    else
      opening.directory = std::make_shared<DirectoryAccessor>(module->path);
  }};
}

void ResourceManager::RegisterModule(Opening& opening) {
  try {
    if (opening.failure) Raise(opening.failure);
    if (opening.archive)
      AddEncapsulatedProvider(std::move(opening.archive));
    else
      AddDirectoryProvider(std::move(opening.directory));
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
                 static_cast<unsigned long long>(i), EscapedForMessage(path).c_str(), error.what());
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
ResourceManager::Opening ResourceManager::HakOpening(const ResRef& hak) const {
  return Opening{[hak, home = home_directory_](Opening& opening) {
    std::string name = ResRefToString(hak);
    CheckResourceName(name);
    opening.archive = std::make_shared<ErfReader>(home + "//HAK//" + name + ".hak");
  }};
}

std::vector<size_t> ResourceManager::FirstListings(const std::vector<ResRef>& haks) {
  std::vector<size_t> first(haks.size());
  std::unordered_map<std::string, size_t> seen;
  for (size_t i = 0; i < haks.size(); ++i) first[i] = seen.emplace(ResRefToString(haks[i]), i).first->second;
  return first;
}

void ResourceManager::WarnRepeatedHak(const ResRef& hak, const Opening& first) {
  // Its failure is the first listing's, told again in its own place.
  if (!first.failure) return;
  try {
    Raise(first.failure);
  } catch (const std::exception& error) {
    Warn(kHakLoadWarning, EscapedForMessage(ResRefView(hak)).c_str(), error.what());
  }
}

void ResourceManager::RegisterHak(const ResRef& hak, Opening& opening) {
  try {
    if (opening.failure) Raise(opening.failure);
    AddEncapsulatedProvider(std::move(opening.archive));
  } catch (const std::exception& error) {
    Warn(kHakLoadWarning, EscapedForMessage(ResRefView(hak)).c_str(), error.what());
  }
}

// Every *.zip file of the directory, in the file system's order; a missing
// directory gives none.
std::vector<std::string> ResourceManager::ListDataZips(const std::string& data_directory) {
  std::vector<std::string> names;
  platform::ListDirectory(data_directory, "*.zip", [&](const platform::DirectoryEntry& entry) {
    if (!entry.is_directory) names.push_back(entry.name);
    return true;
  });
  return names;
}

void ResourceManager::RegisterZip(const std::string& name, Opening& opening) {
  try {
    if (opening.failure) Raise(opening.failure);
    AddZipProvider(std::move(opening.archive));
  } catch (const std::exception& error) {
    Warn("WARNING: Failed to open .zip archive '%s': exception '%s'.\n", EscapedForMessage(name).c_str(),
         error.what());
  }
}
