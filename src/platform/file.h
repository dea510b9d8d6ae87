// platform/file.h: files, the one owner of an operating-system file descriptor.
//
// Every file the program reads or writes is opened here, those read or
// written through a stream of the runtime library (OpenStream) included.
// Paths are used as given, after '\\' has become '/' and the letter case has
// been resolved (see paths.h): callers pass the path the way the system
// builds it. file_fault.h lets a test make a create, read or write fail.
//
// Contract: no function raises. Failures report through the result (an
// invalid File, false, std::nullopt, -1); callers turn them into the system's
// messages. errno never leaves this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// How the caller is going to read a file; passed on to the kernel as a
// read-ahead hint (posix_fadvise). It never changes what a read returns.
enum class AccessHint { kNormal, kSequential, kRandom };

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Why OpenRead gave an invalid File.
  enum class OpenFailure { kNone, kCannotOpen, kNotRegular };

  // Opens an existing regular file for reading (O_RDONLY | O_CLOEXEC |
  // O_NOCTTY). The path is resolved case-insensitively when the exact path
  // does not exist. Returns an invalid File when it cannot be opened or is
  // no regular file: a directory (which, as on Windows, is no file to read),
  // a FIFO, a socket or a device is refused without blocking (the open is
  // non-blocking and the type is checked on the open descriptor), so that no
  // input can hang the program or feed it without end. `why`, when given,
  // tells which.
  static File OpenRead(const std::string& path, AccessHint hint = AccessHint::kNormal,
                       OpenFailure* why = nullptr);

  // Creates a file for writing with mode 0600, replacing an existing regular
  // file; never follows a symbolic link in the last component (O_NOFOLLOW).
  // The path is used exactly ('\\' still becomes '/'): it names a file that
  // the program itself places.
  static File CreateForWrite(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  explicit operator bool() const { return IsOpen(); }

  // Reads up to `length` bytes at the file position. Returns the count read
  // (0 at the end of the file), or -1 on an error. Retries EINTR itself,
  // unless a stop was asked for (stop_request.h): then it fails.
  int64_t Read(void* buffer, size_t length);
  // Reads up to `length` bytes at `offset` without moving the file position
  // (one positioned read; retried only for EINTR and short counts). Returns
  // the count read (less than `length` only at the end of the file), or -1
  // on an error.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t length) const;
  // Writes all `length` bytes or fails. Returns false on any error.
  bool WriteAll(const void* data, size_t length);
  // Moves the file position to `offset` from the start. Seeking at or past
  // the end succeeds, as the kernel allows. Returns false on an error.
  bool Seek(uint64_t offset);
  // The file position, or nothing when the kernel refuses to tell.
  std::optional<uint64_t> Position() const;
  // The size of the file, or nothing on an error.
  std::optional<uint64_t> Size() const;

  // Closes the descriptor now. Safe to call on an invalid File.
  void Close();

  // The raw descriptor, for this layer's other parts (mapping). -1 if none.
  int NativeHandle() const { return fd_; }
  // Gives the descriptor up without closing it (to a stream of this layer
  // that now owns it); the File is invalid afterwards.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Deletes a file (never a directory); the path is used exactly, with '\\' as
// '/'. Returns false when it could not.
bool RemoveFile(const std::string& path);

// True when the path (resolved as OpenRead resolves it) names an existing
// file or directory.
bool PathExists(const std::string& path);

// True when the path names an existing directory (symbolic links followed).
bool IsDirectory(const std::string& path);

// How OpenStream opens the file of a buffered stream. Every descriptor it
// makes is closed on exec, as every File's is.
enum class StreamMode {
  // An existing regular file, read as OpenRead opens it (FIFOs, devices and
  // directories refused without blocking).
  kRead,
  // An existing file, read and written from its start; the path is resolved
  // as OpenRead resolves it.
  kUpdate,
  // Created or emptied for writing, as CreateForWrite makes it.
  kCreate,
  // Every write at the end; created with mode 0666 (less the umask) when
  // missing, the path resolved as OpenRead resolves it. Whatever can be
  // written to is taken, a FIFO, a terminal or /dev/stdout included: a FIFO
  // without a reader holds the open until one comes.
  kAppend,
};

// Opens `path` as `mode` says and hands it out as a buffered stream of the
// runtime library, which the caller closes (fclose). Null when the file
// cannot be opened or the stream cannot be made.
std::FILE* OpenStream(const std::string& path, StreamMode mode);

// Reads a whole small file into `contents` (resolved as OpenRead resolves
// it). Returns false when it cannot be read or passes 256 MiB; `contents` is
// then untouched. Used for configuration files of the platform (Wine
// registry, user-dirs.dirs), never for game data.
bool ReadWholeFile(const std::string& path, std::string& contents);

// Creates or replaces the file at `path` (as File::CreateForWrite makes it)
// holding `contents`. False when it cannot be created or written.
bool WriteWholeFile(const std::string& path, std::string_view contents);

}  // namespace platform
