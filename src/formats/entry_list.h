// formats/entry_list.h: the names and types of a container's entries, kept
// compactly.
//
// Each name is kept as its bytes up to its last non-zero byte, all names in
// one block: no 32-byte ResRef per entry, nothing allocated per entry. Name
// gives the ResRef back as it was added (the bytes dropped were NUL). The
// merged index reads a list directly (ResourceAccessor::Entries) instead of
// asking for one entry at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/res_ref.h"
#include "base/res_type.h"

class EntryList {
 public:
  // Room for `entries` entries whose names take about `name_bytes` bytes.
  void Reserve(size_t entries, size_t name_bytes) {
    ends_.reserve(entries);
    types_.reserve(entries);
    bytes_.reserve(name_bytes);
  }
  // Appends an entry named by the `length` (at most 32) bytes at `name`.
  // Raises std::length_error beyond 4 GiB of names.
  void Add(const char* name, size_t length, ResType type) {
    while (length > 0 && name[length - 1] == '\0') --length;
    if (bytes_.size() + length > UINT32_MAX) throw std::length_error("EntryList");
    if (!cut_names_ && std::memchr(name, '\0', length) != nullptr) cut_names_ = true;
    bytes_.append(name, length);
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
    types_.push_back(type);
  }

  size_t Size() const { return types_.size(); }
  ResType Type(size_t i) const { return types_[i]; }
  // The name's bytes as kept: up to its last non-zero byte.
  std::string_view StoredName(size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.data() + begin, ends_[i] - begin);
  }
  // The name up to its first NUL (the form the merged index keys on).
  std::string_view KeyName(size_t i) const {
    std::string_view stored = StoredName(i);
    if (!cut_names_) return stored;
    return stored.substr(0, std::min(stored.size(), stored.find('\0')));
  }
  // The name as it was added.
  ResRef Name(size_t i) const {
    ResRef name;
    std::string_view stored = StoredName(i);
    std::memcpy(name.bytes, stored.data(), stored.size());
    return name;
  }

 private:
  std::vector<uint32_t> ends_;  // where each name ends in bytes_ (it begins where the one before ends)
  std::vector<ResType> types_;
  std::string bytes_;
  bool cut_names_ = false;  // some name holds a NUL before its last non-zero byte
};
