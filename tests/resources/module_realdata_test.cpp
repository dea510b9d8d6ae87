// A module view over the real files in ../shared/realdata, reached through
// symbolic links (the files are never copied): the real archive as a HAK, the
// compiled scripts as a module directory, the 2DA tables as the install
// override folder. Every resource comes out as the readers see it directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "formats/erf_reader.h"
#include "formats/twoda_table.h"
#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/game_tree.h"
#include "support/temp_dir.h"
#include "support/realdata.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRealData = QRL_REALDATA_DIR;

// Folds with the resource system's own character rule, so the names match what the manager looks
// up.
std::string Lower(std::string text) {
  for (char& c : text) c = FoldResourceChar(c);
  return text;
}

// Each test loads the whole view anew in SetUp, then compares what the manager hands out with the
// same file read directly from the real data.
class ModuleRealDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QRL_REQUIRE_REALDATA("erf/e001.ERF");
    QRL_REQUIRE_REALDATA("ncs");
    QRL_REQUIRE_REALDATA("2da");
    // The parent directories must exist before links can be made in them, and all links before the
    // load, which searches the tree. The names tie in with the call below: real.hak is the HAK
    // "real", and the realscripts directory is the module.
    tree.Directory("home/hak");
    tree.Directory("install/Modules");
    fs::create_symlink(kRealData / "erf" / "e001.ERF", tree.Path("home/hak/real.hak"));
    fs::create_directory_symlink(kRealData / "ncs", tree.Path("install/Modules/realscripts"));
    fs::create_directory_symlink(kRealData / "2da", tree.Path("install/override"));
    manager->LoadModuleResources("realscripts", "", tree.Home(), tree.Install(), {StringToResRef("real")});
  }

  // The tree holds neither granny2 nor a dialog.tlk, so those two warnings are expected and left
  // out. What remains must be empty for a good load.
  std::string Warnings() const {
    std::string text;
    for (const std::string& message : output.messages)
      if (message.find("loading granny2") == std::string::npos && message.find("loading base TLK") == std::string::npos)
        text += message;
    return text;
  }

  qrl_test::GameTree tree;
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  // Declared last, so it is destroyed first, while the output it points to and its work
  // directory's parent still exist.
  std::unique_ptr<ResourceManager> manager = std::make_unique<ResourceManager>(&output, temp.Path() + "/");
};

TEST_F(ModuleRealDataTest, ArchiveEntriesComeOutByteForByte) {
  EXPECT_EQ(Warnings(), "");
  // A second reader on the same archive, independent of the manager, supplies the expected bytes.
  ErfReader archive((kRealData / "erf" / "e001.ERF").string());
  // The entry that wins for each key: the highest index.
  std::map<std::pair<std::string, ResType>, uint64_t> winners;
  for (uint64_t i = 0; i < archive.GetEncapsulatedFileCount(); ++i) {
    ResRef name;
    ResType type = INVALID_RESTYPE;
    ASSERT_TRUE(archive.GetEncapsulatedFileEntry(FileIndex(i), name, type));
    // Indices rise, so a later entry overwrites an earlier one with the same key: if 3 and 7
    // shared a key, 7 would remain.
    winners[{std::string(ResRefView(name)), type}] = i;
  }
  int compared = 0;
  for (const auto& [key, index] : winners) {
    const auto& [name, type] = key;
    // Leaves out names that are empty or not in folded form and types without a known extension.
    // The count of 32 at the end proves that nothing was in fact skipped.
    if (name != Lower(name) || name.empty() || std::string(ResTypeToExt(type)) == "???") continue;
    SCOPED_TRACE(name);
    FileHandle handle = archive.OpenFileByIndex(FileIndex(index));
    std::string expected(archive.GetEncapsulatedFileSize(handle), '\0');
    uint32_t read = 0;
    // Each step advances by what the last read delivered, so partial reads are joined in place. An
    // empty entry never enters the loop.
    for (uint32_t offset = 0; offset < expected.size(); offset += read)
      ASSERT_TRUE(archive.ReadEncapsulatedFile(handle, offset, static_cast<uint32_t>(expected.size()) - offset, read,
                                               expected.data() + offset));
    archive.CloseFile(handle);

    std::string path = manager->Demand(name, type);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(manager->WorkDirectoryPath()).parent_path());
    EXPECT_EQ(qrl_test::ReadFile(path), expected);
    manager->Release(path);
    ++compared;
  }
  EXPECT_EQ(compared, 32);  // every entry of the archive
  // Each copy must be gone once it is released, while the directory itself stays: is_empty would
  // throw if it were missing.
  EXPECT_TRUE(fs::is_empty(manager->WorkDirectoryPath()));
}

TEST_F(ModuleRealDataTest, ScriptsOfTheModuleDirectoryAreHandedOutInPlace) {
  int compared = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kRealData / "ncs")) {
    std::string name = Lower(entry.path().stem().string());
    SCOPED_TRACE(name);
    std::string path = manager->Demand(name, RESTYPE_NCS);
    // Compares the identity of the files and not their path text, because the manager's path leads
    // through the symbolic link.
    EXPECT_TRUE(fs::equivalent(path, entry.path()));
    manager->Release(path);
    ++compared;
  }
  EXPECT_EQ(compared, 60);
  EXPECT_FALSE(fs::exists(manager->WorkDirectoryPath())) << "nothing copied, no work directory";
}

TEST_F(ModuleRealDataTest, EveryRealTableThroughTheCacheAsTheReaderSeesIt) {
  int tables = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kRealData / "2da")) {
    if (!entry.is_regular_file()) continue;
    std::string name = Lower(entry.path().stem().string());
    SCOPED_TRACE(name);
    ++tables;
    // Stays null when the table cannot be read, and that is then the result expected of the
    // manager as well.
    std::unique_ptr<TwoDATable> direct;
    try {
      direct = std::make_unique<TwoDATable>(entry.path().string());
    } catch (const std::runtime_error&) {
    }
    // Cleared for every table, so that the message count below belongs to this one alone.
    output.Clear();
    std::shared_ptr<TwoDATable> cached = manager->Get2DA(name);
    ASSERT_EQ(cached != nullptr, direct != nullptr);
    EXPECT_EQ(manager->Get2DARowCount(name), direct ? direct->GetRowCount() : 0u);
    EXPECT_EQ(manager->Get2DAColumnCount(name), direct ? direct->GetColumnCount() : 0u);
    // Three lookups of the same table have been made by now. One message for a damaged table means
    // that the later two did not report the failure again.
    EXPECT_EQ(output.messages.size(), direct ? 0u : 1u);  // a failure is written once
    if (direct && direct->GetColumnCount() > 0 && direct->GetRowCount() > 0) {
      const std::string& column = direct->Columns().back();
      std::string from_cache;
      std::string from_reader;
      // The last row of the last column is compared, the cell where a miscounted row or column
      // would show. The size checks above keep the subtraction from wrapping.
      uint32_t row = static_cast<uint32_t>(direct->GetRowCount() - 1);
      EXPECT_EQ(manager->Get2DAString(name, column, row, from_cache), direct->GetString(column, row, from_reader));
      EXPECT_EQ(from_cache, from_reader);
    }
  }
  EXPECT_EQ(tables, 43);
  EXPECT_FALSE(fs::exists(manager->WorkDirectoryPath())) << "nothing copied, no work directory";
}

}  // namespace
