#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/library.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

DynamicLibrary DynamicLibrary::Load(const std::string& path) {
  DynamicLibrary library;
  // A path to anything but a regular file (a FIFO would block the loader's
  // open for ever) is not loaded; a bare name goes to the library search.
  struct stat info {};
  if (path.find('/') != std::string::npos && (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) {
    return library;
  }
  library.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return library;
}

void* DynamicLibrary::FindSymbol(const std::string& symbol) const {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, symbol.c_str());
}

}  // namespace platform
