// ResourceIndex over small containers: the first entry met of each key wins,
// entries are numbered in the order met, and containers with and without a
// list of their entries are read alike, by an index built on one thread or
// on several.
#include "resources/resource_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/entry_list.h"

namespace {

// A container of names only; it reports its list, or not.
class NameList final : public ResourceAccessor {
 public:
  NameList(std::vector<std::pair<std::string, ResType>> names, bool keeps_list) : keeps_list_(keeps_list) {
    for (auto& [name, type] : names) {
      ResRef ref;
      name.copy(ref.bytes, RESREF_LENGTH);
      refs_.push_back({ref, type});
      list_.Add(ref.bytes, RESREF_LENGTH, type);
    }
  }
  FileHandle OpenFile(const ResRef&, ResType) override { return INVALID_FILE_HANDLE; }
  FileHandle OpenFileByIndex(FileIndex) override { return INVALID_FILE_HANDLE; }
  bool CloseFile(FileHandle) override { return false; }
  bool ReadEncapsulatedFile(FileHandle, uint32_t, uint32_t, uint32_t&, void*) override { return false; }
  uint32_t GetEncapsulatedFileSize(FileHandle) override { return 0; }
  ResType GetEncapsulatedFileType(FileHandle) override { return INVALID_RESTYPE; }
  bool GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) override {
    if (index.value >= refs_.size()) return false;
    name = refs_[index.value].first;
    type = refs_[index.value].second;
    return true;
  }
  uint64_t GetEncapsulatedFileCount() override { return refs_.size(); }
  const EntryList* Entries() const override { return keeps_list_ ? &list_ : nullptr; }

 private:
  bool keeps_list_;
  std::vector<std::pair<ResRef, ResType>> refs_;
  EntryList list_;
};

constexpr ResType kA{10};
constexpr ResType kB{20};

std::string Describe(const std::optional<ResourceIndex::Location>& location) {
  if (!location) return "none";
  return std::to_string(location->container) + ":" + std::to_string(location->index);
}

TEST(ResourceIndexTest, FirstMetWinsAndWinnersAreNumberedInTheOrderMet) {
  struct Case {
    bool lists;
    unsigned threads;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 1}, Case{true, 4}, Case{false, 4}}) {
    const bool lists = c.lists;
    SCOPED_TRACE(::testing::Message() << (lists ? "lists, " : "entry by entry, ") << c.threads << " threads");
    NameList top({{"shared", kA}, {"top", kA}, {"twice", kA}, {"twice", kA}}, lists);
    NameList middle({}, lists);
    NameList bottom({{"shared", kA}, {"shared", kB}, {std::string("cut\0junk", 8), kA}, {"bottom", kA}}, !lists);
    ResourceIndex index;
    index.Build({&top, &middle, &bottom}, c.threads);

    EXPECT_EQ(Describe(index.Find(kA, "shared")), "0:0");
    EXPECT_EQ(Describe(index.Find(kB, "shared")), "2:1");
    EXPECT_EQ(Describe(index.Find(kA, "twice")), "0:3");  // the higher index of one container
    EXPECT_EQ(Describe(index.Find(kA, "cut")), "2:2");    // keyed up to the first NUL
    EXPECT_EQ(Describe(index.Find(kA, "Top")), "none");   // exact, no folding
    EXPECT_EQ(Describe(index.Find(kB, "top")), "none");
    EXPECT_EQ(Describe(index.Find(kA, std::string("top\0", 4))), "none");
    EXPECT_EQ(Describe(index.Find(kA, std::string(33, 'x'))), "none");

    // Met: 0:3 0:2(lost) 0:1 0:0, 2:3 2:2 2:1 2:0(lost).
    std::vector<std::string> winners;
    for (uint64_t i = 0; i <= index.Count(); ++i) winners.push_back(Describe(index.At(i)));
    EXPECT_EQ(winners, (std::vector<std::string>{"0:3", "0:1", "0:0", "2:3", "2:2", "2:1", "none"}));

    // No entry lost: the numbers are the places met.
    ResourceIndex single;
    single.Build({&bottom}, c.threads);
    EXPECT_EQ(single.Count(), 4u);
    EXPECT_EQ(Describe(single.At(0)), "0:3");
    EXPECT_EQ(Describe(single.At(3)), "0:0");
  }
}

TEST(ResourceIndexTest, ManyKeysStayFindable) {
  std::vector<std::pair<std::string, ResType>> names;
  for (int i = 0; i < 20000; ++i) names.push_back({"n" + std::to_string(i), ResType{static_cast<uint16_t>(i % 3)}});
  NameList first(names, true);
  names.resize(5000);
  NameList second(names, false);  // every key of it loses
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    ResourceIndex index;
    index.Build({&first, &second}, threads);
    EXPECT_EQ(index.Count(), 20000u);
    for (int i = 0; i < 20000; ++i) {
      auto found = index.Find(ResType{static_cast<uint16_t>(i % 3)}, "n" + std::to_string(i));
      ASSERT_TRUE(found) << i;
      EXPECT_EQ(found->container, 0u);
      EXPECT_EQ(found->index, static_cast<uint32_t>(i));
    }
    EXPECT_FALSE(index.Find(ResType{0}, "n1"));  // n1 is of type 1
    EXPECT_EQ(Describe(index.At(19999)), "0:0");
    EXPECT_EQ(Describe(index.At(20000)), "none");
    index.Clear();
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_FALSE(index.Find(ResType{1}, "n1"));
  }
}

}  // namespace
