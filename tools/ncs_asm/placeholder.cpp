// Placeholder until the assembler lands.
namespace ncs_asm {}
