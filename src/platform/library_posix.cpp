#include <dlfcn.h>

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
  library.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return library;
}

void* DynamicLibrary::FindSymbol(const std::string& symbol) const {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, symbol.c_str());
}

}  // namespace platform
