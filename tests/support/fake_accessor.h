// support/fake_accessor.h: an in-memory ResourceAccessor for tests of the
// resource manager, with counters of what was asked and switches that make
// it misbehave in one named way.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/resource_accessor.h"

namespace qrl_test {

class FakeAccessor : public ResourceAccessor {
 public:
  struct Entry {
    ResRef name;
    ResType type;
    std::string data;
  };

  // `name` is stored exactly as given (no folding).
  FakeAccessor& Add(std::string_view name, ResType type, std::string data) {
    Entry entry{};
    std::memcpy(entry.name.bytes, name.data(), std::min(name.size(), RESREF_LENGTH));
    entry.type = type;
    entry.data = std::move(data);
    entries.push_back(std::move(entry));
    return *this;
  }

  FileHandle OpenFile(const ResRef& name, ResType type) override {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].name == name && entries[i].type == type) return OpenFileByIndex(FileIndex(i));
    return INVALID_FILE_HANDLE;
  }
  FileHandle OpenFileByIndex(FileIndex index) override {
    if (index.value >= entries.size() || fail_open) return INVALID_FILE_HANDLE;
    ++opens;
    open_handles[next_handle] = index.value;
    return FileHandle(next_handle++);
  }
  bool CloseFile(FileHandle handle) override {
    ++closes;
    return open_handles.erase(handle.value) != 0;
  }
  bool ReadEncapsulatedFile(FileHandle handle, uint32_t offset, uint32_t length, uint32_t& bytes_read,
                            void* buffer) override {
    bytes_read = 0;
    auto it = open_handles.find(handle.value);
    if (it == open_handles.end()) return false;
    read_lengths.push_back(length);
    if (fail_read) return false;
    // Success with nothing read; after many such reads the fake gives in and
    // serves the data, so a caller that loops on empty reads finishes
    // (wrongly successful) instead of hanging its test.
    if (empty_reads && ++empty_reads_served <= 1000) return true;
    const std::string& data = entries[it->second].data;
    if (offset >= data.size()) return false;
    uint32_t count = std::min<uint32_t>(length, static_cast<uint32_t>(data.size() - offset));
    std::memcpy(buffer, data.data() + offset, count);
    bytes_read = count;
    return true;
  }
  uint32_t GetEncapsulatedFileSize(FileHandle handle) override {
    auto it = open_handles.find(handle.value);
    if (it == open_handles.end()) return 0;
    if (!size_error.empty()) throw std::runtime_error(size_error);
    if (declared_size) return *declared_size;
    return static_cast<uint32_t>(entries[it->second].data.size());
  }
  ResType GetEncapsulatedFileType(FileHandle handle) override {
    auto it = open_handles.find(handle.value);
    return it == open_handles.end() ? INVALID_RESTYPE : entries[it->second].type;
  }
  bool GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) override {
    if (index.value >= entries.size()) return false;
    name = entries[index.value].name;
    type = entries[index.value].type;
    return true;
  }
  uint64_t GetEncapsulatedFileCount() override { return entries.size(); }

  std::vector<Entry> entries;
  std::map<uint64_t, uint64_t> open_handles;  // handle -> entry index
  uint64_t next_handle = 100;
  int opens = 0;
  int closes = 0;
  std::vector<uint32_t> read_lengths;
  bool fail_open = false;
  bool fail_read = false;
  bool empty_reads = false;
  std::optional<uint32_t> declared_size;  // the size query's answer instead of the data's size
  std::string size_error;                 // when set, the size query raises it
  int empty_reads_served = 0;
};

}  // namespace qrl_test
