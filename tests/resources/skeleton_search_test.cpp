// granny2.dll through the system's library search: this test program's run
// path holds a library of that name, as a system library folder would.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/game_tree.h"
#include "support/temp_dir.h"

namespace {

class SkeletonSearchTest : public ::testing::Test {
 protected:
  void Load() { manager->LoadModuleResources("m1", "", tree.Home(), tree.Install()); }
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

TEST_F(SkeletonSearchTest, WithoutAnInstallCopyTheSearchFindsIt) {
  Load();
  EXPECT_EQ(GrannyOutput(), "");
  ASSERT_NE(manager->GetSkeletonConverter(), nullptr);
  EXPECT_NE(manager->GetSkeletonConverter()->Library().ConvertFileToRaw(), nullptr);
}

TEST_F(SkeletonSearchTest, TheInstallCopyComesFirst) {
  tree.Directory("install");
  std::filesystem::copy_file(QRL_NO_GRANNY_FIXTURE, tree.Install() + "/granny2.dll");
  Load();
  EXPECT_EQ(GrannyOutput(), "WARNING: Exception 'Failed to resolve GrannyConvertFileToRaw' loading granny2.  Model "
                            "skeletons will be unavailable.\n");
  EXPECT_EQ(manager->GetSkeletonConverter(), nullptr);
}

}  // namespace
