/*
 * Lists the files of a directory tree once, in the constructor, and then serves them by index or
 * by name. Walk adds one element to paths_ and one to names_ for each accepted file, so a
 * FileIndex addresses both. Both ways of opening end in OpenPath, which keeps the file in
 * open_files_ under a new number; reading, size queries and closing find it there by that number.
 */
#include "formats/directory_accessor.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/directory.h"
#include "platform/paths.h"
#include "platform/winrt.h"

DirectoryAccessor::DirectoryAccessor(const std::string& directory)
    : base_path_(platform::ResolvePath(directory) + "//") {
  // base_path_ already ends in its separator, so Walk and OpenFile append names to it directly.
  Walk(base_path_, 0);
}

DirectoryAccessor::~DirectoryAccessor() = default;

void DirectoryAccessor::Walk(const std::string& directory, int depth) {
  if (depth >= kMaxDepth) return;
  // Take the listing first and walk it afterwards: the order is the same as
  // walking inside the enumeration, but only one directory is open at a time.
  std::vector<platform::DirectoryEntry> listing;
  // When the listing fails, entries collected before the failure are dropped too, and the walk
  // goes on with the parent's next entry.
  if (!platform::ListDirectory(directory, "*.*", [&](const platform::DirectoryEntry& entry) {
        listing.push_back(entry);
        return true;
      }))
    return;
  for (const platform::DirectoryEntry& found : listing) {
    if (found.is_directory) {
      if (!found.is_symbolic_link) Walk(directory + found.name + "//", depth + 1);
      continue;
    }
    platform::winrt::SplitPathParts parts;
    if (!platform::winrt::splitpath(found.name, parts, 3, found.name.size() + 1, 260, 32)) continue;
    if (parts.extension.size() < 2) continue;  // no extension, or a lone dot
    // The extension still carries its dot, which the table does not: ".2DA" is looked up as "2DA"
    // and gives type 2017.
    ResType type = ExtToResType(std::string_view(parts.extension).substr(1));
    if (type == INVALID_RESTYPE) continue;
    // The path keeps the file's own spelling while the name is folded and cut: a 40-letter stem is
    // listed under its first 32 letters, yet opens by index.
    paths_.push_back(directory + found.name);
    names_.Add(StringToResRef(parts.name).bytes, RESREF_LENGTH, type);
  }
}

std::string DirectoryAccessor::GetFilePath(FileIndex index) const {
  if (index.value >= paths_.size()) throw std::runtime_error("Illegal FileIndex");
  return paths_[index.value];
}

FileHandle DirectoryAccessor::OpenPath(const std::string& path) {
  platform::File file = platform::File::OpenRead(path);
  if (!file) return INVALID_FILE_HANDLE;
  uint64_t value = next_handle_++;
  // After a wrap the counter restarts at 1, which keeps 0 from being given out as a handle.
  if (next_handle_ == 0) next_handle_ = 1;
  open_files_[value] = std::move(file);
  return FileHandle(value);
}

FileHandle DirectoryAccessor::OpenFile(const ResRef& name, ResType type) {
  std::string_view stem = ResRefView(name);
  // The stem goes into the path unchanged, so a separator or ".." in it could lead out of the base
  // directory.
  if (stem.find_first_of("/\\") != std::string_view::npos || stem.find("..") != std::string_view::npos)
    return INVALID_FILE_HANDLE;
  std::string path = base_path_;
  path.append(stem);
  path.push_back('.');
  path.append(ResTypeToExt(type));
  return OpenPath(path);
}

FileHandle DirectoryAccessor::OpenFileByIndex(FileIndex index) {
  if (index.value >= paths_.size()) return INVALID_FILE_HANDLE;
  return OpenPath(paths_[index.value]);
}

bool DirectoryAccessor::CloseFile(FileHandle handle) {
  auto it = open_files_.find(handle.value);
  if (it == open_files_.end()) return false;
  // Erasing the element destroys its platform::File; closing the same handle again finds nothing
  // and returns false.
  open_files_.erase(it);
  return true;
}

bool DirectoryAccessor::ReadEncapsulatedFile(FileHandle handle, uint32_t /*offset*/, uint32_t length,
                                             uint32_t& bytes_read, void* buffer) {
  auto it = open_files_.find(handle.value);
  if (it == open_files_.end()) return false;
  int64_t count = it->second.Read(buffer, length);
  if (count < 0) return false;
  bytes_read = static_cast<uint32_t>(count);
  return true;
}

uint32_t DirectoryAccessor::GetEncapsulatedFileSize(FileHandle handle) {
  auto it = open_files_.find(handle.value);
  if (it == open_files_.end()) return 0;
  std::optional<uint64_t> size = it->second.Size();
  if (!size) throw std::runtime_error("GetFileSize failed");
  return static_cast<uint32_t>(*size);
}

ResType DirectoryAccessor::GetEncapsulatedFileType(FileHandle /*handle*/) { return INVALID_RESTYPE; }

bool DirectoryAccessor::GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) {
  // Checking against paths_ covers names_ as well, since Walk grows them together.
  if (index.value >= paths_.size()) return false;
  name = names_.Name(static_cast<size_t>(index.value));
  type = names_.Type(static_cast<size_t>(index.value));
  return true;
}

uint64_t DirectoryAccessor::GetEncapsulatedFileCount() { return paths_.size(); }
