// resources/resource_index.h: one name space over a list of containers, the
// first entry met of each key winning.
//
// The containers are met in the order given (the highest priority first),
// the entries of each from its highest FileIndex down. Each entry met has a
// place, its number in that order; a key is the entry's type and its name up
// to the first NUL (exactly, no case folding).
//
// The index keeps no row per entry. Keys are read in the containers' own
// lists (entry_list.h); a container without one is read entry by entry into
// a list of the index's own when the index is built (an entry it cannot
// report is left out). The table is split into partitions by ranges of the
// keys' hashes (one partition per thread the index is built on), so
// that the partitions can be filled on several threads at once, each
// meeting its own keys in the order above. A partition is an open-addressing
// table (linear probing, at most two thirds full) of 32-bit buckets holding
// the place + 1 of each key's winner in their low bits and, above them, a
// tag from the key's hash, so that most probes compare no key. The winners
// in the order met are the index's entries; their list is made only when an
// entry is asked for by number and some entry met lost (no list is needed
// when none did).
//
// The containers must outlive the index (or the next Build) and keep their
// entries. Used from one thread; Build alone uses helpers, and reads each
// container without a list on one thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/res_ref.h"
#include "base/res_type.h"
#include "formats/entry_list.h"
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
  // first, built on up to `threads` threads (platform/parallel.h). Raises
  // std::length_error beyond 2^32 - 2 entries, and what a container raises.
  void Build(const std::vector<ResourceAccessor*>& containers, unsigned threads = 1);
  // Forgets everything.
  void Clear();

  // The winner of the key (`name` taken exactly, no case folding).
  std::optional<Location> Find(ResType type, std::string_view name) const;
  // The number of keys (winners).
  uint64_t Count() const { return count_; }
  // The `number`th winner in the order met; none when `number` is not below
  // Count().
  std::optional<Location> At(uint64_t number);

 private:
  struct Container {
    ResourceAccessor* accessor;
    const EntryList* entries;  // the accessor's list, or `read`
    uint32_t first_place;
    uint32_t size;
    std::unique_ptr<EntryList> read;  // the entries of an accessor without a list
    std::vector<bool> unreadable;     // of those, the ones it could not report
    bool Readable(uint32_t index) const { return unreadable.empty() || !unreadable[index]; }
  };
  struct Key {
    std::string_view name;
    ResType type;
  };
  // The buckets of the keys whose hashes lie in one range. Each on a
  // cache line of its own: the partitions are filled on different threads.
  struct alignas(64) Partition {
    std::vector<uint32_t> buckets;
    uint32_t size = 0;  // keys held
  };

  static void ReadEntries(Container& container);
  // A key's 32-bit hash, scaled by the number of partitions, gives its
  // partition (the high word), its home bucket there (the low word, scaled
  // by the partition's size) and its tag (the hash's low bits, as many as a
  // bucket has room for above the place).
  size_t PartitionNumber(uint32_t hash) const { return static_cast<size_t>((uint64_t{hash} * partition_count_) >> 32); }
  size_t HomeBucket(const Partition& partition, uint32_t hash) const {
    const uint32_t within = static_cast<uint32_t>(uint64_t{hash} * partition_count_);
    return static_cast<size_t>((uint64_t{within} * partition.buckets.size()) >> 32);
  }
  uint32_t Tag(uint32_t hash) const { return place_bits_ >= 32 ? 0 : hash << place_bits_; }
  uint32_t PlaceMask() const { return place_bits_ >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << place_bits_) - 1; }
  Key KeyAt(const Container& container, uint32_t index) const {
    return Key{container.entries->KeyName(index), container.entries->Type(index)};
  }
  Location LocationOf(uint32_t place) const;
  // The bucket of `partition` that holds the key of `hash`, or the empty
  // bucket where it would go; `key()` gives the key when a tag matches.
  template <typename KeyOf>
  size_t Probe(const Partition& partition, uint32_t hash, const KeyOf& key) const;
  // Fills the partition of that number with its keys.
  void FillPartition(Partition& partition, size_t number);

  std::vector<Container> containers_;
  std::vector<Partition> partitions_;
  uint32_t partition_count_ = 1;
  uint32_t place_bits_ = 32;
  uint32_t places_ = 0;
  uint64_t count_ = 0;
  std::vector<uint32_t> winners_;  // places of the winners, made by At when some entry lost
};
