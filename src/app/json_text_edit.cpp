// app/json_text_edit.cpp: a scanner over JSON text that finds where each
// value stands, and the edits made at those places.
#include "app/json_text_edit.h"

#include <algorithm>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

struct Span {
  size_t begin = 0;
  size_t end = 0;  // one past the value's last character
};

// Walks a text already known to be valid JSON.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  size_t SkipSpace(size_t at) const {
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) {
      ++at;
    }
    return at;
  }

  // The end of the value that starts at `at`.
  size_t ValueEnd(size_t at) const {
    const char c = text_[at];
    if (c == '"') return StringEnd(at);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      size_t i = SkipSpace(at + 1);
      if (text_[i] == close) return i + 1;
      for (;;) {
        if (c == '{') i = SkipSpace(SkipSpace(StringEnd(i)) + 1);  // the key and its colon
        i = SkipSpace(ValueEnd(i));
        if (text_[i] == close) return i + 1;
        i = SkipSpace(i + 1);  // the comma
      }
    }
    size_t i = at;
    while (i < text_.size() && text_[i] != ',' && text_[i] != '}' && text_[i] != ']' && text_[i] != ' ' &&
           text_[i] != '\n' && text_[i] != '\r' && text_[i] != '\t') {
      ++i;
    }
    return i;
  }

  size_t StringEnd(size_t at) const {
    size_t i = at + 1;
    while (text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
    return i + 1;
  }

  // The member `key` of the object at `object`: the span of its value.
  std::optional<Span> Member(size_t object, const std::string& key) const {
    size_t i = SkipSpace(object + 1);
    if (text_[i] == '}') return std::nullopt;
    for (;;) {
      const size_t key_end = StringEnd(i);
      const std::string name = Json::parse(text_.substr(i, key_end - i)).get<std::string>();
      const size_t value = SkipSpace(SkipSpace(key_end) + 1);
      const size_t value_end = ValueEnd(value);
      if (name == key) return Span{value, value_end};
      i = SkipSpace(value_end);
      if (text_[i] == '}') return std::nullopt;
      i = SkipSpace(i + 1);
    }
  }

  std::optional<Span> Element(size_t list, size_t index) const {
    size_t i = SkipSpace(list + 1);
    if (text_[i] == ']') return std::nullopt;
    for (size_t n = 0;; ++n) {
      const size_t end = ValueEnd(i);
      if (n == index) return Span{i, end};
      i = SkipSpace(end);
      if (text_[i] == ']') return std::nullopt;
      i = SkipSpace(i + 1);
    }
  }

  // The blanks that start the line `at` is on.
  std::string LineIndent(size_t at) const {
    size_t start = text_.rfind('\n', at == 0 ? 0 : at - 1);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = start;
    while (end < text_.size() && (text_[end] == ' ' || text_[end] == '\t')) ++end;
    return text_.substr(start, end - start);
  }

  // One level of the file's indentation: the indent of its first indented
  // line (two blanks for a file on one line).
  std::string IndentUnit() const {
    size_t at = text_.find('\n');
    while (at != std::string::npos && at + 1 < text_.size()) {
      const std::string indent = LineIndent(at + 1);
      if (!indent.empty()) return indent;
      at = text_.find('\n', at + 1);
    }
    return "  ";
  }

 private:
  const std::string& text_;
};

// `value` as text for a place whose line is indented by `indent`: texts,
// numbers and short lists on one line, lists of texts and objects one
// element per line.
std::string Format(const Json& value, const std::string& indent, const std::string& unit) {
  const bool one_line = !value.is_structured() || value.empty() ||
                        (value.is_array() && std::none_of(value.begin(), value.end(), [](const Json& element) {
                           return element.is_structured() || element.is_string();
                         }));
  if (one_line) return value.dump();
  const bool is_object = value.is_object();
  std::string text = is_object ? "{" : "[";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    text += first ? "\n" : ",\n";
    first = false;
    text += indent + unit;
    if (is_object) text += Json(it.key()).dump() + ": ";
    text += Format(it.value(), indent + unit, unit);
  }
  text += "\n" + indent + (is_object ? "}" : "]");
  return text;
}

// Adds "key": value as the last member of the object at `object`.
void AddMember(std::string& text, const Scanner& scanner, size_t object, const std::string& key, const Json& value) {
  const std::string unit = scanner.IndentUnit();
  const Span whole{object, scanner.ValueEnd(object)};
  const size_t close = whole.end - 1;
  // After the last member's value, or inside the empty braces.
  size_t last_end = 0;
  std::string member_indent;
  size_t i = scanner.SkipSpace(object + 1);
  while (i < close) {
    member_indent = scanner.LineIndent(i);
    const size_t member_value = scanner.SkipSpace(scanner.SkipSpace(scanner.StringEnd(i)) + 1);
    last_end = scanner.ValueEnd(member_value);
    i = scanner.SkipSpace(last_end);
    if (i < close) i = scanner.SkipSpace(i + 1);
  }
  const bool multi_line = text.find('\n', object) < close;
  if (last_end == 0) {
    const std::string outer = scanner.LineIndent(object);
    const std::string inner = outer + unit;
    text.replace(object + 1, close - object - 1,
                 "\n" + inner + Json(key).dump() + ": " + Format(value, inner, unit) + "\n" + outer);
    return;
  }
  // On one line with its object, the member's value is indented as the
  // object's line is.
  const std::string member =
      Json(key).dump() + ": " + Format(value, multi_line ? member_indent : scanner.LineIndent(object), unit);
  text.insert(last_end, multi_line ? ",\n" + member_indent + member : ", " + member);
}

}  // namespace

bool SetJsonTextValue(std::string& text, const std::vector<JsonStep>& path, const Json& value) {
  const Scanner scanner(text);
  size_t at = scanner.SkipSpace(0);
  for (size_t step = 0; step < path.size(); ++step) {
    std::optional<Span> next;
    if (const auto* key = std::get_if<std::string>(&path[step])) {
      if (text[at] != '{') return false;
      next = scanner.Member(at, *key);
      if (!next) {
        // The rest of the path becomes nested objects around the value.
        Json added = value;
        for (size_t rest = path.size(); rest-- > step + 1;) {
          const auto* inner = std::get_if<std::string>(&path[rest]);
          if (inner == nullptr) return false;
          Json wrapper = Json::object();
          wrapper[*inner] = std::move(added);
          added = std::move(wrapper);
        }
        AddMember(text, scanner, at, *key, added);
        return true;
      }
    } else {
      if (text[at] != '[') return false;
      next = scanner.Element(at, std::get<size_t>(path[step]));
      if (!next) return false;
    }
    at = next->begin;
  }
  const Span old{at, scanner.ValueEnd(at)};
  if (Json::parse(text.substr(old.begin, old.end - old.begin)) == value) return true;
  text.replace(old.begin, old.end - old.begin, Format(value, scanner.LineIndent(at), scanner.IndentUnit()));
  return true;
}
