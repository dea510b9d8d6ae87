// Loading granny2.dll at the end of a module load: from the install
// directory, the warning when it cannot be had (the usual case on Linux, as
// the vendor's library is a Windows DLL), and the converter kept across loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/game_tree.h"
#include "support/temp_dir.h"

namespace {

const std::string kWarningStart = "WARNING: Exception '";
const std::string kWarningEnd = "' loading granny2.  Model skeletons will be unavailable.\n";

class SkeletonConverterTest : public ::testing::Test {
 protected:
  void Load() { manager->LoadModuleResources("m1", "", tree.Home(), tree.Install()); }
  void Place(const char* fixture, const std::string& name = "granny2.dll") {
    tree.Directory("install");
    std::filesystem::copy_file(fixture, tree.Install() + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::string GrannyOutput() const {
    std::string text;
    for (const std::string& message : output.messages)
      if (message.find("granny2") != std::string::npos) text += message;
    return text;
  }

  qrl_test::GameTree tree;
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  std::unique_ptr<ResourceManager> manager = std::make_unique<ResourceManager>(&output, temp.Path() + "/");
};

TEST_F(SkeletonConverterTest, LoadsFromTheInstallDirectoryAndSurvivesLoads) {
  Place(QRL_GRANNY_FIXTURE, "Granny2.DLL");  // a folder copied from Windows keeps its letter case
  Load();
  EXPECT_EQ(GrannyOutput(), "");
  const SkeletonConverter* converter = manager->GetSkeletonConverter();
  ASSERT_NE(converter, nullptr);
  EXPECT_NE(converter->Library().ConvertFileToRaw(), nullptr);
  EXPECT_EQ(converter->WorkDirectory(), manager->WorkDirectoryPath());
  EXPECT_EQ(converter->Counter(), 1u);

  std::filesystem::remove(tree.Install() + "/Granny2.DLL");
  Load();  // kept, not looked for again
  EXPECT_EQ(manager->GetSkeletonConverter(), converter);
  EXPECT_EQ(GrannyOutput(), "");
}

TEST_F(SkeletonConverterTest, AbsentLibraryWarnsAndTheNextLoadTriesAgain) {
  Load();
  EXPECT_EQ(GrannyOutput(), kWarningStart + "Failed to load granny2.dll" + kWarningEnd);
  EXPECT_EQ(manager->GetSkeletonConverter(), nullptr);

  Place(QRL_GRANNY_FIXTURE);
  output.Clear();
  Load();
  EXPECT_EQ(GrannyOutput(), "");
  EXPECT_NE(manager->GetSkeletonConverter(), nullptr);
}

TEST_F(SkeletonConverterTest, LibrariesThatCannotServe) {
  Place(QRL_NO_GRANNY_FIXTURE);
  Load();
  EXPECT_EQ(GrannyOutput(), kWarningStart + "Failed to resolve GrannyConvertFileToRaw" + kWarningEnd);
  EXPECT_EQ(manager->GetSkeletonConverter(), nullptr);

  // A Windows DLL (here: any file that is no shared object of this system).
  tree.File("install/granny2.dll", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(200, '\0'));
  output.Clear();
  Load();
  EXPECT_EQ(GrannyOutput(), kWarningStart + "Failed to load granny2.dll" + kWarningEnd);
  EXPECT_EQ(manager->GetSkeletonConverter(), nullptr);
}

}  // namespace
