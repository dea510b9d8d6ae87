// platform/user_dirs.h: where the game is installed and where the user's
// documents live.
//
// A Windows game lives on Linux inside a Wine prefix; its installer recorded
// the install folder in the prefix's registry file, system.reg.
#pragma once

#include <string>

namespace platform {

// The registry key under HKEY_LOCAL_MACHINE that holds the install path.
inline constexpr const char* kInstallRegistryKey = "Software\\Harrowdeep\\QRL 2\\Quorlane";

// The install folder from "$WINEPREFIX/system.reg" (default
// "$HOME/.wine/system.reg"): the string value "Path" of kInstallRegistryKey,
// or of the same key under "Software\\Wow6432Node" (the view a 32-bit program
// has on a 64-bit prefix, tried first). Keys and value names match ignoring
// case. The value's escapes are decoded (UTF-16 units become UTF-8) and the
// Windows path mapped into the prefix: "X:" becomes the target of the
// "dosdevices/x:" link, else "drive_c" for C:; the rest keeps its text with
// '/' for '\\'. The result is taken as stored: no separator is added, a
// trailing one stays.
// Raises std::runtime_error "Unable to open QRL2 registry key" when there is
// no prefix, file or key, and "Unable to read Path from QRL2 registry key"
// when the value is missing, not a string or longer than 260 bytes.
std::string QueryInstallDirectory();

// The user's documents folder: XDG_DOCUMENTS_DIR from
// "${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs" with $HOME expanded,
// else "$HOME/Documents"; created when missing. No trailing separator.
// Raises std::runtime_error "Couldn't get user documents path." without HOME.
std::string QueryDocumentsDirectory();

}  // namespace platform
