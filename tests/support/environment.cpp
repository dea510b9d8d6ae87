/*
 * Changes process environment variables and puts them back on destruction: each change first
 * records the name and old value in one list, which the destructor replays.
 */
#include "support/environment.h"

#include <cstdlib>

namespace qrl_test {

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so a variable changed twice gets its first value back.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnvironment::Remember(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  // The value is copied because a later setenv may invalidate getenv's pointer; nullopt means the
  // variable did not exist, so the destructor removes it.
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::Unset(const std::string& name) {
  Remember(name);
  unsetenv(name.c_str());
}

}  // namespace qrl_test
