// app/test_case.cpp: reading and checking case files.
#include "app/test_case.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// 64 shifted left by 20 bits is 67108864 bytes, the 64 MiB that ReadCaseFile names in its message.
// A file of exactly this size is still read.
constexpr uint64_t kMaxCaseFileSize = uint64_t{64} << 20;

// Turns one parsed case file into TestCase values. ReadAll recognises the form of the document and
// calls ReadCase for each case, which merges the defaults, hands "expect" to ReadExpect and checks
// every value through the typed readers. A JSON path travels along as a string so that Fail can
// name the place. The reader holds only the file's path and folder, and the first error ends the
// whole read.
class CaseReader {
 public:
  CaseReader(std::string file, fs::path directory) : file_(std::move(file)), directory_(std::move(directory)) {}

  // Does not return, so the callers need no branch for the bad value after it. A typical message
  // reads: Case file 'a.test.json', at cases[2].expect.status: expected an integer from 0 to 255.
  [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
    throw CaseFileError("Case file '" + file_ + "', at " + (path.empty() ? std::string("the top") : path) + ": " +
                        what + ".");
  }

  // The top of the file has an empty path, so its members are named without a leading dot: "" and
  // "seed" give "seed", "cases[2]" and "seed" give "cases[2].seed".
  static std::string Member(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }

  std::string Text(const Json& value, const std::string& path) const {
    if (!value.is_string()) Fail(path, "expected a text");
    return value.get<std::string>();
  }

  bool Flag(const Json& value, const std::string& path) const {
    if (!value.is_boolean()) Fail(path, "expected true or false");
    return value.get<bool>();
  }

  int64_t Integer(const Json& value, const std::string& path, int64_t low, int64_t high) const {
    // The unsigned test has to come first: a value above INT64_MAX would turn negative in
    // get<int64_t>() and could then pass for one in range. Both bounds are inclusive, and a number
    // written with a fraction, such as 1.0, is refused.
    if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(high)) ||
        value.get<int64_t>() < low || value.get<int64_t>() > high) {
      Fail(path, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return value.get<int64_t>();
  }

  std::vector<std::string> Texts(const Json& value, const std::string& path) const {
    if (!value.is_array()) Fail(path, "expected a list of texts");
    std::vector<std::string> texts;
    for (size_t i = 0; i < value.size(); ++i) texts.push_back(Text(value[i], path + "[" + std::to_string(i) + "]"));
    return texts;
  }

  // A folder named relative to the case file, as an absolute path: the
  // module is loaded before the run moves to the case file's folder.
  std::string Absolute(const std::string& value) const {
    // Appending an absolute value to directory_ yields that value alone, so absolute folders pass
    // through. In the working directory /w, a case file in "tests" that names "../data" gets
    // /w/data. When the path cannot be made absolute, the text is kept as written.
    std::error_code error;
    const fs::path absolute = fs::absolute(directory_ / fs::path(value), error);
    return error ? value : absolute.lexically_normal().string();
  }

  // Fills the expectation fields of `c`. Those not named keep their empty state, which CheckCase
  // takes as nothing to check.
  void ReadExpect(const Json& expect, const std::string& path, TestCase& c) const {
    if (!expect.is_object()) Fail(path, "expected an object");
    for (const auto& [key, value] : expect.items()) {
      const std::string at = Member(path, key);
      if (key == "status") {
        c.status = Integer(value, at, 0, 255);
      } else if (key == "output") {
        c.output = Texts(value, at);
      } else if (key == "output_contains") {
        c.output_contains = Texts(value, at);
      } else if (key == "output_matches") {
        c.output_matches = Text(value, at);
        try {
          // Matching against an empty text is done only to compile the pattern, and the result is
          // dropped. A bad expression is thus reported with its path while the file is read, not
          // after the script has run.
          OutputMatches(*c.output_matches, "");
        } catch (const std::regex_error& e) {
          Fail(at, std::string("not a valid regular expression: ") + e.what());
        }
      } else if (key == "calls") {
        if (!value.is_array()) Fail(at, "expected a list of call patterns");
        for (size_t i = 0; i < value.size(); ++i) {
          if (!value[i].is_object()) Fail(at + "[" + std::to_string(i) + "]", "expected a call pattern (an object)");
          c.calls.push_back(value[i]);
        }
      } else if (key == "not_called") {
        c.not_called = Texts(value, at);
      } else if (key == "world") {
        if (!value.is_object()) Fail(at, "expected an object");
        // Only the shape of "objects" is checked here, because CheckWorld walks it as an object by
        // key. The other parts are compared as they come.
        if (value.contains("objects") && !value["objects"].is_object()) {
          Fail(at + ".objects", "expected an object of objects by key");
        }
        c.world = value;
      } else if (key == "max_stubbed_calls") {
        c.max_stubbed_calls = Integer(value, at, 0, INT32_MAX);
      } else {
        Fail(at, "unknown expectation \"" + key + "\"");
      }
    }
  }

  // One case from its object merged over the defaults.
  TestCase ReadCase(const Json& object, const std::string& path, const Json& defaults,
                    const std::string& default_name) const {
    if (!object.is_object()) Fail(path, "expected a case (an object)");
    Json merged = defaults;
    for (const auto& [key, value] : object.items()) {
      // With defaults of {"status": 0, "output": ["a"]} and a case giving {"status": 3}, the
      // merged "expect" has status 3 and still the output. If either side is no object, the case's
      // value replaces the default whole, and ReadExpect rejects it if it is the wrong type.
      if (key == "expect" && merged.contains("expect") && merged["expect"].is_object() && value.is_object()) {
        for (const auto& [expect_key, expect_value] : value.items()) merged["expect"][expect_key] = expect_value;
      } else {
        merged[key] = value;
      }
    }
    TestCase c;
    c.file = file_;
    c.json_path = path;
    // Asks the case's own object, not the merged one, so an "expect" that comes only from the
    // defaults leaves this false.
    c.has_own_expect = object.contains("expect");
    std::string name = default_name;
    for (const auto& [key, value] : merged.items()) {
      // A field from the defaults is named by its place there.
      const std::string at = object.contains(key) ? Member(path, key) : Member("defaults", key);
      if (key == "name") {
        name = Text(value, at);
      } else if (key == "script") {
        c.script = Text(value, at);
      } else if (key == "args") {
        c.args = Texts(value, at);
      } else if (key == "module") {
        c.module = Text(value, at);
      } else if (key == "home") {
        c.home = Absolute(Text(value, at));
      } else if (key == "installdir") {
        c.installdir = Absolute(Text(value, at));
      } else if (key == "nohaks") {
        c.nohaks = Flag(value, at);
      } else if (key == "world") {
        if (value.is_string()) {
          // Kept as written, unlike "home" and "installdir", which are made absolute.
          c.world_file = value.get<std::string>();
        } else if (value.is_object()) {
          c.world_inline = value.dump();
        } else {
          Fail(at, "expected a world file's path or a world (an object)");
        }
      } else if (key == "self") {
        c.self = Text(value, at);
      } else if (key == "event") {
        c.event = Text(value, at);
      } else if (key == "pc") {
        c.pc = Text(value, at);
      } else if (key == "until") {
        c.until = Text(value, at);
      } else if (key == "seed") {
        c.seed = static_cast<uint32_t>(Integer(value, at, 0, UINT32_MAX));
      } else if (key == "stubs") {
        c.stubs = Flag(value, at);
      } else if (key == "fasttime") {
        c.fasttime = Flag(value, at);
      } else if (key == "timeout") {
        // The upper limit of 86400 seconds gives 86400000 ms, which fits in 32 bits. The lower
        // limit of 1 keeps an explicit timeout apart from 0, which stands for the suite's limit.
        c.timeout_ms = static_cast<uint32_t>(Integer(value, at, 1, 86400) * 1000);
      } else if (key == "requires") {
        // A single text is wrapped into a list of one, so both forms go through the same loop.
        for (const std::string& required : value.is_string() ? std::vector<std::string>{Text(value, at)} : Texts(value, at)) {
          c.requires_paths.push_back(Absolute(required));
        }
      } else if (key == "expect") {
        ReadExpect(value, at, c);
      } else {
        Fail(at, "unknown field \"" + key + "\"");
      }
    }
    // Cases in a list arrive with an empty default name, while a file of one case passes its file
    // name. An explicit "name": "" is refused in both forms.
    if (name.empty()) Fail(Member(path, "name"), "a case in a list needs a name");
    // Tested after the merge, so a script or an event from the defaults is enough.
    if (c.script.empty() && c.event.empty()) Fail(Member(path, "script"), "no script given (nor an event)");
    // ReadAll cuts this prefix off again by its length, the file's path plus two characters, so
    // the separator must stay two characters long.
    c.name = file_ + ": " + name;
    return c;
  }

  std::vector<TestCase> ReadAll(const Json& document, const std::string& file_name) const {
    std::vector<TestCase> cases;
    // Has to be an object, not null: ReadCase starts from a copy of it and looks keys up in it.
    const Json no_defaults = Json::object();
    if (document.is_array()) {
      for (size_t i = 0; i < document.size(); ++i) {
        cases.push_back(ReadCase(document[i], "[" + std::to_string(i) + "]", no_defaults, ""));
      }
    } else if (document.is_object() && document.contains("cases")) {
      for (const auto& [key, value] : document.items()) {
        if (key != "cases" && key != "defaults") Fail(key, "unknown field \"" + key + "\" beside \"cases\"");
      }
      const Json& defaults = document.contains("defaults") ? document["defaults"] : no_defaults;
      if (!defaults.is_object()) Fail("defaults", "expected an object");
      // A shared name would give every case without its own the same one, and would get past the
      // check for missing names.
      if (defaults.contains("name")) Fail("defaults.name", "the defaults name no case");
      const Json& list = document["cases"];
      if (!list.is_array()) Fail("cases", "expected a list of cases");
      for (size_t i = 0; i < list.size(); ++i) {
        cases.push_back(ReadCase(list[i], "cases[" + std::to_string(i) + "]", defaults, ""));
      }
    } else if (document.is_object()) {
      cases.push_back(ReadCase(document, "", no_defaults, file_name));
    } else {
      Fail("", "expected a case, a list of cases, or {\"defaults\": ..., \"cases\": [...]}");
    }
    // insert().second is false when the name is already there, so the error points at the later of
    // two equal names. The set covers this file only.
    std::set<std::string> names;
    for (const TestCase& c : cases) {
      if (!names.insert(c.name).second) Fail(c.json_path, "a second case named \"" + c.name.substr(file_.size() + 2) + "\"");
    }
    return cases;
  }

 private:
  std::string file_;
  fs::path directory_;
};

// The JSON library's message without its "[json.exception...] parse error
// at line 1, column 2: " preamble, behind our own.
std::string SyntaxMessage(const std::string& file, const nlohmann::json::parse_error& e) {
  std::string message = e.what();
  size_t line = 0;
  size_t column = 0;
  const size_t at = message.find("at line ");
  // If the position cannot be read, line stays 0 and the message names the file alone.
  if (at != std::string::npos) std::sscanf(message.c_str() + at, "at line %zu, column %zu", &line, &column);
  // The search starts at the position text, so the first ": " found is the one that ends the
  // preamble.
  const size_t colon = message.find(": ", at == std::string::npos ? 0 : at);
  if (colon != std::string::npos) message.erase(0, colon + 2);
  if (line == 0) return "Case file '" + file + "': " + message + ".";
  return "Case file '" + file + "', line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         message + ".";
}

}  // namespace

std::string TestCase::ModuleKey() const {
  // Without a module the folders and "nohaks" do not count, so all such cases share the empty key.
  // Otherwise line breaks part the fields, which keeps "ab" with "c" from giving the same key as
  // "a" with "bc".
  if (module.empty()) return "";
  return module + '\n' + home + '\n' + installdir + '\n' + (nohaks ? "nohaks" : "haks");
}

std::vector<TestCase> ReadCaseFile(const std::string& path) {
  std::error_code error;
  // The size is asked before anything is read, so an oversized file never gets into memory.
  const uintmax_t size = fs::file_size(path, error);
  if (error) throw CaseFileError("Case file '" + path + "' cannot be read: " + error.message() + ".");
  if (size > kMaxCaseFileSize) throw CaseFileError("Case file '" + path + "' is larger than 64 MiB.");
  std::ifstream stream(path, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  // Tests the file stream, not `text`. An empty file passes here and is reported as a syntax error
  // by the parse below.
  if (!stream) throw CaseFileError("Case file '" + path + "' cannot be read.");
  Json document;
  try {
    document = Json::parse(text.str());
  } catch (const nlohmann::json::parse_error& e) {
    throw CaseFileError(SyntaxMessage(path, e));
  }
  std::string file_name = fs::path(path).filename().string();
  const std::string suffix = ".test.json";
  // "doors.test.json" becomes "doors". The strict comparison leaves a file called just
  // ".test.json" its full name, since the case name would otherwise be empty.
  if (file_name.size() > suffix.size() && file_name.ends_with(suffix)) file_name.resize(file_name.size() - suffix.size());
  CaseReader reader(path, fs::path(path).parent_path());
  return reader.ReadAll(document, file_name);
}

bool OutputMatches(const std::string& pattern, const std::string& output) {
  // Throws std::regex_error on a malformed pattern, which ReadExpect relies on to report it.
  const std::regex expression(pattern, std::regex::ECMAScript | std::regex::multiline);
  // A search, not a full match: the pattern may match anywhere in the output unless it is
  // anchored.
  return std::regex_search(output, expression);
}
