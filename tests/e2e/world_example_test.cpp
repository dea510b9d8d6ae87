// The README's worked example of a run in a world: examples/greet.nasm in
// examples/greet.json, run twice (the second time on the world the first
// saved). What the README shows is what the program does: the printed
// lines, the saved player and the call-log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";

TEST(WorldExampleTest, TheReadmeShowsWhatTheGreetExampleDoes) {
  qrl_test::TempDir dir;
  dir.MakeDirectory("home");
  dir.MakeDirectory("tmp");
  // The README's paths, relative to the working folder.
  dir.MakeDirectory("build/examples");
  dir.MakeDirectory("examples");
  std::filesystem::copy_file(QRL_BINARY_DIR "/examples/greet.ncs", dir.Path("build/examples/greet.ncs"));
  std::filesystem::copy_file(QRL_SOURCE_DIR "/examples/greet.json", dir.Path("examples/greet.json"));
  const std::string readme = qrl_test::ReadFile(QRL_SOURCE_DIR "/README.md");
  const std::string world = qrl_test::ReadFile(dir.Path("examples/greet.json"));
  EXPECT_NE(readme.find("```json\n" + world + "```\n"), std::string::npos) << "the README shows the world file";

  auto run = [&](const std::string& command) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.environment = {"HOME=" + dir.Path("home"), "WINEPREFIX=" + dir.Path("no-wine-prefix"),
                           "TMPDIR=" + dir.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.working_directory = dir.Path();
    // The words after the program name, as the README writes them.
    for (size_t start = command.find(' ') + 1; start != 0;) {
      const size_t end = command.find(' ', start);
      request.args.push_back(command.substr(start, end == std::string::npos ? end : end - start));
      start = end == std::string::npos ? 0 : end + 1;
    }
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.rfind(kInstallWarning, 0), 0u);
    // The README shows the command and what it prints.
    const std::string shown = "$ " + command + "\n" + result.out.substr(kInstallWarning.size());
    EXPECT_NE(readme.find(shown), std::string::npos) << shown;
  };
  run("build/QRLScriptConsole -nologo -fasttime -world examples/greet.json -saveworld saved.json -calllog calls.jsonl "
      "build/examples/greet");

  // Aria as the README shows her after the first run, and the rest of the
  // world as it was.
  const nlohmann::json saved = nlohmann::json::parse(qrl_test::ReadFile(dir.Path("saved.json")));
  nlohmann::json expected = nlohmann::json::parse(world);
  expected["objects"][0]["gold"] = 60;
  expected["objects"][0]["locals"] = {{"int", {{"visits", 1}}}};
  EXPECT_EQ(saved, expected);
  const std::string saved_text = qrl_test::ReadFile(dir.Path("saved.json"));
  const size_t aria = saved_text.find("    {\n      \"key\": \"aria\"");
  const size_t aria_end = saved_text.find("\n    },\n", aria);
  ASSERT_NE(aria_end, std::string::npos);
  EXPECT_NE(readme.find(saved_text.substr(aria, aria_end + 8 - aria)), std::string::npos);
  // The saved world keeps the input's layout and order: it differs in the
  // changed lines alone, as the README's diff shows.
  std::string edited = world;
  const std::string gold = "      \"gold\": 10\n";
  ASSERT_NE(edited.find(gold), std::string::npos);
  edited.replace(edited.find(gold), gold.size(),
                 "      \"gold\": 60,\n      \"locals\": {\n        \"int\": {\n          \"visits\": 1\n        }\n      }\n");
  EXPECT_EQ(saved_text, edited);
  EXPECT_NE(readme.find("$ diff examples/greet.json saved.json\n25c25,30\n"), std::string::npos);

  // Every call-log line the README shows is one the run wrote.
  const std::string calls = qrl_test::ReadFile(dir.Path("calls.jsonl"));
  size_t shown_lines = 0;
  for (size_t at = readme.find("{\"seq\":"); at != std::string::npos; at = readme.find("{\"seq\":", at + 1)) {
    const std::string line = readme.substr(at, readme.find('\n', at) - at);
    if (line.find("\"script\":\"greet\"") == std::string::npos) continue;
    ++shown_lines;
    EXPECT_NE(calls.find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(shown_lines, 3u);

  run("build/QRLScriptConsole -nologo -fasttime -world saved.json -saveworld saved.json build/examples/greet");
}

}  // namespace
