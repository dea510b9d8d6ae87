// platform/library.h: loading a shared library at run time and resolving one
// of its symbols (dlopen / dlsym).
#pragma once

#include <string>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at `path`; a name without '/' is looked for through
  // the system's library search. An unloaded library when that fails, and
  // for a path that names no regular file (a FIFO, a device), which is never
  // opened.
  static DynamicLibrary Load(const std::string& path);

  bool IsLoaded() const { return handle_ != nullptr; }

  // The address of `symbol`, or null when the library lacks it.
  void* FindSymbol(const std::string& symbol) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace platform
