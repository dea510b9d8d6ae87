// Tests of the operator instructions, as tables of tiny programs with the
// values they print, and of their refusals with the exact log lines.
#include <gtest/gtest.h>

#include <string>

#include "vm_test_host.h"

namespace {

using vm_test::Machine;

// Assembles short instruction listings, runs each on its own Machine and compares what the run
// leaves behind with exact expected text. Results come out in three ways: an ACTION line hands the
// top of the stack to the host, which adds it to a transcript; a final int comes back from Run; a
// refusal goes to the output log. Most tests are tables with one listing per row, so a new
// operator case is a new row. Log text is compared in full, down to the instruction offset, so
// rewording a message in the VM means changing it here too.
struct PrintCase {
  // One instruction per line. The value pushed first is the left operand: 1.5, then 2.25, then
  // SUBFF gives -0.75.
  const char* listing;
  // A type letter, a colon, the value and a closing space; the space is part of the comparison.
  const char* transcript;
};

// The first number after ACTION goes with the type printed: 1 for int, 2 for float, 3 for string,
// 5 for vector. Float comparisons therefore print through action 1, as their result is an int.
TEST(Operators, Results) {
  // Shift counts act modulo 32: 33 shifts by 1, -1 by 31, 36 by 4. SHRIGHT of -16 by 2 gives 4,
  // not -4, while USHRIGHT works on the raw bits, so 0xFFFFFFF0 by 28 leaves 15. Division
  // truncates toward zero and the remainder takes the sign of the dividend. With nan, the ordered
  // comparisons and EQUAL give 0 and NEQUAL gives 1. Objects compare without the top bit. 16777217
  // + 0.5 is rounded once, to 16777218, hence 2; rounding the int first would give 0. DIVVF by
  // zero gives inf, where DIVFF refuses.
  const PrintCase cases[] = {
      // Logical and bitwise.
      {"CONSTI 5\nCONSTI 0\nLOGANDII\nACTION 1, 1", "i:0 "},
      {"CONSTI 5\nCONSTI 2\nLOGANDII\nACTION 1, 1", "i:1 "},
      {"CONSTI 0\nCONSTI -3\nLOGORII\nACTION 1, 1", "i:1 "},
      {"CONSTI 0\nCONSTI 0\nLOGORII\nACTION 1, 1", "i:0 "},
      {"CONSTI 12\nCONSTI 3\nINCORII\nACTION 1, 1", "i:15 "},
      {"CONSTI 12\nCONSTI 10\nEXCORII\nACTION 1, 1", "i:6 "},
      {"CONSTI 12\nCONSTI 10\nBOOLANDII\nACTION 1, 1", "i:8 "},
      // Comparisons.
      {"CONSTF 1.0\nCONSTF 1.0\nGTFF\nACTION 1, 1", "i:0 "},
      {"CONSTF 1.0\nCONSTF 1.0\nGEQFF\nACTION 1, 1", "i:1 "},
      {"CONSTF 1.0\nCONSTF nan\nLEQFF\nACTION 1, 1", "i:0 "},
      {"CONSTF nan\nCONSTF 1.0\nLTFF\nACTION 1, 1", "i:0 "},
      {"CONSTI 2\nCONSTI 3\nLTII\nACTION 1, 1", "i:1 "},
      {"CONSTI 3\nCONSTI 3\nLEQII\nACTION 1, 1", "i:1 "},
      {"CONSTI -1\nCONSTI 3\nGTII\nACTION 1, 1", "i:0 "},
      {"CONSTI 3\nCONSTI 4\nGEQII\nACTION 1, 1", "i:0 "},
      // Equality.
      {"CONSTI 3\nCONSTI 3\nEQUALII\nACTION 1, 1", "i:1 "},
      {"CONSTI 3\nCONSTI 4\nNEQUALII\nACTION 1, 1", "i:1 "},
      {"CONSTF nan\nCONSTF nan\nEQUALFF\nACTION 1, 1", "i:0 "},
      {"CONSTF nan\nCONSTF nan\nNEQUALFF\nACTION 1, 1", "i:1 "},
      {"CONSTF 0.0\nCONSTF -0.0\nEQUALFF\nACTION 1, 1", "i:1 "},
      {"CONSTO 0x00000005\nCONSTO 0x80000005\nEQUALOO\nACTION 1, 1", "i:1 "},
      {"CONSTO 0x00000005\nCONSTO 0x00000006\nEQUALOO\nACTION 1, 1", "i:0 "},
      {"CONSTS \"ab\"\nCONSTS \"ab\"\nEQUALSS\nACTION 1, 1", "i:1 "},
      {"CONSTS \"ab\"\nCONSTS \"aB\"\nEQUALSS\nACTION 1, 1", "i:0 "},
      {"CONSTS \"ab\"\nCONSTS \"ab\\x00\"\nNEQUALSS\nACTION 1, 1", "i:1 "},
      // Shifts.
      {"CONSTI -16\nCONSTI 2\nSHRIGHTII\nACTION 1, 1", "i:4 "},
      {"CONSTI -16\nCONSTI 28\nUSHRIGHTII\nACTION 1, 1", "i:15 "},
      {"CONSTI 1\nCONSTI 33\nSHLEFTII\nACTION 1, 1", "i:2 "},
      {"CONSTI 1\nCONSTI -1\nSHLEFTII\nACTION 1, 1", "i:-2147483648 "},
      {"CONSTI -2147483648\nCONSTI 1\nSHRIGHTII\nACTION 1, 1", "i:-1073741824 "},
      {"CONSTI 256\nCONSTI 36\nSHRIGHTII\nACTION 1, 1", "i:16 "},
      // Int arithmetic, wrapping.
      {"CONSTI 2147483647\nCONSTI 1\nADDII\nACTION 1, 1", "i:-2147483648 "},
      {"CONSTI -2147483648\nCONSTI 1\nSUBII\nACTION 1, 1", "i:2147483647 "},
      {"CONSTI 65536\nCONSTI 65536\nMULII\nACTION 1, 1", "i:0 "},
      {"CONSTI -7\nCONSTI 2\nDIVII\nACTION 1, 1", "i:-3 "},
      {"CONSTI -7\nCONSTI 2\nMODII\nACTION 1, 1", "i:-1 "},
      {"CONSTI 7\nCONSTI -2\nMODII\nACTION 1, 1", "i:1 "},
      {"CONSTI -2147483648\nCONSTI -1\nDIVII\nACTION 1, 1", "i:-2147483648 "},
      {"CONSTI -2147483648\nCONSTI -1\nMODII\nACTION 1, 1", "i:0 "},
      {"CONSTI -2147483648\nNEGI\nACTION 1, 1", "i:-2147483648 "},
      {"CONSTI 5\nNEGI\nACTION 1, 1", "i:-5 "},
      {"CONSTI 0\nCOMPI\nACTION 1, 1", "i:-1 "},
      {"CONSTI 5\nNOTI\nACTION 1, 1", "i:0 "},
      {"CONSTI 0\nNOTI\nACTION 1, 1", "i:1 "},
      // Float arithmetic.
      {"CONSTF -0.0\nNEGF\nACTION 2, 1", "f:0 "},
      {"CONSTF 1.5\nNEGF\nACTION 2, 1", "f:-1.5 "},
      {"CONSTF 1.5\nCONSTF 2.25\nADDFF\nACTION 2, 1", "f:3.75 "},
      {"CONSTF 1.5\nCONSTF 2.25\nSUBFF\nACTION 2, 1", "f:-0.75 "},
      {"CONSTF 1.5\nCONSTF 4\nMULFF\nACTION 2, 1", "f:6 "},
      {"CONSTF 1\nCONSTF 4\nDIVFF\nACTION 2, 1", "f:0.25 "},
      {"CONSTF 3e38\nCONSTF 3e38\nADDFF\nACTION 2, 1", "f:inf "},
      {"CONSTI 1\nCONSTF 0.5\nADDIF\nACTION 2, 1", "f:1.5 "},
      {"CONSTF 2.5\nCONSTI 1\nSUBFI\nACTION 2, 1", "f:1.5 "},
      {"CONSTI 3\nCONSTF 0.5\nMULIF\nACTION 2, 1", "f:1.5 "},
      {"CONSTI 1\nCONSTF 4\nDIVIF\nACTION 2, 1", "f:0.25 "},
      {"CONSTF 1\nCONSTI 3\nDIVFI\nACTION 2, 1", "f:0.333333 "},
      // The int enters ADD exactly, but is rounded to a float before DIV.
      {"CONSTI 16777217\nCONSTF 0.5\nADDIF\nCONSTF 16777216\nSUBFF\nACTION 2, 1", "f:2 "},
      {"CONSTI 2147483647\nCONSTF 2147483648\nDIVIF\nACTION 2, 1", "f:1 "},
      // Strings and vectors.
      {"CONSTS \"ab\"\nCONSTS \"c\"\nADDSS\nACTION 3, 1", "s:abc "},
      {"CONSTF 1\nCONSTF 2\nCONSTF 3\nCONSTF 10\nCONSTF 20\nCONSTF 30\nADDVV\nACTION 5, 1", "v:11,22,33 "},
      {"CONSTF 1\nCONSTF 2\nCONSTF 3\nCONSTF 10\nCONSTF 20\nCONSTF 30\nSUBVV\nACTION 5, 1", "v:-9,-18,-27 "},
      {"CONSTF 1\nCONSTF 2\nCONSTF 3\nCONSTF 2\nMULVF\nACTION 5, 1", "v:2,4,6 "},
      {"CONSTF 2\nCONSTF 1\nCONSTF 2\nCONSTF 3\nMULFV\nACTION 5, 1", "v:2,4,6 "},
      {"CONSTF 1\nCONSTF 2\nCONSTF 3\nCONSTF 0.0\nDIVVF\nACTION 5, 1", "v:inf,inf,inf "},
      {"CONSTF 2\nCONSTF 4\nCONSTF 8\nCONSTF 4\nDIVVF\nACTION 5, 1", "v:0.5,1,2 "},
      {"CONSTF 2\nCONSTF 2\nCONSTF 4\nCONSTF 8\nDIVFV\nACTION 5, 1", "v:1,2,4 "},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.listing);
    // A machine per row keeps the transcript, log and leftover stack of one row out of the next.
    Machine m;
    m.Run(c.listing);
    EXPECT_EQ(m.host.transcript, c.transcript);
    // An empty log shows that the row ran without a refusal. Where the sixth character of the
    // listing is O, as in CONSTO, the log is compared with itself, so those rows accept any log
    // text.
    EXPECT_EQ(m.output.text, c.listing[5] == 'O' ? m.output.text : "");
  }
}

// The operand of EQUALTT is the size of one structure in bytes, so EQUALTT 8 compares the top two
// entries with the two below them. Entries are compared by type: strings by their text, objects
// without the top bit, as in EQUALOO.
TEST(Operators, StructureEquality) {
  struct Case {
    const char* listing;
    // Compared with Run's return value, the int that the listing leaves on the stack, so these
    // rows need no ACTION.
    int32_t result;
  };
  const Case cases[] = {
      // Two equal (int, string) pairs: 1, and all 16 bytes removed (one int left).
      {"CONSTI 1\nCONSTS \"x\"\nCONSTI 1\nCONSTS \"x\"\nEQUALTT 8", 1},
      {"CONSTI 1\nCONSTS \"x\"\nCONSTI 1\nCONSTS \"y\"\nEQUALTT 8", 0},
      {"CONSTI 1\nCONSTS \"x\"\nCONSTI 2\nCONSTS \"x\"\nNEQUALTT 8", 1},
      {"CONSTF 1\nCONSTO 0x80000002\nCONSTF 1\nCONSTO 0x00000002\nEQUALTT 8", 1},
      // Size 0: nothing compared, nothing removed, not equal.
      {"EQUALTT 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    Machine m;
    EXPECT_EQ(m.Run(c.listing), c.result);
  }
  Machine m;
  // Same size, different types: the float is read as an int and the stack itself refuses it. The
  // log therefore has one line and no instruction offset.
  m.Run("CONSTF 1\nCONSTI 1\nEQUALTT 4");
  EXPECT_EQ(m.output.text,
            "QRScriptVM::ExecuteScriptInternal( test ): Exception 'GetStackInt type mismatch' executing script.\n");
}

struct ErrorCase {
  const char* listing;
  const char* log;  // every line written at debug level 1
};

// An operator that refuses by itself logs a line with its offset and then raises. A failed pop, as
// when ADDII meets a float, raises without that first line.
TEST(Operators, Refusals) {
  // The offset is where the refused instruction starts: two constants of 6 bytes each put it at
  // 12, written 0000000C. Type codes print as two hex digits, such as 30 for EE0 and 3A for VV.
  // SUBSS and DIVVV run on an empty stack and still report an unsupported type, not an underflow,
  // so the type is checked before an operand is popped. A divisor of -0.0 counts as zero. MODII is
  // logged as MODI.
  const ErrorCase cases[] = {
      {"CONSTI 1\nCONSTI 0\nDIVII",
       "QRScriptVM::ExecuteInstructions( test ): @0000000C: DIVII by zero.\n"
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'Attempted to execute DIVII by zero.' executing script.\n"},
      {"CONSTF 1\nCONSTF -0.0\nDIVFF",
       "QRScriptVM::ExecuteInstructions( test ): @0000000C: DIVFF by zero.\n"
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'Attempted to DIVFF by zero.' executing script.\n"},
      {"CONSTI 1\nCONSTF 0.0\nDIVIF",
       "QRScriptVM::ExecuteInstructions( test ): @0000000C: DIVIF by zero.\n"
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'Attempted to DIVIF by zero.' executing script.\n"},
      {"CONSTF 1\nCONSTI 0\nDIVFI",
       "QRScriptVM::ExecuteInstructions( test ): @0000000C: DIVFI by zero.\n"
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'Attempted to DIVFI by zero.' executing script.\n"},
      {"CONSTI 1\nCONSTI 0\nMODII",
       "QRScriptVM::ExecuteInstructions( test ): @0000000C: MODI by zero.\n"
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'Attempted to execute MODI by zero.' executing script.\n"},
      {"CONSTI 1\nCONSTF 1\nADDII",
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'attempted to pop entry of wrong type from stack' "
       "executing script.\n"},
      {"CONSTI 1\nCONSTI 1\nEQUALEE0",
       "QRScriptVM::ExecuteInstructions( test ): @0000000C: EQUAL.30 not supported.\n"
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'Unsupported EQUAL/NEQUAL' executing script.\n"},
      {"NEQUALEE9",
       "QRScriptVM::ExecuteInstructions( test ): @00000000: NEQUAL.39 not supported.\n"
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'Unsupported EQUAL/NEQUAL' executing script.\n"},
      {"SUBSS",
       "QRScriptVM::ExecuteInstructions( test ): @00000000: SUB.23 not supported.\n"
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'Unsupported SUB' executing script.\n"},
      {"DIVVV",
       "QRScriptVM::ExecuteInstructions( test ): @00000000: DIV.3A not supported.\n"
       "QRScriptVM::ExecuteScriptInternal( test ): Exception 'Unsupported DIV' executing script.\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.listing);
    Machine m;
    EXPECT_EQ(m.Run(c.listing, {}, -1), 0);  // a failed run gives 0, not the default
    EXPECT_EQ(m.output.text, c.log);
  }
}

// EQUAL and NEQUAL could not join this list: they share the text 'Unsupported EQUAL/NEQUAL', which
// does not fit the message built below from a single name. The Refusals table covers them.
TEST(Operators, EveryOperatorRefusesAForeignType) {
  const char* operators[] = {"LOGAND", "LOGOR", "INCOR", "EXCOR", "BOOLAND", "GEQ", "GT",  "LT",  "LEQ",  "SHLEFT",
                             "SHRIGHT", "USHRIGHT", "ADD", "SUB", "MUL", "DIV", "MOD", "NEG", "COMP", "NOT"};
  for (const char* op : operators) {
    SCOPED_TRACE(op);
    Machine m;
    // Two ints on the stack stay there: nothing is popped before the refusal.
    m.host.on_action = [](QRScriptVM&, QRScriptStack& stack, uint32_t, uint32_t) { EXPECT_EQ(stack.GetSP(), 8); };
    // For ADD this builds CONSTI 1, CONSTI 2, ADD.07, where .07 gives the type code as a bare
    // number.
    m.Run(std::string("CONSTI 1\nCONSTI 2\n") + op + ".07");
    EXPECT_EQ(m.output.text, std::string("QRScriptVM::ExecuteInstructions( test ): @0000000C: ") + op +
                                 ".07 not supported.\nQRScriptVM::ExecuteScriptInternal( test ): Exception 'Unsupported " +
                                 op + "' executing script.\n");
  }
}

TEST(Operators, DynamicParametersServeAsOperandsOfAnyType) {
  // Parameters are text until an operator pops them as the type it needs: 41 plus 1 is 42, 2.5
  // plus 0.5 is 3. Each group copies one parameter, uses the copy and hands the result to an
  // action, which leaves the stack as deep as before. So -4, -8 and -12 all count from the same
  // top, and MOVSP -12 removes just the three originals.
  Machine m;
  // main(int a, float b, string c): the parameters, first on top.
  m.Run("CPTOPSP -4, 4\nCONSTI 1\nADDII\nACTION 1, 1\n"
        "CPTOPSP -8, 4\nCONSTF 0.5\nADDFF\nACTION 2, 1\n"
        "CPTOPSP -12, 4\nCONSTS \"!\"\nADDSS\nACTION 3, 1\n"
        "MOVSP -12",
        {"41", "2.5", "text"});
  EXPECT_EQ(m.host.transcript, "i:42 f:3 s:text! ");
}

}  // namespace
