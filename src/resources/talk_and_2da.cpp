// ResourceManager: talk-table lookups by STRREF, the 2DA cache, and the
// loading of the talk tables and of the skeleton converter at the end of a
// module load.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/text_output.h"
#include "formats/tlk_reader.h"
#include "formats/twoda_table.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "resources/resource_manager.h"

namespace {

constexpr uint32_t kNoStrRef = 0xFFFFFFFF;
constexpr uint32_t kAlternateTableBit = 0x01000000;
constexpr uint32_t kEntryNumberMask = 0x00FFFFFF;

}  // namespace

bool ResourceManager::StrRefToString(uint32_t strref, std::string& text) {
  // Tested before masking, since 0xFFFFFFFF also has bit 24 set and would otherwise be looked up
  // as entry 0xFFFFFF.
  if (strref == kNoStrRef) {
    text.clear();
    return true;
  }
  // Bits 25 to 31 are dropped. 0x01000005 asks the alternate table for entry 5, then the base
  // table for entry 5; 0x02000005 goes straight to base entry 5.
  uint32_t entry = strref & kEntryNumberMask;
  if ((strref & kAlternateTableBit) != 0 && alternate_tlk_ != nullptr && alternate_tlk_->GetString(entry, text))
    return true;
  if (base_tlk_ != nullptr) return base_tlk_->GetString(entry, text);
  return false;
}

void ResourceManager::LoadTalkTables(const std::string& alternate_tlk_name) {
  if (!alternate_tlk_name.empty()) {
    try {
      // Checked before the name becomes part of a path; a rejected name ends in the warning below,
      // and the base table is still loaded.
      CheckResourceName(alternate_tlk_name);
      std::string relative = "tlk//" + alternate_tlk_name + ".tlk";
      std::string path = home_directory_ + relative;
      // The home directory's copy wins. The install path is not probed, so a file missing from
      // both places is left to the reader to report.
      if (!platform::PathExists(path)) path = install_directory_ + "/" + relative;
      alternate_tlk_ = std::make_shared<TlkReader>(path);
    } catch (const std::exception& error) {
      Warn("WARNING: Exception '%s' loading alternate TLK.  STRREF lookup may be unavailable.\n", error.what());
    }
  }
  // With an empty install directory the path would become "/dialog.tlk", at the file system root.
  if (!install_directory_.empty()) {
    try {
      base_tlk_ = std::make_shared<TlkReader>(install_directory_ + "/dialog.tlk");
    } catch (const std::exception& error) {
      Warn("WARNING: Exception '%s' loading base TLK.  STRREF lookup may be unavailable.\n", error.what());
    }
  }
}

void ResourceManager::LoadSkeletonConverter() {
  try {
    std::string path = install_directory_ + "/" + SkeletonLibrary::kFileName;
    // An existing file is loaded by its resolved path; otherwise the bare
    // name goes to the system's library search.
    path = platform::PathExists(path) ? platform::ResolvePath(path) : std::string(SkeletonLibrary::kFileName);
    auto library = std::make_shared<SkeletonLibrary>(path);
    // Assigned only once the library has loaded and its export is resolved, so a failure leaves
    // the member as it was.
    skeleton_converter_ = std::make_shared<SkeletonConverter>(std::move(library), WorkDirectoryPath());
  } catch (const std::exception& error) {
    Warn("WARNING: Exception '%s' loading granny2.  Model skeletons will be unavailable.\n", error.what());
  }
}

std::shared_ptr<TwoDATable> ResourceManager::Load2DA(const std::string& name) {
  // Released on return and also when reading the table throws; in that case nothing is cached and
  // the caller records the failure.
  DemandedResource resource(*this, name, RESTYPE_2DA);
  auto table = std::make_shared<TwoDATable>(resource.Path());
  twoda_cache_.emplace(name, table);
  return table;
}

std::shared_ptr<TwoDATable> ResourceManager::Get2DA(const std::string& name) {
  // A missing key means not tried yet, a null entry means an earlier failure, and anything else is
  // a loaded table.
  auto cached = twoda_cache_.find(name);
  if (cached != twoda_cache_.end()) return cached->second;
  try {
    return Load2DA(name);
  } catch (const std::exception& error) {
    Warn("WARNING: Failed to access 2DA '%s': exception '%s'.\n", name.c_str(), error.what());
    twoda_cache_.emplace(name, nullptr);
    return nullptr;
  }
}

bool ResourceManager::Get2DAString(const std::string& name, const std::string& column, uint32_t row,
                                   std::string& text) {
  auto cached = twoda_cache_.find(name);
  if (cached == twoda_cache_.end()) {
    try {
      return Load2DA(name)->GetString(column, row, text);
    } catch (const std::exception& error) {
      Warn("WARNING: Failed to access 2DA '%s' ('%s'/%lu): exception '%s'.\n", name.c_str(), column.c_str(),
           static_cast<unsigned long>(row), error.what());
      // When the load succeeded and only GetString threw, the table is already cached; emplace
      // does not replace it, so later lookups still use it.
      twoda_cache_.emplace(name, nullptr);
      return false;
    }
  }
  if (cached->second == nullptr) return false;
  try {
    return cached->second->GetString(column, row, text);
  } catch (const std::exception& error) {
    // A failed cell is not remembered, so each repeat of the lookup warns again, unlike a failed
    // table.
    Warn("WARNING: Failed to retrieve 2DA value '%s'/%lu from '%s': exception '%s'.\n", column.c_str(),
         static_cast<unsigned long>(row), name.c_str(), error.what());
    return false;
  }
}

size_t ResourceManager::Get2DARowCount(const std::string& name) {
  std::shared_ptr<TwoDATable> table = Get2DA(name);
  // 0 stands for an unavailable table as well as one without rows.
  return table != nullptr ? table->GetRowCount() : 0;
}

size_t ResourceManager::Get2DAColumnCount(const std::string& name) {
  std::shared_ptr<TwoDATable> table = Get2DA(name);
  return table != nullptr ? table->GetColumnCount() : 0;
}

// Callers still holding a table keep it alive through their shared pointer; the next lookup loads
// it afresh.
void ResourceManager::Clear2DACache() { twoda_cache_.clear(); }
