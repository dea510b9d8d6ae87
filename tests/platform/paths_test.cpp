/*
 * Checks how paths written in Windows style are matched to files on a case-sensitive file system.
 * NormalizeSeparators only rewrites text, while ResolvePath looks at the disk and replaces
 * components by the spelling found there. The tests build small trees in a temporary directory and
 * compare whole result strings, so kept separators and unchanged misses count too.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(PathsTest, NormalizeSeparatorsTurnsOnlyBackslashes) {
  EXPECT_EQ(platform::NormalizeSeparators("C:\\Game\\Modules\\m1.mod"), "C:/Game/Modules/m1.mod");
  EXPECT_EQ(platform::NormalizeSeparators("a//b\\\\c/"), "a//b//c/");
  EXPECT_EQ(platform::NormalizeSeparators(""), "");
}

TEST(PathsTest, ResolvesEachComponentIgnoringAsciiCase) {
  qrl_test::TempDir dir;
  // The names on disk mix upper and lower case, so a result that merely changed the case of the
  // request would not match.
  dir.WriteFile("Game/Modules/Test.MOD", "x");
  dir.WriteFile("Game/override/dialog.tlk", "y");
  dir.MakeDirectory("Game/hak");
  const std::string base = dir.Path();
  struct Case {
    const char* asked;
    const char* resolved;
  };
  // A miss returns the request as it was given: in "/game/missing/test.mod" even "game" keeps its
  // case, although "Game" exists.
  const Case cases[] = {
      {"/Game/Modules/Test.MOD", "/Game/Modules/Test.MOD"},    // exact
      {"/game/modules/test.mod", "/Game/Modules/Test.MOD"},    // every component
      {"\\GAME\\MODULES\\test.Mod", "/Game/Modules/Test.MOD"}, // backslashes too
      {"/Game/OVERRIDE/Dialog.TLK", "/Game/override/dialog.tlk"},
      {"/game/HAK/", "/Game/hak/"},                           // trailing separator kept
      {"/game//Modules", "/Game//Modules"},                   // doubled separator kept
      {"/game/missing/test.mod", "/game/missing/test.mod"},   // a miss stays a miss
      {"/Game/Modules/none.mod", "/Game/Modules/none.mod"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ResolvePath(base + c.asked), base + c.resolved) << c.asked;
  }
}

TEST(PathsTest, ExactMatchWinsOverOtherCases) {
  qrl_test::TempDir dir;
  dir.WriteFile("data/a.txt", "lower");
  // Needs a file system that tells the two names apart; otherwise this would overwrite the first
  // file.
  dir.WriteFile("data/A.txt", "upper");
  EXPECT_EQ(platform::ResolvePath(dir.Path("data/A.txt")), dir.Path("data/A.txt"));
  EXPECT_EQ(platform::ResolvePath(dir.Path("data/a.txt")), dir.Path("data/a.txt"));
  // Neither spelling given exactly: one of the two existing names is taken.
  std::string resolved = platform::ResolvePath(dir.Path("DATA/a.TXT"));
  // Which of the two is found depends on the search, so either is accepted, but the directory must
  // come back as "data".
  EXPECT_TRUE(resolved == dir.Path("data/a.txt") || resolved == dir.Path("data/A.txt")) << resolved;
}

}  // namespace
