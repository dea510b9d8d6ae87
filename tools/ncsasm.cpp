// ncsasm: assembles a listing (see ncs_asm/listing.h) into an NCS file.
//
//   ncsasm <listing> <output.ncs>
//
// Exit status 0 on success; 1 with a message on standard error for a bad
// listing ("<listing>:<line>: <message>") or a file that cannot be read or
// written; 2 for wrong arguments.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ncsasm <listing> <output.ncs>\n");
    return 2;
  }
  const std::string input = argv[1];
  const std::string output = argv[2];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ncsasm: cannot read '%s'\n", input.c_str());
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    const std::vector<uint8_t> code = ncs_asm::AssembleListing(text.str());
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
