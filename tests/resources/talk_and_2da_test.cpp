// The manager's talk-table and 2DA services: STRREF lookups with the
// alternate-table bit, the talk tables a load opens, the 2DA cache with its
// remembered failures and warnings, and the temporary copies it leaves none
// of.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "formats/twoda_table.h"
#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/game_tree.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace {

using qrl_test::GameTree;

// Entry i holds the prefix followed by i, so a text names both its table and its number.
// Table("base", 7) holds base0 to base6, and 7 is the first STRREF it lacks.
std::string Table(const std::string& prefix, int count) {
  qrl_test::TlkWriter writer;
  for (int i = 0; i < count; ++i) writer.Add(prefix + std::to_string(i));
  return writer.Build();
}

class TalkAnd2DATest : public ::testing::Test {
 protected:
  void Load(const std::string& alternate = "") {
    manager->LoadModuleResources("m1", alternate, tree.Home(), tree.Install());
  }
  // What the load wrote besides the warnings every load here writes (no
  // module, no granny2.dll).
  std::string Warnings() const {
    // Whole messages are dropped by a phrase they contain, and the rest are joined in the order
    // written. Tests can therefore compare one string and catch an unexpected extra warning as
    // well as a missing one.
    std::string text;
    for (const std::string& message : output.messages)
      if (message.find("loading module resources") == std::string::npos &&
          message.find("loading granny2") == std::string::npos)
        text += message;
    return text;
  }
  // Nothing copied out is left: the directory is empty, or was never made.
  bool WorkDirectoryIsEmpty() const {
    // The existence check has to come first, as is_empty throws for a path that does not exist.
    return !std::filesystem::exists(manager->WorkDirectoryPath()) ||
           std::filesystem::is_empty(manager->WorkDirectoryPath());
  }

  GameTree tree;
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  std::unique_ptr<ResourceManager> manager = std::make_unique<ResourceManager>(&output, temp.Path() + "/");
};

struct StrRefCase {
  // The text is compared only when found is true; the cases that expect a failure leave it empty.
  uint32_t strref;
  bool found;
  const char* text;
};

void CheckStrRefs(ResourceManager& manager, const std::vector<StrRefCase>& cases) {
  for (const StrRefCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.strref);
    // A value no table holds, so that a lookup expected to give an empty text must really have
    // overwritten the string.
    std::string text = "stale";
    EXPECT_EQ(manager.StrRefToString(c.strref, text), c.found);
    if (c.found) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(TalkAnd2DATest, StrRefsWithBothTables) {
  tree.File("install/dialog.tlk", Table("base", 7));
  // One entry shorter than the base table, so that number 6 exists only in the base and exercises
  // the fallback.
  tree.File("home/tlk/alt.tlk", Table("alt", 6));
  Load("alt");
  EXPECT_EQ(Warnings(), "");
  ASSERT_TRUE(manager->HasBaseTalkTable());
  ASSERT_TRUE(manager->HasAlternateTalkTable());
  // The low 24 bits are the entry number and bit 24 picks the table. 0xFE000005 has bit 24 clear,
  // so it reads entry 5 of the base, while 0xFF000005 has it set and reads the alternate.
  // 0xFFFFFFFF is handled before this split: it succeeds with an empty text, although its low
  // bits, 0x00FFFFFF, are found in neither table.
  CheckStrRefs(*manager, {
                             {0xFFFFFFFF, true, ""},
                             {5, true, "base5"},           // never the alternate without bit 24
                             {0x01000005, true, "alt5"},   // bit 24: the alternate table
                             {0x01000006, true, "base6"},  // not in the alternate: the same number in the base
                             {0xFF000005, true, "alt5"},   // bits 25-31 are ignored
                             {0xFE000005, true, "base5"},
                             {0x02000000, true, "base0"},
                             {7, false, ""},
                             {0x01000007, false, ""},
                             {0x00FFFFFF, false, ""},
                         });
}

TEST_F(TalkAnd2DATest, StrRefsWithOneTableOrNone) {
  // The different letter case is deliberate: the base table must be found even where the file
  // system tells the cases apart.
  tree.File("install/Dialog.TLK", Table("base", 7));
  Load();
  EXPECT_EQ(Warnings(), "");
  // With no alternate table open, bit 24 does no harm: 0x01000005 falls back to entry 5 of the
  // base.
  CheckStrRefs(*manager, {{0x01000005, true, "base5"}, {0xFFFFFFFF, true, ""}, {9, false, ""}});

  manager->LoadModuleResources("m1", "", tree.Home(), "");  // no install directory: no base table, no warning
  EXPECT_FALSE(manager->HasBaseTalkTable());
  EXPECT_EQ(Warnings(), "");
  // 0xFFFFFFFF still succeeds, so it needs no table at all. Entry 5 was found before this second
  // load, which shows that the load dropped the earlier base table.
  CheckStrRefs(*manager, {{0xFFFFFFFF, true, ""}, {5, false, ""}, {0x01000005, false, ""}});
}

TEST_F(TalkAnd2DATest, AlternateTableFromHomeFirstThenInstall) {
  tree.File("install/tlk/alt.tlk", Table("install", 3));
  tree.File("install/dialog.tlk", Table("base", 3));
  Load("alt");
  CheckStrRefs(*manager, {{0x01000001, true, "install1"}});
  // The install copy stays in place, so getting home1 shows that the home folder wins when both
  // have the table. The folder and file names also differ in case from the name asked for.
  tree.File("home/TLK/Alt.tlk", Table("home", 3));
  Load("alt");
  CheckStrRefs(*manager, {{0x01000001, true, "home1"}});
  EXPECT_EQ(Warnings(), "");
}

struct TalkTableFailureCase {
  // The alternate name given to the load. The three cases fail at different points: no such file,
  // a name with path characters, and a reserved device name.
  const char* alternate;
  // An empty string still makes a file, one too short for its header, so the open succeeds and the
  // header read fails. Null makes no file, so the open itself fails.
  const char* dialog;  // contents of install/dialog.tlk, or null for none
  const char* expected;
};

TEST_F(TalkAnd2DATest, TalkTableFailuresWarnAndLeaveTheTableEmpty) {
  const std::vector<TalkTableFailureCase> cases = {
      {"absent", "", "WARNING: Exception 'Failed to open TLK file.' loading alternate TLK.  STRREF lookup may be "
                     "unavailable.\nWARNING: Exception 'ReadFile( Header ) failed.' loading base TLK.  STRREF "
                     "lookup may be unavailable.\n"},
      {"../tlk/x", nullptr, "WARNING: Exception 'Resource name has path characters (illegal).' loading alternate "
                            "TLK.  STRREF lookup may be unavailable.\nWARNING: Exception 'Failed to open TLK file.' "
                            "loading base TLK.  STRREF lookup may be unavailable.\n"},
      {"aux", nullptr, "WARNING: Exception 'Resource name is a DOS device (illegal).' loading alternate TLK.  STRREF "
                       "lookup may be unavailable.\nWARNING: Exception 'Failed to open TLK file.' loading base "
                       "TLK.  STRREF lookup may be unavailable.\n"},
  };
  for (const TalkTableFailureCase& c : cases) {
    SCOPED_TRACE(c.alternate);
    // A fresh tree for each case keeps the dialog.tlk of one case out of the next. The manager is
    // shared, so each load also has to replace the state of the load before it.
    GameTree game;
    if (c.dialog != nullptr) game.File("install/dialog.tlk", c.dialog);
    output.Clear();
    manager->LoadModuleResources("m1", c.alternate, game.Home(), game.Install());
    // The order is part of the check: the alternate table's warning comes before the base table's,
    // and the first failure does not stop the second attempt.
    EXPECT_EQ(Warnings(), c.expected);
    EXPECT_FALSE(manager->HasAlternateTalkTable());
    EXPECT_FALSE(manager->HasBaseTalkTable());
  }
}

TEST_F(TalkAnd2DATest, ATextOutsideItsFileRaises) {
  std::string bytes = Table("base", 2);
  // Entry 1 now claims 5000 bytes, far more than this small file holds. Only that entry is
  // damaged, so the table still opens and entry 0 can still be read; the error shows up when the
  // text itself is fetched.
  qrl_test::PutU32(bytes, qrl_test::TlkWriter().EntryOffset(1) + qrl_test::TlkWriter::kTextSizeInEntry, 5000);
  tree.File("install/dialog.tlk", bytes);
  Load();
  std::string text;
  EXPECT_TRUE(manager->StrRefToString(0, text));
  // Written out instead of using EXPECT_THROW because the message has to be compared too. A
  // damaged text raises, unlike a missing entry, which just returns false.
  try {
    manager->StrRefToString(1, text);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ReadFile( Read String ) failed.");
  }
}

// Two rows and three columns: the leading row number is not counted as a column. The quoted cell
// shows that a blank inside quotes does not split it.
constexpr const char* kSpells =
    "2DA V2.0\n"
    "\n"
    "   Label    Name   Cost\n"
    "0  Fire     \"Fire Ball\"  5\n"
    "1  Ice      ****   3\n";

TEST_F(TalkAnd2DATest, CellsRowsAndColumnsOfACachedTable) {
  std::string file = tree.File("home/override/spells.2da", kSpells);
  // Present only to keep the base table's warning out of the output, so that the empty Warnings()
  // below speaks for the 2DA calls alone.
  tree.File("install/dialog.tlk", Table("base", 1));
  Load();
  std::shared_ptr<TwoDATable> table = manager->Get2DA("spells");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(manager->Get2DA("spells"), table);  // cached
  EXPECT_EQ(manager->Get2DARowCount("spells"), 2u);
  EXPECT_EQ(manager->Get2DAColumnCount("spells"), 3u);
  std::string text;
  EXPECT_TRUE(manager->Get2DAString("spells", "Name", 0, text));
  EXPECT_EQ(text, "Fire Ball");
  // The result is false, but the output string is still set to the cell's raw text, so a caller
  // must go by the return value.
  EXPECT_FALSE(manager->Get2DAString("spells", "Name", 1, text));  // "****" is no value
  EXPECT_EQ(text, "****");
  EXPECT_FALSE(manager->Get2DAString("spells", "Cost", 2, text));  // no such row
  // An unknown column on an existing row would write a warning. Row 7 does not exist, so the call
  // returns before looking at the column and the output stays empty.
  EXPECT_FALSE(manager->Get2DAString("spells", "Nope", 7, text));  // the row is checked first
  EXPECT_EQ(Warnings(), "");
  EXPECT_TRUE(std::filesystem::exists(file));  // a directory file is read in place and stays

  // The cache holds until it is cleared: a changed file is read again only then.
  tree.File("home/override/spells.2da", "2DA V2.0\n\nLabel\n0 a\n1 b\n2 c\n");
  // The file now has three rows, so a count of 2 can only come from the cached table.
  EXPECT_EQ(manager->Get2DARowCount("spells"), 2u);
  manager->Clear2DACache();
  EXPECT_EQ(manager->Get2DARowCount("spells"), 3u);
  // The old table is still held by the local pointer, so its address cannot have been reused; a
  // different pointer really means a new table.
  EXPECT_NE(manager->Get2DA("spells"), table);
}

TEST_F(TalkAnd2DATest, AnArchived2DALeavesNoFileInTheWorkDirectory) {
  // One table in a zip and one in a hak file, to cover both kinds of archive. The zip entry's
  // mixed case is matched by the lowercase name used below.
  tree.Zip("install/Data/2da.zip", {{"2DA/Spells.2DA", kSpells, true}});
  tree.Erf("home/hak/h.hak", {{"feats", RESTYPE_2DA, "2DA V2.0\n\nLabel\n0 Dodge\n"}});
  manager->LoadModuleResources("m1", "", tree.Home(), tree.Install(), {StringToResRef("h")});
  std::string text;
  EXPECT_TRUE(manager->Get2DAString("spells", "Label", 0, text));
  EXPECT_EQ(text, "Fire");
  // Checked after each table, so a copy left by either archive is noticed. The parsed table stays
  // in the cache without its temporary file.
  EXPECT_TRUE(WorkDirectoryIsEmpty());
  EXPECT_NE(manager->Get2DA("feats"), nullptr);
  EXPECT_TRUE(WorkDirectoryIsEmpty());
  EXPECT_EQ(Warnings(), "WARNING: Exception 'Failed to open TLK file.' loading base TLK.  STRREF lookup may be "
                        "unavailable.\n");
  output.Clear();
  Load();  // nothing was left demanded
  EXPECT_EQ(Warnings(), "WARNING: Exception 'Failed to open TLK file.' loading base TLK.  STRREF lookup may be "
                        "unavailable.\n");
}

TEST_F(TalkAnd2DATest, AMissingTableWarnsOnceUntilTheCacheIsCleared) {
  tree.File("install/dialog.tlk", Table("base", 1));
  Load();
  std::string text;
  // The call that first meets the failure decides the wording. This one was asked for a cell, so
  // the warning carries the column and row.
  EXPECT_FALSE(manager->Get2DAString("nothere", "Label", 3, text));
  const std::string warning =
      "WARNING: Failed to access 2DA 'nothere' ('Label'/3): exception 'Failed to locate RESREF 'nothere''.\n";
  EXPECT_EQ(Warnings(), warning);
  EXPECT_FALSE(manager->Get2DAString("nothere", "Label", 3, text));
  // The other accessors share the remembered failure: null or zero, and no new warning.
  EXPECT_EQ(manager->Get2DA("nothere"), nullptr);
  EXPECT_EQ(manager->Get2DARowCount("nothere"), 0u);
  EXPECT_EQ(manager->Get2DAColumnCount("nothere"), 0u);
  EXPECT_EQ(Warnings(), warning);  // remembered, not repeated

  manager->Clear2DACache();
  // Clearing the cache also forgets failures, so the table is looked for again. A row count has no
  // cell to name, hence the shorter warning.
  EXPECT_EQ(manager->Get2DARowCount("nothere"), 0u);
  EXPECT_EQ(Warnings(), warning + "WARNING: Failed to access 2DA 'nothere': exception 'Failed to locate RESREF "
                                  "'nothere''.\n");

  output.Clear();
  Load();  // a new load forgets the failure too
  EXPECT_EQ(manager->Get2DA("nothere"), nullptr);
  EXPECT_EQ(Warnings(), "WARNING: Failed to access 2DA 'nothere': exception 'Failed to locate RESREF 'nothere''.\n");
}

// Both calls fail for the same reason but at different stages. The first also has to load the
// table, so its failure is reported as one of access; the second finds the table cached and
// reports a failed retrieval. The bad column does not mark the table as missing.
TEST_F(TalkAnd2DATest, AnUnknownColumnWarnsInTwoForms) {
  tree.File("install/dialog.tlk", Table("base", 1));
  tree.File("install/override/spells.2da", kSpells);
  Load();
  std::string text;
  EXPECT_FALSE(manager->Get2DAString("spells", "Nope", 1, text));
  EXPECT_FALSE(manager->Get2DAString("spells", "Nope", 0, text));
  EXPECT_EQ(manager->Get2DARowCount("spells"), 2u);  // the table stayed cached
  EXPECT_EQ(Warnings(),
            "WARNING: Failed to access 2DA 'spells' ('Nope'/1): exception 'Illegal 2DA column reference: 'Nope'.'.\n"
            "WARNING: Failed to retrieve 2DA value 'Nope'/0 from 'spells': exception 'Illegal 2DA column reference: "
            "'Nope'.'.\n");
}

TEST_F(TalkAnd2DATest, TablesThatCannotBeReadAreRememberedAsMissing) {
  tree.File("install/dialog.tlk", Table("base", 1));
  tree.File("install/override/wrong.2da", "2DA V1.0\nLabel\n");
  Load();
  // The doubled slash is how the path appears in the message, so the expected text has to keep it.
  const std::string override_path = tree.Install() + "/override//";
  // Each pair is a name and the exception text it should cause. Only the first reaches a file; the
  // others are refused as names or not found in the index.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wrong", "Unrecognized file format on .2DA '" + override_path + "wrong.2da'."},
      {"../wrong", "Resource name has path characters (illegal)."},
      {"nul", "Resource name is a DOS device (illegal)."},
      {"", "Attempted to demand load the null resource."},
      {"Spells", "Failed to locate RESREF 'Spells'"},  // names are taken as given: the index is lowercase
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    output.Clear();
    // Asked twice on purpose: one warning is expected below, so the second call must have used the
    // remembered failure.
    EXPECT_EQ(manager->Get2DA(name), nullptr);
    EXPECT_EQ(manager->Get2DA(name), nullptr);
    EXPECT_EQ(Warnings(), "WARNING: Failed to access 2DA '" + name + "': exception '" + message + "'.\n");
  }
  EXPECT_TRUE(WorkDirectoryIsEmpty());
}

}  // namespace
