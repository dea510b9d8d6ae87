// platform/output_file.h: the files a user names for the program's output
// (the saved world, the call log, the assembler's output), and the check
// that two of a run's files are not one.
//
// Unlike the copies the program places in its own work folder (created mode
// 0600, never through a symbolic link: file.h), a file the user names is
// treated the way other command-line tools treat it:
//  - "-" and /dev/stdout are standard output; /dev/stderr and /dev/fd/N are
//    the descriptor the program was started with;
//  - a FIFO, a terminal or another device is opened and written as it is (a
//    FIFO waits for its reader);
//  - a symbolic link is followed, and the file it names is written;
//  - a new file gets mode 0666 less the umask; a replaced one keeps its mode;
//  - the path is used exactly as given ('\\' still becomes '/'): a name
//    that differs from an existing file's in letter case names a new file.
// Every open, write and wait on such a file ends when a stop signal comes
// (SIGINT, SIGTERM, SIGHUP; stop_request.h), also before the run's own
// ConsoleInterruptGuard is armed: the open of a FIFO arms one of its own,
// so that the run still stops with its clean-up.
//
// A refusal gives the system's reason in `reason`, in lower case
// ("permission denied", "no such file or directory", "too many open
// files").
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace platform {

// True for the names of standard output: "-", /dev/stdout, /dev/fd/1.
bool NamesStandardOutput(std::string_view path);

// Opens a file the user named, to be written from its start as the run goes
// (the call log): created, or emptied when it is a regular file. Standard
// output's names give a descriptor of standard output itself (callers that
// must keep their lines in order with the messages look at
// NamesStandardOutput first). An invalid File and `reason` when refused.
File CreateUserFile(const std::string& path, std::string& reason);

// Writes `contents` as the whole new content of the file the user named.
// A regular file (or a missing one) is written to a temporary file in the
// same folder, which replaces it by a rename once complete: a reader sees
// the old file or the new one, never part of one, and on any failure the old
// file stays as it was and the temporary one is removed. Where the folder
// does not let the program create a file but the file itself may be
// written, the file is written in place. Standard output, a FIFO, a
// terminal or a device cannot be renamed over: they are written directly.
// False and `reason` on failure.
bool ReplaceUserFile(const std::string& path, std::string_view contents, std::string& reason);

// True when `first` and `second` name one regular file: the same file
// (device and inode, links followed) when it exists, the same place when it
// does not yet. Standard streams, FIFOs, terminals and devices are never
// "the same file": output to them interleaves and loses nothing.
bool NameSameFile(const std::string& first, const std::string& second);

}  // namespace platform
