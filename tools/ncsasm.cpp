// ncsasm: assembles a listing (see ncs_asm/listing.h) into an NCS file.
//
//   ncsasm <listing> <output.ncs>
//
// Exit status 0 on success; 1 with a message on standard error for a bad
// listing ("<listing>:<line>: <message>") or a file that cannot be read (also
// a directory, a FIFO or a device, or a listing over 256 MiB) or written; 2
// for wrong arguments. The output file is written only once the whole
// listing has assembled.
#include <cstdio>
#include <cstdint>
#include <exception>
#include <string>

#include "input_file.h"
#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"

namespace {

int Run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ncsasm <listing> <output.ncs>\n");
    return 2;
  }
  const std::string input = argv[1];
  const std::string output = argv[2];
  // A listing of the largest script the console loads (16 MiB) fits well.
  std::string text;
  std::string read_error;
  if (!ncs_tools::ReadInputFile(input, uint64_t{256} << 20, "256 MiB", text, read_error)) {
    std::fprintf(stderr, "ncsasm: %s\n", read_error.c_str());
    return 1;
  }
  try {
    const std::vector<uint8_t> code = ncs_asm::AssembleListing(text);
    ncs_asm::WriteBytes(output, ncs_asm::MakeNcsFile(code));
  } catch (const ncs_asm::ListingError& error) {
    std::fprintf(stderr, "ncsasm: %s:%zu: %s\n", input.c_str(), error.line(), error.message().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ncsasm: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ncsasm: %s\n", error.what());
    return 1;
  }
}
