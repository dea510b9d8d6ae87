/*
 * Loads the library and resolves its one export in the constructor, throwing on either failure, so
 * a constructed object holds a non-null export pointer.
 */
#include "resources/skeleton_converter.h"

#include <stdexcept>

SkeletonLibrary::SkeletonLibrary(const std::string& path) : library_(platform::DynamicLibrary::Load(path)) {
  if (!library_.IsLoaded()) throw std::runtime_error("Failed to load granny2.dll");
  convert_file_to_raw_ = library_.FindSymbol(kExportName);
  if (convert_file_to_raw_ == nullptr) {
    library_ = platform::DynamicLibrary();
    throw std::runtime_error("Failed to resolve GrannyConvertFileToRaw");
  }
}
