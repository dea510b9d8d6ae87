/*
 * Hands out resources from a list of containers, either as files on disk or as read handles.
 * Registration fills three provider lists, BuildResourceIndex flattens them into one priority
 * order, and later lookups go through the resulting index. Its locations are positions in
 * providers_, so index and list must be rebuilt or cleared together. Demand records what it gave
 * out under a type-and-name key, which Release rebuilds from the path; open handles sit in a map
 * of their own. UnloadAllResources settles both maps while the containers still exist, then drops
 * the containers.
 */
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

#include "base/json_text.h"
#include "base/text_output.h"
#include "formats/entry_list.h"
#include "formats/tlk_reader.h"
#include "formats/twoda_table.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/parallel.h"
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

// The initializers build on one another in the order the members are declared: the path is joined
// from temporary_directory_ and process_id_, so those two must stay declared before it. The
// parameter has been moved from by then, which is why the member is read.
ResourceManager::ResourceManager(TextOutput* output, std::string temporary_directory)
    : output_(output),
      temporary_directory_(std::move(temporary_directory)),
      process_id_(platform::ProcessId()),
      work_directory_path_(temporary_directory_ + WorkDirectory::InstanceName(process_id_) + "/") {}

// The body runs before any member is destroyed, so leaked copies are deleted and leaked handles
// closed while work_directory_ and the containers are still there.
ResourceManager::~ResourceManager() { UnloadAllResources(); }

// Later calls return the same object, so one manager's copies share a directory. Callers take the
// path from this object, since it may differ from the one predicted in work_directory_path_.
WorkDirectory& ResourceManager::MakeWorkDirectory() {
  if (!work_directory_) work_directory_.emplace(output_, temporary_directory_, process_id_);
  return *work_directory_;
}

void ResourceManager::MoveToChildProcess(std::string temporary_directory) {
  work_directory_.reset();
  temporary_directory_ = std::move(temporary_directory);
  // The id is read again because a forked child inherits the parent's stored value, and the
  // directory name is derived from it.
  process_id_ = platform::ProcessId();
  work_directory_path_ = temporary_directory_ + WorkDirectory::InstanceName(process_id_) + "/";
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

// A set thread count wins whatever the size of the work. With the default of 0, large work on 16
// hardware threads gets 6 and on 4 gets 4, while small work stays on the calling thread.
unsigned ResourceManager::WorkThreads(bool large) const {
  if (load_threads_ != 0) return load_threads_;
  return large ? std::min(kMaxWorkThreads, platform::HardwareThreads()) : 1;
}

// Each tier is walked backwards so that the last registered container comes first. With archives A
// then B and one directory D, the order is B, A, D, and a location with container 1 means A. The
// accessors passed to Build must keep exactly the order of providers_, or lookups would reach the
// wrong container.
void ResourceManager::BuildResourceIndex() {
  providers_.clear();
  index_.Clear();
  providers_.reserve(encapsulated_.size() + directories_.size() + zips_.size());
  for (auto it = encapsulated_.rbegin(); it != encapsulated_.rend(); ++it)
    providers_.push_back(IndexProvider{it->get(), Tier::kEncapsulated});
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it)
    providers_.push_back(IndexProvider{it->get(), Tier::kDirectory});
  for (auto it = zips_.rbegin(); it != zips_.rend(); ++it) providers_.push_back(IndexProvider{it->get(), Tier::kZip});
  std::vector<ResourceAccessor*> accessors;
  accessors.reserve(providers_.size());
  for (const IndexProvider& provider : providers_) accessors.push_back(provider.accessor);
  // The sum counts entries before duplicates are dropped, because those have to be read too.
  // Exactly 50000 already counts as large.
  uint64_t entries = 0;
  for (ResourceAccessor* accessor : accessors) entries += accessor->GetEncapsulatedFileCount();
  index_.Build(accessors, WorkThreads(entries >= kParallelIndexEntries));
}

std::string ResourceManager::Demand(const ResRef& name, ResType type) { return Demand(ResRefToString(name), type); }

bool ResourceManager::IsIndexed(const ResRef& name, ResType type) const {
  return Find(type, ResRefToString(name)).has_value();
}

std::string ResourceManager::Demand(std::string_view name, ResType type) {
  std::string key = MakeResourceKey(type, name);
  auto demanded = demands_.find(key);
  // A resource already demanded is answered from its record, without the name check or the index:
  // its key got in only after both had passed.
  if (demanded != demands_.end()) {
    ++demanded->second.count;
    return demanded->second.path;
  }

  CheckResourceName(name);
  if (name.empty()) throw std::runtime_error("Attempted to demand load the null resource.");
  const std::optional<ResourceIndex::Location> found = Find(type, name);
  if (!found) throw Failure512("Failed to locate RESREF '%.*s'", static_cast<int>(name.size()), name.data());
  const IndexProvider& provider = providers_[found->container];

  if (provider.tier == Tier::kDirectory) {
    // Tier 1 holds DirectoryAccessors only.
    std::string path = static_cast<DirectoryAccessor*>(provider.accessor)->GetFilePath(FileIndex(found->index));
    // The path is the provider's own file, so the record is marked not temporary and the last
    // Release leaves the file in place.
    demands_.emplace(key, DemandRecord{key, path, 1, false});
    return path;
  }
  std::string path = CopyOut(provider.accessor, FileIndex(found->index), name, type);
  // The record is added after the copy has succeeded, so a failed copy leaves no demand behind and
  // the next call tries again.
  demands_.emplace(key, DemandRecord{key, path, 1, true});
  return path;
}

// Copies an archived entry into the work directory. On any failure the
// accessor handle is closed, the partial copy deleted, the warning written,
// and the failure propagates.
std::string ResourceManager::CopyOut(ResourceAccessor* accessor, FileIndex index, std::string_view name,
                                     ResType type) {
  // Declared outside the try block, so it outlives the handler: the warning is written first, then
  // the rethrow runs this destructor. The file is closed before it is removed, and an empty path
  // means there is nothing to delete.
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
    // Checked before MakeWorkDirectory, so a refused resource does not cause the directory to be
    // made either.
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
    // Reached both when the work directory is unusable, as no file was then opened, and when
    // creating the file failed.
    if (!state.file) {
      throw Failure512("CreateFile( %s ) failed%s", path.c_str(),
                       platform::LastOpenLackedDescriptors() ? " (too many open files)" : "");
    }

    // A 10000-byte resource is asked for as 4096, 4096 and 1808 bytes. A short read is accepted:
    // offset and remaining move by what arrived, and the next request starts there. A size of 0
    // skips the loop and yields an empty file.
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
    // Set after the last byte is written; from here on the destructor closes the file but keeps
    // it.
    state.done = true;
    return path;
  } catch (const std::exception& error) {
    if (output_ != nullptr)
      output_->WriteText("WARNING: Exception '%s' loading resource '%s'.\n", error.what(),
                         EscapedForMessage(name).c_str());
    throw;
  }
}

void ResourceManager::CheckCopySize(uint32_t size) const {
  // A size equal to the limit passes, as does one equal to the free space below. Space is asked of
  // the temporary folder because the work directory may not exist yet.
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

// Works back from the path to the key Demand used: "/tmp/x/foo.2da" gives the name "foo" and the
// extension ".2da", whose dot is cut off. The directory part does not enter the key.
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
    // Without memory for the key the call returns quietly; the demand stays counted, and
    // UnloadAllResources will clean it up.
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
  // After two demands the first Release lowers the count to 1 and keeps the file; the second
  // reaches 0. The file is removed before the record is erased, since the record owns the path.
  if (--demanded->second.count == 0) {
    if (demanded->second.temporary) platform::RemoveFile(demanded->second.path);
    demands_.erase(demanded);
  }
}

// Order matters: handle records hold plain accessor pointers, so they are closed before the
// provider lists release the containers, and providers_ and the index are emptied before their
// targets can go. A second call finds everything empty and reports nothing.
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
  index_.Clear();
  encapsulated_.clear();
  directories_.clear();
  zips_.clear();
}

// Numbers count up from 1, and 0 is skipped, also after the 64-bit counter wraps. Numbers still
// open are passed over; coming back to the first candidate means none is free. The counter is not
// reset by an unload, so an old handle does not soon match a new one.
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

// Containers number their handles independently, so the manager issues its own number and maps it
// to the accessor and its handle. If this raises, the accessor's handle is still open and the
// caller must close it.
FileHandle ResourceManager::RecordHandle(ResourceAccessor* accessor, FileHandle accessor_handle, ResType type) {
  FileHandle handle = AllocateHandle();
  handles_.emplace(handle.value, HandleRecord{accessor, accessor_handle, type});
  return handle;
}

FileHandle ResourceManager::OpenFile(const ResRef& name, ResType type) {
  const std::optional<ResourceIndex::Location> found = Find(type, ResRefToString(name));
  if (!found) return INVALID_FILE_HANDLE;
  ResourceAccessor* accessor = AccessorOf(*found);
  FileHandle accessor_handle = accessor->OpenFileByIndex(FileIndex(found->index));
  if (!accessor_handle) return INVALID_FILE_HANDLE;
  try {
    return RecordHandle(accessor, accessor_handle, type);
  } catch (const std::exception& error) {
    // No record holds the accessor's handle at this point, so nothing else would close it.
    accessor->CloseFile(accessor_handle);
    if (output_ != nullptr)
      output_->WriteText("WARNING: Exception '%s' loading resource '%s'.\n", error.what(),
                         EscapedForMessage(ResRefView(name)).c_str());
    throw;
  }
}

// The index counts winners of the merged index, whereas entry->index is the FileIndex inside the
// chosen container. The entry is read before opening because the record needs its type, and a
// failure there leaves no handle to close.
FileHandle ResourceManager::OpenFileByIndex(FileIndex index) {
  const std::optional<ResourceIndex::Location> entry = index_.At(index.value);
  if (!entry) return INVALID_FILE_HANDLE;
  ResourceAccessor* accessor = AccessorOf(*entry);
  ResRef name;
  ResType type = INVALID_RESTYPE;
  if (!accessor->GetEncapsulatedFileEntry(FileIndex(entry->index), name, type)) return INVALID_FILE_HANDLE;
  FileHandle accessor_handle = accessor->OpenFileByIndex(FileIndex(entry->index));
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
  // Copied out because erasing destroys the record. The manager's handle is gone even when the
  // container's close reports failure.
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

// An unknown handle gives 0, the same answer as for an empty resource.
uint32_t ResourceManager::GetEncapsulatedFileSize(FileHandle handle) {
  auto found = handles_.find(handle.value);
  if (found == handles_.end()) return 0;
  return found->second.accessor->GetEncapsulatedFileSize(found->second.accessor_handle);
}

ResType ResourceManager::GetEncapsulatedFileType(FileHandle handle) {
  auto found = handles_.find(handle.value);
  if (found == handles_.end()) return INVALID_RESTYPE;
  // The type was stored at opening, so the container is not asked.
  return found->second.type;
}

// When the index has no such number, name and type are left as they were.
bool ResourceManager::GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) {
  const std::optional<ResourceIndex::Location> entry = index_.At(index.value);
  return entry && AccessorOf(*entry)->GetEncapsulatedFileEntry(FileIndex(entry->index), name, type);
}

// A key present in several containers counts once; valid indices run from 0 to this count minus 1.
uint64_t ResourceManager::GetEncapsulatedFileCount() { return index_.Count(); }

// If Demand raises, construction fails and the destructor does not run, so no Release is made for
// a demand that was not granted.
DemandedResource::DemandedResource(ResourceManager& manager, const ResRef& name, ResType type)
    : manager_(manager), name_(ResRefToString(name)), type_(type), path_(manager.Demand(name, type)) {}

// Demand reads name_, not the parameter, which has already been moved from; name_ must therefore
// stay declared before path_.
DemandedResource::DemandedResource(ResourceManager& manager, std::string name, ResType type)
    : manager_(manager), name_(std::move(name)), type_(type), path_(manager.Demand(name_, type)) {}

// The manager is held by reference and must outlive this object. If it was unloaded in the
// meantime, the demand is gone and Release raises, which ends here.
DemandedResource::~DemandedResource() {
  try {
    manager_.Release(path_);
  } catch (const std::exception&) {
    // Already reported by Release; a destructor does not raise.
  }
}
