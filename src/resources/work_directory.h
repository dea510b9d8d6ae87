// resources/work_directory.h: the per-process work directory that holds the
// copies of archived resources, and the marker that tells other instances
// this one is alive.
//
// For process <pid> the instance name is "QRL2CliExt_<pid>"; the directory is
// <temp>QRL2CliExt_<pid>/ and the marker is the lock file
// <temp>QRL2CliExt_<pid>.lock beside it, held for the life of the process
// (the kernel drops the lock however the process ends, SIGKILL included; the
// ".lock" extension keeps the file out of the defunct scan). A name is ours
// only while we hold its marker: when another process holds it (an instance
// with our id in another pid namespace sharing the folder, or a second
// manager in this process), the name and its directory are that process's,
// and the next free one of "QRL2CliExt_<pid>_1", "_2", ... is taken instead,
// silently. When no marker can be had at all, no directory is made and
// IsUsable() is false.
//
// Construction, in order: take the name and its marker; empty a directory
// left under that name by an earlier process; remove defunct instances
// (directories of our name pattern whose marker no live process holds),
// writing "Cleaning up defunct resource manager instance '%s'...\n" for
// each; create the directory (mode 0700). Destruction removes the directory
// (only when empty) and releases the marker.
//
// The temporary folder may be shared by all users, so only real directories
// owned by the current user are ever emptied, removed or used: a symbolic
// link or another user's directory with our name is never followed or
// removed. A directory being cleaned up is opened once (O_NOFOLLOW) and
// emptied through that descriptor, with its marker held so that no new
// instance takes the name meanwhile; swapping its path for a link after the
// check redirects nothing. When our own directory cannot be had that way,
// IsUsable() is false and the directory is not used. Nothing here raises or
// reports a failure; the manager's demands fail later when no copy can be
// created.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"

class TextOutput;

class WorkDirectory {
 public:
  // `temporary_directory` ends with '/' (platform::TemporaryDirectory()); the
  // empty text puts the directory in the current directory.
  WorkDirectory(TextOutput* output, std::string temporary_directory, uint32_t process_id);
  ~WorkDirectory();
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  // The directory's path, ending with '/'.
  const std::string& Path() const { return path_; }
  // True when the directory is a real directory of ours that copies may go in.
  bool IsUsable() const { return usable_; }

  // "QRL2CliExt_<pid>", the name an instance takes when no other process
  // holds it.
  static std::string InstanceName(uint32_t process_id);
  // The name taken, "QRL2CliExt_<pid>" or "QRL2CliExt_<pid>_<n>".
  const std::string& Name() const { return instance_name_; }
  static constexpr const char* kInstancePrefix = "QRL2CliExt_";
  static constexpr const char* kMarkerSuffix = ".lock";

  // How many names are tried: "QRL2CliExt_<pid>", then "QRL2CliExt_<pid>_1"
  // and on.
  static constexpr uint32_t kMaxNameAttempts = 1000;

 private:
  void TakeInstanceName(uint32_t process_id);
  void RemoveDefunctInstances();

  TextOutput* output_;
  std::string temporary_directory_;
  std::string instance_name_;
  std::string path_;
  platform::InstanceMarker marker_;
  bool usable_ = false;
};
