#include "resources/work_directory.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "app/text_output.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace {

// Deletes the files of `directory` and removes its empty subdirectories, not
// recursing. A symbolic link is removed itself and never followed. Failures
// are ignored. Only called for our own real directories.
void EmptyDirectory(const std::string& directory) {
  std::vector<platform::DirectoryEntry> listing;
  platform::ListDirectory(directory, "*.*", [&](const platform::DirectoryEntry& entry) {
    listing.push_back(entry);
    return true;
  });
  for (const platform::DirectoryEntry& entry : listing) {
    std::string path = directory + "/" + entry.name;
    if (entry.is_directory && !entry.is_symbolic_link)
      platform::RemoveDirectory(path);
    else
      platform::RemoveFile(path);
  }
}

}  // namespace

std::string WorkDirectory::InstanceName(uint32_t process_id) {
  char name[32];
  std::snprintf(name, sizeof(name), "QRL2CliExt_%lu", static_cast<unsigned long>(process_id));
  return name;
}

WorkDirectory::WorkDirectory(TextOutput* output, std::string temporary_directory, uint32_t process_id)
    : output_(output),
      temporary_directory_(std::move(temporary_directory)),
      instance_name_(InstanceName(process_id)),
      path_(temporary_directory_ + instance_name_ + "/") {
  std::string directory = temporary_directory_ + instance_name_;
  marker_ = platform::InstanceMarker::Create(directory + kMarkerSuffix);
  // A directory left by an earlier process with our id is emptied and reused.
  if (platform::IsOwnRealDirectory(directory)) EmptyDirectory(path_);
  RemoveDefunctInstances();
  platform::CreateDirectory(directory);
  usable_ = platform::IsOwnRealDirectory(directory);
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
    std::string directory = temporary_directory_ + name;
    if (!platform::IsOwnRealDirectory(directory)) continue;
    std::string marker = directory + kMarkerSuffix;
    if (platform::IsInstanceAlive(marker)) continue;
    if (output_ != nullptr) output_->WriteText("Cleaning up defunct resource manager instance '%s'...\n", name.c_str());
    EmptyDirectory(directory);
    if (platform::RemoveDirectory(directory)) platform::RemoveDefunctInstanceMarker(marker);
  }
}
