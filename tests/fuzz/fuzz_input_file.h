// fuzz/fuzz_input_file.h: the readers take file paths, so every fuzz input is
// written to one file of this process (in the temporary files folder, named
// after the target and the process id) and the reader opens that path. The
// file is removed when the process ends normally; tests/fuzz/run.sh points
// TMPDIR at a folder of its own so that a crashed run leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/process.h"

namespace qrl_fuzz {

class FuzzInputFile {
 public:
  // `name` ends up in the file name: "qrl_fuzz_<name>_<pid><suffix>".
  explicit FuzzInputFile(const std::string& name, const std::string& suffix = {})
      : path_(platform::TemporaryDirectory() + "qrl_fuzz_" + name + "_" + std::to_string(platform::ProcessId()) +
              suffix) {}
  ~FuzzInputFile() { std::remove(path_.c_str()); }
  FuzzInputFile(const FuzzInputFile&) = delete;
  FuzzInputFile& operator=(const FuzzInputFile&) = delete;

  // Replaces the file's contents with the input; returns the path.
  const std::string& Write(const uint8_t* data, size_t size) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // The harness itself failing is not a finding of the reader: stop loudly.
    if (!out) throw std::logic_error("cannot write the fuzz input file " + path_);
    return path_;
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qrl_fuzz
