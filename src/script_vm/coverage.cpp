// script_vm/coverage.cpp: ScriptCoverage, the records and their count
// files.
//
// A count file is one JSON object:
//
//   {"format": "QRLScriptConsole coverage", "version": 1, "scripts": [
//     {"name": "hello", "crc32": "1a2b3c4d", "code": "<hex bytes>",
//      "hits": [[pc, count], ...],                  only counts above 0
//      "branches": [[pc, jumped, fell through], ...]}, ...]}
#include "script_vm/coverage.h"

#include <zlib.h>

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "platform/file.h"
#include "script_vm/script_reader.h"

namespace {

using Json = nlohmann::json;

// Turns the execution counts of scripts into JSON text and back, and adds up counts that belong to
// the same script. Saving walks the record map and writes each script with its code as hex digits.
// Loading rebuilds and checks each script in a separate ScriptCoverage and hands that to Merge
// only when the whole file has passed. The JSON helpers report bad input by throwing
// std::runtime_error, which Load turns into its error text. Records are found by name and CRC-32,
// and AddRecord compares the code bytes before it sums two of them.
constexpr const char* kFormatName = "QRLScriptConsole coverage";
// Load accepts exactly this number, so a change to the file layout needs a new one to keep older
// files from being misread.
constexpr int kFormatVersion = 1;
// Far above the counts of any suite of real scripts (each holds at most
// 16 MiB of code); a larger file is no count file of ours.
constexpr uint64_t kMaxCountFileSize = uint64_t{1} << 30;

// Two digits per byte, high half first: the byte 0x2c becomes "2c". BytesOfHex reverses this.
std::string HexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Raises on an odd length or a character that is no hex digit. "2c" gives 2 * 16 + 12 = 44;
// upper-case digits are accepted too, and an empty text gives no bytes.
std::vector<uint8_t> BytesOfHex(const std::string& text) {
  if (text.size() % 2 != 0) throw std::runtime_error("the code is no list of hex bytes");
  std::vector<uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) throw std::runtime_error("the code is no list of hex bytes");
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return bytes;
}

std::string HashText(uint32_t hash) {
  // Eight digits and the closing null. The zero padding keeps the width fixed, so 0x1a2b becomes
  // "00001a2b".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

Json ScriptToJson(const ScriptCounts& counts) {
  Json hits = Json::array();
  Json branches = Json::array();
  for (size_t pc = 0; pc < counts.hits.size(); ++pc) {
    if (counts.hits[pc] != 0) hits.push_back(Json::array({pc, counts.hits[pc]}));
    // One outcome above 0 is enough to write the triple, so the other may be written as 0. Offsets
    // left out of both lists read back as 0.
    if (counts.jumped[pc] != 0 || counts.fell_through[pc] != 0) {
      branches.push_back(Json::array({pc, counts.jumped[pc], counts.fell_through[pc]}));
    }
  }
  return Json{{"name", counts.name},
              {"crc32", HashText(counts.hash)},
              {"code", HexBytes(counts.code)},
              {"hits", std::move(hits)},
              {"branches", std::move(branches)}};
}

// A count of a record: a number that fits, else the file is refused.
uint64_t CountOf(const Json& value) {
  // The parser stores integers from 0 up to the 64-bit limit as unsigned; negative, fractional and
  // larger numbers arrive as other kinds and are refused here.
  if (!value.is_number_unsigned()) throw std::runtime_error("a count is no unsigned number");
  return value.get<uint64_t>();
}

// The offset of a count: inside the code.
size_t OffsetOf(const Json& value, const ScriptCounts& counts) {
  const uint64_t pc = CountOf(value);
  // The count arrays are as long as the code, so this check keeps the indexing in ScriptFromJson
  // in bounds. With empty code every offset is refused.
  if (pc >= counts.code.size()) throw std::runtime_error("a count lies outside the code");
  return static_cast<size_t>(pc);
}

// A missing key makes at() throw, which reaches Load's handler like the errors raised here.
ScriptCounts ScriptFromJson(const Json& object) {
  if (!object.is_object()) throw std::runtime_error("a script is no object");
  const Json& name = object.at("name");
  const Json& hash = object.at("crc32");
  const Json& code = object.at("code");
  if (!name.is_string() || !hash.is_string() || !code.is_string()) {
    throw std::runtime_error("a script's name, crc32 or code is no text");
  }
  // The constructor sizes the zeroed count arrays from the decoded bytes and computes their hash,
  // so the hash in the file is only compared, never taken over.
  ScriptCounts counts(name.get<std::string>(), BytesOfHex(code.get<std::string>()));
  // Compared as text, so the file must hold the lower-case, zero-padded form that HashText writes.
  if (HashText(counts.hash) != hash.get<std::string>()) {
    throw std::runtime_error("the crc32 of script '" + counts.name + "' does not match its code");
  }
  for (const Json& hit : object.at("hits")) {
    if (!hit.is_array() || hit.size() != 2) throw std::runtime_error("a hit is no [pc, count] pair");
    // Adding instead of assigning means that an offset listed twice gets the sum of its counts.
    counts.hits[OffsetOf(hit[0], counts)] += CountOf(hit[1]);
  }
  for (const Json& branch : object.at("branches")) {
    if (!branch.is_array() || branch.size() != 3) {
      throw std::runtime_error("a branch is no [pc, jumped, fell through] triple");
    }
    const size_t pc = OffsetOf(branch[0], counts);
    counts.jumped[pc] += CountOf(branch[1]);
    counts.fell_through[pc] += CountOf(branch[2]);
  }
  return counts;
}

std::optional<std::string> ReadTextFile(const std::string& path, std::string& error) {
  platform::File file = platform::File::OpenRead(path, platform::AccessHint::kSequential);
  if (!file) {
    error = "the file cannot be opened";
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  // Read may return less than a full buffer; only 0 ends the text, and a negative result is an
  // error.
  for (;;) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) {
      error = "the file cannot be read";
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Checked after each piece, so the text passes the limit by at most one buffer before the read
    // stops. A file of exactly 1 GiB is still accepted.
    if (text.size() > kMaxCountFileSize) {
      error = "the file is larger than 1 GiB";
      return std::nullopt;
    }
  }
  return text;
}

// Adds `counts` to the record of its key in `scripts` (a copy when the key
// is new). Raises when that record holds other code.
void AddRecord(std::map<ScriptCoverage::Key, ScriptCounts>& scripts, const ScriptCounts& counts) {
  auto [it, added] = scripts.try_emplace(ScriptCoverage::Key{counts.name, counts.hash}, counts);
  if (added) return;
  ScriptCounts& into = it->second;
  if (into.code != counts.code) {
    throw std::runtime_error("two scripts named '" + counts.name + "' with the crc32 " + HashText(counts.hash) +
                             " hold different code");
  }
  // Equal code means equal length, so one index fits the three arrays of both records.
  for (size_t pc = 0; pc < into.hits.size(); ++pc) {
    into.hits[pc] += counts.hits[pc];
    into.jumped[pc] += counts.jumped[pc];
    into.fell_through[pc] += counts.fell_through[pc];
  }
}

}  // namespace

// The hash is taken from the parameter, not from the `code` member, so it does not depend on the
// order in which members are initialized. The bytes are copied; the span need only last for the
// call.
ScriptCounts::ScriptCounts(std::string script_name, std::span<const uint8_t> script_code)
    : name(std::move(script_name)),
      hash(ScriptCoverage::HashCode(script_code)),
      code(script_code.begin(), script_code.end()),
      hits(script_code.size()),
      jumped(script_code.size()),
      fell_through(script_code.size()) {}

uint32_t ScriptCoverage::HashCode(std::span<const uint8_t> code) {
  // This call returns zlib's starting value, which is also the result for empty code.
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes at most a uInt of bytes at a time.
  size_t done = 0;
  while (done < code.size()) {
    const size_t piece = std::min<size_t>(code.size() - done, std::numeric_limits<uInt>::max());
    crc = crc32(crc, code.data() + done, static_cast<uInt>(piece));
    done += piece;
  }
  return static_cast<uint32_t>(crc);
}

// The first lookup goes by address and skips hashing. A program object not seen before is hashed
// and keyed, and then shares the record of an earlier one with the same key.
ScriptCounts& ScriptCoverage::CountsFor(const std::shared_ptr<QRScriptReader>& program) {
  auto seen = seen_.find(program.get());
  if (seen != seen_.end()) return *seen->second.counts;
  ScriptCounts counts(program->GetName(), program->GetCodeSpan());
  // The key copies the name before `counts` is moved from on the next line.
  Key key{counts.name, counts.hash};
  const auto it = scripts_.try_emplace(std::move(key), std::move(counts)).first;
  // A std::map does not move its elements when others are inserted, so the stored pointer stays
  // good while the record exists.
  seen_.emplace(program.get(), Seen{program, &it->second});
  return it->second;
}

void ScriptCoverage::Merge(const ScriptCoverage& other) {
  // Checked first, so that a refused merge changes nothing.
  for (const auto& [key, counts] : other.scripts_) {
    auto it = scripts_.find(key);
    if (it != scripts_.end() && it->second.code != counts.code) AddRecord(scripts_, counts);  // raises
  }
  for (const auto& [key, counts] : other.scripts_) AddRecord(scripts_, counts);
}

bool ScriptCoverage::Save(const std::string& path, std::string& error) const {
  Json scripts = Json::array();
  for (const auto& [key, counts] : scripts_) scripts.push_back(ScriptToJson(counts));
  const Json document{{"format", kFormatName}, {"version", kFormatVersion}, {"scripts", std::move(scripts)}};
  if (!platform::WriteWholeFile(path, document.dump() + "\n")) {
    error = "the file cannot be written";
    return false;
  }
  return true;
}

bool ScriptCoverage::Load(const std::string& path, std::string& error) {
  const std::optional<std::string> text = ReadTextFile(path, error);
  if (!text) return false;
  // Filled apart from this object, so that an error in a later script leaves the records held
  // untouched.
  ScriptCoverage loaded;
  try {
    const Json document = Json::parse(*text);
    if (!document.is_object() || !document.contains("format") || document.at("format") != kFormatName) {
      error = "no coverage count file";
      return false;
    }
    if (!document.contains("version") || document.at("version") != kFormatVersion) {
      error = "a count file of another version";
      return false;
    }
    for (const Json& object : document.at("scripts")) {
      // A script listed twice in one file is summed here, or refused if the code differs.
      AddRecord(loaded.scripts_, ScriptFromJson(object));
    }
    // Inside the try block because Merge raises when a record held has other code under the same
    // key.
    Merge(loaded);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}
