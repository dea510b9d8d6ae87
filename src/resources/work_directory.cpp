#include "resources/work_directory.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/text_output.h"
#include "platform/directory.h"
#include "platform/file.h"

std::string WorkDirectory::InstanceName(uint32_t process_id) {
  char name[32];
  std::snprintf(name, sizeof(name), "QRL2CliExt_%lu", static_cast<unsigned long>(process_id));
  return name;
}

WorkDirectory::WorkDirectory(TextOutput* output, std::string temporary_directory, uint32_t process_id)
    : output_(output), temporary_directory_(std::move(temporary_directory)) {
  TakeInstanceName(process_id);
  if (marker_.IsHeld()) {
    // A directory left by an earlier process with our name is emptied and
    // reused.
    platform::OwnDirectory::Open(temporary_directory_, instance_name_).Empty();
  }
  RemoveDefunctInstances();
  // Without a marker of our own the directory would look defunct to every
  // other instance: none is made, and copies fail.
  if (!marker_.IsHeld()) return;
  std::string directory = temporary_directory_ + instance_name_;
  platform::CreateDirectory(directory);
  usable_ = platform::IsOwnRealDirectory(directory);
}

void WorkDirectory::TakeInstanceName(uint32_t process_id) {
  const std::string base = InstanceName(process_id);
  instance_name_ = base;
  path_ = temporary_directory_ + base + "/";
  // The name is ours when we hold its marker. Another process holding it
  // (an instance with our id in another pid namespace, or another manager
  // of this process) owns the name and its directory: take the next one.
  // The first name waits a moment for a scanning instance to let go of the
  // marker; the others are tried once each.
  for (uint32_t n = 0; n < kMaxNameAttempts; ++n) {
    std::string name = n == 0 ? base : base + "_" + std::to_string(n);
    std::string marker = temporary_directory_ + name + kMarkerSuffix;
    marker_ = n == 0 ? platform::InstanceMarker::Create(marker) : platform::InstanceMarker::TakeDefunct(marker);
    if (marker_.IsHeld()) {
      instance_name_ = name;
      path_ = temporary_directory_ + name + "/";
      return;
    }
  }
}

WorkDirectory::~WorkDirectory() {
  if (usable_ && platform::IsOwnRealDirectory(temporary_directory_ + instance_name_))
    platform::RemoveDirectory(path_);
  marker_.Release();
}

void WorkDirectory::RemoveDefunctInstances() {
  std::string pattern = std::string(kInstancePrefix) + "*.";
  std::vector<std::string> candidates;
  platform::ListDirectory(temporary_directory_, pattern, [&](const platform::DirectoryEntry& entry) {
    if (entry.is_directory && !entry.is_symbolic_link && entry.name.rfind(kInstancePrefix, 0) == 0)
      candidates.push_back(entry.name);
    return true;
  });
  for (const std::string& name : candidates) {
    if (name == instance_name_) continue;  // never our own, marker or not
    // Opened once, as a real directory of ours; what follows works through
    // that descriptor, so a name swapped for a link meanwhile is not
    // followed.
    platform::OwnDirectory directory = platform::OwnDirectory::Open(temporary_directory_, name);
    if (!directory.IsOpen()) continue;
    // Held while the directory is cleaned up, so that no instance starting
    // meanwhile can take the name; removed with the directory.
    platform::InstanceMarker marker = platform::InstanceMarker::TakeDefunct(temporary_directory_ + name + kMarkerSuffix);
    if (!marker.IsHeld()) continue;  // alive
    if (output_ != nullptr) output_->WriteText("Cleaning up defunct resource manager instance '%s'...\n", name.c_str());
    directory.Empty();
    directory.Remove();
  }
}
