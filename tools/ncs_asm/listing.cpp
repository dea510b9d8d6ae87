/*
 * Converts between a text listing and instruction bytes, in both directions. The parser reads one
 * line at a time, takes off a PC field and labels, and hands the opcode, type byte and operands to
 * an Assembler, which holds the growing code. Labels may be used before they are defined, so
 * undefined ones are looked for after the last line. The printer decodes the whole code first,
 * because a jump may point forward, and then writes the lines with the labels it collected. The
 * two halves share the type-word rules and the character tests, so a change in what one writes
 * must be matched in what the other reads.
 */
#include "ncs_asm/listing.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "base/byte_order.h"
#include "ncs_asm/assembler.h"

namespace ncs_asm {
namespace {

using script_vm::LookupOpcode;
using script_vm::OpcodeInfo;
using script_vm::OperandFormat;
using script_vm::TypeCode;

// Type bytes in raw form, because Word and the decoded instruction are compared by plain byte
// value.
constexpr uint8_t kFloatType = static_cast<uint8_t>(TypeCode::kFloat);
constexpr uint8_t kStringType = static_cast<uint8_t>(TypeCode::kString);
constexpr uint8_t kIntType = static_cast<uint8_t>(TypeCode::kInt);

// Upper-case hex, at least `digits` digits.
std::string Hex(uint64_t value, int digits) {
  // Digits are put in front, lowest nibble first. A value wider than `digits` is written in full,
  // and a shorter one is padded: Hex(0x1F, 4) gives "001F".
  std::string text;
  for (; value != 0 || digits > 0; value >>= 4, --digits) text.insert(text.begin(), "0123456789ABCDEF"[value & 0xF]);
  return text;
}

// These tests compare ASCII ranges directly, so they do not depend on the locale and accept a
// negative char, which the <cctype> functions do not.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDigit(c); }
// '\r' counts as space so that a listing with CRLF line ends parses: Run cuts at '\n' and Trim
// drops the '\r' left over.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// ---- type words ----------------------------------------------------------

std::string TypeWord(uint8_t opcode, uint8_t type) {
  // For these opcodes the type byte is a distance to a resume point, not a type, so it is written
  // as a number even when it is 0 (".00") or equals a type that has a suffix.
  if (!script_vm::TypeIsResumeOffset(opcode)) {
    if (type == 0) return "";
    // Only ten engine types fit the single digit ParseTypeWord reads: 0x13 becomes "E3", while
    // 0x1A goes on to the suffix lookup and the dotted form.
    if (type >= 0x10 && type <= 0x19) return "E" + std::to_string(type - 0x10);
    if (type >= 0x30 && type <= 0x39) return "EE" + std::to_string(type - 0x30);
    const std::string_view suffix = script_vm::TypeSuffix(type);
    if (!suffix.empty() && suffix != "??") return std::string(suffix);
  }
  return "." + Hex(type, 2);
}

// The inverse of TypeWord. It expects upper-case letters, which ParseLine provides, and returns
// nullopt for a word that names no type, so that ParseInstructionWord can try another mnemonic.
std::optional<uint8_t> ParseTypeWord(std::string_view word) {
  if (word.empty()) return 0;
  if (word[0] == '.') {
    // Exactly two digits are required, so the value fits a byte and stoi cannot throw.
    if (word.size() != 3 || !IsHexDigit(word[1]) || !IsHexDigit(word[2])) return std::nullopt;
    return static_cast<uint8_t>(std::stoi(std::string(word.substr(1)), nullptr, 16));
  }
  if (word.size() == 2 && word[0] == 'E' && IsDigit(word[1])) return static_cast<uint8_t>(0x10 + word[1] - '0');
  if (word.size() == 3 && word.substr(0, 2) == "EE" && IsDigit(word[2]))
    return static_cast<uint8_t>(0x30 + word[2] - '0');
  for (int type = 1; type < 256; ++type) {
    const std::string_view suffix = script_vm::TypeSuffix(static_cast<uint8_t>(type));
    if (suffix == word && suffix != "??" && suffix != "E" && suffix != "EE") return static_cast<uint8_t>(type);
  }
  return std::nullopt;
}

struct Word {
  uint8_t opcode;
  uint8_t type;
};

// Splits an instruction word into a mnemonic of the table and a type word.
std::optional<Word> ParseInstructionWord(std::string_view word) {
  std::optional<Word> found;
  size_t found_length = 0;
  for (int opcode = 0; opcode < 256; ++opcode) {
    const OpcodeInfo info = LookupOpcode(static_cast<uint8_t>(opcode));
    // The header's opcode is no instruction of the code; DecodeInstruction refuses it there as
    // well.
    if (info.mnemonic.empty() || info.format == OperandFormat::kHeaderSize) continue;
    if (word.substr(0, info.mnemonic.size()) != info.mnemonic) continue;
    const std::optional<uint8_t> type = ParseTypeWord(word.substr(info.mnemonic.size()));
    // A strict comparison: if two opcodes shared a mnemonic, the lower opcode would be kept.
    if (type && info.mnemonic.size() > found_length) {
      found = Word{static_cast<uint8_t>(opcode), *type};
      found_length = info.mnemonic.size();
    }
  }
  return found;
}

// ---- texts and numbers ---------------------------------------------------

std::string QuoteText(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Through unsigned char, a byte such as 0xE9 stays 0xE9. A negative char would be widened to
    // 64 bits and Hex would write sixteen digits.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (byte < 0x20 || byte > 0x7E) {
          // Always two digits, and ParseString reads exactly two, so a hex letter that follows in
          // the text is not taken into the escape.
          quoted += "\\x" + Hex(byte, 2);
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

// Shortest text that reads back as the same float; NaNs by their bits.
std::string FloatText(uint32_t bits) {
  const float value = std::bit_cast<float>(bits);
  // The text "nan" would lose the sign and payload bits, so the raw pattern is written, for
  // example 0x7FC00001. ParseFloat takes the 0x form as bits.
  if (std::isnan(value)) return "0x" + Hex(bits, 8);
  char buffer[32];
  // to_chars without a precision gives the shortest round-trip form, including "inf" and "-0", and
  // does not write a terminating zero; the end comes from result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// Decimal (optionally signed) or 0x-hex.
std::optional<int64_t> ParseNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is not taken as hex. It is read as decimal, stops at the 'x' and is rejected by
  // the full-match test below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // One sign has been removed already, so a second one ("+-5") is an error.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  // The bound also keeps the conversion to int64_t and the negation below free of overflow.
  if (value > (uint64_t{1} << 62)) return std::nullopt;  // far beyond every field
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// Sets `out_of_range` for a number a float cannot hold (1e50, 1e-50).
std::optional<Operand> ParseFloat(std::string_view text, bool& out_of_range) {
  out_of_range = false;
  // A 0x number gives the bits of the float, not its value: 0x3F800000 is 1.0. The text starts
  // with '0' here, so the parsed number cannot be negative.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::optional<int64_t> bits = ParseNumber(text);
    if (!bits || *bits > int64_t{UINT32_MAX}) return std::nullopt;
    return Operand::FloatBits(static_cast<uint32_t>(*bits));
  }
  // from_chars does not accept a leading '+'.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  float value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Tested before the error code: for an out-of-range number ptr still stands after the digits, so
  // "1e50" is reported as out of range but "1e50abc" as a bad float.
  if (result.ptr != text.data() + text.size()) return std::nullopt;
  out_of_range = result.ec == std::errc::result_out_of_range;
  if (result.ec != std::errc()) return std::nullopt;
  return Operand(value);
}

// ---- the parser ----------------------------------------------------------

class Parser {
 public:
  std::vector<uint8_t> Run(std::string_view listing) {
    size_t line_number = 0;
    while (!listing.empty()) {
      ++line_number;
      const size_t end = listing.find('\n');
      const std::string_view line = listing.substr(0, end);
      // The last line may lack a '\n'; then the whole remainder is consumed, which ends the loop.
      listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
      line_ = line_number;
      ParseLine(line);
    }
    // The undefined label used first in the listing.
    const std::pair<const std::string, LabelUse>* undefined = nullptr;
    // This can be checked only now, since a label may be defined below its use. The map runs in
    // name order, so line numbers are compared to find the earliest; on a tie the name that sorts
    // first is reported.
    for (const auto& entry : uses_) {
      const bool first = undefined == nullptr || entry.second.line < undefined->second.line;
      if (!assembler_.IsBound(entry.second.label) && first) undefined = &entry;
    }
    if (undefined != nullptr) throw ListingError(undefined->second.line, "undefined label '" + undefined->first + "'");
    return assembler_.Code();
  }

 private:
  struct LabelUse {
    Label label;
    // The line where the name first appeared, kept for the "undefined label" error.
    size_t line;
  };

  [[noreturn]] void Fail(const std::string& message) const { throw ListingError(line_, message); }

  // Cuts the comment, leaving strings intact.
  std::string_view StripComment(std::string_view line) const {
    bool in_string = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (in_string) {
        // Skips the escaped character, so the \" in "a\";b" does not end the string and its ';' is
        // not taken for a comment.
        if (line[i] == '\\') {
          ++i;
        } else if (line[i] == '"') {
          in_string = false;
        }
      } else if (line[i] == '"') {
        in_string = true;
      } else if (line[i] == ';') {
        return line.substr(0, i);
      }
    }
    return line;
  }

  // Returns the one Label that belongs to a name, creating it at the first mention, whether that
  // is an operand or a definition. This is what lets a jump refer to a label further down.
  Label LabelNamed(const std::string& name) {
    auto it = uses_.find(name);
    if (it == uses_.end()) it = uses_.emplace(name, LabelUse{assembler_.NewLabel(name), line_}).first;
    return it->second.label;
  }

  void ParseLine(std::string_view line) {
    line = Trim(StripComment(line));
    // The PC field the printer writes: hex digits from a decimal digit on, ':'.
    if (!line.empty() && IsDigit(line[0])) {
      // The digits are only skipped. The value is not compared with the actual position, so lines
      // can be inserted or removed without renumbering the rest.
      size_t i = 0;
      while (i < line.size() && IsHexDigit(line[i])) ++i;
      if (i == line.size() || line[i] != ':')
        Fail("a line starts with a PC field ('0010:'), a label or an instruction");
      line = Trim(line.substr(i + 1));
    }
    // Labels.
    while (!line.empty() && IsIdentifierStart(line[0])) {
      size_t i = 0;
      while (i < line.size() && IsIdentifierChar(line[i])) ++i;
      const std::string_view rest = Trim(line.substr(i));
      if (rest.empty() || rest[0] != ':') break;
      const std::string name(line.substr(0, i));
      // Checked before Bind, so that the error can name the line of the first definition.
      auto defined = definitions_.find(name);
      if (defined != definitions_.end())
        Fail("label '" + name + "' defined twice (first on line " + std::to_string(defined->second) + ")");
      definitions_.emplace(name, line_);
      assembler_.Bind(LabelNamed(name));
      line = Trim(rest.substr(1));
    }
    if (line.empty()) return;

    size_t word_end = 0;
    while (word_end < line.size() && !IsSpace(line[word_end])) ++word_end;
    std::string word(line.substr(0, word_end));
    // Instruction words are accepted in either case, type suffix included. Label operands stay as
    // written and are case-sensitive, and the error below quotes the original spelling.
    for (char& c : word) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const std::string_view rest = Trim(line.substr(word_end));
    if (word == "DB") return ParseBytes(rest);

    const std::optional<Word> parsed = ParseInstructionWord(word);
    if (!parsed) Fail("unknown instruction '" + std::string(line.substr(0, word_end)) + "'");
    const OpcodeInfo info = LookupOpcode(parsed->opcode);
    // Decides how operands are read: without it, "inf" or "nan" after a float constant would be
    // taken as a label name.
    const bool float_const = info.format == OperandFormat::kConst && parsed->type == kFloatType;

    std::vector<std::string_view> tokens = SplitOperands(rest);
    // Must come before ParseOperand, which would reject "Name (238)" as a bad label name.
    if (info.format == OperandFormat::kAction) ReadNamedAction(tokens);
    std::vector<Operand> operands;
    for (std::string_view token : tokens) operands.push_back(ParseOperand(token, float_const));
    // The assembler rejects unsuitable operands with invalid_argument, which knows no line; Fail
    // adds the current one.
    try {
      assembler_.Emit(static_cast<script_vm::Opcode>(parsed->opcode), TypeCode{parsed->type}, operands);
    } catch (const std::invalid_argument& error) {
      Fail(error.what());
    }
  }

  // "Name (238)", "0 args -> object" (the printer's named form of an ACTION)
  // become "238", "0"; the plain form "238", "0" is left as it is.
  void ReadNamedAction(std::vector<std::string_view>& tokens) const {
    // tokens[0][0] exists because SplitOperands refuses empty operands. A plain number does not
    // start like an identifier, so that form returns here.
    if (tokens.size() != 2 || !IsIdentifierStart(tokens[0][0])) return;
    std::string_view& action = tokens[0];
    const size_t open = action.find('(');
    if (open == std::string_view::npos || action.back() != ')')
      Fail("a named action is written 'Name (number), count args -> type', not '" + std::string(action) + "'");
    // Leaves what is between the parentheses: "PrintString (1)" becomes "1". ParseOperand later
    // checks that it is a number.
    action = Trim(action.substr(open + 1, action.size() - open - 2));
    std::string_view& count = tokens[1];
    size_t end = 0;
    while (end < count.size() && !IsSpace(count[end])) ++end;
    std::string_view rest = Trim(count.substr(end));
    count = count.substr(0, end);
    // The longer word comes first; otherwise "arg" would match the start of "args" and leave an
    // "s" behind.
    const std::string_view words[] = {"args", "arg"};
    for (std::string_view word : words) {
      if (rest.substr(0, word.size()) == word) {
        rest = Trim(rest.substr(word.size()));
        break;
      }
    }
    if (rest.substr(0, 2) == "->") rest = Trim(rest.substr(2));
    // The return type is dropped, but its characters are checked, so stray text such as a second
    // "->" is still an error.
    for (char c : rest) {
      if (!IsIdentifierChar(c)) Fail("a named action's count is written 'count args -> type'");
    }
  }

  std::vector<std::string_view> SplitOperands(std::string_view text) const {
    std::vector<std::string_view> tokens;
    if (text.empty()) return tokens;
    size_t start = 0;
    bool in_string = false;
    // Runs one step past the end so that the last operand is closed like those before a comma. A
    // trailing comma therefore gives an "empty operand" error.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && in_string) {
        // An escaped quote or backslash is stepped over, so commas inside a string do not split
        // it. If the text ends within the string, in_string stays set and is reported after the
        // loop.
        if (text[i] == '\\') {
          ++i;
        } else if (text[i] == '"') {
          in_string = false;
        }
        continue;
      }
      if (i < text.size() && text[i] == '"') {
        in_string = true;
      } else if (i == text.size() || text[i] == ',') {
        const std::string_view token = Trim(text.substr(start, i - start));
        if (token.empty()) Fail("empty operand");
        tokens.push_back(token);
        start = i + 1;
      }
    }
    if (in_string) Fail("unterminated string");
    return tokens;
  }

  Operand ParseOperand(std::string_view token, bool float_const) {
    // The first character picks the kind: a quote means a string, an identifier start means a
    // label, and the rest must be a number. A float constant is tested before labels.
    if (token[0] == '"') return Operand(ParseString(token));
    if (float_const) {
      bool out_of_range = false;
      std::optional<Operand> value = ParseFloat(token, out_of_range);
      if (out_of_range) Fail("float '" + std::string(token) + "' out of range");
      if (!value) Fail("bad float '" + std::string(token) + "'");
      return *value;
    }
    if (IsIdentifierStart(token[0])) {
      for (char c : token) {
        if (!IsIdentifierChar(c)) Fail("bad label name '" + std::string(token) + "'");
      }
      return Operand(LabelNamed(std::string(token)));
    }
    std::optional<int64_t> number = ParseNumber(token);
    if (!number) Fail("bad number '" + std::string(token) + "'");
    return Operand(*number);
  }

  std::string ParseString(std::string_view token) const {
    if (token.size() < 2 || token.back() != '"') Fail("text after the string " + std::string(token));
    std::string text;
    const std::string_view body = token.substr(1, token.size() - 2);
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] != '\\') {
        text += body[i];
        continue;
      }
      if (++i == body.size()) Fail("unterminated string");
      switch (body[i]) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        // Accepted on input; QuoteText writes a zero byte as \x00.
        case '0': text += '\0'; break;
        case 'x':
          // `i` stands on the 'x', so both digits at i + 1 and i + 2 must lie within the body.
          if (i + 2 >= body.size() || !IsHexDigit(body[i + 1]) || !IsHexDigit(body[i + 2]))
            Fail("\\x takes two hex digits");
          text += static_cast<char>(std::stoi(std::string(body.substr(i + 1, 2)), nullptr, 16));
          i += 2;
          break;
        default:
          Fail(std::string("bad escape '\\") + body[i] + "' in string");
      }
    }
    return text;
  }

  // Spaces and commas separate bytes alike, and repeated ones are skipped. The bytes go into the
  // code as given, without a check that they form instructions.
  void ParseBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < text.size()) {
      if (IsSpace(text[i]) || text[i] == ',') {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < text.size() && !IsSpace(text[end]) && text[end] != ',') ++end;
      const std::string_view token = text.substr(i, end - i);
      if (token.size() != 2 || !IsHexDigit(token[0]) || !IsHexDigit(token[1]))
        Fail("DB takes bytes of two hex digits each, not '" + std::string(token) + "'");
      bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(token), nullptr, 16)));
      i = end;
    }
    if (bytes.empty()) Fail("DB without bytes");
    assembler_.Bytes(bytes);
  }

  Assembler assembler_;
  // Set by Run before each ParseLine; Fail and LabelNamed take the line number from here.
  size_t line_ = 0;
  std::map<std::string, LabelUse> uses_;    // every label named, defined or not
  // The line each label was defined on, used to refuse a second definition.
  std::map<std::string, size_t> definitions_;
};

// ---- the printer ---------------------------------------------------------

// Calls `each` with every piece of a ';'-separated parameter list.
template <typename Each>
void ForEachParameter(std::string_view list, Each&& each) {
  // A ';' at the end yields no extra piece, because the list is then empty.
  while (!list.empty()) {
    const size_t end = list.find(';');
    each(list.substr(0, end));
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
  }
}

// Writes the operands so that the parser can read them back, and puts an action's parameters in
// `comment`, which the caller prints after a ';'. `labels` must already be complete.
std::string OperandText(const Instruction& in, const std::map<uint32_t, std::string>& labels,
                        const DisassemblyOptions& options, std::string& comment) {
  // Shows the low 32 bits as a signed number: 0xFFFFFFFC becomes -4.
  const auto signed32 = [](int64_t v) { return std::to_string(static_cast<int32_t>(v)); };
  const auto number = [](int64_t v) { return std::to_string(v); };
  switch (in.format) {
    case OperandFormat::kNone:
    case OperandFormat::kHeaderSize:
      return "";
    case OperandFormat::kInt32:
      if (script_vm::HasCodeOffset(in.opcode)) {
        // Offsets count from the start of the instruction itself: at PC 0 an offset of 8 is
        // loc_0008. The sum is made in 64 bits, and a negative target is never looked up, as the
        // cast would wrap it to a large address. Without a label the plain offset is printed.
        const int64_t target = int64_t{in.pc} + static_cast<int32_t>(in.operands[0]);
        auto label = target >= 0 ? labels.find(static_cast<uint32_t>(target)) : labels.end();
        if (label != labels.end()) return label->second;
      }
      return signed32(in.operands[0]);
    case OperandFormat::kInt32Size16:
      return signed32(in.operands[0]) + ", " + number(in.operands[1]);
    case OperandFormat::kConst:
      if (in.type == kIntType) return signed32(in.operands[0]);
      if (in.type == kFloatType) return FloatText(static_cast<uint32_t>(in.operands[0]));
      if (in.type == kStringType) return QuoteText(in.text);
      return "0x" + Hex(static_cast<uint64_t>(in.operands[0]), 8);
    case OperandFormat::kAction:
      if (ActionName name; options.name_action && options.name_action(static_cast<uint32_t>(in.operands[0]), name)) {
        if (!name.parameters.empty()) {
          comment = "(";
          ForEachParameter(name.parameters, [&](std::string_view parameter) {
            if (comment.size() > 1) comment += ", ";
            comment += parameter;
          });
          comment += ")";
        }
        return script_vm::ActionCallText(name.name, static_cast<uint32_t>(in.operands[0]),
                                         static_cast<uint32_t>(in.operands[1]), name.return_type);
      }
      return number(in.operands[0]) + ", " + number(in.operands[1]);
    case OperandFormat::kEqual:
      // Opcode and type take two bytes, so a longer instruction carries a size operand.
      return in.length > 2 ? number(in.operands[0]) : "";
    case OperandFormat::kDestruct:
      return number(in.operands[0]) + ", " + number(in.operands[1]) + ", " + number(in.operands[2]);
    case OperandFormat::kStoreState:
      return signed32(in.operands[0]) + ", " + signed32(in.operands[1]);
  }
  return "";
}

// Digits of the PC field and of label names: enough for the code size, and
// one more when the first would be a letter, so that the field starts with
// a decimal digit (the parser tells it from a label that way).
int PcDigits(size_t code_size) {
  int digits = 4;
  while ((uint64_t{code_size} >> (4 * digits)) != 0) ++digits;
  // With 0xB000 bytes of code, PC A000 is written as 0A000. As "A000:" it would be read by
  // ParseLine as the definition of a label.
  if ((uint64_t{code_size} >> (4 * (digits - 1))) >= 0xA) ++digits;
  return digits;
}

}  // namespace

ListingError::ListingError(size_t line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line), message_(message) {}

// A fresh Parser for each call, so no labels or code carry over from an earlier listing.
std::vector<uint8_t> AssembleListing(std::string_view listing) { return Parser().Run(listing); }

std::string InstructionWord(uint8_t opcode, uint8_t type) {
  return std::string(LookupOpcode(opcode).mnemonic) + TypeWord(opcode, type);
}

bool DecodeInstruction(std::span<const uint8_t> code, uint32_t pc, Instruction& out, std::string& error) {
  using script_vm::DecodeError;
  const DecodeError result = script_vm::DecodeInstruction(code, pc, out);
  if (result == DecodeError::kNone) return true;
  // The decoder's result is turned into a message, the first fitting case winning. A length-rule
  // error on the header's opcode is left to the branches below, which give a more exact reason.
  if (out.format == OperandFormat::kHeaderSize && !script_vm::IsLengthRuleError(result)) {
    error = "T opcode inside the code";
  } else if (result == DecodeError::kNoType && LookupOpcode(out.opcode).mnemonic.empty()) {
    error = "Unrecognized opcode.";  // an unknown last byte: the opcode is the fault
  } else if (result == DecodeError::kNoOpcode || result == DecodeError::kNoType ||
             result == DecodeError::kNoStringLength || script_vm::IsCutOff(result)) {
    error = "instruction runs past the end of the code";
  } else {
    error = script_vm::DecodeErrorMessage(result);
  }
  return false;
}

std::string DisassembleCode(std::span<const uint8_t> code, DisassemblyStats* stats,
                            const DisassemblyOptions& options) {
  // Pass 1: decode in a line; an undecodable byte becomes data and decoding
  // goes on at the next one.
  struct Item {
    bool decoded;
    Instruction instruction;  // decoded
    std::string error;        // data: why the byte at instruction.pc did not decode
  };
  std::vector<Item> items;
  // PCs where an instruction decoded. A label may stand only at one of these or at the end of the
  // code.
  std::set<uint32_t> starts;
  DisassemblyStats counts;
  for (uint32_t pc = 0; pc < code.size();) {
    Item item{};
    item.decoded = DecodeInstruction(code, pc, item.instruction, item.error);
    // Set here because the second pass needs the position of data bytes too, for which decoding
    // failed.
    item.instruction.pc = pc;
    if (item.decoded) {
      starts.insert(pc);
      pc += item.instruction.length;
      ++counts.instructions;
    } else {
      // Only one byte is given up, so an instruction that begins at the next byte is still found.
      item.instruction.length = 1;
      ++pc;
      ++counts.data_bytes;
    }
    items.push_back(std::move(item));
  }
  const int digits = PcDigits(code.size());
  std::map<uint32_t, std::string> labels;
  // Jump and call targets, and the resume points of saved situations.
  const auto add_label = [&](int64_t target) {
    if (target < 0 || target > static_cast<int64_t>(code.size())) return;
    const auto at = static_cast<uint32_t>(target);
    // A target inside an instruction or on a data byte gets no label, since no line would define
    // it; its operand is printed as a number. Repeated targets share the first entry.
    if (starts.count(at) != 0 || at == code.size()) labels.emplace(at, "loc_" + Hex(at, digits));
  };
  for (const Item& item : items) {
    const Instruction& in = item.instruction;
    if (!item.decoded) continue;
    if (script_vm::HasCodeOffset(in.opcode)) add_label(int64_t{in.pc} + static_cast<int32_t>(in.operands[0]));
    if (script_vm::TypeIsResumeOffset(in.opcode)) add_label(int64_t{in.pc} + in.type);
  }

  // Pass 2: print; runs of data bytes with the same reason share a DB line.
  std::string listing;
  for (size_t i = 0; i < items.size();) {
    const Item& item = items[i];
    const uint32_t pc = item.instruction.pc;
    if (auto label = labels.find(pc); label != labels.end()) listing += label->second + ":\n";
    listing += Hex(pc, digits) + ":  ";
    if (item.decoded) {
      const Instruction& in = item.instruction;
      listing += InstructionWord(in.opcode, in.type);
      std::string comment;
      const std::string operands = OperandText(in, labels, options, comment);
      if (!operands.empty()) listing += " " + operands;
      if (!comment.empty()) listing += "  ; " + comment;
      // The type suffix already carries the distance, so the resume point is given only as a
      // comment. It is a bare PC when no label stands there.
      if (script_vm::TypeIsResumeOffset(in.opcode)) {
        const uint32_t resume = in.pc + in.type;
        auto label = labels.find(resume);
        listing += "  ; resumes at " + (label != labels.end() ? label->second : Hex(resume, digits));
      }
      listing += "\n";
      ++i;
      continue;
    }
    listing += "DB";
    size_t run = 0;
    // At most 16 bytes go on a line: 20 bytes with one reason give lines of 16 and 4. A run cannot
    // hide a label, because labels are not placed on data bytes.
    while (i < items.size() && !items[i].decoded && items[i].error == item.error && run < 16) {
      listing += " " + Hex(code[items[i].instruction.pc], 2);
      ++i;
      ++run;
    }
    listing += "  ; " + item.error + "\n";
  }
  // A label at the end has no item to precede, so the loop above does not print it. Without this
  // line, a jump to the end would name an undefined label.
  if (auto label = labels.find(static_cast<uint32_t>(code.size())); label != labels.end())
    listing += label->second + ":\n";
  if (stats != nullptr) *stats = counts;
  return listing;
}

std::string DisassembleFile(std::span<const uint8_t> file, DisassemblyStats* stats,
                            const DisassemblyOptions& options) {
  // Must come first: the reads below rely on a complete header.
  if (file.size() < kNcsHeaderSize)
    throw std::runtime_error("not an NCS file: " + std::to_string(file.size()) +
                             " bytes, shorter than the 13-byte header");
  // The signature is whatever precedes the T opcode. It is quoted rather than compared, so odd
  // bytes appear as escapes and cannot break the comment line.
  const std::string_view signature(reinterpret_cast<const char*>(file.data()), script_vm::kHeaderOpcodeOffset);
  std::string listing = "; NCS file " + QuoteText(signature) + ", " + std::to_string(file.size()) + " bytes\n";
  if (file[script_vm::kHeaderOpcodeOffset] != script_vm::kHeaderOpcode)
    listing += "; T opcode 0x" + Hex(file[script_vm::kHeaderOpcodeOffset], 2) + ", not 0x" + Hex(script_vm::kHeaderOpcode, 2) + "\n";
  // The stored size is big-endian and is compared with the length of the whole file, header
  // included. A mismatch is only noted, and the code is listed up to the real end of the file.
  const uint32_t size = byte_order::DecodeFixed32BE(file.data() + script_vm::kHeaderSizeOffset);
  if (size != file.size())
    listing += "; T size operand " + std::to_string(size) + ", but the file has " + std::to_string(file.size()) +
               " bytes\n";
  // PCs in the listing count from the first byte after the header, so file offset 13 is PC 0.
  return listing + DisassembleCode(file.subspan(kNcsHeaderSize), stats, options);
}

}  // namespace ncs_asm
