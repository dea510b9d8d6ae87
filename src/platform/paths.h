// platform/paths.h: path separators and letter case.
//
// The system builds its paths the Windows way, with '\\' between parts, and
// game folders copied from Windows keep their own letter case (Modules, Data,
// hak, dialog.tlk). Every path the program opens, tests or enumerates goes
// through ResolvePath first.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The separator the program puts between the parts of the paths it builds.
inline constexpr char kPathSeparator = '/';

// Every '\\' of `path` becomes '/'. Nothing else changes.
std::string NormalizeSeparators(std::string_view path);

// The path to hand to the operating system for `path`: separators normalized;
// if that exact path exists it is returned as is; otherwise each component is
// looked up in turn, taking the first directory entry that equals it ignoring
// ASCII case. When some component is missing in every case, the normalized
// path is returned unchanged (a real miss stays a miss). Never raises.
std::string ResolvePath(std::string_view path);

}  // namespace platform
