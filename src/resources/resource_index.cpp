#include "resources/resource_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "formats/entry_list.h"

namespace {

// The `length` (1 to 7) bytes at `bytes` as a little-endian number, read in
// at most two loads.
uint64_t LoadTail(const char* bytes, size_t length) {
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

// Hashes the name where it lies (a name just copied would be read back
// before the copy has settled).
uint64_t HashKey(std::string_view name, ResType type) {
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
  return hash;
}

}  // namespace

void ResourceIndex::Clear() {
  containers_.clear();
  buckets_.clear();
  winners_.clear();
  places_ = 0;
  count_ = 0;
}

void ResourceIndex::Build(const std::vector<ResourceAccessor*>& containers) {
  Clear();
  uint64_t total = 0;
  containers_.reserve(containers.size());
  for (ResourceAccessor* accessor : containers) {
    const uint64_t size = accessor->GetEncapsulatedFileCount();
    // Places + 1 must fit 32 bits, and one bucket stays empty.
    if (size > UINT32_MAX - 1 - total) throw std::length_error("ResourceIndex");
    containers_.push_back(Container{accessor, accessor->Entries(), static_cast<uint32_t>(total),
                                    static_cast<uint32_t>(size)});
    total += size;
  }
  places_ = static_cast<uint32_t>(total);
  // Places + 1 up to `total` fit the low bits; the rest is tag.
  place_bits_ = std::max<uint32_t>(1, static_cast<uint32_t>(std::bit_width(total)));
  buckets_.assign(std::max<size_t>(16, total + total / 2 + 1), 0);

  // Entries go in batches: the buckets of a whole batch are fetched from
  // memory together (a table of this size lives mostly outside the caches),
  // then the entries are inserted one by one, in order.
  constexpr size_t kBatch = 32;
  struct Pending {
    Key key;
    uint64_t hash;
    uint32_t place;
  };
  Pending batch[kBatch];
  for (const Container& container : containers_) {
    uint32_t next = container.size;  // entries are met from the last one down
    while (next > 0) {
      size_t count = 0;
      while (count < kBatch && next > 0) {
        --next;
        Pending& entry = batch[count];
        if (!KeyAt(container, next, entry.key)) continue;
        entry.place = container.first_place + (container.size - 1 - next);
        entry.hash = HashKey(entry.key.name, entry.key.type);
        __builtin_prefetch(&buckets_[HomeBucket(entry.hash)]);
        ++count;
      }
      for (size_t e = 0; e < count; ++e) {
        const size_t at = Probe(batch[e].key, batch[e].hash);
        if (buckets_[at] != 0) continue;  // the key is there already: the first entry met wins
        buckets_[at] = Tag(batch[e].hash) | (batch[e].place + 1);
        ++count_;
      }
    }
  }
}

bool ResourceIndex::KeyAt(const Container& container, uint32_t index, Key& key) const {
  if (container.entries != nullptr) {
    key.name = container.entries->KeyName(index);
    key.type = container.entries->Type(index);
    return true;
  }
  if (!container.accessor->GetEncapsulatedFileEntry(FileIndex(index), key.storage, key.type)) return false;
  key.name = ResRefView(key.storage);
  return true;
}

ResourceIndex::Location ResourceIndex::LocationOf(uint32_t place) const {
  auto after = std::upper_bound(containers_.begin(), containers_.end(), place,
                                [](uint32_t p, const Container& c) { return p < c.first_place; });
  const Container& container = *(after - 1);
  return Location{static_cast<uint32_t>(after - 1 - containers_.begin()),
                  container.size - 1 - (place - container.first_place)};
}

bool ResourceIndex::HasKey(uint32_t place, const Key& key) const {
  const Location location = LocationOf(place);
  Key stored;
  return KeyAt(containers_[location.container], location.index, stored) && stored.type == key.type &&
         stored.name == key.name;
}

size_t ResourceIndex::Probe(const Key& key, uint64_t hash) const {
  const uint32_t tag = Tag(hash);
  const uint32_t place_mask = PlaceMask();
  for (size_t at = HomeBucket(hash);;) {
    const uint32_t bucket = buckets_[at];
    if (bucket == 0) return at;
    if ((bucket & ~place_mask) == tag && HasKey((bucket & place_mask) - 1, key)) return at;
    if (++at == buckets_.size()) at = 0;
  }
}

std::optional<ResourceIndex::Location> ResourceIndex::Find(ResType type, std::string_view name) const {
  if (buckets_.empty() || name.size() > RESREF_LENGTH || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  Key key;
  key.name = name;
  key.type = type;
  const uint32_t bucket = buckets_[Probe(key, HashKey(name, type))];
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
        const uint32_t place = container.first_place + i;
        Key key;
        if (!KeyAt(container, index, key)) continue;
        const uint64_t hash = HashKey(key.name, key.type);
        if (buckets_[Probe(key, hash)] == (Tag(hash) | (place + 1))) winners_.push_back(place);
      }
    }
  }
  if (number >= winners_.size()) return std::nullopt;
  return LocationOf(winners_[number]);
}
