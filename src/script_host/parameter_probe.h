// script_host/parameter_probe.h: how many parameters a compiled script's
// main function reads without having been given them.
//
// A script's parameters lie on the stack below the frame of its main
// function (the caller pushes them before the call). The probe follows
// main's code from its entry, every branch, keeping the depth of the stack
// relative to the frame (each instruction's effect, an action's from its
// prototype, a called function's from following that function to its
// RETN), and notes the cells below the frame that main reads (CPTOPSP,
// INCISP, DECISP). Each parameter is one cell, the first on top, so the
// deepest cell read is the last parameter. Main is the target of
// the first JSR, or, when that function sets up globals (SAVEBP), the JSR
// after its SAVEBP.
//
// The count is a guess from the code, for a hint: 0 when main reads nothing
// below its frame. Where the code cannot be followed (an instruction that
// does not decode, a depth that is not a whole cell, recursion, a jump out
// of the code) the probe stops, and what main read until then counts.
#pragma once

#include <cstdint>
#include <span>

uint32_t ParametersReadBelowMainFrame(std::span<const uint8_t> code);
