// platform/file_fault.h: file operations that fail on purpose, for tests.
//
// A create, read or write that fails (a full disk, a storage that went away)
// cannot be brought about from outside in a test. While a ScopedFileFault
// lives, the operations of its kind fail as if the kernel had refused them,
// and their callers show what they do then. Nothing in the program makes
// one: without a fault every operation runs as it always does, after one test
// of a flag in front of its system call.
//
// Single-threaded, like the rest of the program.
#pragma once

namespace platform {

enum class FileFault {
  // File::CreateForWrite gives an invalid File, OpenStream with kCreate or
  // kAppend gives null, and a file the user named (output_file.h) is
  // refused.
  kCreate,
  // File::Read and File::ReadAt return -1. Copies out of a mapping
  // (mapping.h) and stream reads are no reads of a File: they still work.
  kRead,
  // File::WriteAll returns false.
  kWrite,
};

// Whether a test wants the operation of `kind` that is about to run to fail
// (counted as one of that kind). For the other parts of this layer.
bool InjectedFault(FileFault kind);

// Makes the operations of `fault`'s kind fail, from the one after the first
// `successes` of them on, for as long as the object lives. A fault made
// while another lives replaces it until it goes.
class ScopedFileFault {
 public:
  explicit ScopedFileFault(FileFault fault, unsigned successes = 0);
  ~ScopedFileFault();
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;

 private:
  bool saved_armed_;
  FileFault saved_fault_;
  unsigned saved_successes_;
};

}  // namespace platform
