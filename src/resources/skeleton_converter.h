// resources/skeleton_converter.h: the vendor's model library (granny2.dll)
// and the state needed to convert model skeletons with it.
//
// The library is looked for as "granny2.dll" in the install directory first,
// then by that bare name through the system's library search. It must
// export the decorated name "_GrannyConvertFileToRaw@8". A Windows DLL does
// not load on Linux, so a build without a native library of that name gets
// the loading warning and runs on; nothing in the system calls the function.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/library.h"

// The loaded library and its resolved export. Destroying it unloads the
// library.
class SkeletonLibrary {
 public:
  // Loads `path` (a name without '/' goes through the system's search) and
  // resolves the export. Raises "Failed to load granny2.dll" or "Failed to
  // resolve GrannyConvertFileToRaw" (the library is unloaded again first).
  explicit SkeletonLibrary(const std::string& path);
  SkeletonLibrary(const SkeletonLibrary&) = delete;
  SkeletonLibrary& operator=(const SkeletonLibrary&) = delete;

  void* ConvertFileToRaw() const { return convert_file_to_raw_; }

  static constexpr const char* kFileName = "granny2.dll";
  static constexpr const char* kExportName = "_GrannyConvertFileToRaw@8";

 private:
  platform::DynamicLibrary library_;
  void* convert_file_to_raw_ = nullptr;
};

class SkeletonConverter {
 public:
  SkeletonConverter(std::shared_ptr<SkeletonLibrary> library, std::string work_directory)
      : library_(std::move(library)), work_directory_(std::move(work_directory)) {}

  const SkeletonLibrary& Library() const { return *library_; }
  const std::string& WorkDirectory() const { return work_directory_; }
  uint32_t Counter() const { return counter_; }

 private:
  std::shared_ptr<SkeletonLibrary> library_;
  std::string work_directory_;  // a copy of the manager's
  uint32_t counter_ = 1;
};
