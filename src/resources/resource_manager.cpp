#include "resources/resource_manager.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/text_output.h"
#include "formats/entry_list.h"
#include "formats/tlk_reader.h"
#include "formats/twoda_table.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/winrt.h"

namespace {

// Failure texts that embed a name or path are cut to 511 characters.
[[gnu::format(printf, 1, 2)]] std::runtime_error Failure512(const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  return std::runtime_error(message);
}

}  // namespace

ResourceManager::ResourceManager(TextOutput* output)
    : ResourceManager(output, platform::TemporaryDirectory()) {}

ResourceManager::ResourceManager(TextOutput* output, std::string temporary_directory)
    : output_(output),
      temporary_directory_(std::move(temporary_directory)),
      process_id_(platform::ProcessId()),
      work_directory_path_(temporary_directory_ + WorkDirectory::InstanceName(process_id_) + "/") {}

ResourceManager::~ResourceManager() { UnloadAllResources(); }

WorkDirectory& ResourceManager::MakeWorkDirectory() {
  if (!work_directory_) work_directory_.emplace(output_, temporary_directory_, process_id_);
  return *work_directory_;
}

void ResourceManager::AddEncapsulatedProvider(std::shared_ptr<ResourceAccessor> archive) {
  encapsulated_.push_back(std::move(archive));
}

void ResourceManager::AddDirectoryProvider(std::shared_ptr<DirectoryAccessor> directory) {
  directories_.push_back(std::move(directory));
}

void ResourceManager::AddZipProvider(std::shared_ptr<ResourceAccessor> archive) {
  zips_.push_back(std::move(archive));
}

namespace {

// The key of an index entry as it is stored: the name's bytes up to its
// first NUL, zero-filled to 32 bytes.
ResRef IndexName(const ResRef& name) {
  ResRef key = name;
  const void* end = std::memchr(key.bytes, '\0', RESREF_LENGTH);
  if (end != nullptr) {
    const size_t length = static_cast<size_t>(static_cast<const char*>(end) - key.bytes);
    std::memset(key.bytes + length, 0, RESREF_LENGTH - length);
  }
  return key;
}

uint64_t HashKey(const ResRef& name, ResType type) {
  uint64_t words[4];
  std::memcpy(words, name.bytes, sizeof(words));
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ type.value;
  for (uint64_t word : words) {
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 29;
  }
  return hash;
}

}  // namespace

const ResourceManager::IndexSlot* ResourceManager::FindSlot(ResType type, std::string_view name) const {
  if (buckets_.empty() || name.size() > RESREF_LENGTH || name.find('\0') != std::string_view::npos) return nullptr;
  ResRef key;
  std::memcpy(key.bytes, name.data(), name.size());
  const uint64_t hash = HashKey(key, type);
  const uint32_t tag = BucketTag(hash);
  const uint32_t slot_mask = BucketSlotMask();
  const size_t mask = buckets_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const uint32_t bucket = buckets_[at];
    if (bucket == 0) return nullptr;
    if ((bucket & ~slot_mask) != tag) continue;
    const IndexSlot& slot = slots_[(bucket & slot_mask) - 1];
    if (SlotHasKey(slot, key, type)) return &slot;
  }
}

bool ResourceManager::SlotHasKey(const IndexSlot& slot, const ResRef& name, ResType type) const {
  if (slot.type != type) return false;
  if (const EntryList* entries = providers_[slot.provider].entries) {
    const std::string_view key = entries->KeyName(slot.index);
    return std::memcmp(key.data(), name.bytes, key.size()) == 0 &&
           (key.size() == RESREF_LENGTH || name.bytes[key.size()] == '\0');
  }
  ResRef reported;
  ResType reported_type = INVALID_RESTYPE;
  if (!AccessorOf(slot)->GetEncapsulatedFileEntry(FileIndex(slot.index), reported, reported_type)) return false;
  return IndexName(reported) == name;
}

void ResourceManager::IndexAccessor(ResourceAccessor* accessor, Tier tier, uint32_t ordinal) {
  const uint32_t provider = static_cast<uint32_t>(providers_.size());
  const EntryList* entries = accessor->Entries();
  providers_.push_back(IndexProvider{accessor, entries, tier, ordinal});
  const size_t mask = buckets_.size() - 1;
  const uint32_t slot_mask = BucketSlotMask();
  // Entries go in batches: the buckets of a whole batch are fetched from
  // memory together (a table of this size lives mostly outside the caches),
  // then the entries are inserted one by one, in order.
  constexpr size_t kBatch = 32;
  struct Pending {
    ResRef name;
    uint64_t hash;
    uint32_t index;
    ResType type;
  };
  Pending batch[kBatch];
  uint64_t next = accessor->GetEncapsulatedFileCount();
  while (next > 0) {
    size_t count = 0;
    while (count < kBatch && next > 0) {
      --next;
      Pending& entry = batch[count];
      if (entries != nullptr) {
        const std::string_view key = entries->KeyName(static_cast<size_t>(next));
        entry.name = ResRef{};
        std::memcpy(entry.name.bytes, key.data(), key.size());
        entry.type = entries->Type(static_cast<size_t>(next));
      } else {
        ResRef reported;
        if (!accessor->GetEncapsulatedFileEntry(FileIndex(next), reported, entry.type)) continue;
        entry.name = IndexName(reported);
      }
      ++count;
      entry.index = static_cast<uint32_t>(next);
      entry.hash = HashKey(entry.name, entry.type);
      __builtin_prefetch(&buckets_[static_cast<size_t>(entry.hash) & mask]);
    }
    for (size_t e = 0; e < count; ++e) {
      const Pending& entry = batch[e];
      const uint32_t tag = BucketTag(entry.hash);
      size_t at = static_cast<size_t>(entry.hash) & mask;
      for (;; at = (at + 1) & mask) {
        const uint32_t bucket = buckets_[at];
        if (bucket == 0) break;
        if ((bucket & ~slot_mask) != tag) continue;
        if (SlotHasKey(slots_[(bucket & slot_mask) - 1], entry.name, entry.type)) break;
      }
      if (buckets_[at] != 0) continue;  // the key is there already: the first entry met wins
      slots_.push_back(IndexSlot{entry.type, provider, entry.index});
      buckets_[at] = tag | static_cast<uint32_t>(slots_.size());
    }
  }
}

void ResourceManager::BuildResourceIndex() {
  providers_.clear();
  slots_.clear();
  buckets_.clear();
  uint64_t total = 0;
  for (const auto& accessor : encapsulated_) total += accessor->GetEncapsulatedFileCount();
  for (const auto& accessor : directories_) total += accessor->GetEncapsulatedFileCount();
  for (const auto& accessor : zips_) total += accessor->GetEncapsulatedFileCount();
  slots_.reserve(total);
  providers_.reserve(encapsulated_.size() + directories_.size() + zips_.size());
  // Slot numbers + 1 up to `total` fit the low bits; the rest is tag.
  slot_bits_ = std::max<uint32_t>(1, static_cast<uint32_t>(std::bit_width(total)));
  size_t buckets = 16;
  while (buckets < 2 * total) buckets *= 2;
  buckets_.assign(buckets, 0);

  uint32_t ordinal = 1;
  for (auto it = encapsulated_.rbegin(); it != encapsulated_.rend(); ++it, ++ordinal)
    IndexAccessor(it->get(), Tier::kEncapsulated, ordinal);
  ordinal = 1;
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it, ++ordinal)
    IndexAccessor(it->get(), Tier::kDirectory, ordinal);
  ordinal = 1;
  for (auto it = zips_.rbegin(); it != zips_.rend(); ++it, ++ordinal)
    IndexAccessor(it->get(), Tier::kZip, ordinal);
}

std::string ResourceManager::Demand(const ResRef& name, ResType type) { return Demand(ResRefToString(name), type); }

bool ResourceManager::IsIndexed(const ResRef& name, ResType type) const {
  return FindSlot(type, ResRefToString(name)) != nullptr;
}

std::string ResourceManager::Demand(std::string_view name, ResType type) {
  std::string key = MakeResourceKey(type, name);
  auto demanded = demands_.find(key);
  if (demanded != demands_.end()) {
    ++demanded->second.count;
    return demanded->second.path;
  }

  CheckResourceName(name);
  if (name.empty()) throw std::runtime_error("Attempted to demand load the null resource.");
  const IndexSlot* found = FindSlot(type, name);
  if (found == nullptr)
    throw Failure512("Failed to locate RESREF '%.*s'", static_cast<int>(name.size()), name.data());
  const IndexProvider& provider = providers_[found->provider];

  if (provider.tier == Tier::kDirectory) {
    // Tier 1 holds DirectoryAccessors only.
    std::string path = static_cast<DirectoryAccessor*>(provider.accessor)->GetFilePath(FileIndex(found->index));
    demands_.emplace(key, DemandRecord{key, path, 1, false});
    return path;
  }
  std::string path = CopyOut(provider.accessor, FileIndex(found->index), name, type);
  demands_.emplace(key, DemandRecord{key, path, 1, true});
  return path;
}

// Copies an archived entry into the work directory. On any failure the
// accessor handle is closed, the partial copy deleted, the warning written,
// and the failure propagates.
std::string ResourceManager::CopyOut(ResourceAccessor* accessor, FileIndex index, std::string_view name,
                                     ResType type) {
  struct Cleanup {
    ResourceAccessor* accessor;
    FileHandle handle;
    platform::File file;
    std::string path;
    bool done = false;
    ~Cleanup() {
      if (handle) accessor->CloseFile(handle);
      file.Close();
      if (!done && !path.empty()) platform::RemoveFile(path);
    }
  } state{accessor, INVALID_FILE_HANDLE, {}, {}};

  try {
    state.handle = accessor->OpenFileByIndex(index);
    if (!state.handle)
      throw Failure512("Failed to open RESREF '%.*s'", static_cast<int>(name.size()), name.data());

    // The size comes first, so that nothing is written for a resource that
    // is refused. A size query that fails raises the container's message.
    uint32_t remaining = accessor->GetEncapsulatedFileSize(state.handle);
    CheckCopySize(remaining);

    WorkDirectory& work_directory = MakeWorkDirectory();
    std::string path = work_directory.Path();
    path.append(name);
    path.push_back('.');
    path.append(ResTypeToExt(type));
    // A work directory that is not ours (a link, another user's) is never
    // written into, nor is anything deleted there after a failure.
    if (work_directory.IsUsable()) {
      state.path = path;
      state.file = platform::File::CreateForWrite(path);
    }
    if (!state.file) throw Failure512("CreateFile( %s ) failed", path.c_str());

    uint32_t offset = 0;
    char buffer[kCopyChunkSize];
    while (remaining > 0) {
      uint32_t chunk = std::min(remaining, kCopyChunkSize);
      uint32_t bytes_read = 0;
      // A read that reports success with no bytes (or more than asked for)
      // would never finish the copy: it fails like a failed read.
      if (!accessor->ReadEncapsulatedFile(state.handle, offset, chunk, bytes_read, buffer) ||
          bytes_read == 0 || bytes_read > chunk)
        throw std::runtime_error("ReadEncapsulatedFile failed");
      if (!state.file.WriteAll(buffer, bytes_read)) throw std::runtime_error("WriteFile failed");
      offset += bytes_read;
      remaining -= bytes_read;
    }
    state.done = true;
    return path;
  } catch (const std::exception& error) {
    if (output_ != nullptr)
      output_->WriteText("WARNING: Exception '%s' loading resource '%.*s'.\n", error.what(),
                         static_cast<int>(name.size()), name.data());
    throw;
  }
}

void ResourceManager::CheckCopySize(uint32_t size) const {
  if (size > max_copy_size_)
    throw Failure512("Resource size %lu exceeds the limit of %lu bytes (-maxresourcesize)",
                     static_cast<unsigned long>(size), static_cast<unsigned long>(max_copy_size_));
  uint64_t available = 0;
  const std::string& folder = temporary_directory_;
  // When the space cannot be found out, the copy is tried: a full file
  // system then shows as "WriteFile failed".
  if (size > 0 && platform::AvailableSpace(folder, available) && size > available)
    throw Failure512("Not enough free space in '%s' for a copy of %lu bytes", folder.c_str(),
                     static_cast<unsigned long>(size));
}

void ResourceManager::Release(const std::string& path) {
  platform::winrt::SplitPathParts parts;
  if (!platform::winrt::splitpath(path, parts, 3, path.size() + 1, 260, 32) || parts.extension.empty()) {
    std::string message;
    try {
      message = "Illegal resource path '" + path + "'.";
    } catch (const std::bad_alloc&) {
      throw std::runtime_error("Illegal resource path.");
    }
    throw std::runtime_error(message);
  }
  ResType type = ExtToResType(std::string_view(parts.extension).substr(1));
  std::string key;
  try {
    platform::winrt::strlwr(parts.name);
    key = MakeResourceKey(type, parts.name);
  } catch (const std::bad_alloc&) {
    return;
  }

  auto demanded = demands_.find(key);
  if (demanded == demands_.end()) {
    if (output_ != nullptr)
      output_->WriteText(
          "ERROR: ResourceManager::Release: Attempted to release resource '%s' after it was already released (or "
          "it was never demanded in the first place).\nCheck also that a resource extension mapping exists in "
          "ExtToResType for this resource type.\n",
          path.c_str());
    throw std::runtime_error("Attempted to release unknown resource!");
  }
  if (--demanded->second.count == 0) {
    if (demanded->second.temporary) platform::RemoveFile(demanded->second.path);
    demands_.erase(demanded);
  }
}

void ResourceManager::UnloadAllResources() {
  twoda_cache_.clear();
  base_tlk_.reset();
  alternate_tlk_.reset();
  for (const auto& [handle, record] : handles_) {
    if (output_ != nullptr)
      output_->WriteText("WARNING: Closing leaked ResourceManager handle %08X\n", static_cast<uint32_t>(handle));
    record.accessor->CloseFile(record.accessor_handle);
  }
  handles_.clear();
  for (const auto& [key, record] : demands_) {
    if (output_ != nullptr)
      output_->WriteText("WARNING: Unloading leaked resource '%s' (%lu refs)...\n", record.path.c_str(),
                         static_cast<unsigned long>(record.count));
    if (record.temporary) platform::RemoveFile(record.path);
  }
  demands_.clear();
  providers_.clear();
  slots_.clear();
  buckets_.clear();
  encapsulated_.clear();
  directories_.clear();
  zips_.clear();
}

FileHandle ResourceManager::AllocateHandle() {
  auto next = [this] {
    uint64_t candidate = next_handle_++;
    if (candidate == 0) candidate = next_handle_++;
    return candidate;
  };
  uint64_t first = next();
  uint64_t candidate = first;
  while (handles_.count(candidate) != 0) {
    candidate = next();
    if (candidate == first) throw std::runtime_error("Failed to build FileHandle");
  }
  return FileHandle(candidate);
}

FileHandle ResourceManager::RecordHandle(ResourceAccessor* accessor, FileHandle accessor_handle, ResType type) {
  FileHandle handle = AllocateHandle();
  handles_.emplace(handle.value, HandleRecord{accessor, accessor_handle, type});
  return handle;
}

FileHandle ResourceManager::OpenFile(const ResRef& name, ResType type) {
  const IndexSlot* found = FindSlot(type, ResRefToString(name));
  if (found == nullptr) return INVALID_FILE_HANDLE;
  ResourceAccessor* accessor = AccessorOf(*found);
  FileHandle accessor_handle = accessor->OpenFileByIndex(FileIndex(found->index));
  if (!accessor_handle) return INVALID_FILE_HANDLE;
  try {
    return RecordHandle(accessor, accessor_handle, type);
  } catch (const std::exception& error) {
    accessor->CloseFile(accessor_handle);
    if (output_ != nullptr)
      output_->WriteText("WARNING: Exception '%s' loading resource '%.32s'.\n", error.what(), name.bytes);
    throw;
  }
}

FileHandle ResourceManager::OpenFileByIndex(FileIndex index) {
  if (index.value >= slots_.size()) return INVALID_FILE_HANDLE;
  const IndexSlot& slot = slots_[index.value];
  ResourceAccessor* accessor = AccessorOf(slot);
  ResRef name;
  ResType type = INVALID_RESTYPE;
  if (!accessor->GetEncapsulatedFileEntry(FileIndex(slot.index), name, type)) return INVALID_FILE_HANDLE;
  FileHandle accessor_handle = accessor->OpenFileByIndex(FileIndex(slot.index));
  if (!accessor_handle) return INVALID_FILE_HANDLE;
  try {
    return RecordHandle(accessor, accessor_handle, type);
  } catch (...) {
    accessor->CloseFile(accessor_handle);
    throw;
  }
}

bool ResourceManager::CloseFile(FileHandle handle) {
  auto found = handles_.find(handle.value);
  if (found == handles_.end()) return false;
  HandleRecord record = found->second;
  handles_.erase(found);
  return record.accessor->CloseFile(record.accessor_handle);
}

bool ResourceManager::ReadEncapsulatedFile(FileHandle handle, uint32_t offset, uint32_t length, uint32_t& bytes_read,
                                           void* buffer) {
  auto found = handles_.find(handle.value);
  if (found == handles_.end()) return false;
  return found->second.accessor->ReadEncapsulatedFile(found->second.accessor_handle, offset, length, bytes_read,
                                                      buffer);
}

uint32_t ResourceManager::GetEncapsulatedFileSize(FileHandle handle) {
  auto found = handles_.find(handle.value);
  if (found == handles_.end()) return 0;
  return found->second.accessor->GetEncapsulatedFileSize(found->second.accessor_handle);
}

ResType ResourceManager::GetEncapsulatedFileType(FileHandle handle) {
  auto found = handles_.find(handle.value);
  if (found == handles_.end()) return INVALID_RESTYPE;
  return found->second.type;
}

bool ResourceManager::GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) {
  if (index.value >= slots_.size()) return false;
  const IndexSlot& slot = slots_[index.value];
  return AccessorOf(slot)->GetEncapsulatedFileEntry(FileIndex(slot.index), name, type);
}

uint64_t ResourceManager::GetEncapsulatedFileCount() { return slots_.size(); }

DemandedResource::DemandedResource(ResourceManager& manager, const ResRef& name, ResType type)
    : manager_(manager), name_(ResRefToString(name)), type_(type), path_(manager.Demand(name, type)) {}

DemandedResource::DemandedResource(ResourceManager& manager, std::string name, ResType type)
    : manager_(manager), name_(std::move(name)), type_(type), path_(manager.Demand(name_, type)) {}

DemandedResource::~DemandedResource() {
  try {
    manager_.Release(path_);
  } catch (const std::exception&) {
    // Already reported by Release; a destructor does not raise.
  }
}
