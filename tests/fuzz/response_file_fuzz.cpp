// Fuzz target: response-file parsing through AppParameters. Each input is a
// response file named on a command line ("@path"), as the program is started
// with one: the settings are discovered, the file's lines are applied as
// words. Nothing may raise out of the constructor; every setting keeps its
// limits.
//
// A "-debugwait" line makes the parser read one character from standard
// input: run the target with standard input from /dev/null (run.sh does).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_parameters.h"
#include "base/text_output.h"
#include "fuzz_input_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Formats every message (so that the format arguments are used) and drops it.
class DiscardingOutput final : public TextOutput {
 public:
  void WriteTextV(uint16_t, const char* format, va_list args) override {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qrl_fuzz::FuzzInputFile input("response", ".rsp");
  static DiscardingOutput output;
  const std::string& path = input.Write(data, size);
  std::string word = "@" + path;
  const char* argv[] = {"QRLScriptConsole", word.c_str(), nullptr};
  AppParameters parameters(&output, 2, argv);
  Check(parameters.ResponseFileParsed);
  Check(parameters.ModuleName.size() <= AppParameters::kMaxModuleNameLength);
  Check(parameters.ScriptName.size() < AppParameters::kResponseLineBufferSize);
  for (const std::string& argument : parameters.ScriptArgs) {
    Check(!argument.empty() && argument.size() < AppParameters::kResponseLineBufferSize);
  }
  return 0;
}
