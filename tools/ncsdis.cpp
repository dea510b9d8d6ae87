// ncsdis: prints the listing of an NCS file (see ncs_asm/listing.h) on
// standard output.
//
//   ncsdis <file.ncs>
//
// Actions are named from the console's action table ("ACTION PrintString
// (1), 1 arg -> void", the parameters in a comment); jump targets are labels
// (loc_0042); ncsasm reads the listing back to the same bytes.
// Bytes that do not decode are listed as DB lines, which is not an error.
// Exit status 0 on success; 1 with a message on standard error when the file
// cannot be read (also a directory, a FIFO or a device, or a file over
// 16 MiB), is shorter than the header, or the listing cannot be written; 2
// for wrong arguments.
#include <cstdio>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "input_file.h"
#include "ncs_asm/listing.h"
#include "script_host/script_host.h"

namespace {

// The action table's name, return type and parameters of an action.
bool NameAction(uint32_t action, ncs_asm::ActionName& name) {
  if (action >= QRScriptHost::ACTION_COUNT) return false;
  const QRScriptHost::ActionRow& row = QRScriptHost::ActionRows()[action];
  name.name = row.name;
  name.return_type = row.return_type;
  name.parameters = row.parameters;
  return true;
}

int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ncsdis <file.ncs>\n");
    return 2;
  }
  const std::string input = argv[1];
  // The console loads no NCS file above 16 MiB either.
  std::string file;
  std::string read_error;
  if (!ncs_tools::ReadInputFile(input, uint64_t{16} << 20, "16 MiB", file, read_error)) {
    std::fprintf(stderr, "ncsdis: %s\n", read_error.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes(file.begin(), file.end());
  try {
    ncs_asm::DisassemblyOptions options;
    options.name_action = NameAction;
    const std::string listing = ncs_asm::DisassembleFile(bytes, nullptr, options);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ncsdis: %s: %s\n", input.c_str(), error.what());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "ncsdis: cannot write the listing of '%s'\n", input.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ncsdis: %s\n", error.what());
    return 1;
  }
}
