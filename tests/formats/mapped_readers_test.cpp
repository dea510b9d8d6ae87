// The talk table and GFF readers read a mapped file from its mapping alone:
// once built they hold no file descriptor, and still read everything.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "formats/gff_reader.h"
#include "formats/tlk_reader.h"
#include "support/gff_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace {

// The descriptors the process holds now.
long OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

TEST(MappedReaders, HoldNoDescriptorOnceBuilt) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to count descriptors in";
  qrl_test::TempDir dir;
  qrl_test::TlkWriter tlk;
  tlk.Add("zero").Add("one");
  const std::string tlk_path = dir.WriteFile("dialog.tlk", tlk.Build());
  qrl_test::GffWriter gff("IFO ");
  gff.AddString(0, "Mod_Hak", "h1");
  const std::string gff_path = dir.WriteFile("module.ifo", gff.Build());

  const long before = OpenDescriptors();
  TlkReader talk(tlk_path);
  GffReader info(gff_path);
  EXPECT_EQ(OpenDescriptors(), before);
  std::string text;
  ASSERT_TRUE(talk.GetString(1, text));
  EXPECT_EQ(text, "one");
  GFF_FIELD_ENTRY field;
  EXPECT_EQ(info.Root().GetString("Mod_Hak", text, field), GffLookup::kFound);
  EXPECT_EQ(text, "h1");
}

}  // namespace
