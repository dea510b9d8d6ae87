// app/test_report.cpp: JUnit XML, TAP and the console's failure reports.
#include "app/test_report.h"

#include <cstdio>
#include <map>

namespace {

// The length of the UTF-8 sequence at `at`, 0 when it is not one XML may
// hold.
size_t XmlCharLength(const std::string& text, size_t at) {
  // The caller must keep `at` below the size of the text; this first byte alone decides the
  // length, and the bytes after it are checked further down.
  const unsigned char c = static_cast<unsigned char>(text[at]);
  // Of the control characters below 0x20, XML 1.0 allows tab, line feed and carriage return alone.
  if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // This stops a sequence cut off by the end of the text before the loop would read past it.
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the payload bits of the first byte, and each later byte adds six. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC, the euro sign.
  uint32_t code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Two-byte sequences need no test here, because the first bytes C0 and C1 were already refused.
  // E0 80 80 decodes to 0, below 0x800, and is refused.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) {
    return 0;
  }
  return length;
}

std::string XmlEscape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // A refused byte is replaced alone and the scan resumes at the next one, so valid text after
    // it survives: E2 82 41 becomes two U+FFFD and an "A".
    const size_t length = XmlCharLength(text, i);
    if (length == 0) {
      escaped += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (text[i]) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      // XML parsers turn a bare carriage return into a line feed; as a reference it is kept.
      case '\r': escaped += "&#13;"; break;
      default: escaped.append(text, i, length);
    }
    i += length;
  }
  return escaped;
}

// In an attribute a line feed would be read as a blank.
std::string XmlAttribute(const std::string& text) {
  // Escaping has to come first: done afterwards, it would turn the ampersand of "&#10;" into
  // "&amp;".
  std::string escaped = XmlEscape(text);
  std::string out;
  for (char c : escaped) {
    if (c == '\n') {
      out += "&#10;";
    } else if (c == '\t') {
      out += "&#9;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Seconds(uint32_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", milliseconds / 1000.0);
  return text;
}

std::string Summaries(const CaseResult& result) {
  std::string message;
  for (const Finding& finding : result.findings) message += (message.empty() ? "" : "; ") + finding.summary;
  return message;
}

std::string AllDetails(const CaseResult& result) {
  std::string details;
  for (const Finding& finding : result.findings) details += finding.details;
  return details;
}

// A TAP description may not hold '#' unescaped, nor a line break.
std::string TapDescription(const std::string& name) {
  std::string out;
  for (char c : name) {
    // An unescaped '#' could be read as the start of a directive such as SKIP. The backslash is
    // doubled so that it stands for itself: `a#b\c` becomes `a\#b\\c`.
    if (c == '#' || c == '\\') out += '\\';
    out += c == '\n' || c == '\r' ? ' ' : c;
  }
  return out;
}

// A YAML block scalar of the text, each line indented by `indent`.
std::string YamlBlock(const std::string& text, const std::string& indent) {
  std::string block = "|\n" + IndentedLines(text, indent);
  if (text.empty()) block += indent + "\n";
  return block;
}

}  // namespace

std::string JUnitXml(const std::vector<CaseResult>& results) {
  // The case files in the order first met, each with its cases.
  std::vector<std::string> files;
  // The map is sorted by file name, so `files` is what keeps the order of first appearance. The
  // pointers refer into `results`, which must not change while they are used.
  std::map<std::string, std::vector<const CaseResult*>> by_file;
  size_t failures = 0;
  size_t errors = 0;
  size_t skipped = 0;
  uint32_t total_ms = 0;
  for (const CaseResult& result : results) {
    const std::string& file = result.test_case->file;
    if (by_file.find(file) == by_file.end()) files.push_back(file);
    by_file[file].push_back(&result);
    // An error is tested for first, so a case that has both a setup error and findings is counted
    // once.
    if (result.IsError()) {
      ++errors;
    } else if (!result.Passed()) {
      ++failures;
    }
    if (result.IsSkipped()) ++skipped;
    // This adds up the cases' own times, so it can exceed the time the suite took when cases ran
    // side by side.
    total_ms += result.run.elapsed_ms;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"QRLScriptConsole\" tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
         std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + Seconds(total_ms) +
         "\">\n";
  for (const std::string& file : files) {
    size_t file_failures = 0;
    size_t file_errors = 0;
    size_t file_skipped = 0;
    uint32_t file_ms = 0;
    // The counts are attributes of the opening tag, so they must be known before the first case is
    // written.
    for (const CaseResult* result : by_file[file]) {
      if (result->IsError()) {
        ++file_errors;
      } else if (!result->Passed()) {
        ++file_failures;
      }
      if (result->IsSkipped()) ++file_skipped;
      file_ms += result->run.elapsed_ms;
    }
    xml += "  <testsuite name=\"" + XmlAttribute(file) + "\" tests=\"" + std::to_string(by_file[file].size()) +
           "\" failures=\"" + std::to_string(file_failures) + "\" errors=\"" + std::to_string(file_errors) +
           "\" skipped=\"" + std::to_string(file_skipped) + "\" time=\"" + Seconds(file_ms) + "\">\n";
    for (const CaseResult* result : by_file[file]) {
      const std::string& full_name = result->test_case->name;
      // The name is cut after the file and two more characters: with a file of 11 characters it
      // starts at position 13. The minimum keeps `substr` from throwing on a shorter name, which
      // then comes out empty.
      const std::string name = full_name.substr(std::min(full_name.size(), file.size() + 2));
      xml += "    <testcase name=\"" + XmlAttribute(name) + "\" classname=\"" + XmlAttribute(file) + "\" file=\"" +
             XmlAttribute(file) + "\" time=\"" + Seconds(result->run.elapsed_ms) + "\">\n";
      if (result->IsSkipped()) xml += "      <skipped message=\"" + XmlAttribute(result->run.skipped) + "\"/>\n";
      if (!result->Passed()) {
        const char* element = result->IsError() ? "error" : "failure";
        xml += std::string("      <") + element + " message=\"" + XmlAttribute(Summaries(*result)) + "\" type=\"" +
               element + "\">" + XmlEscape(AllDetails(*result)) + "</" + element + ">\n";
      }
      xml += "      <system-out>" + XmlEscape(result->run.output) + "</system-out>\n";
      xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n";
  }
  xml += "</testsuites>\n";
  return xml;
}

std::string TapHeader(size_t case_count) { return "TAP version 13\n1.." + std::to_string(case_count) + "\n"; }

std::string TapLine(size_t number, const CaseResult& result) {
  std::string line = std::string(result.Passed() ? "ok " : "not ok ") + std::to_string(number) + " - " +
                     TapDescription(result.test_case->name);
  // The directive's own '#' is added after the escaping, so it still works as one.
  if (result.IsSkipped()) return line + " # SKIP " + TapDescription(result.run.skipped) + "\n";
  line += "\n";
  if (result.Passed()) return line;
  line += "  ---\n";
  // A JSON string is also a double-quoted YAML scalar on one line. The `replace` handler puts
  // U+FFFD for bytes that are not UTF-8, where the default would throw.
  line += "  message: " + nlohmann::json(Summaries(result)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  line += "  severity: " + std::string(result.IsError() ? "error" : "fail") + "\n";
  // Four blanks put the details deeper than their key, so a detail line reading "..." cannot end
  // the block.
  line += "  details: " + YamlBlock(AllDetails(result), "    ");
  line += "  ...\n";
  return line;
}

std::string FailureReport(const CaseResult& result) {
  std::string report = "\n--- " + std::string(result.IsError() ? "ERROR" : "FAIL") + ": " + result.test_case->name + "\n";
  for (const Finding& finding : result.findings) report += IndentedLines(finding.details, "  ");
  return report;
}
