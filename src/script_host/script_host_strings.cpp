// script_host/script_host_strings.cpp: the string actions. Lengths and
// positions count bytes; where a rule gives no text the empty string is
// pushed.
#include <cstdint>
#include <cstring>

#include "platform/winrt.h"
#include "script_host/action_helpers.h"

using namespace script_host;

namespace {

// Positions on the stack are signed 32-bit; texts longer than that do not
// occur (the stack's strings come from 32-bit programs), so lengths compare
// as signed 64-bit without loss.
int64_t Length(const std::string& text) { return static_cast<int64_t>(text.size()); }

}  // namespace

QRL_ACTION(GetStringLength) { stack.PushInt(static_cast<int32_t>(stack.PopString().size())); }

QRL_ACTION(GetStringUpperCase) {
  std::string text = stack.PopString();
  for (char& c : text) c = platform::winrt::toupper(c);
  stack.PushString(text);
}

QRL_ACTION(GetStringLowerCase) {
  std::string text = stack.PopString();
  for (char& c : text) c = platform::winrt::tolower(c);
  stack.PushString(text);
}

// n above the length gives the empty string, not the whole text.
QRL_ACTION(GetStringRight) {
  std::string text = stack.PopString();
  int32_t count = stack.PopInt();
  if (count > 0 && count <= Length(text)) {
    stack.PushString(std::string_view(text).substr(text.size() - static_cast<size_t>(count)));
  } else {
    stack.PushString("");
  }
}

QRL_ACTION(GetStringLeft) {
  std::string text = stack.PopString();
  int32_t count = stack.PopInt();
  if (count > 0 && count <= Length(text)) {
    stack.PushString(std::string_view(text).substr(0, static_cast<size_t>(count)));
  } else {
    stack.PushString("");
  }
}

QRL_ACTION(InsertString) {
  std::string destination = stack.PopString();
  std::string insert = stack.PopString();
  int32_t position = stack.PopInt();
  int64_t at = position < 0 ? 0 : (position > Length(destination) ? Length(destination) : position);
  destination.insert(static_cast<size_t>(at), insert);
  stack.PushString(destination);
}

// A start of 0 gives the empty string: only starts from 1 take text, from
// that offset. A count that runs past the end gives the empty string rather
// than a shorter text.
QRL_ACTION(GetSubString) {
  std::string text = stack.PopString();
  int32_t start = stack.PopInt();
  int32_t count = stack.PopInt();
  int64_t length = Length(text);
  int64_t taken = count;
  bool take = start > 0 && start <= length;
  if (take && taken < 0) taken = length - start;
  take = take && taken > 0 && start + taken <= length;
  if (take) {
    stack.PushString(std::string_view(text).substr(static_cast<size_t>(start), static_cast<size_t>(taken)));
  } else {
    stack.PushString("");
  }
}

// A start at or past the end (compared unsigned, so a negative start too)
// gives -1.
QRL_ACTION(FindSubString) {
  std::string text = stack.PopString();
  std::string sub = stack.PopString();
  uint32_t start = static_cast<uint32_t>(PopOptionalInt(stack, argc, 3, 0));
  int32_t found = -1;
  if (start < text.size()) {
    const char* hit = std::strstr(text.c_str() + start, sub.c_str());
    if (hit != nullptr) found = static_cast<int32_t>(hit - text.c_str());
  }
  stack.PushInt(found);
}

// Case-sensitive: exactly -1, 0 or 1. Otherwise _stricmp's own result, which
// may be any negative or positive number.
QRL_ACTION(StringCompare) {
  std::string a = stack.PopString();
  std::string b = stack.PopString();
  int32_t case_sensitive = PopOptionalInt(stack, argc, 3, 0);
  int32_t result;
  if (case_sensitive != 0) {
    int order = std::strcmp(a.c_str(), b.c_str());  // compares the bytes as unsigned
    result = order < 0 ? -1 : (order > 0 ? 1 : 0);
  } else {
    result = platform::winrt::stricmp(a.c_str(), b.c_str());
  }
  stack.PushInt(result);
}

// The first byte as a signed 8-bit value: bytes from 0x80 give negative
// numbers.
QRL_ACTION(CharToASCII) {
  std::string text = stack.PopString();
  stack.PushInt(text.empty() ? 0 : static_cast<int32_t>(static_cast<int8_t>(text[0])));
}
