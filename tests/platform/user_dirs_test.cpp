/*
 * Checks two directory lookups against files written for each test. QueryInstallDirectory reads a
 * Path value from the system.reg of a Wine prefix and turns its drive letter into a Unix path;
 * QueryDocumentsDirectory reads user-dirs.dirs and creates the directory it returns. Two fixtures
 * build these trees in a temporary directory and point the environment at them, so a test first
 * writes its file, then calls the query. Failures arrive as runtime_error, which ErrorOf turns
 * into text for comparison.
 */
#include "platform/user_dirs.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace {

// The two messages tell a missing key from a key without a usable Path; the tests compare them in
// full.
constexpr const char* kOpenFailed = "Unable to open QRL2 registry key";
constexpr const char* kReadFailed = "Unable to read Path from QRL2 registry key";

// Puts the header lines of a Wine registry file before the body, so that a case holds only its
// keys and values.
std::string Registry(const std::string& body) {
  return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n" + body;
}

// Returns the message of a runtime_error, or a fixed text that matches none of the expected
// messages when the call succeeds. Other exception types are not caught here and fail the test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

// Builds a Wine prefix with three drives and sets WINEPREFIX to it. The registry file is not
// written here, so each test supplies its own.
class InstallDirectoryTest : public ::testing::Test {
 protected:
  InstallDirectoryTest() {
    prefix_ = dir_.MakeDirectory("prefix");
    dir_.MakeDirectory("prefix/drive_c");
    dir_.MakeDirectory("prefix/dosdevices");
    // The link target is relative to the dosdevices directory and so leads to the prefix's own
    // drive_c.
    std::filesystem::create_directory_symlink("../drive_c", prefix_ + "/dosdevices/c:");
    std::filesystem::create_directory_symlink("/", prefix_ + "/dosdevices/z:");
    // This drive lies outside the prefix, which shows that the link's target counts and not a
    // fixed place below the prefix.
    std::filesystem::create_directory_symlink(dir_.MakeDirectory("media/disc"), prefix_ + "/dosdevices/d:");
    environment_.Set("WINEPREFIX", prefix_);
  }

  // Replaces the whole file, so nothing from an earlier case remains.
  void WriteRegistry(const std::string& body) { dir_.WriteFile("prefix/system.reg", Registry(body)); }

  qrl_test::TempDir dir_;
  qrl_test::ScopedEnvironment environment_;
  std::string prefix_;
};

TEST_F(InstallDirectoryTest, ReadsAndMapsThePathValue) {
  struct Case {
    const char* body;
    std::string expected;  // relative to the prefix unless absolute
  };
  const std::string media = dir_.Path("media/disc");
  // Backslashes are escaped twice: four in the source are two in the file and one in the value. In
  // the escapes case the raw byte E9 and the unit \x00e9 both become C3 A9, octal 101 becomes "A",
  // and the pair d83d de00 becomes the four UTF-8 bytes of U+1F600.
  const Case cases[] = {
      {"[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1700000000\n#time=1d9\n\"Path\"=\"C:\\\\Games\\\\QRL2\\\\\"\n",
       "/drive_c/Games/QRL2/"},
      // No separator is added to a value stored without one.
      {"[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Path\"=\"c:\\\\Games\\\\QRL2\"\n", "/drive_c/Games/QRL2"},
      // Keys and value names are matched ignoring case.
      {"[software\\\\harrowdeep\\\\qrl 2\\\\QUORLANE] 1\n\"path\"=\"C:\\\\X\"\n", "/drive_c/X"},
      {"[Software\\\\Wow6432Node\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Path\"=\"C:\\\\Wow\\\\\"\n", "/drive_c/Wow/"},
      // Other drives go through their dosdevices link.
      {"[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Path\"=\"D:\\\\QRL2\\\\\"\n", media + "/QRL2/"},
      {"[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Path\"=\"Z:\\\\opt\\\\qrl2\"\n", "/opt/qrl2"},
      // Escapes: quote, octal, hex units (as UTF-8), a surrogate pair.
      {"[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n"
       "\"Path\"=\"C:\\\\Say \\\"hi\\\"\\\\caf\\xe9\\\\\\x00e9a\\\\\\101\\\\\\xd83d\\xde00\"\n",
       "/drive_c/Say \"hi\"/caf\xC3\xA9/\xC3\xA9" "a/A/\xF0\x9F\x98\x80"},
      // Sub-keys and other values do not count; the value after them does.
      {"[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane\\\\Sub] 1\n\"Path\"=\"C:\\\\Wrong\"\n"
       "[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"PathX\"=\"C:\\\\Wrong\"\n@=\"C:\\\\Wrong\"\n"
       "\"Path\"=\"C:\\\\Right\"\r\n",
       "/drive_c/Right"},
      // With both views, the Wow6432Node one counts.
      {"[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Path\"=\"C:\\\\Plain\"\n"
       "[Software\\\\Wow6432Node\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Path\"=\"C:\\\\Wow\"\n",
       "/drive_c/Wow"},
      // ...unless it holds no string Path.
      {"[Software\\\\Wow6432Node\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Other\"=\"C:\\\\Wow\"\n"
       "[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Path\"=\"C:\\\\Plain\"\n",
       "/drive_c/Plain"},
  };
  for (const Case& c : cases) {
    WriteRegistry(c.body);
    // Results on drive C: get the prefix put in front; those for D: and Z: are already absolute.
    std::string expected = c.expected.rfind("/drive_c", 0) == 0 ? prefix_ + c.expected : c.expected;
    EXPECT_EQ(platform::QueryInstallDirectory(), expected) << c.body;
  }
}

TEST_F(InstallDirectoryTest, ValueLengthLimitIsTheQueryBuffer) {
  std::string head = "[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Path\"=\"C:\\\\";
  std::string longest(259 - 3, 'a');  // "C:\" + 256 bytes + terminator = 260
  WriteRegistry(head + longest + "\"\n");
  EXPECT_EQ(platform::QueryInstallDirectory(), prefix_ + "/drive_c/" + longest);
  // One more letter makes 260 bytes without the terminator. The value is then refused as
  // unreadable and not cut short.
  WriteRegistry(head + longest + "a\"\n");
  EXPECT_EQ(ErrorOf([] { platform::QueryInstallDirectory(); }), kReadFailed);
}

TEST_F(InstallDirectoryTest, FailuresHaveTheirMessages) {
  const std::string key = "[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n";
  struct Case {
    std::string body;
    const char* message;
  };
  // The first two cases lack the exact key: a parent key or a longer name does not stand in for
  // it. In the others the key exists, but Path is absent, has another type than a plain string, or
  // lacks its closing quote.
  const Case cases[] = {
      {"[Software\\\\Harrowdeep\\\\QRL 2] 1\n\"Path\"=\"C:\\\\X\"\n", kOpenFailed},
      {"[Software\\\\Harrowdeep\\\\QRL 2\\\\QuorlaneX] 1\n\"Path\"=\"C:\\\\X\"\n", kOpenFailed},
      {key + "\"Other\"=\"C:\\\\X\"\n", kReadFailed},
      {key + "\"Path\"=str(2):\"C:\\\\X\"\n", kReadFailed},
      {key + "\"Path\"=hex:43,00,3a,00\n", kReadFailed},
      {key + "\"Path\"=dword:00000001\n", kReadFailed},
      {key + "\"Path\"=\"C:\\\\unterminated\n", kReadFailed},
  };
  for (const Case& c : cases) {
    WriteRegistry(c.body);
    EXPECT_EQ(ErrorOf([] { platform::QueryInstallDirectory(); }), c.message) << c.body;
  }
  // A prefix without a registry file is reported like a missing key.
  std::filesystem::remove(prefix_ + "/system.reg");
  EXPECT_EQ(ErrorOf([] { platform::QueryInstallDirectory(); }), kOpenFailed);
}

TEST_F(InstallDirectoryTest, DefaultPrefixIsDotWineInHome) {
  std::string home = dir_.MakeDirectory("home");
  dir_.WriteFile("home/.wine/system.reg",
                 Registry("[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1\n\"Path\"=\"C:\\\\Game\\\\\"\n"));
  // The fixture has set this variable, and while it is set the prefix in HOME would not be used.
  environment_.Unset("WINEPREFIX");
  environment_.Set("HOME", home);
  EXPECT_EQ(platform::QueryInstallDirectory(), home + "/.wine/drive_c/Game/");
  // With neither variable there is no prefix to look in, which again counts as a key that cannot
  // be opened.
  environment_.Unset("HOME");
  EXPECT_EQ(ErrorOf([] { platform::QueryInstallDirectory(); }), kOpenFailed);
}

// Gives each test an empty home directory and no XDG_CONFIG_HOME, so that the settings of the user
// running the tests play no part.
class DocumentsDirectoryTest : public ::testing::Test {
 protected:
  DocumentsDirectoryTest() {
    home_ = dir_.MakeDirectory("home");
    environment_.Set("HOME", home_);
    environment_.Unset("XDG_CONFIG_HOME");
  }
  qrl_test::TempDir dir_;
  qrl_test::ScopedEnvironment environment_;
  std::string home_;
};

TEST_F(DocumentsDirectoryTest, TakesXdgDocumentsDirAndCreatesIt) {
  struct Case {
    std::string user_dirs;  // "-": no file
    std::string expected;   // relative to HOME unless absolute
  };
  const std::string absolute = dir_.Path("elsewhere/docs");
  // The last usable line wins: "First" gives way to "Last", but a relative path is skipped and
  // leaves "Kept" in force. "$HOMEWORK" is another variable and not "$HOME" followed by text, so
  // the default applies. A trailing slash is dropped.
  const Case cases[] = {
      {"-", "/Documents"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
       "/Docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Deep/er/\"\n", "/Deep/er"},
      {"XDG_DOCUMENTS_DIR=\"${HOME}/Braced\"\n", "/Braced"},
      {"XDG_DOCUMENTS_DIR=\"" + absolute + "\"\n", absolute},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", "/My \"Files\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/First\"\n  XDG_DOCUMENTS_DIR=\"$HOME/Last\"\r\n", "/Last"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Kept\"\nXDG_DOCUMENTS_DIR=\"relative/ignored\"\n", "/Kept"},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n", "/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", "/Documents"},
  };
  for (const Case& c : cases) {
    // Clears the file of the previous case, so that "-" really means no file.
    std::filesystem::remove_all(home_ + "/.config");
    if (c.user_dirs != "-") dir_.WriteFile("home/.config/user-dirs.dirs", c.user_dirs);
    // A path that begins with the temporary directory is complete; the others are relative to the
    // home directory.
    std::string expected = c.expected.rfind(dir_.Path(), 0) == 0 ? c.expected : home_ + c.expected;
    EXPECT_EQ(platform::QueryDocumentsDirectory(), expected) << c.user_dirs;
    // None of the expected directories is made by the test itself, so the query must have created
    // it.
    EXPECT_TRUE(std::filesystem::is_directory(expected)) << expected;
  }
  struct stat info {};
  // "Deep" was made on the way to "Deep/er", so the check shows that parents too are created for
  // the owner alone.
  ASSERT_EQ(::stat((home_ + "/Deep").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DocumentsDirectoryTest, ConfigHomeComesFromXdgConfigHome) {
  std::string config = dir_.MakeDirectory("config");
  dir_.WriteFile("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/FromConfig\"\n");
  // The two files name different directories, so the result tells which of them was read.
  dir_.WriteFile("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/FromDotConfig\"\n");
  environment_.Set("XDG_CONFIG_HOME", config);
  EXPECT_EQ(platform::QueryDocumentsDirectory(), home_ + "/FromConfig");
  environment_.Set("XDG_CONFIG_HOME", "relative");  // not absolute: ignored
  EXPECT_EQ(platform::QueryDocumentsDirectory(), home_ + "/FromDotConfig");
}

TEST_F(DocumentsDirectoryTest, FailsWithoutHomeOrWhenItCannotBeADirectory) {
  // There is no user-dirs.dirs here, so the default "Documents" is chosen, and the plain file of
  // that name keeps it from being created.
  dir_.WriteFile("home/Documents", "a file in the way");
  EXPECT_EQ(ErrorOf([] { platform::QueryDocumentsDirectory(); }), "Couldn't get user documents path.");
  environment_.Unset("HOME");
  EXPECT_EQ(ErrorOf([] { platform::QueryDocumentsDirectory(); }), "Couldn't get user documents path.");
  // An empty HOME fails like an unset one.
  environment_.Set("HOME", "");
  EXPECT_EQ(ErrorOf([] { platform::QueryDocumentsDirectory(); }), "Couldn't get user documents path.");
}

}  // namespace
