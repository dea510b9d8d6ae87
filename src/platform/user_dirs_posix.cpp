#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/user_dirs.h"
#include "platform/winrt.h"

namespace platform {
namespace {

constexpr const char* kOpenKeyFailed = "Unable to open QRL2 registry key";
constexpr const char* kReadPathFailed = "Unable to read Path from QRL2 registry key";
constexpr const char* kDocumentsFailed = "Couldn't get user documents path.";
constexpr const char* kWowInstallRegistryKey = "Software\\Wow6432Node\\Harrowdeep\\QRL 2\\Quorlane";
// The value buffer of the registry query, terminator included.
constexpr size_t kPathValueBuffer = 260;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string WithoutTrailingSeparators(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

void AppendUtf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a quoted text of a Wine registry file, starting just after its
// opening `quote` character, up to the closing one. The file's escapes are
// "\\\\", "\\<char>", the C letters (a b e f n r t v), up to three octal
// digits and "\\x" with up to four hex digits (one UTF-16 unit). Units are
// written as UTF-8; bytes that are not escaped are kept as they are. Stops at
// a NUL. `line` is advanced past the closing quote; false when it is missing.
bool DecodeQuoted(std::string_view& line, char quote, std::string& out) {
  out.clear();
  uint32_t high_surrogate = 0;
  bool ended_at_nul = false;
  auto flush_lone_surrogate = [&] {
    if (high_surrogate != 0) AppendUtf8(out, 0xFFFD);
    high_surrogate = 0;
  };
  auto put_unit = [&](uint32_t unit) {
    if (ended_at_nul) return;
    if (high_surrogate != 0 && unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00));
      high_surrogate = 0;
      return;
    }
    flush_lone_surrogate();
    if (unit == 0) {
      ended_at_nul = true;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  };
  size_t i = 0;
  while (i < line.size() && line[i] != quote) {
    char c = line[i++];
    if (c != '\\' || i >= line.size()) {
      if (static_cast<unsigned char>(c) < 0x80) {
        put_unit(static_cast<unsigned char>(c));
      } else if (!ended_at_nul) {
        flush_lone_surrogate();
        out += c;  // an unescaped byte of a UTF-8 file
      }
      continue;
    }
    char e = line[i++];
    switch (e) {
      case 'a': put_unit('\a'); break;
      case 'b': put_unit('\b'); break;
      case 'e': put_unit(0x1B); break;
      case 'f': put_unit('\f'); break;
      case 'n': put_unit('\n'); break;
      case 'r': put_unit('\r'); break;
      case 't': put_unit('\t'); break;
      case 'v': put_unit('\v'); break;
      case 'x': {
        uint32_t unit = 0;
        int digits = 0;
        while (digits < 4 && i < line.size() && HexValue(line[i]) >= 0) {
          unit = unit * 16 + static_cast<uint32_t>(HexValue(line[i++]));
          ++digits;
        }
        put_unit(digits > 0 ? unit : 'x');
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          uint32_t unit = static_cast<uint32_t>(e - '0');
          for (int digits = 1; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++digits) {
            unit = unit * 8 + static_cast<uint32_t>(line[i++] - '0');
          }
          put_unit(unit);
        } else if (static_cast<unsigned char>(e) < 0x80) {
          put_unit(static_cast<unsigned char>(e));
        } else if (!ended_at_nul) {
          flush_lone_surrogate();
          out += e;
        }
        break;
    }
  }
  if (!ended_at_nul) flush_lone_surrogate();
  if (i >= line.size()) return false;
  line.remove_prefix(i + 1);
  return true;
}

enum class PathValue { kMissing, kNotAString, kFound };

struct InstallKeys {
  bool plain_found = false;
  bool wow_found = false;
  PathValue plain = PathValue::kMissing;
  PathValue wow = PathValue::kMissing;
  std::string plain_path;
  std::string wow_path;
};

// The line of `text` that begins at `start` (ended by LF or CR LF, or by the
// end of the text); `start` moves past it.
std::string_view NextLine(std::string_view text, size_t& start) {
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(start, end - start);
  start = end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Reads the Path values of the two install keys out of a system.reg text.
InstallKeys ScanRegistry(std::string_view text) {
  InstallKeys keys;
  enum { kOther, kPlain, kWow } section = kOther;
  size_t start = 0;
  while (start < text.size()) {
    std::string_view line = NextLine(text, start);
    if (line.empty()) continue;
    if (line[0] == '[') {
      line.remove_prefix(1);
      std::string key;
      section = kOther;
      if (!DecodeQuoted(line, ']', key)) continue;
      if (winrt::stricmp(key, kInstallRegistryKey) == 0 && !keys.plain_found) {
        section = kPlain;
        keys.plain_found = true;
      } else if (winrt::stricmp(key, kWowInstallRegistryKey) == 0 && !keys.wow_found) {
        section = kWow;
        keys.wow_found = true;
      }
      continue;
    }
    if (section == kOther || line[0] != '"') continue;
    line.remove_prefix(1);
    std::string name;
    if (!DecodeQuoted(line, '"', name) || winrt::stricmp(name, "Path") != 0) continue;
    PathValue& value = section == kPlain ? keys.plain : keys.wow;
    std::string& path = section == kPlain ? keys.plain_path : keys.wow_path;
    if (value != PathValue::kMissing) continue;  // the first one counts
    value = PathValue::kNotAString;
    if (line.size() < 2 || line[0] != '=' || line[1] != '"') continue;  // str(2):, hex:, dword:
    line.remove_prefix(2);
    if (DecodeQuoted(line, '"', path)) value = PathValue::kFound;
  }
  return keys;
}

// The Linux folder for drive `letter` of the prefix: the target of its
// dosdevices link, else drive_c for C:. No trailing separator.
std::string DriveFolder(const std::string& prefix, char letter) {
  std::string link = prefix + "/dosdevices/" + letter + ":";
  char target[4096];
  ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length > 0) {
    std::string resolved(target, static_cast<size_t>(length));
    if (resolved[0] == '/') return WithoutTrailingSeparators(resolved);
    if (resolved.rfind("../", 0) == 0) return WithoutTrailingSeparators(prefix + "/" + resolved.substr(3));
    return WithoutTrailingSeparators(prefix + "/dosdevices/" + resolved);
  }
  if (letter == 'c' && !IsDirectory(link)) return prefix + "/drive_c";
  return link;
}

std::string MapIntoPrefix(const std::string& prefix, const std::string& windows_path) {
  char first = windows_path.size() >= 2 ? windows_path[0] : '\0';
  bool has_drive = ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && windows_path[1] == ':';
  if (!has_drive) return NormalizeSeparators(windows_path);
  char letter = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : first;
  std::string rest = NormalizeSeparators(std::string_view(windows_path).substr(2));
  std::string folder = DriveFolder(prefix, letter);
  if (rest.empty()) return folder.empty() ? "/" : folder;
  if (rest[0] != '/') rest.insert(rest.begin(), '/');
  return folder + rest;
}

// Creates `path` and its missing parents with mode 0700.
bool MakeDirectories(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs text, "$HOME" expanded;
// empty when no usable line sets it. The last usable line counts.
std::string DocumentsFromUserDirs(std::string_view text, const std::string& home) {
  static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  std::string found;
  size_t start = 0;
  while (start < text.size()) {
    std::string_view line = NextLine(text, start);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    std::string value;
    if (!line.empty() && line[0] == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < line.size(); ++i) {
        if (line[i] == '"') {
          closed = true;
          break;
        }
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
      }
      if (!closed) continue;
    } else {
      value = std::string(line.substr(0, line.find_first_of(" \t#")));
    }
    std::string expanded;
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      expanded = WithoutTrailingSeparators(home) + value.substr(5);
    } else if (value.rfind("${HOME}", 0) == 0 && (value.size() == 7 || value[7] == '/')) {
      expanded = WithoutTrailingSeparators(home) + value.substr(7);
    } else if (!value.empty() && value[0] == '/') {
      expanded = value;
    } else {
      continue;  // only "$HOME/..." and absolute paths are allowed
    }
    found = expanded.empty() ? "/" : expanded;
  }
  return found;
}

}  // namespace

std::string QueryInstallDirectory() {
  std::string prefix = Environment("WINEPREFIX");
  if (prefix.empty()) {
    std::string home = Environment("HOME");
    if (home.empty()) throw std::runtime_error(kOpenKeyFailed);
    prefix = WithoutTrailingSeparators(home) + "/.wine";
  }
  prefix = WithoutTrailingSeparators(prefix);
  std::string registry;
  if (!ReadWholeFile(prefix + "/system.reg", registry)) throw std::runtime_error(kOpenKeyFailed);
  InstallKeys keys = ScanRegistry(registry);
  if (!keys.wow_found && !keys.plain_found) throw std::runtime_error(kOpenKeyFailed);
  // A 32-bit program on a 64-bit system sees the Wow6432Node view; a 32-bit
  // prefix has only the plain key. The first of the two with a string value
  // counts.
  const std::string* windows_path = nullptr;
  if (keys.wow == PathValue::kFound) {
    windows_path = &keys.wow_path;
  } else if (keys.plain == PathValue::kFound) {
    windows_path = &keys.plain_path;
  }
  if (windows_path == nullptr || windows_path->size() + 1 > kPathValueBuffer) {
    throw std::runtime_error(kReadPathFailed);
  }
  return MapIntoPrefix(prefix, *windows_path);
}

std::string QueryDocumentsDirectory() {
  std::string home = Environment("HOME");
  if (home.empty()) throw std::runtime_error(kDocumentsFailed);
  std::string config = Environment("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = WithoutTrailingSeparators(home) + "/.config";
  std::string user_dirs;
  std::string documents;
  if (ReadWholeFile(WithoutTrailingSeparators(config) + "/user-dirs.dirs", user_dirs)) {
    documents = DocumentsFromUserDirs(user_dirs, home);
  }
  if (documents.empty()) documents = WithoutTrailingSeparators(home) + "/Documents";
  if (documents != "/") documents = WithoutTrailingSeparators(documents);
  if (!MakeDirectories(documents)) throw std::runtime_error(kDocumentsFailed);
  return documents;
}

}  // namespace platform
