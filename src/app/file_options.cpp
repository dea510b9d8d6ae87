#include "app/file_options.h"

#include <iterator>

#include "app/app_parameters.h"
#include "platform/output_file.h"
#include "platform/paths.h"

std::optional<std::string> SharedFileMessage(const AppParameters& settings) {
  struct Named {
    const char* option;
    const std::string* path;
    bool read;      // the file is read, not written
    bool any_case;  // opened as the game's files are: an existing file's name in any letter case
  };
  const Named files[] = {
      {"-world", &settings.WorldFile, true, true},
      {"-calllog", &settings.CallLog, false, false},
      {"-log", &settings.LogFile, false, true},
      {"-saveworld", &settings.SaveWorldFile, false, false},
  };
  // The path each option will open.
  auto opened = [](const Named& named) { return named.any_case ? platform::ResolvePath(*named.path) : *named.path; };
  for (auto first = std::begin(files); first != std::end(files); ++first) {
    if (first->path->empty()) continue;
    for (auto second = std::next(first); second != std::end(files); ++second) {
      if (second->path->empty()) continue;
      // Read at the start and replaced whole at the end: a world kept.
      if (first->read && second->path == &settings.SaveWorldFile) continue;
      if (!platform::NameSameFile(opened(*first), opened(*second))) continue;
      return "ERROR: " + std::string(first->option) + " '" + *first->path + "' and " + second->option + " '" +
             *second->path + "' name the same file.\n";
    }
  }
  return std::nullopt;
}
