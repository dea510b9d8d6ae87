// Tests of QRScriptVM: instructions, the parameter fixups, the return-value
// rules, the limits, the abort flag, saved situations, nested runs, logging
// and the trace line.
#include "script_vm/script_vm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "vm_test_host.h"

namespace {

using ncs_asm::Assembler;
using script_vm::Opcode;
using script_vm::TypeCode;
using vm_test::Machine;
using vm_test::Program;

// An absent buffer or an index past the end gives 0xEE, a byte no expectation below uses, so a
// wrong program fails its comparison instead of reading out of bounds.
uint8_t CodeByte(const QRScriptReader& program, uint32_t index) {
  const uint8_t* code = program.GetCode();
  return code != nullptr && index < program.GetCodeSize() ? code[index] : 0xEE;
}

// The program name is fixed as "test", so runs of programs with other names, such as "middle"
// below, spell their log line out.
std::string Failure(const std::string& message) {
  return "QRScriptVM::ExecuteScriptInternal( test ): Exception '" + message + "' executing script.\n";
}

// ---- Instructions

TEST(ScriptVM, EmptyCodeReturnsTheDefault) {
  Machine m;
  EXPECT_EQ(m.Run(QRScriptReader::FromCode({}), {}, 17), 17);
  EXPECT_EQ(m.output.text, "");
}

TEST(ScriptVM, ControlTransfers) {
  Machine m;
  // JSR comes back to the instruction after it; JZ / JNZ take or skip.
  EXPECT_EQ(m.Run("  JSR sub\n  CONSTI 2\n  ACTION 1, 1\n  JMP end\n"
                  "sub:\n  CONSTI 1\n  ACTION 1, 1\n  CONSTI 0\n  JZ skip\n  CONSTI 99\n  ACTION 1, 1\n"
                  "skip:\n  CONSTI 5\n  JNZ back\n  RETN\nback:\n  RETN\nend:\n"),
            -1);
  // The 1 comes first because JSR runs the subroutine before the CONSTI 2 that follows it. The
  // taken JZ jumps over the 99, so no i:99 appears.
  EXPECT_EQ(m.host.transcript, "i:1 i:2 ");

  struct Case {
    const char* listing;
    const char* message;
  };
  // Offsets count from the start of the jump instruction itself, so 0 jumps to itself. JMP is 6
  // bytes long, which puts offset 8 past the end of the code and -2 before its start.
  const Case cases[] = {
      {"JMP 0", "Trivial infinite loop (JMP) detected."},
      {"JSR 0", "Trivial infinite loop (JSR) detected."},
      {"CONSTI 0\nJZ 0", "Trivial infinite loop (JZ) detected."},
      {"CONSTI 1\nJNZ 0", "Trivial infinite loop (JNZ) detected."},
      {"JMP 8", "QRScriptReader::SetInstructionPointer: Illegal InstructionPointer."},
      {"JMP -2", "QRScriptReader::SetInstructionPointer: Illegal InstructionPointer."},
      {"CONSTI 1\nJZ", nullptr},
  };
  for (const Case& c : cases) {
    if (c.message == nullptr) continue;
    SCOPED_TRACE(c.listing);
    Machine n;
    // A run that raises gives 0 and not the default, which is how it differs from the -1 of a
    // normal end without a value.
    EXPECT_EQ(n.Run(c.listing), 0);
    EXPECT_EQ(n.output.text, Failure(c.message));
  }
  // JZ 0 with a non-zero value and JNZ 0 with zero simply continue; a jump to
  // exactly the end of the code ends the run.
  Machine k;
  // The last JMP occupies 6 bytes, so offset 6 lands on the end of the code, the one position
  // outside the instructions that is still accepted.
  EXPECT_EQ(k.Run("CONSTI 1\nJZ 0\nCONSTI 0\nJNZ 0\nJMP 6"), -1);
  EXPECT_EQ(k.output.text, "");
}

TEST(ScriptVM, RetnAtTheStartDepthEndsTheRun) {
  Machine m;
  // RETN has to compare against the return address depth at which this run began. The outer JSR's
  // address is still on the shared stack, and popping it here would carry the inner run on at an
  // outer position. Were CONSTI 4 reached, two entries would remain and the result would be the
  // default -1 instead of 3.
  auto inner = Program("CONSTI 3\nRETN\nCONSTI 4", "inner");
  m.host.on_action = [&](QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t) {
    if (action != 9) return;
    EXPECT_EQ(stack.GetReturnAddressCount(), 1u);  // the outer JSR
    stack.PushInt(vm.ExecuteScript(inner, ObjectId{1}, INVALID_OBJECT_ID, {}, -1, 0));
  };
  EXPECT_EQ(m.Run("JSR sub\nRETN\nsub:\nACTION 9, 0\nACTION 1, 1\nRETN"), -1);
  EXPECT_EQ(m.host.transcript, "i:3 ");
}

TEST(ScriptVM, ConstAndRsadd) {
  Machine m;
  // CONSTO 0 gives the current self, 0x10 here, and CONSTO 1 the invalid id 7F000000. Another
  // literal id is still pushed but logged. Three pairs of CONSTO (6 bytes) and ACTION (5 bytes)
  // precede the logged one, hence its address 33, or 0x21.
  m.Run("CONSTO 0\nACTION 4, 1\nCONSTO 1\nACTION 4, 1\nCONSTO 0x7F000000\nACTION 4, 1\n"
        "CONSTO 0x12345678\nACTION 4, 1\nRSADDO\nACTION 4, 1\nRSADDI\nACTION 1, 1\nRSADDF\nACTION 2, 1\n"
        "RSADDS\nACTION 3, 1\nCONSTS \"a\\x00b\"\nACTION 3, 1");
  // The string constant holds a NUL byte, at which a plain literal would be cut off when converted
  // to std::string, so the expected text is joined from parts.
  EXPECT_EQ(m.host.transcript, std::string("o:00000010 o:7F000000 o:7F000000 o:12345678 o:7F000000 i:0 f:0 s: s:a") +
                                   std::string(1, '\0') + "b ");
  EXPECT_EQ(m.output.text,
            "QRScriptVM::ExecuteInstructions( test ): @00000021: Hardcoding dangerous object id 12345678 in CONSTO.\n");

  // Engine structures come from the host; CONST of one sets the current self.
  Machine e;
  // The structures come off in reverse order: type 3 from CONSTE3 was pushed last, type 0 from
  // RSADDE0 lies below it.
  e.host.on_action = [](QRScriptVM& vm, QRScriptStack& stack, uint32_t, uint32_t) {
    EXPECT_EQ(vm.GetCurrentSelf(), ObjectId{0x10u});
    EXPECT_EQ(stack.PopEngineStructure(3)->GetEngineType(), 3);
    EXPECT_EQ(stack.PopEngineStructure(0)->GetEngineType(), 0);
  };
  e.Run("RSADDE0\nCONSTE3 0\nACTION 9, 0");
  EXPECT_EQ(e.host.engines_created, 2);
  EXPECT_EQ(e.host.calls.size(), 1u);

  Machine f;
  // The host now supplies no structure. The NOP in front moves the failing instruction to address
  // 2, so the logged address is seen to be that of the instruction and not just the start of the
  // code.
  f.host.create_engines = false;
  f.Run("NOP\nRSADDE7");
  EXPECT_EQ(f.output.text,
            "QRScriptVM::ExecuteInstructions( test ): @00000002: Failed to create engine structure 7.\n" +
                Failure("Failed to create engine structure."));

  Machine r;
  r.Run("RSADD.07");
  EXPECT_EQ(r.output.text, "QRScriptVM::ExecuteInstructions( test ): @00000000: RSADD.07 not supported.\n" +
                               Failure("Unimplemented RSADD"));
}

TEST(ScriptVM, StackInstructions) {
  Machine m;
  // INCISP with a type other than int does nothing but consumes its operand.
  m.Run("CONSTI 5\nINCISP.00 -4\nACTION 1, 1\n"
        "CONSTI 5\nINCISPI -4\nACTION 1, 1\n"
        "CONSTI 5\nDECISPI -4\nACTION 1, 1\n"
        "SAVEBP\nCONSTI 7\nINCIBPI 4\nDECIBP.01 4\nCPTOPBP 4, 4\nACTION 1, 1\nMOVSP -4\nRESTOREBP\n"
        "CONSTI 1\nCONSTI 2\nCONSTI 3\nDESTRUCT 12, 4, 4\nACTION 1, 1\n"
        "CONSTS \"a\"\nCONSTS \"b\"\nCPDOWNSP -8, 4\nMOVSP -4\nACTION 3, 1\n"
        "CONSTI 8\nCONSTI 9\nCPTOPSP -8, 8\nACTION 1, 1\nACTION 1, 1\nMOVSP -8");
  // SAVEBP sets BP to the SP before its own entry, so that entry lies at BP+0 and the 7 at BP+4.
  // INCIBPI makes it 8, and DECIBP.01 has no effect. DESTRUCT drops 12 bytes but keeps the 4 at
  // offset 4, the 2. CPDOWNSP writes "b" over "a". CPTOPSP copies 8 and 9 in order, so 9 is popped
  // first.
  EXPECT_EQ(m.host.transcript, "i:5 i:6 i:4 i:8 i:2 s:b i:9 i:8 ");
  EXPECT_EQ(m.output.text, "");

  Machine d;
  // The block to remove is 4 bytes long, yet the range to keep starts at offset 4, just behind it.
  d.Run("CONSTI 1\nDESTRUCT 4, 4, 4");
  EXPECT_EQ(d.output.text, Failure("kept range exceeds stack bounds in DestructElements"));
  Machine s;
  s.Run("MOVSP 4");
  EXPECT_EQ(s.output.text, Failure("displacement must be negative"));
  Machine u;
  // With no return address on the stack, RETN at the top level is a normal end, not an underflow.
  u.Run("RETN\n", {}, -1);
  EXPECT_EQ(u.output.text, "");
}

TEST(ScriptVM, BadInstructions) {
  // `log` is what the instruction itself writes before raising; the line for the exception follows
  // it and is built from `messages`.
  struct Case {
    std::vector<uint8_t> code;
    const char* log;
  };
  // The truncated cases stop inside a particular operand. CONSTS announces 5 characters but has
  // one; 05 has one byte of its 16-bit action number; 01 has its 32-bit offset but half of the
  // 16-bit size; 2C has its first 32-bit operand and three bytes of the second.
  const Case cases[] = {
      {{0x2D, 0x00, 0x42, 0x00, 0, 0, 0},
       "QRScriptVM::ExecuteInstructions( test ): @00000002: 42.00 not supported.\n"},
      {{0x00, 0x00}, ""},
      {{0x2D}, ""},
      {{0x04, 0x05, 0x00, 0x05, 'a'}, ""},
      {{0x04, 0x03, 0x00}, ""},
      {{0x04, 0x07, 0, 0, 0, 0}, ""},
      {{0x0C, 0x25}, ""},
      {{0x05, 0x00, 0x01}, ""},
      {{0x01, 0x01, 0, 0, 0, 0, 0}, ""},
      {{0x2C, 0x10, 0, 0, 0, 0, 0, 0, 0}, ""},
  };
  // Paired with `cases` by index, so an entry added to or moved in one array needs the same change
  // in the other.
  const char* messages[] = {
      "Unimplemented instruction",
      "Unrecognized opcode.",
      "QRScriptReader::ReadInstruction: Read past end of file for TypeOpcode.",
      "QRScriptReader::ReadString: Read failed.",
      "QRScriptReader::ReadINT32: Read failed.",
      "Illegal OP_CONST.",
      "Illegal OP_NEQUAL.",
      "QRScriptReader::ReadINT16: Read failed.",
      "QRScriptReader::ReadINT16: Read failed.",
      "QRScriptReader::ReadINT32: Read failed.",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(messages[i]);
    Machine m;
    auto program = QRScriptReader::FromCode(cases[i].code);
    // A program made from raw bytes is named here because Failure() expects "test" in the log
    // line.
    program->SetName("test");
    EXPECT_EQ(m.Run(program), 0);
    EXPECT_EQ(m.output.text, std::string(cases[i].log) + Failure(messages[i]));
  }
}

// ---- Parameters and fixups

TEST(ScriptVM, LoaderPatchedWithoutGlobals) {
  // Parameters are pushed last first, above the return value: int 0 at 0, "x" at 4, "5" at 8, SP
  // 12. CONSTI 42 raises SP to 16, so CPDOWNSP -16 writes to address 0, and MOVSP -12 drops the 42
  // and both parameters, leaving one int above the start.
  Machine m;
  // RSADDI (return value), then main(string a, string b) returns 42.
  auto program = Program("RSADDI\nACTION 9, 0\nCONSTI 42\nCPDOWNSP -16, 4\nMOVSP -12");
  int checks = 0;
  m.host.on_action = [&](QRScriptVM&, QRScriptStack& stack, uint32_t, uint32_t) {
    ASSERT_EQ(stack.GetSP(), 12);
    EXPECT_EQ(stack.GetStackString(-4), "5");  // the first parameter on top
    EXPECT_EQ(stack.GetStackString(-8), "x");
    EXPECT_EQ(stack.GetStackInt(-12), 0);
    uint32_t cell;
    uint8_t tag;
    // A parameter entry has the tag 0x40, not the 04 that a CONSTS entry shows in the trace, yet
    // it can be read as a string like one.
    ASSERT_TRUE(stack.PeekEntry(4, cell, tag));
    EXPECT_EQ(tag, 0x40);
    ASSERT_TRUE(stack.PeekEntry(0, cell, tag));
    EXPECT_EQ(tag, 0x01);
    ++checks;
  };
  m.vm.SetDebugLevel(3);
  EXPECT_EQ(m.Run(program, {"5", "x"}), 42);
  EXPECT_EQ(program->GetFixupMode(), NCSFixup_LoaderPatched);
  // The leading RSADDI has been overwritten with a NOP (2D 00). The VM pushes the return value
  // itself, beneath the parameters; left in place, RSADDI would reserve a second int on top of
  // them.
  EXPECT_EQ(CodeByte(*program, 0), 0x2D);
  EXPECT_EQ(CodeByte(*program, 1), 0x00);
  EXPECT_NE(m.output.text.find("QRScriptVM::ApplyNCSFixups: Script Opcode=02:03 (HasGlobals 0).\n"
                               "QRScriptVM::ApplyNCSFixups: Patching #loader immediately.\n"),
            std::string::npos);
  // The patch and the mode stay with the program, so the second run must log no further analysis.
  m.output.Clear();
  EXPECT_EQ(m.Run(program, {"5", "x"}), 42);  // the int 0 is pushed again
  EXPECT_EQ(m.output.text.find("ApplyNCSFixups"), std::string::npos);
  // A failed ASSERT returns from the handler early, without failing the run. The count shows that
  // both runs passed through all of its checks.
  EXPECT_EQ(checks, 2);
}

TEST(ScriptVM, FirstRunWithoutParametersKeepsTheRsadd) {
  Machine m;
  auto program = Program("RSADDI\nACTION 9, 0\nMOVSP -4");
  EXPECT_EQ(m.Run(program, {}), -1);
  // The mode settled in the first run is kept: the later run with a parameter does not patch this
  // program, and its RSADDI executes after the parameter has been pushed.
  EXPECT_EQ(program->GetFixupMode(), NCSFixup_None);
  m.host.on_action = [](QRScriptVM&, QRScriptStack& stack, uint32_t, uint32_t) {
    ASSERT_EQ(stack.GetSP(), 8);  // parameter below, the reserved int on top
    EXPECT_EQ(stack.GetStackString(-8), "p");
    EXPECT_EQ(stack.GetStackInt(-4), 0);
  };
  // MOVSP -4 removes the reserved int and leaves the parameter as the one entry above the start.
  // It is therefore taken as the result, 0, instead of the default -1.
  EXPECT_EQ(m.Run(program, {"p"}), 0);  // the parameter is left: "p" read as an int
  EXPECT_EQ(CodeByte(*program, 0), 0x02);
  EXPECT_EQ(m.host.calls.size(), 2u);
}

TEST(ScriptVM, DeferredParametersAfterTheReturnValueRsadd) {
  Machine m;
  // #globals: one int global, SAVEBP; the StartingConditional's RSADDI; the
  // parameter comes right after it.
  auto program = Program(
      "CONSTI 7\nSAVEBP\nRSADDI\nACTION 9, 0\nMOVSP -4\n"
      "CONSTI 1\nCPDOWNSP -8, 4\nMOVSP -4\nCPDOWNSP -12, 4\nMOVSP -4\nRESTOREBP");
  m.host.on_action = [](QRScriptVM&, QRScriptStack& stack, uint32_t, uint32_t) {
    // Global at 0, saved BP at 4, return value at 8, parameter at 12, so SP is 16 and BP is 4.
    ASSERT_EQ(stack.GetSP(), 16);
    EXPECT_EQ(stack.GetStackString(-4), "5");
    EXPECT_EQ(stack.GetStackInt(-8), 0);
    EXPECT_EQ(stack.GetBP(), 4);
  };
  m.vm.SetDebugLevel(3);
  // After the parameter is dropped, the 1 goes into the return value at address 8, then from there
  // over the global at address 0. Two MOVSP and a RESTOREBP take SP down to 4, which leaves that 1
  // as the single entry.
  EXPECT_EQ(m.Run(program, {"5"}), 1);
  EXPECT_EQ(program->GetFixupMode(), NCSFixup_DeferredParameters);
  const std::string& log = m.output.text;
  EXPECT_NE(log.find("QRScriptVM::ApplyNCSFixups: Script Opcode=04:03 (HasGlobals 1).\n"
                     "QRScriptVM::ApplyNCSFixups: Deferring parameter push until after #globals.\n"),
            std::string::npos);
  // At level 3 the trace lines stand between these messages, so their order is checked by position
  // rather than by comparing the whole log.
  const size_t transition =
      log.find("QRScriptVM::ExecuteInstructions( test ): Transitioning to FixupState_WaitingForStartingConditional.\n");
  const size_t waiting = log.find("QRScriptVM::ExecuteInstructions( test ): Waiting for RSADDI.\n");
  const size_t pushed = log.find("QRScriptVM::ExecuteInstructions( test ): RSADDI found for fixup, pushing parameters.\n");
  ASSERT_NE(transition, std::string::npos);
  ASSERT_NE(waiting, std::string::npos);
  ASSERT_NE(pushed, std::string::npos);
  EXPECT_LT(transition, waiting);
  EXPECT_LT(waiting, pushed);
  EXPECT_EQ(log.find("WARNING"), std::string::npos);
}

TEST(ScriptVM, DeferredParametersOfAVoidScript) {
  Machine m;
  // The global stays on the stack: a value, with the non-conditional warning.
  auto program = Program("CONSTI 7\nSAVEBP\nACTION 9, 0\nMOVSP -4\nRESTOREBP");
  m.host.on_action = [](QRScriptVM&, QRScriptStack& stack, uint32_t, uint32_t) {
    EXPECT_EQ(stack.GetStackString(-4), "p");
  };
  // No RSADDI follows SAVEBP, but the parameter is still pushed before the ACTION. MOVSP -4 then
  // removes it, and the 7 is left as a single int above the start.
  EXPECT_EQ(m.Run(program, {"p"}), 7);
  EXPECT_EQ(m.output.text,
            "QRScriptVM::ExecuteInstructions( test ): WARNING: Non-StartingConditional appears to be returning a value.\n");

  // A StartingConditional that leaves nothing.
  Machine c;
  // The return value and the parameter raise SP to 16. MOVSP -8, RESTOREBP and MOVSP -4 bring it
  // back to 0, so the default 3 is returned.
  EXPECT_EQ(c.Run("CONSTI 7\nSAVEBP\nRSADDI\nMOVSP -8\nRESTOREBP\nMOVSP -4", {"p"}, 3), 3);
  EXPECT_EQ(c.output.text,
            "QRScriptVM::ExecuteInstructions( test ): WARNING: StartingConditional appears to have not returned a value.\n");
}

TEST(ScriptVM, IgnoreStackMismatchRemovesUntakenParameters) {
  Machine m;
  m.vm.SetDebugLevel(3);
  auto program = Program("CONSTI 7\nSAVEBP\nNOP\nRESTOREBP\nMOVSP -4");
  // Both parameters lie above the saved BP entry, and nothing in the script removes them. They
  // must be gone before RESTOREBP, which needs the BP entry on top; after that MOVSP -4 drops the
  // global and the stack is level.
  EXPECT_EQ(m.Run(program, {"a", "b"}, 9, ESF_IGNORE_STACK_MISMATCH), 9);
  EXPECT_NE(m.output.text.find("QRScriptVM::ExecuteInstructions( test ): Removing extra parameters for "
                               "ESF_IGNORE_STACK_MISMATCH parameter underrun.\n"),
            std::string::npos);
  // Without the flag the parameters stay, RESTOREBP finds them on top.
  Machine n;
  EXPECT_EQ(n.Run(program, {"a", "b"}, 9, 0), 0);
  EXPECT_EQ(n.output.text, Failure("attempted to pop entry of wrong type from stack"));
}

// ---- Return values

TEST(ScriptVM, ReturnValueRules) {
  Machine m;
  // The result depends on SP at the end compared with the start: equal gives the default, one
  // entry more is popped as an int.
  EXPECT_EQ(m.Run("NOP", {}, 5), 5);
  EXPECT_EQ(m.Run("CONSTI 8", {}, 5), 8);
  EXPECT_EQ(m.output.text, "");
  // Two entries: mismatch (logged at level 3) and the default.
  m.vm.SetDebugLevel(3);
  EXPECT_EQ(m.Run("CONSTI 1\nCONSTI 2", {}, 5), 5);
  EXPECT_NE(m.output.text.find("QRScriptVM::ExecuteInstructions( test ): Script StartSP (0) / EndSP (8) mismatch.\n"),
            std::string::npos);
  m.output.Clear();
  // The flag silences the message but does not change the outcome: neither of the two entries is
  // taken as a result.
  EXPECT_EQ(m.Run("CONSTI 1\nCONSTI 2", {}, 5, ESF_IGNORE_STACK_MISMATCH), 5);
  EXPECT_EQ(m.output.text.find("mismatch"), std::string::npos);
  m.vm.SetDebugLevel(1);
  m.output.Clear();
  // One entry that is not an int.
  EXPECT_EQ(m.Run("CONSTF 1", {}, 5), 5);
  EXPECT_EQ(m.output.text,
            "QRScriptVM::ExecuteInstructions( test ): Failed to retrieve return value: Exception 'attempted to pop "
            "entry of wrong type from stack'.\n");
  m.output.Clear();
  // A patched script that took its own return value away.
  EXPECT_EQ(m.Run("RSADDI\nMOVSP -8", {"p"}, 5), 5);
  // The pushed int 0 and "p" make 8 bytes, and MOVSP -8 removes both. A patched script is expected
  // to have a result, so a pop is tried even at the start SP and here meets an empty stack.
  EXPECT_EQ(m.output.text,
            "QRScriptVM::ExecuteInstructions( test ): Failed to retrieve return value (patched): Exception 'attempted "
            "to pop entry from empty stack'.\n");
  // A failed run gives 0, not the default.
  m.output.Clear();
  // The division by zero raises. The default is -1 here so that it can be told from the 0 of a
  // failed run.
  EXPECT_EQ(m.Run("CONSTI 1\nCONSTI 0\nDIVII", {}, -1), 0);
}

// A patched script that ends at its start SP takes its result with PopInt
// from the entry below its start: here the int its caller left on top.
TEST(ScriptVM, PatchedScriptEndingAtItsStartPopsTheEntryBelow) {
  Machine m;
  auto inner = Program("RSADDI\nMOVSP -8", "inner");
  m.host.on_action = [&](QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t) {
    if (action != 9) return;
    const int32_t result = vm.ExecuteScript(inner, ObjectId{1}, INVALID_OBJECT_ID, {"p"}, -5, 0);
    EXPECT_EQ(inner->GetFixupMode(), NCSFixup_LoaderPatched);
    stack.PushInt(result);
  };
  // The inner run starts at SP 4, rises to 12 and ends at 4 again. Its pop takes the caller's 99
  // instead of giving -5; the handler pushes that back, so ACTION 1 still finds its argument and
  // the outer stack ends level.
  EXPECT_EQ(m.Run("CONSTI 99\nACTION 9, 0\nACTION 1, 1"), -1);
  EXPECT_EQ(m.host.transcript, "i:99 ");
  EXPECT_EQ(m.output.text, "");
}

TEST(ScriptVM, MismatchInANestedRunAbortsTheEnclosingScript) {
  Machine m;
  auto inner = Program("CONSTI 1\nCONSTI 2", "inner");
  m.host.on_action = [&](QRScriptVM& vm, QRScriptStack&, uint32_t action, uint32_t) {
    if (action != 9) return;
    // The nested run still hands back its default 4, and the caller learns of the mismatch through
    // the abort flag alone. Until the outermost run ends, that flag also makes a further
    // ExecuteScript return its default without running anything.
    EXPECT_EQ(vm.ExecuteScript(inner, ObjectId{1}, INVALID_OBJECT_ID, {}, 4, ESF_IGNORE_STACK_MISMATCH), 4);
    EXPECT_TRUE(vm.IsAborted());  // level 2: the flag does not excuse the mismatch
    EXPECT_EQ(vm.ExecuteScript(inner, ObjectId{1}, INVALID_OBJECT_ID, {}, 6, 0), 6);  // refused silently
  };
  EXPECT_EQ(m.Run("ACTION 9, 0\nCONSTI 3\nACTION 1, 1"), 0);
  // The abort takes effect as soon as the host call returns: CONSTI 3 and ACTION 1 are not
  // executed.
  EXPECT_EQ(m.host.transcript, "");
  EXPECT_EQ(m.output.text, Failure("Script program execution abortively terminated."));
  EXPECT_FALSE(m.vm.IsAborted());  // cleared at the end of the outermost run
}

// ---- Limits and the abort flag

TEST(ScriptVM, InstructionBudget) {
  auto nops = [](int count) {
    Assembler a;
    for (int i = 0; i < count; ++i) a.Op(Opcode::NOP);
    return Program(a);
  };
  Machine m;
  EXPECT_EQ(m.Run(nops(100000), {}, 3), 3);  // exactly the budget
  // The counter goes back to 0 when the outermost run ends, so the runs on this machine do not use
  // up each other's budget.
  EXPECT_EQ(m.vm.GetInstructionCount(), 0u);
  EXPECT_EQ(m.output.text, "");
  EXPECT_EQ(m.Run(nops(100001), {}, 3), 0);
  // The address is that of the first refused instruction: 100,000 NOPs of 2 bytes come before it,
  // and 200,000 is 0x30D40.
  EXPECT_EQ(m.output.text, "QRScriptVM::ExecuteInstructions( test ): Exceeded instruction limit at PC=00030D40.\n" +
                               Failure("Too many script instructions."));
  m.output.Clear();
  // An endless loop stops too.
  EXPECT_EQ(m.Run("top:\nNOP\nJMP top"), 0);
  // NOP and JMP alternate, so the 100,001st instruction is a NOP, at address 0.
  EXPECT_EQ(m.output.text, "QRScriptVM::ExecuteInstructions( test ): Exceeded instruction limit at PC=00000000.\n" +
                               Failure("Too many script instructions."));

  m.output.Clear();
  // A loop over a long straight run of NOPs: the limit falls inside the run
  // on the fifth pass, at its 19,996th NOP (1 + 4 * 20,001 + 19,996 = 100,001).
  Assembler passes;
  passes.Const(0);
  ncs_asm::Label top = passes.Here("top");
  for (int i = 0; i < 20000; ++i) passes.Op(Opcode::NOP);
  passes.Jmp(top);
  EXPECT_EQ(m.Run(Program(passes)), 0);
  // CONSTI takes 6 bytes, so the NOPs start at address 6 and the 19,996th stands at 6 + 2 * 19,995
  // = 39,996, or 0x9C3C.
  EXPECT_EQ(m.output.text, "QRScriptVM::ExecuteInstructions( test ): Exceeded instruction limit at PC=00009C3C.\n" +
                               Failure("Too many script instructions."));
  m.output.Clear();

  // The budget is shared with nested runs: 60,000 inside, 50,000 outside.
  Machine n;
  auto inner = nops(60000);
  n.host.on_action = [&](QRScriptVM& vm, QRScriptStack&, uint32_t, uint32_t) {
    vm.ExecuteScript(inner, ObjectId{1}, INVALID_OBJECT_ID, {}, 0, 0);
    // The 60,000 inner NOPs plus the outer ACTION that is still in progress. The 50,000 NOPs that
    // follow bring the total past 100,000, though neither script exceeds it alone.
    EXPECT_EQ(vm.GetInstructionCount(), 60001u);
  };
  Assembler outer;
  outer.Action(9, 0);
  for (int i = 0; i < 50000; ++i) outer.Op(Opcode::NOP);
  EXPECT_EQ(n.Run(Program(outer)), 0);
  EXPECT_NE(n.output.text.find("Too many script instructions."), std::string::npos);

  // A host call that runs a nested script and then raises: the nested
  // instructions stay counted for the rest of the top-level execution.
  Machine h;
  auto middle = Program("ACTION 8, 0", "middle");
  h.host.on_action = [&](QRScriptVM& vm, QRScriptStack&, uint32_t action, uint32_t) {
    if (action == 8) {
      vm.ExecuteScript(inner, ObjectId{1}, INVALID_OBJECT_ID, {}, 0, 0);
      // The run of `middle` catches this exception and logs it, so the handler for action 9
      // carries on after its ExecuteScript call.
      throw std::runtime_error("host failure");
    }
    if (action == 9) {
      vm.ExecuteScript(middle, ObjectId{1}, INVALID_OBJECT_ID, {}, 0, 0);
      EXPECT_EQ(vm.GetInstructionCount(), 60002u);  // outer ACTION, middle ACTION, 60,000 NOPs
    }
  };
  EXPECT_EQ(h.Run(Program(outer)), 0);
  EXPECT_NE(h.output.text.find("QRScriptVM::ExecuteScriptInternal( middle ): Exception 'host failure' executing script.\n"),
            std::string::npos);
  // By itself the outer script has 50,001 instructions and would finish. The limit is reached
  // because the 60,000 nested ones were not discarded along with the failed run.
  EXPECT_NE(h.output.text.find("Too many script instructions."), std::string::npos);
}

TEST(ScriptVM, RecursionLimit) {
  Machine m;
  auto program = Program("ACTION 9, 0\nCONSTI 1\nACTION 1, 1");
  uint32_t deepest = 0;
  m.host.on_action = [&](QRScriptVM& vm, QRScriptStack&, uint32_t action, uint32_t) {
    if (action != 9) return;
    // The level read inside a handler includes the run that made the call, so it is 1 for the
    // outermost script.
    deepest = std::max(deepest, vm.GetRecursionLevel());
    vm.ExecuteScript(program, ObjectId{1}, INVALID_OBJECT_ID, {}, 0, 0);
  };
  EXPECT_EQ(m.Run(program), 0);
  // Twenty runs may be nested; the call made from the twentieth is refused, and that refusal sets
  // the abort flag.
  EXPECT_EQ(deepest, 20u);
  EXPECT_EQ(m.host.transcript, "");  // the abort flag stopped every level
  EXPECT_EQ(m.output.text.find("QRScriptVM::ExecuteScriptInternal( test ): Maximum recursion level reached, aborting.\n"),
            0u);
  EXPECT_EQ(m.vm.GetRecursionLevel(), 0u);
}

TEST(ScriptVM, AbortFlag) {
  Machine m;
  m.host.on_action = [](QRScriptVM& vm, QRScriptStack& stack, uint32_t, uint32_t) {
    stack.PushInt(12);
    vm.AbortScript();
  };
  // ACTION is the last instruction and the 12 would be a valid result, but the flag is examined
  // before the run can end normally, so the call gives 0.
  EXPECT_EQ(m.Run("ACTION 9, 0", {}, -1), 0);
  EXPECT_EQ(m.output.text, Failure("Script program execution abortively terminated."));
  EXPECT_FALSE(m.vm.IsAborted());
  EXPECT_EQ(m.vm.GetStack().GetSP(), 0);  // reset after the outermost run
}

// ---- Saved situations and nested runs of the same program

TEST(ScriptVM, StoreStateAndRunTheSituationInsideTheScript) {
  Machine m;
  // global 5; SAVEBP; local 3; STORE_STATE saves them and resumes 16 bytes on.
  auto program = Program(
      "CONSTI 5\nSAVEBP\nCONSTI 3\n"
      "STORE_STATE.10 4, 4\nJMP after\n"
      "CPTOPSP -4, 4\nACTION 1, 1\nCPTOPBP -4, 4\nACTION 1, 1\nRETN\n"
      "after:\nACTION 7, 0\nCONSTI 77\nACTION 1, 1\nMOVSP -4\nRESTOREBP\nMOVSP -4");
  // STORE_STATE stands at 0x0E, after CONSTI, SAVEBP and CONSTI (6 + 2 + 6 bytes). It takes 10
  // bytes and the JMP 6, so the resume address 0x1E is the first CPTOPSP. The saved stack holds
  // the global, the BP entry and the local, which makes SP 12 with BP at 4.
  m.host.on_action = [&](QRScriptVM& vm, QRScriptStack&, uint32_t action, uint32_t) {
    if (action != 7) return;
    const ScriptSituation& saved = vm.GetSavedSituation();
    EXPECT_EQ(saved.program, program);
    EXPECT_EQ(saved.resume_pc, 0x0Eu + 0x10u);
    EXPECT_EQ(saved.self_id, ObjectId{0x10u});
    EXPECT_EQ(saved.stack.GetSP(), 12);
    EXPECT_EQ(saved.stack.GetBP(), 4);
    // `saved` refers to the situation held by the VM, so the nested run is given an object of its
    // own.
    ScriptSituation copy = saved;
    EXPECT_EQ(vm.ExecuteScriptSituation(copy), 0);
  };
  EXPECT_EQ(m.Run(program), -1);
  // The situation printed the local and the global; then the outer run went
  // on at its own next instruction.
  EXPECT_EQ(m.host.transcript, "i:3 i:5 i:77 ");
  EXPECT_EQ(m.output.text, "");
  // The end of the outermost run clears the saved situation, so a host that wants to run it later
  // has to copy it during the script.
  EXPECT_FALSE(m.vm.GetSavedSituation().program);
  EXPECT_EQ(m.vm.GetSavedSituation().stack.GetSP(), 0);
}

TEST(ScriptVM, StoreStateAllAndResumePC) {
  Machine m;
  Assembler a;
  for (int i = 0; i < 0x80; ++i) a.Op(Opcode::NOP);  // the STORE_STATE lands at 0x100
  // The NOPs fill 0x100 bytes, SAVEBP and CONSTI take 2 and 6, so STORE_STATEALL is at 0x108 and
  // STORE_STATE, 2 bytes on, at 0x10A. The second store replaces the first, which is why the
  // handler sees the address derived from 0x10A.
  a.SaveBp().Const(4).StoreStateAll(0x10).StoreState(0x10, 0, 4).Action(9, 0);
  m.host.on_action = [](QRScriptVM& vm, QRScriptStack&, uint32_t, uint32_t) {
    EXPECT_EQ(vm.GetSavedSituation().resume_pc, 0x10Au + 0x10u);
  };
  auto program = Program(a);
  m.Run(program);
  // The expectation inside the handler means nothing unless the handler ran, hence this count.
  EXPECT_EQ(m.host.calls.size(), 1u);
  // STORE_STATEALL at 0x108 would resume at 0x118 (checked through a second program).
  Machine n;
  Assembler b;
  for (int i = 0; i < 0x80; ++i) b.Op(Opcode::NOP);
  b.SaveBp().Const(4).StoreStateAll(0x10).Action(9, 0);
  n.host.on_action = [](QRScriptVM& vm, QRScriptStack&, uint32_t, uint32_t) {
    const ScriptSituation& saved = vm.GetSavedSituation();
    EXPECT_EQ(saved.resume_pc, 0x108u + 0x10u);
    EXPECT_EQ(saved.stack.GetSP(), 12);  // no globals: a saved BP of 0, then BP's entry and the 4
  };
  n.Run(Program(b));
  EXPECT_EQ(n.host.calls.size(), 1u);
}

TEST(ScriptVM, NestedRunOfTheSameProgramKeepsTheOuterPosition) {
  Machine m;
  // The instruction position belongs to the program object, which both runs share. The nested run
  // leaves it at the end of the code; if it were not put back, the outer run would stop there and
  // the transcript would hold one pair instead of two.
  auto program = Program("ACTION 9, 0\nCONSTI 1\nACTION 1, 1\nCONSTI 2\nACTION 1, 1");
  int depth = 0;
  m.host.on_action = [&](QRScriptVM& vm, QRScriptStack&, uint32_t action, uint32_t) {
    // The nested run reaches ACTION 9 as well; the depth check lets that call return at once
    // instead of recursing to the limit.
    if (action != 9 || depth > 0) return;
    ++depth;
    vm.ExecuteScript(program, ObjectId{1}, INVALID_OBJECT_ID, {}, 0, 0);  // runs to the end of the code
    --depth;
  };
  EXPECT_EQ(m.Run(program), -1);
  EXPECT_EQ(m.host.transcript, "i:1 i:2 i:1 i:2 ");
  EXPECT_EQ(m.output.text, "");
}

TEST(ScriptVM, NoProgramRunsNothing) {
  Machine m;
  ScriptSituation never_stored;
  // A situation without a program gives 0, as it has no default to fall back on, whereas
  // ExecuteScript with a null program returns the default it was passed.
  EXPECT_EQ(m.vm.ExecuteScriptSituation(never_stored), 0);
  EXPECT_EQ(m.vm.ExecuteScript(nullptr, ObjectId{1}, INVALID_OBJECT_ID, {}, 8, 0), 8);
  EXPECT_EQ(m.output.text, "");
}

TEST(ScriptVM, ResumePCOutsideTheCodeRaisesToTheHost) {
  Machine m;
  ScriptSituation situation;
  situation.program = Program("NOP");
  // NOP is 2 bytes long, so 3 lies past the end. This error arises while the position is set up,
  // not while instructions execute, and so it reaches the caller instead of being logged and
  // turned into 0.
  situation.resume_pc = 3;
  try {
    m.vm.ExecuteScriptSituation(situation);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "QRScriptReader::SetInstructionPointer: Illegal InstructionPointer.");
  }
  EXPECT_EQ(m.vm.GetRecursionLevel(), 0u);
  // An undecodable program fails its analysis the same way, unanalysed after.
  auto broken = QRScriptReader::FromCode({0x77, 0x00});
  // The parameter makes the VM analyse the program before running it. Decoding fails there,
  // outside the handling that covers execution, and no mode is recorded.
  EXPECT_THROW(m.Run(broken, {"p"}), std::runtime_error);
  EXPECT_EQ(broken->GetFixupMode(), NCSFixup_Unanalysed);
}

// ---- Logging and trace

TEST(ScriptVM, LogByDebugLevel) {
  Machine m;
  m.vm.SetDebugLevel(2);
  EXPECT_EQ(m.vm.GetDebugLevel(), 2);
  // Three entries are left, the two parameters and the 4, so the default -1 is returned. The
  // mismatch message needs level 3 and is absent here.
  m.Run("CONSTI 4", {"a", "b"});
  EXPECT_EQ(m.output.text,
            "QRScriptVM::ExecuteScriptInternal( test ): Executing script with 2 parameters (recursion level = 1)...\n"
            "QRScriptVM::ExecuteScriptInternal( test ): Script returned -1.\n");
  m.output.Clear();
  ScriptSituation situation;
  situation.program = Program("NOP\nNOP");
  situation.resume_pc = 2;
  m.vm.ExecuteScriptSituation(situation);
  EXPECT_EQ(m.output.text,
            "QRScriptVM::ExecuteScriptInternal( test ): Executing script situation (PC = 00000002)...\n"
            "QRScriptVM::ExecuteScriptInternal( test ): Script returned 0.\n");
  Machine q;
  q.vm.SetDebugLevel(0);
  // At level 0 even the line for a failed run is suppressed.
  q.Run("JMP 0");
  EXPECT_EQ(q.output.text, "");
}

TEST(ScriptVM, TraceLine) {
  Machine m;
  m.vm.SetDebugLevel(3);
  m.Run("CONSTS \"abc\"\nCONSTI -1\nSAVEBP\nADDII\n", {}, 0);
  const std::vector<std::string>& lines = m.output.messages;
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "QRScriptVM::ExecuteScriptInternal( test ): Executing script with 0 parameters (recursion level = 1)...\n");
  EXPECT_EQ(lines[1], "QRScriptVM::ExecuteInstructions( test ): PC=00000000: 04.05   CONSTS   [SP=00000000 BP=00000000]  S=\n");
  // A line is written before its instruction executes: the string from CONSTS first shows up here,
  // at CONSTI. Its address 7 is the 2 opcode bytes, 2 length bytes and 3 characters of CONSTS.
  EXPECT_EQ(lines[2],
            "QRScriptVM::ExecuteInstructions( test ): PC=00000007: 04.03   CONSTI   [SP=00000004 BP=00000000]  "
            "S=00000000.04<\"abc\"> \n");
  // Entries are listed from the top down: the saved BP with tag FF, the -1, then the string. SP is
  // 0x0C and BP 8 because BP was set before its own entry was pushed.
  EXPECT_EQ(lines[4],
            "QRScriptVM::ExecuteInstructions( test ): PC=0000000F: 14.20   ADDII   [SP=0000000C BP=00000008]  "
            "S=00000000.FF FFFFFFFF.01 00000000.04<\"abc\"> \n");
  // Long texts are cut to 63 characters per entry.
  Machine l;
  l.vm.SetDebugLevel(3);
  l.Run(std::string("CONSTS \"") + std::string(100, 'x') + "\"\nNOP");
  const std::string piece = "00000000.04<\"" + std::string(100, 'x');
  // The 63 characters include the 13 of the prefix up to the opening quote, so 50 of the 100 x's
  // remain, and the closing quote and trailing space are cut off as well.
  EXPECT_NE(l.output.text.find("S=" + piece.substr(0, 63) + "\n"), std::string::npos);
}

// ---- Robustness: any bytes end in an error or a normal end

TEST(ScriptVM, RandomCodeNeverCrashes) {
  // The fixed seed yields the same programs on every run, so a failing round can be repeated. One
  // machine serves all the rounds, which also shows that a failed run leaves it usable.
  std::mt19937 random(12345);
  Machine m;
  m.vm.SetDebugLevel(0);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> code(random() % 64);
    for (uint8_t& byte : code) {
      // The low two bits choose the kind of byte: one value in four gives 1 to 0x2D, one gives 0
      // to 0x3C, and the other two give an arbitrary byte.
      const uint32_t r = random();
      // Mostly real opcodes and types, small offsets.
      byte = (r & 3) == 0 ? static_cast<uint8_t>(1 + (r >> 8) % 0x2D)
                          : (r & 3) == 1 ? static_cast<uint8_t>((r >> 8) % 0x3D) : static_cast<uint8_t>(r >> 8);
    }
    auto program = QRScriptReader::FromCode(code);
    std::vector<std::string> parameters;
    // Parameters every third round bring in the analysis and fixups. The last argument of Run
    // alternates between 0 and 1, so six rounds cover the four combinations.
    if (round % 3 == 0) parameters = {"1", "x"};
    try {
      m.Run(program, parameters, 0, round % 2);
    } catch (const std::runtime_error&) {
      // decoding errors of the analysis reach the caller
    }
    // Checked after a throw as well: a level left above 0 would add up over the rounds until the
    // recursion limit refused to run anything.
    EXPECT_EQ(m.vm.GetRecursionLevel(), 0u);
  }
}

}  // namespace
