// formats/entry_list.h: the names and types of a container's entries, kept
// compactly.
//
// Each name is kept as its bytes up to its last non-zero byte, all names in
// one block: no 32-byte ResRef per entry, nothing allocated per entry. Name
// gives the ResRef back as it was added (the bytes dropped were NUL). The
// merged index reads a list directly (ResourceAccessor::Entries) instead of
// asking for one entry at a time, with the hash of each key, made as the
// entry is added (while its bytes are at hand, on the thread that reads the
// container).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/res_ref.h"
#include "base/res_type.h"

class EntryList {
 public:
  // The hash of a key (a name without NUL bytes, at most 32 of them, and a
  // type) that the list keeps for each entry.
  static uint32_t HashKey(std::string_view name, ResType type) {
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ type.value ^ uint64_t{name.size()} << 16;
    const auto mix = [&hash](uint64_t word) {
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
      hash ^= hash >> 29;
    };
    size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
      uint64_t word;
      std::memcpy(&word, name.data() + at, sizeof(word));
      mix(word);
    }
    if (at < name.size()) mix(LoadTail(name.data() + at, name.size() - at));
    mix(0);
    return static_cast<uint32_t>(hash ^ hash >> 32);
  }

  // Room for `entries` entries whose names take about `name_bytes` bytes.
  void Reserve(size_t entries, size_t name_bytes) {
    ends_.reserve(entries);
    types_.reserve(entries);
    hashes_.reserve(entries);
    if (name_bytes > capacity_) Regrow(name_bytes);
  }
  // Appends an entry named by the `length` (at most 32) bytes at `name`.
  // Raises std::length_error beyond 4 GiB of names.
  void Add(const char* name, size_t length, ResType type) {
    const char* nul = static_cast<const char*>(std::memchr(name, '\0', length));
    if (nul == nullptr) {
      AddName(std::string_view(name, length), type);
      return;
    }
    const size_t key_length = static_cast<size_t>(nul - name);
    length = key_length + LastNonZero(nul, length - key_length);
    if (length > key_length) cut_names_ = true;
    Append(std::string_view(name, length), type, HashKey(std::string_view(name, key_length), type));
  }
  // The same for a name that holds no NUL byte.
  void AddName(std::string_view name, ResType type) { Append(name, type, HashKey(name, type)); }

  size_t Size() const { return types_.size(); }
  ResType Type(size_t i) const { return types_[i]; }
  // HashKey of the entry's key.
  uint32_t KeyHash(size_t i) const { return hashes_[i]; }
  // The same for every entry, in index order.
  const uint32_t* KeyHashes() const { return hashes_.data(); }
  // The name's bytes as kept: up to its last non-zero byte.
  std::string_view StoredName(size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.get() + begin, ends_[i] - begin);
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
  // The `length` (1 to 7) bytes at `bytes` as a little-endian number, read
  // in at most two loads.
  static uint64_t LoadTail(const char* bytes, size_t length) {
    if (length >= 4) {
      uint32_t low;
      uint32_t high;
      std::memcpy(&low, bytes, 4);
      std::memcpy(&high, bytes + length - 4, 4);
      return low | uint64_t{high} << (8 * (length - 4));
    }
    const auto byte = [bytes](size_t i) { return uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i); };
    return byte(0) | byte(length / 2) | byte(length - 1);
  }
  // The position after the last non-zero one of the `length` bytes at
  // `bytes`, or 0; eight at a time.
  static size_t LastNonZero(const char* bytes, size_t length) {
    while (length >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes + length - 8, sizeof(word));
      if (word != 0) return length - static_cast<size_t>(__builtin_clzll(word)) / 8;
      length -= 8;
    }
    while (length > 0 && bytes[length - 1] == '\0') --length;
    return length;
  }
  void Append(std::string_view stored, ResType type, uint32_t hash) {
    const size_t end = used_ + stored.size();
    if (end > capacity_) {
      if (end > UINT32_MAX) throw std::length_error("EntryList");
      Regrow(std::max(end, 2 * capacity_));
    }
    if (!stored.empty()) std::memcpy(bytes_.get() + used_, stored.data(), stored.size());
    used_ = end;
    ends_.push_back(static_cast<uint32_t>(end));
    types_.push_back(type);
    hashes_.push_back(hash);
  }
  // Moves the names into a block of `capacity` bytes.
  void Regrow(size_t capacity) {
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (used_ != 0) std::memcpy(bytes.get(), bytes_.get(), used_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  std::vector<uint32_t> ends_;  // where each name ends in bytes_ (it begins where the one before ends)
  std::vector<ResType> types_;
  std::vector<uint32_t> hashes_;
  std::unique_ptr<char[]> bytes_;  // the names, one after the other (not initialized past used_)
  size_t used_ = 0;
  size_t capacity_ = 0;
  bool cut_names_ = false;  // some name holds a NUL before its last non-zero byte
};
