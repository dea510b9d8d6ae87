// granny2.dll through the system's library search. The test runs this
// program again with the fixtures' folder on LD_LIBRARY_PATH (read by the
// loader at start-up only), and the child runs the checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/game_tree.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kChildVariable = "QRL_SKELETON_SEARCH_CHILD";

// Only the variable's presence counts, not its value. Both sides use this: the parent's test skips
// when it is set, and the child's fixture skips when it is not.
bool InChild() { return std::getenv(kChildVariable) != nullptr; }

TEST(SkeletonSearchTest, ChecksRunWithTheFixturesOnTheSearchPath) {
  if (InChild()) GTEST_SKIP() << "the parent's test";
  qrl_test::RunRequest request;
  request.program = QRL_SKELETON_SEARCH_TEST;
  request.args = {"--gtest_filter=SkeletonSearchChild*"};
  request.environment = {std::string(kChildVariable) + "=1",
                         "LD_LIBRARY_PATH=" + std::filesystem::path(QRL_GRANNY_FIXTURE).parent_path().string()};
  // Settings the child may need are copied by hand. An unset one is left out, because building a
  // std::string from a null pointer is undefined.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR", "HOME"})
    if (const char* value = std::getenv(name)) request.environment.push_back(std::string(name) + "=" + value);
  qrl_test::RunResult result = qrl_test::RunCommand(request);
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  // The exit code is not enough, since a gtest run whose tests were skipped also ends with 0.
  // Skipped tests are not counted as passed, so this line shows that both child checks ran.
  // Another test in the child's suite means changing the 2 here.
  EXPECT_NE(result.out.find("[  PASSED  ] 2 tests."), std::string::npos) << result.out;
}

class SkeletonSearchChild : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so an ordinary run of the whole program
    // does not fail here.
    if (!InChild()) GTEST_SKIP() << "runs in the child with LD_LIBRARY_PATH set";
  }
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

TEST_F(SkeletonSearchChild, WithoutAnInstallCopyTheSearchFindsIt) {
  Load();
  EXPECT_EQ(GrannyOutput(), "");
  ASSERT_NE(manager->GetSkeletonConverter(), nullptr);
  EXPECT_NE(manager->GetSkeletonConverter()->Library().ConvertFileToRaw(), nullptr);
}

// A working library is still on the search path, yet the install copy without the function is the
// one taken. Its failure ends in the warning, not in a second try through the search.
TEST_F(SkeletonSearchChild, TheInstallCopyComesFirst) {
  tree.Directory("install");
  std::filesystem::copy_file(QRL_NO_GRANNY_FIXTURE, tree.Install() + "/granny2.dll");
  Load();
  EXPECT_EQ(GrannyOutput(), "WARNING: Exception 'Failed to resolve GrannyConvertFileToRaw' loading granny2.  Model "
                            "skeletons will be unavailable.\n");
  EXPECT_EQ(manager->GetSkeletonConverter(), nullptr);
}

}  // namespace
