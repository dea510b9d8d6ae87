// resources/work_directory.h: the per-process work directory that holds the
// copies of archived resources, and the marker that tells other instances
// this one is alive.
//
// For process <pid> the instance name is "QRL2CliExt_<pid>"; the directory is
// <temp>QRL2CliExt_<pid>/ and the marker is the lock file
// <temp>QRL2CliExt_<pid>.lock beside it, held for the life of the process
// (the kernel drops the lock however the process ends, SIGKILL included; the
// ".lock" extension keeps the file out of the defunct scan).
//
// Construction, in order: take the marker; empty a directory left by an
// earlier process with the same id; remove defunct instances (directories of
// our name pattern whose marker no live process holds), writing "Cleaning up
// defunct resource manager instance '%s'...\n" for each; create the
// directory (mode 0700). Destruction removes the directory (only when empty)
// and releases the marker.
//
// The temporary folder may be shared by all users, so only real directories
// owned by the current user are ever emptied, removed or used: a symbolic
// link or another user's directory with our name is never followed or
// removed. When our own directory cannot be had that way, IsUsable() is
// false and the directory is not used. Nothing here raises or reports a
// failure; the manager's demands fail later when no copy can be created.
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
  // The temporary folder the directory lives in, ending with '/' (or empty).
  const std::string& TemporaryDirectory() const { return temporary_directory_; }
  // True when the directory is a real directory of ours that copies may go in.
  bool IsUsable() const { return usable_; }

  // "QRL2CliExt_<pid>".
  static std::string InstanceName(uint32_t process_id);
  static constexpr const char* kInstancePrefix = "QRL2CliExt_";
  static constexpr const char* kMarkerSuffix = ".lock";

 private:
  void RemoveDefunctInstances();

  TextOutput* output_;
  std::string temporary_directory_;
  std::string instance_name_;
  std::string path_;
  platform::InstanceMarker marker_;
  bool usable_ = false;
};
