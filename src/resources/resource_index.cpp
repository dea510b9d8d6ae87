#include "resources/resource_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "platform/parallel.h"

void ResourceIndex::Clear() {
  containers_.clear();
  partitions_.clear();
  winners_.clear();
  partition_count_ = 1;
  places_ = 0;
  count_ = 0;
}

void ResourceIndex::ReadEntries(Container& container) {
  container.read = std::make_unique<EntryList>();
  container.read->Reserve(container.size, 0);
  for (uint32_t i = 0; i < container.size; ++i) {
    ResRef name;
    ResType type = INVALID_RESTYPE;
    if (!container.accessor->GetEncapsulatedFileEntry(FileIndex(i), name, type)) {
      if (container.unreadable.empty()) container.unreadable.resize(container.size);
      container.unreadable[i] = true;
    }
    container.read->Add(name.bytes, RESREF_LENGTH, type);
  }
  container.entries = container.read.get();
}

void ResourceIndex::Build(const std::vector<ResourceAccessor*>& containers, unsigned threads) {
  Clear();
  uint64_t total = 0;
  containers_.reserve(containers.size());
  for (ResourceAccessor* accessor : containers) {
    const uint64_t size = accessor->GetEncapsulatedFileCount();
    // Places + 1 must fit 32 bits.
    if (size > UINT32_MAX - 1 - total) throw std::length_error("ResourceIndex");
    containers_.push_back(Container{accessor, accessor->Entries(), static_cast<uint32_t>(total),
                                    static_cast<uint32_t>(size), nullptr, {}});
    total += size;
  }
  places_ = static_cast<uint32_t>(total);
  // Places + 1 up to `total` fit the low bits; the rest is tag.
  place_bits_ = std::max<uint32_t>(1, static_cast<uint32_t>(std::bit_width(total)));
  partition_count_ = std::max(1u, threads);

  std::vector<size_t> unlisted;
  for (size_t c = 0; c < containers_.size(); ++c) {
    if (containers_[c].entries == nullptr) unlisted.push_back(c);
  }
  platform::ForEachInParallel(unlisted.size(), threads, [&](size_t u) { ReadEntries(containers_[unlisted[u]]); });
  partitions_.resize(partition_count_);
  platform::ForEachInParallel(partitions_.size(), threads, [&](size_t p) { FillPartition(partitions_[p], p); });
  for (const Partition& partition : partitions_) count_ += partition.size;
}

void ResourceIndex::FillPartition(Partition& partition, size_t number) {
  // The table is sized for every key that may fall here: all of them when
  // there is one partition, else the ones counted first.
  uint64_t keys = places_;
  if (partition_count_ > 1) {
    keys = 0;
    for (const Container& container : containers_) {
      const uint32_t* hashes = container.entries->KeyHashes();
      for (uint32_t i = 0; i < container.size; ++i) keys += PartitionNumber(hashes[i]) == number;
    }
  }
  partition.buckets.assign(std::max<uint64_t>(16, keys + keys / 2 + 1), 0);

  // The places are taken in runs: this partition's are picked out without a
  // branch per place (which one is whose cannot be foretold), their buckets
  // fetched from memory together (a large table lives mostly outside the
  // caches), then the keys inserted in order.
  constexpr uint32_t kRun = 64;
  uint32_t picked[kRun];
  // Counted here and stored at the end: the partitions lie side by side,
  // and a count written per key would bounce between the threads' caches.
  uint32_t winners = 0;
  for (const Container& container : containers_) {
    if (container.size == 0) continue;
    // The hashes in the order met: from the last entry down.
    const uint32_t* const last_hash = container.entries->KeyHashes() + container.size - 1;
    for (uint32_t from = 0; from < container.size; from += kRun) {
      const uint32_t to = std::min(container.size, from + kRun);
      uint32_t count = 0;
      for (uint32_t i = from; i < to; ++i) {
        picked[count] = i;
        count += PartitionNumber(*(last_hash - i)) == number;
      }
      for (uint32_t k = 0; k < count; ++k)
        __builtin_prefetch(&partition.buckets[HomeBucket(partition, *(last_hash - picked[k]))]);
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t i = picked[k];
        const uint32_t index = container.size - 1 - i;
        if (!container.Readable(index)) continue;
        const uint32_t hash = *(last_hash - i);
        const size_t at = Probe(partition, hash, [&] { return KeyAt(container, index); });
        if (partition.buckets[at] != 0) continue;  // the key is there already: the first entry met wins
        partition.buckets[at] = Tag(hash) | (container.first_place + i + 1);
        ++winners;
      }
    }
  }
  partition.size = winners;
}

ResourceIndex::Location ResourceIndex::LocationOf(uint32_t place) const {
  auto after = std::upper_bound(containers_.begin(), containers_.end(), place,
                                [](uint32_t p, const Container& c) { return p < c.first_place; });
  const Container& container = *(after - 1);
  return Location{static_cast<uint32_t>(after - 1 - containers_.begin()),
                  container.size - 1 - (place - container.first_place)};
}

template <typename KeyOf>
size_t ResourceIndex::Probe(const Partition& partition, uint32_t hash, const KeyOf& key) const {
  const uint32_t tag = Tag(hash);
  const uint32_t place_mask = PlaceMask();
  const std::vector<uint32_t>& buckets = partition.buckets;
  for (size_t at = HomeBucket(partition, hash);;) {
    const uint32_t bucket = buckets[at];
    if (bucket == 0) return at;
    if ((bucket & ~place_mask) == tag) {
      const Location held = LocationOf((bucket & place_mask) - 1);
      const Key other = KeyAt(containers_[held.container], held.index);
      const Key wanted = key();
      if (other.type == wanted.type && other.name == wanted.name) return at;
    }
    if (++at == buckets.size()) at = 0;
  }
}

std::optional<ResourceIndex::Location> ResourceIndex::Find(ResType type, std::string_view name) const {
  if (partitions_.empty() || name.size() > RESREF_LENGTH || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  const uint32_t hash = EntryList::HashKey(name, type);
  const Partition& partition = partitions_[PartitionNumber(hash)];
  const uint32_t bucket = partition.buckets[Probe(partition, hash, [&] { return Key{name, type}; })];
  if (bucket == 0) return std::nullopt;
  return LocationOf((bucket & PlaceMask()) - 1);
}

std::optional<ResourceIndex::Location> ResourceIndex::At(uint64_t number) {
  if (number >= count_) return std::nullopt;
  if (count_ == places_) return LocationOf(static_cast<uint32_t>(number));
  if (winners_.empty()) {
    // A winner is the entry its key's bucket holds.
    winners_.reserve(count_);
    for (const Container& container : containers_) {
      for (uint32_t i = 0; i < container.size; ++i) {
        const uint32_t index = container.size - 1 - i;
        if (!container.Readable(index)) continue;
        const Key key = KeyAt(container, index);
        const uint32_t hash = container.entries->KeyHash(index);
        const uint32_t place = container.first_place + i;
        const Partition& partition = partitions_[PartitionNumber(hash)];
        if (partition.buckets[Probe(partition, hash, [&] { return key; })] == (Tag(hash) | (place + 1)))
          winners_.push_back(place);
      }
    }
  }
  return LocationOf(winners_[number]);
}
