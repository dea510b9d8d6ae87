// app/coverage_report.cpp: the summary, the annotated listings and the lcov
// tracefile of a coverage report.
//
// The listing is ncsdis's (ncs_asm::DisassembleCode); its lines are matched
// to the counts by their PC field, and each PC is decoded again to tell an
// instruction from data bytes, so the report follows whatever the listing
// prints after the PC.
#include "app/coverage_report.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "ncs_asm/listing.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "script_host/script_host.h"
#include "script_vm/opcodes.h"

namespace {

using script_vm::Opcode;

// Ten places hold counts up to 9,999,999,999 before a line is pushed out of alignment.
constexpr int kCountWidth = 10;
constexpr const char* kNeverRan = "#####";
// The lines of an annotated listing before the listing itself: two comment
// lines and a blank one.
constexpr size_t kHeaderLines = 3;

// The PC field that starts an instruction or data line of the listing
// ("002A:  ..."); none on labels ("L002A:"), comments and blank lines.
std::optional<uint32_t> PcField(std::string_view line) {
  if (line.empty() || line[0] < '0' || line[0] > '9') return std::nullopt;
  uint64_t pc = 0;
  size_t i = 0;
  // Nine digits at most are read, so the 64-bit sum cannot overflow and a value too large for 32
  // bits is still seen below. "002A:" gives 2 * 16 + 10 = 42 and stops at the colon with i = 4.
  for (; i < line.size() && i < 9; ++i) {
    const char c = line[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) break;
    pc = pc * 16 + static_cast<uint64_t>(digit);
  }
  if (i == line.size() || line[i] != ':' || pc > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(pc);
}

// A label line of the listing ("L002A:"): its name.
std::optional<std::string_view> LabelOf(std::string_view line) {
  if (line.size() < 2 || line.back() != ':' || line[0] == ';' || line.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  // A PC field with nothing after its colon has the shape of a label too, so it is ruled out here.
  if (PcField(line)) return std::nullopt;
  // The name is a view into the listing text, which must outlive it.
  return line.substr(0, line.size() - 1);
}

std::string Percent(uint64_t part, uint64_t whole) {
  // With nothing to count there is no percentage, and the division by zero is avoided. Otherwise 1
  // of 3 gives "33.3%".
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string HashText(uint32_t hash) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// A subroutine without a label in the listing: "L" and its PC.
std::string FunctionName(uint32_t pc) {
  char text[16];
  std::snprintf(text, sizeof text, "L%04X", pc);
  return text;
}

// Right-aligns the value and adds two blanks: "42" gets eight blanks before it. A longer value is
// kept whole; the size test keeps the unsigned subtraction from wrapping.
std::string CountColumn(const std::string& value) {
  std::string column(value.size() < kCountWidth ? kCountWidth - value.size() : 0, ' ');
  return column + value + "  ";
}

// The action's name, for ACTION lines whose listing does not show it.
const char* ActionName(uint32_t index) {
  // The index comes from the script's code and may name no action; callers must expect null.
  if (index >= QRScriptHost::ACTION_COUNT) return nullptr;
  return QRScriptHost::ActionRows()[index].name;
}

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The views point into `text`. Blank lines are kept, since line numbers are counted from them, but
// a final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A file name of its own for a script's listing: the last part of its name
// with anything but letters, digits, '-', '_' and '.' made '_'.
std::string ListingBaseName(const std::string& name) {
  std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  for (char& c : base) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) c = '_';
  }
  // An empty name becomes "script" and ".x" becomes "script.x", so the result never starts with a
  // dot.
  if (base.empty() || base[0] == '.') base.insert(0, "script");
  return base;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  if (platform::WriteWholeFile(path, text)) return true;
  error = "'" + path + "' cannot be written";
  return false;
}

bool MakeFolder(const std::string& path, std::string& error) {
  // A folder that already exists counts as success, so a report can be written over an earlier
  // one.
  if (platform::IsDirectory(path) || platform::CreateDirectory(path)) return true;
  error = "the folder '" + path + "' cannot be created";
  return false;
}

// What the tracefile says of a function (FN, FNDA) and of a conditional
// jump (two BRDA).
struct Function {
  // Counted from 1 in the annotated listing, header included, because that listing is the
  // tracefile's source file.
  size_t line;
  std::string name;
  uint64_t count;
};
struct Branch {
  size_t line;
  // Tells a jump that never ran ("-") from one that ran but never went a given way (0).
  bool ran;
  uint64_t jumped;
  uint64_t fell_through;
};

// The lcov record of one listing: its functions, branches (0 jumped, 1 fell
// through; "-" for a jump that never ran) and instruction lines.
std::string TracefileRecord(const std::string& listing_path, const std::vector<Function>& functions,
                            const std::vector<Branch>& branches,
                            const std::vector<std::pair<size_t, uint64_t>>& line_counts,
                            const CoverageFigures& figures) {
  std::string info = "TN:\nSF:" + listing_path + "\n";
  for (const Function& function : functions) info += "FN:" + std::to_string(function.line) + "," + function.name + "\n";
  for (const Function& function : functions) {
    info += "FNDA:" + std::to_string(function.count) + "," + function.name + "\n";
  }
  info += "FNF:" + std::to_string(figures.functions) + "\nFNH:" + std::to_string(figures.functions_run) + "\n";
  for (const Branch& branch : branches) {
    const std::string line = std::to_string(branch.line);
    info += "BRDA:" + line + ",0,0," + (branch.ran ? std::to_string(branch.jumped) : "-") + "\n";
    info += "BRDA:" + line + ",0,1," + (branch.ran ? std::to_string(branch.fell_through) : "-") + "\n";
  }
  info += "BRF:" + std::to_string(figures.branches) + "\nBRH:" + std::to_string(figures.branches_taken) + "\n";
  for (const auto& [line, count] : line_counts) info += "DA:" + std::to_string(line) + "," + std::to_string(count) + "\n";
  // Each instruction has exactly one DA line, so the instruction figures serve as the line
  // figures.
  info += "LF:" + std::to_string(figures.instructions) + "\nLH:" + std::to_string(figures.instructions_run) + "\n";
  return info + "end_of_record\n";
}

// A script's name on one line of the report: control characters as '?'.
std::string PrintableName(const std::string& name) {
  std::string printable = name;
  for (char& c : printable) {
    // A line break in a name would split a summary row, or lengthen the listing's header and shift
    // every line number in the tracefile. The cast keeps bytes from 0x80 up, as in UTF-8 names,
    // from counting as negative and being replaced.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return printable;
}

}  // namespace

// Works in two passes: the first walks the code to add up the calls of each JSR target, the second
// walks the listing's lines to put the counts beside them and collect the tracefile's entries. The
// hit, jump and fall-through counts are indexed by PC, so they must cover the whole code.
ScriptCoverageReport ReportScript(const ScriptCounts& counts, const std::string& listing_name,
                                  const std::string& listing_path) {
  const std::span<const uint8_t> code(counts.code);
  const std::string plain = ncs_asm::DisassembleCode(code);

  // The calls of each JSR target, over the instructions as the listing
  // decodes them (in a line, a byte that does not decode skipped).
  std::map<uint32_t, uint64_t> calls;
  for (uint32_t pc = 0; pc < code.size();) {
    ncs_asm::Instruction in;
    std::string ignored;
    if (!ncs_asm::DecodeInstruction(code, pc, in, ignored)) {
      ++pc;
      continue;
    }
    if (in.opcode == static_cast<uint8_t>(Opcode::JSR)) {
      // The offset is signed and relative to the JSR itself; a backward one comes out right
      // through unsigned wrap-around, so 0x40 with offset -0x10 gives 0x30. Calls from several
      // places add up, and a JSR that never ran still enters its target with 0, so an uncalled
      // subroutine is reported.
      calls[pc + static_cast<uint32_t>(static_cast<int32_t>(in.operands[0]))] += counts.hits[pc];
    }
    pc += in.length;
  }

  std::vector<Function> functions;
  std::vector<std::pair<size_t, uint64_t>> line_counts;  // DA
  std::vector<Branch> branches;
  std::set<uint32_t> function_starts;
  for (const auto& [target, count] : calls) function_starts.insert(target);

  ScriptCoverageReport report;
  report.listing_name = listing_name;
  CoverageFigures& figures = report.figures;
  std::string body;
  // Raised before each line is used, so the first line of the listing proper is number 4.
  size_t line_number = kHeaderLines;
  // The last label seen, held until the next instruction takes or drops it. Blank, comment and
  // data lines in between leave it alone.
  std::string_view pending_label;
  for (std::string_view line : Lines(plain)) {
    ++line_number;
    // Lines that are no instruction keep this blank column, so the listing stays aligned.
    std::string column = CountColumn("");
    std::string suffix;
    const std::optional<uint32_t> pc = PcField(line);
    ncs_asm::Instruction in;
    std::string ignored;
    if (pc && *pc < code.size() && ncs_asm::DecodeInstruction(code, *pc, in, ignored)) {
      const uint64_t hits = counts.hits[*pc];
      column = CountColumn(hits == 0 ? kNeverRan : std::to_string(hits));
      ++figures.instructions;
      if (hits != 0) ++figures.instructions_run;
      line_counts.emplace_back(line_number, hits);
      if (in.opcode == static_cast<uint8_t>(Opcode::JZ) || in.opcode == static_cast<uint8_t>(Opcode::JNZ)) {
        const uint64_t jumped = counts.jumped[*pc];
        const uint64_t fell = counts.fell_through[*pc];
        branches.push_back({line_number, hits != 0, jumped, fell});
        figures.branches += 2;
        // Each way counts once however often it was taken: jumped 5 times and never fell through
        // adds 2 branches, 1 of them taken.
        figures.branches_taken += (jumped != 0 ? 1 : 0) + (fell != 0 ? 1 : 0);
        if (hits != 0) suffix = "  ; jumped " + std::to_string(jumped) + ", fell through " + std::to_string(fell);
      }
      if (in.opcode == static_cast<uint8_t>(Opcode::ACTION)) {
        const char* name = ActionName(in.operands[0]);
        // The name is added only where the listing's own line lacks it, and not for an unknown
        // action.
        if (name != nullptr && !Contains(line, name)) suffix = std::string("  ; ") + name;
      }
      const bool called = function_starts.count(*pc) != 0;
      // PC 0 is a function even when no JSR leads there, being the script's start. A JSR target
      // that falls on no instruction line gets no entry.
      if (called || *pc == 0) {
        std::string name = called && !pending_label.empty() ? std::string(pending_label) : std::string();
        // A called subroutine goes by its label, if one precedes it; otherwise PC 0 is "start" and
        // PC 42 is "L002A".
        if (name.empty()) name = *pc == 0 ? "start" : FunctionName(*pc);
        // Calls are taken from the JSRs' hits, not from the first instruction's, which jumps or
        // fall-through could raise as well. Only an uncalled start uses its own hits.
        functions.push_back({line_number, name, called ? calls[*pc] : hits});
      }
      pending_label = {};
    } else if (const std::optional<std::string_view> label = LabelOf(line)) {
      pending_label = *label;
    }
    body += column;
    body += line;
    body += suffix;
    body += '\n';
  }
  for (const Function& function : functions) {
    ++figures.functions;
    if (function.count != 0) ++figures.functions_run;
  }

  // This header must stay kHeaderLines lines long, or the tracefile's line numbers point at the
  // wrong lines. It is put together last because it quotes the finished figures.
  report.listing = "; Coverage of '" + PrintableName(counts.name) + "' (code CRC-32 " + HashText(counts.hash) + "): " +
                   std::to_string(figures.instructions_run) + " of " + std::to_string(figures.instructions) +
                   " instructions ran, " + std::to_string(figures.branches_taken) + " of " +
                   std::to_string(figures.branches) + " branches were taken.\n" +
                   "; Each instruction's count is in the first column (" + kNeverRan + ": never ran).\n" + "\n" +
                   body;

  report.tracefile = TracefileRecord(listing_path, functions, branches, line_counts, figures);
  return report;
}

std::string CoverageSummary(const std::vector<const ScriptCounts*>& scripts,
                            const std::vector<CoverageFigures>& figures) {
  // The name column is as wide as the longest printable name, and at least as wide as its heading.
  size_t width = 6;  // "Script"
  for (const ScriptCounts* script : scripts) width = std::max(width, PrintableName(script->name).size());
  std::string text;
  // Name, CRC-32, then the run / all count and the percentage of
  // instructions and of branches.
  const auto row = [&](const std::string& name, const std::string& hash, const std::string& instructions,
                       const std::string& branches) {
    char line[128];
    // The name stays out of this buffer, so a long one is not cut. Two figures of at most 49
    // characters, the CRC-32 and the gaps come to 2 + 8 + 2 + 49 + 2 + 49 = 112, which fits.
    std::snprintf(line, sizeof line, "  %-8s  %20s  %20s", hash.c_str(), instructions.c_str(), branches.c_str());
    std::string out = name + std::string(width - std::min(width, name.size()), ' ') + line;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    text += out + "\n";
  };
  const auto figure = [](uint64_t part, uint64_t whole) {
    char cell[64];
    // 3 of 4 gives "3/4   75.0%"; the fixed width of the percentage keeps the column's right edge
    // even.
    std::snprintf(cell, sizeof cell, "%llu/%llu %7s", static_cast<unsigned long long>(part),
                  static_cast<unsigned long long>(whole), Percent(part, whole).c_str());
    return std::string(cell);
  };
  row("Script", "CRC-32", "Instructions", "Branches");
  // The total's percentages come from summed counts, so a large script weighs more than a small
  // one. Function figures are left out, as the table has no column for them.
  CoverageFigures total;
  for (size_t i = 0; i < scripts.size(); ++i) {
    // Both lists run in step: figures[i] must belong to scripts[i], and there must be as many
    // figures as scripts.
    const CoverageFigures& f = figures[i];
    row(PrintableName(scripts[i]->name), HashText(scripts[i]->hash), figure(f.instructions_run, f.instructions),
        figure(f.branches_taken, f.branches));
    total.instructions += f.instructions;
    total.instructions_run += f.instructions_run;
    total.branches += f.branches;
    total.branches_taken += f.branches_taken;
  }
  row("Total", "", figure(total.instructions_run, total.instructions), figure(total.branches_taken, total.branches));
  return text;
}

// Stops at the first failure and leaves the files written so far in place. The tracefile and the
// summary come after the loop because they gather the results of all scripts.
bool WriteCoverageReport(const ScriptCoverage& coverage, const std::string& folder, std::string& error) {
  if (!MakeFolder(folder, error)) return false;
  const std::string listings = folder + "/listings";
  if (!MakeFolder(listings, error)) return false;
  std::error_code failed;
  // The tracefile names its listings by absolute path, so it can be read from another working
  // directory. The error_code form reports failure without throwing, and the path as given is then
  // used.
  const std::filesystem::path absolute = std::filesystem::absolute(listings, failed);
  const std::string listings_path = failed ? listings : absolute.lexically_normal().string();

  std::vector<const ScriptCounts*> scripts;
  std::vector<CoverageFigures> figures;
  std::set<std::string> names;
  std::string tracefile;
  for (const auto& [key, counts] : coverage.Scripts()) {
    const std::string base = ListingBaseName(counts.name) + "." + HashText(counts.hash);
    std::string name = base + ".lst";
    // Scripts with equal code and the same last name part, such as "a/x" and "b/x", would share a
    // file; the second gets ".2" before ".lst". Only names used in this report are compared.
    for (int k = 2; names.count(name) != 0; ++k) name = base + "." + std::to_string(k) + ".lst";
    names.insert(name);
    const ScriptCoverageReport report = ReportScript(counts, name, listings_path + "/" + name);
    if (!WriteTextFile(listings + "/" + name, report.listing, error)) return false;
    tracefile += report.tracefile;
    // Pointers, not copies, are kept for the summary, so the counts must stay in place until it is
    // written.
    scripts.push_back(&counts);
    figures.push_back(report.figures);
  }
  if (!WriteTextFile(folder + "/coverage.info", tracefile, error)) return false;
  if (!WriteTextFile(folder + "/summary.txt", CoverageSummary(scripts, figures), error)) return false;
  std::string save_error;
  if (!coverage.Save(folder + "/counts.json", save_error)) {
    error = "'" + folder + "/counts.json' cannot be written";
    return false;
  }
  return true;
}
