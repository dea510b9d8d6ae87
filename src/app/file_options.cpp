#include "app/file_options.h"

#include <iterator>

#include "app/app_parameters.h"
#include "platform/output_file.h"

std::optional<std::string> SharedFileMessage(const AppParameters& settings) {
  struct Named {
    const char* option;
    const std::string* path;
    bool read;  // the file is read, not written
  };
  const Named files[] = {
      {"-world", &settings.WorldFile, true},
      {"-calllog", &settings.CallLog, false},
      {"-log", &settings.LogFile, false},
      {"-saveworld", &settings.SaveWorldFile, false},
  };
  for (auto first = std::begin(files); first != std::end(files); ++first) {
    if (first->path->empty()) continue;
    for (auto second = std::next(first); second != std::end(files); ++second) {
      if (second->path->empty()) continue;
      // Read at the start and replaced whole at the end: a world kept.
      if (first->read && second->path == &settings.SaveWorldFile) continue;
      if (!platform::NameSameFile(*first->path, *second->path)) continue;
      return "ERROR: " + std::string(first->option) + " '" + *first->path + "' and " + second->option + " '" +
             *second->path + "' name the same file.\n";
    }
  }
  return std::nullopt;
}
