#include "app/file_options.h"

#include <cstddef>
#include <optional>
#include <string>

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
  constexpr size_t kCount = sizeof files / sizeof files[0];
  // The path each option will open, looked up once when it is first needed.
  std::optional<std::string> looked_up[kCount];
  auto opened = [&](size_t i) -> const std::string& {
    if (!looked_up[i]) looked_up[i] = files[i].any_case ? platform::ResolvePath(*files[i].path) : *files[i].path;
    return *looked_up[i];
  };
  for (size_t i = 0; i < kCount; ++i) {
    const Named* first = &files[i];
    if (first->path->empty()) continue;
    for (size_t j = i + 1; j < kCount; ++j) {
      const Named* second = &files[j];
      if (second->path->empty()) continue;
      // Read at the start and replaced whole at the end: a world kept.
      if (first->read && second->path == &settings.SaveWorldFile) continue;
      if (!platform::NameSameFile(opened(i), opened(j))) continue;
      return "ERROR: " + std::string(first->option) + " '" + *first->path + "' and " + second->option + " '" +
             *second->path + "' name the same file.\n";
    }
  }
  return std::nullopt;
}
