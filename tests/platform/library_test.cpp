/*
 * Loads fixture libraries by path and checks how exports are found by name, what a move leaves
 * behind and which inputs fail to load. A load that fails is read from IsLoaded and a lookup that
 * fails from a null pointer, so the first two tests assert that the library is loaded before they
 * ask for symbols. The fixture paths come from macros that the build has to define.
 */
#include "platform/library.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(LibraryTest, LoadsAndResolvesTheDecoratedExport) {
  const std::string path = QRL_GRANNY_FIXTURE;
  // The suffix is 12 characters long, so the count and the literal must change together.
  ASSERT_EQ(path.substr(path.size() - 12), "/granny2.dll");
  platform::DynamicLibrary library = platform::DynamicLibrary::Load(path);
  ASSERT_TRUE(library.IsLoaded());
  void* symbol = library.FindSymbol("_GrannyConvertFileToRaw@8");
  ASSERT_NE(symbol, nullptr);
  // FindSymbol returns an untyped pointer, so nothing checks this signature against the fixture's
  // function.
  auto convert = reinterpret_cast<int (*)(void*, void*)>(symbol);
  int value = 0;
  EXPECT_EQ(convert(&value, &value), 1);
  EXPECT_EQ(library.FindSymbol("_GrannyConvertFileToRaw"), nullptr);  // only the exact name
  EXPECT_EQ(library.FindSymbol("GrannyConvertFileToRaw"), nullptr);

  platform::DynamicLibrary moved = std::move(library);
  EXPECT_FALSE(library.IsLoaded());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(library.FindSymbol("_GrannyConvertFileToRaw@8"), nullptr);
  // The same address as before shows that the move kept the library loaded.
  EXPECT_EQ(moved.FindSymbol("_GrannyConvertFileToRaw@8"), symbol);
}

TEST(LibraryTest, ALibraryWithoutTheExportLoadsButResolvesNothing) {
  platform::DynamicLibrary library = platform::DynamicLibrary::Load(QRL_NO_GRANNY_FIXTURE);
  ASSERT_TRUE(library.IsLoaded());
  EXPECT_EQ(library.FindSymbol("_GrannyConvertFileToRaw@8"), nullptr);
  // A name that does resolve shows that the null above comes from the missing export and not from
  // a lookup that fails for every name.
  EXPECT_NE(library.FindSymbol("SomethingElse"), nullptr);
}

TEST(LibraryTest, MissingOrForeignFilesDoNotLoad) {
  EXPECT_FALSE(platform::DynamicLibrary::Load(std::string(QRL_BINARY_DIR) + "/tests/fixtures/none.dll").IsLoaded());
  EXPECT_FALSE(platform::DynamicLibrary::Load("qrl_no_such_library_granny2.dll").IsLoaded());
  // A file that is no shared object (as a Windows DLL is not) does not load.
  EXPECT_FALSE(platform::DynamicLibrary::Load(std::string(QRL_SOURCE_DIR) + "/tests/platform/library_test.cpp")
                   .IsLoaded());
}

}  // namespace
