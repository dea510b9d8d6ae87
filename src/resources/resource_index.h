// resources/resource_index.h: one name space over a list of containers, the
// first entry met of each key winning.
//
// The containers are met in the order given (the highest priority first),
// the entries of each from its highest FileIndex down. Each entry met has a
// place, its number in that order; a key is the entry's type and its name up
// to the first NUL (exactly, no case folding). The index keeps no row per
// entry: an open-addressing table (linear probing, at most two thirds full)
// of 32-bit buckets holds the place + 1 of each key's winner in its low bits
// and, above them, a tag taken from the key's hash, so that most probes
// compare no key. Keys are compared in the containers' own lists
// (entry_list.h), or through GetEncapsulatedFileEntry for a container
// without one. The winners in the order met are the index's entries; their
// list is made only when an entry is asked for by number and some entry met
// lost (no list is needed when none did).
//
// The containers must outlive the index (or the next Build) and keep their
// entries. Used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/res_ref.h"
#include "base/res_type.h"
#include "formats/resource_accessor.h"

class ResourceIndex {
 public:
  // Where an entry of the index lives: the container's position in the list
  // given to Build, and the entry's FileIndex there.
  struct Location {
    uint32_t container;
    uint32_t index;
  };

  // Replaces the index with one over `containers`, the highest priority
  // first. Raises std::length_error beyond 2^32 - 2 entries.
  void Build(const std::vector<ResourceAccessor*>& containers);
  // Forgets everything.
  void Clear();

  // The winner of the key (`name` taken exactly, no case folding).
  std::optional<Location> Find(ResType type, std::string_view name) const;
  // The number of keys (winners).
  uint64_t Count() const { return count_; }
  // The `number`th winner in the order met; none when `number` is not below
  // Count() (or its entry can no longer be read).
  std::optional<Location> At(uint64_t number);

 private:
  struct Container {
    ResourceAccessor* accessor;
    const EntryList* entries;  // the accessor's list, when it keeps one
    uint32_t first_place;
    uint32_t size;
  };
  // A key: the name up to its first NUL (in the container's list, or in
  // `storage` for a container without one) and the type.
  struct Key {
    std::string_view name;
    ResType type;
    ResRef storage;
  };

  uint32_t Tag(uint64_t hash) const {
    return place_bits_ >= 32 ? 0 : static_cast<uint32_t>(hash >> 32) << place_bits_;
  }
  uint32_t PlaceMask() const { return place_bits_ >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << place_bits_) - 1; }
  size_t HomeBucket(uint64_t hash) const {
    return static_cast<size_t>((uint64_t{static_cast<uint32_t>(hash)} * buckets_.size()) >> 32);
  }
  // The key of the container's entry; false when it cannot be read.
  bool KeyAt(const Container& container, uint32_t index, Key& key) const;
  Location LocationOf(uint32_t place) const;
  // The bucket that holds the key, or the empty bucket where it would go.
  size_t Probe(const Key& key, uint64_t hash) const;
  bool HasKey(uint32_t place, const Key& key) const;

  std::vector<Container> containers_;
  std::vector<uint32_t> buckets_;
  uint32_t place_bits_ = 32;
  uint32_t places_ = 0;
  uint64_t count_ = 0;
  std::vector<uint32_t> winners_;  // places of the winners, made by At when some entry lost
};
