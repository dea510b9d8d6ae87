// ncsdis: prints the listing of an NCS file (see ncs_asm/listing.h) on
// standard output.
//
//   ncsdis <file.ncs>
//
// Bytes that do not decode are listed as DB lines, which is not an error.
// Exit status 0 on success; 1 with a message on standard error when the file
// cannot be read or is shorter than the header; 2 for wrong arguments.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ncs_asm/listing.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ncsdis <file.ncs>\n");
    return 2;
  }
  const std::string input = argv[1];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ncsdis: cannot read '%s'\n", input.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    const std::string listing = ncs_asm::DisassembleFile(bytes);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ncsdis: %s: %s\n", input.c_str(), error.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
