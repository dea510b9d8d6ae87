// The call log and engine structures in scripts: every action call of a run
// (implemented, stubbed, unimplemented, failed, deferred) as one JSON line
// built from the prototype; EQUAL / NEQUAL of engine structures with
// simulated actions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"
#include "script_host/call_log.h"
#include "script_host/script_host.h"
#include "script_host/timer_manager.h"
#include "script_vm/script_vm.h"
#include "support/capture_output.h"
#include "support/temp_dir.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;
using script_vm::Opcode;
using script_vm::TypeCode;

uint16_t A(const char* name) { return static_cast<uint16_t>(QRScriptHost::FindActionIndex(name)); }
constexpr uint16_t kPrintInteger = 4;

constexpr TypeCode kLocation = TypeCode{0x12};
constexpr TypeCode kLocationPair = TypeCode{0x32};
constexpr TypeCode kEffectPair = TypeCode{0x30};

std::vector<nlohmann::json> ReadLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream text(qrl_test::ReadFile(path));
  std::string line;
  while (std::getline(text, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class CallLogTest : public ::testing::Test {
 protected:
  void MakeHost(bool stubs, const std::string& log, int32_t level = 1) {
    host.reset();
    ScriptHostSettings settings(level);
    settings.Stubs = stubs;
    settings.CallLogPath = log;
    host = std::make_unique<QRScriptHost>(nullptr, &timers, settings, &output);
    host->SetScriptClock([this] { return now; });
  }

  // Runs the script (a file of its own: the host caches programs by path),
  // then its deferred commands on the stepped clock.
  int32_t Run(const Assembler& a) { return RunFile(a.WriteFile(NextScriptPath())); }
  int32_t Run(std::string_view listing) {
    const std::string path = NextScriptPath();
    ncs_asm::WriteBytes(path, ncs_asm::MakeNcsFile(ncs_asm::AssembleListing(listing)));
    return RunFile(path);
  }
  std::string NextScriptPath() { return dir.Path("script" + std::to_string(++scripts) + ".ncs"); }
  int32_t RunFile(const std::string& path) {
    const int32_t result = host->RunScript(path, INVALID_OBJECT_ID, {}, 0, 0);
    for (int rounds = 0; rounds < 1000; ++rounds) {
      host->StartDeferredCommands();
      const uint32_t wait = timers.ProcessTimers();
      if (wait == TIMER_NO_WAIT) break;
      now += wait;
    }
    host->FlushCallLog();
    return result;
  }

  qrl_test::TempDir dir;
  int scripts = 0;
  uint32_t now = 1000;
  TimerManager timers{[this] { return now; }};
  qrl_test::CaptureOutput output;
  std::unique_ptr<QRScriptHost> host;
};

TEST_F(CallLogTest, EveryCallIsOneLineWithTypedArgumentsResultModeAndTime) {
  const std::string log = dir.Path("calls.jsonl");
  MakeHost(true, log);
  Assembler a;
  Label main = a.NewLabel("main");
  Label delayed = a.NewLabel("delayed");
  a.Jsr(main).Retn();
  a.Bind(main)
      .Const(-5).Action(77 /* abs */, 1).MovSp(-4)
      .ConstObject(0).Action(A("GetTag"), 1).MovSp(-4)
      .Const(5).Action(A("EffectHeal"), 1).MovSp(-4)
      .Const(90.0f).Const(1.0f).Const(2.0f).Const(3.0f).ConstObject(1).Action(A("Location"), 3).MovSp(-4)
      .StoreState(0x10, 0, 0).Jmp(delayed);
  // The stored code: runs 1.5 s later.
  a.Op(Opcode::CONST, TypeCode::kString, {"later"}).Action(1 /* PrintString */, 1).Retn();
  a.Bind(delayed).Const(1.5f).Action(7 /* DelayCommand */, 2).Retn();
  Run(a);

  const std::vector<nlohmann::json> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 6u) << qrl_test::ReadFile(log);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["seq"], i + 1);
    EXPECT_EQ(lines[i]["self"], "OBJECT_INVALID");
    EXPECT_EQ(lines[i]["script"], "script1");  // the resource name: no folder, no extension
  }
  EXPECT_EQ(lines[0]["action"], "abs");
  EXPECT_EQ(lines[0]["index"], 77);
  EXPECT_EQ(lines[0]["args"], nlohmann::json::parse(R"([{"int":-5}])"));
  EXPECT_EQ(lines[0]["result"], nlohmann::json::parse(R"({"int":5})"));
  EXPECT_EQ(lines[0]["mode"], "simulated");

  EXPECT_EQ(lines[1]["action"], "GetTag");
  EXPECT_EQ(lines[1]["args"], nlohmann::json::parse(R"([{"object":"OBJECT_INVALID"}])"));
  EXPECT_EQ(lines[1]["result"], nlohmann::json::parse(R"({"string":""})"));
  EXPECT_EQ(lines[1]["mode"], "stubbed");

  EXPECT_EQ(lines[2]["result"], nlohmann::json::parse(R"({"effect":{"constructor":"EffectHeal","args":[{"int":5}]}})"));
  EXPECT_EQ(lines[3]["args"],
            nlohmann::json::parse(R"([{"object":"OBJECT_INVALID"},{"vector":[1,2,3]},{"float":90}])"));
  EXPECT_EQ(lines[3]["result"],
            nlohmann::json::parse(R"({"location":{"area":"OBJECT_INVALID","position":[1,2,3],"facing":90}})"));
  EXPECT_EQ(lines[3]["mode"], "simulated");

  EXPECT_EQ(lines[4]["action"], "DelayCommand");
  EXPECT_EQ(lines[4]["args"][0], nlohmann::json::parse(R"({"float":1.5})"));
  EXPECT_EQ(lines[4]["args"][1]["action"]["script"], "script1");
  EXPECT_EQ(lines[4]["result"], nullptr);
  EXPECT_EQ(lines[4]["time_ms"], 0);

  EXPECT_EQ(lines[5]["action"], "PrintString");
  EXPECT_EQ(lines[5]["args"], nlohmann::json::parse(R"([{"string":"later"}])"));
  EXPECT_EQ(lines[5]["time_ms"], 1500);
}

TEST_F(CallLogTest, WithoutStubsAnUnimplementedCallIsLoggedAndTheRunStops) {
  const std::string log = dir.Path("calls.jsonl");
  MakeHost(false, log);
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).ConstObject(0).Action(A("GetTag"), 1).MovSp(-4).Const(1).Action(kPrintInteger, 1).Retn();
  Run(a);
  const std::vector<nlohmann::json> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["mode"], "unimplemented");
  EXPECT_EQ(lines[0]["result"], nullptr);
}

TEST_F(CallLogTest, TextsAreEscapedAndAnActionNumberBeyondTheTableIsRecorded) {
  const std::string log = dir.Path("calls.jsonl");
  MakeHost(true, log);
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).Const("a\"b\\c\nd\xE9 caf\xC3\xA9").Action(A("PrintString"), 1).Action(1058, 0).Retn();
  Run(a);
  const std::vector<nlohmann::json> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 2u);
  // UTF-8 is kept; the stray byte 0xE9 is written as U+10FFE9, which the
  // text rule reads back as the byte.
  std::string text = lines[0]["args"][0]["string"];
  EXPECT_EQ(text, "a\"b\\c\nd\xF4\x8F\xBF\xA9 caf\xC3\xA9");
  JsonTextToBytes(text);
  EXPECT_EQ(text, "a\"b\\c\nd\xE9 caf\xC3\xA9");
  EXPECT_NE(qrl_test::ReadFile(log).find("d\\udbff\\udfe9 caf\xC3\xA9"), std::string::npos);
  EXPECT_EQ(lines[1]["action"], "<INVALID>");
  EXPECT_EQ(lines[1]["index"], 1058);
  EXPECT_EQ(lines[1]["mode"], "unimplemented");
}

// A record makes room for its pieces ahead of writing them: texts whose
// every byte is escaped (six bytes each), long enough to outgrow the
// record's buffer several times over, and named objects of every length.
TEST_F(CallLogTest, TextsThatGrowSixfoldWhenEscapedAreRecordedWhole) {
  const std::string log = dir.Path("calls.jsonl");
  MakeHost(true, log);
  host->SetObjectNamer([](std::string& out, ObjectId id) {
    out.append(id.value < 1000 ? id.value : 1, '\x01');  // self, OBJECT_INVALID, is one byte
  });
  const std::string name(3000, '\x01');
  const std::string value(7000, '\x7F');
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  for (uint32_t length : {1u, 40u, 700u}) a.Const(value).Const(name).ConstObject(length).Action(A("SetLocalString"), 3);
  a.Retn();
  Run(a);
  const std::vector<nlohmann::json> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t length = i == 0 ? 1 : i == 1 ? 40 : 700;
    EXPECT_EQ(lines[i]["args"][0]["object"], std::string(length, '\x01'));
    EXPECT_EQ(lines[i]["args"][1]["string"], name);
    EXPECT_EQ(lines[i]["args"][2]["string"], value);
  }
}

TEST_F(CallLogTest, WithoutStubsTheLogChangesNothingOfTheRun) {
  // abs called with two arguments: the handler takes one, as without a log,
  // and the other stays for the script to remove.
  const std::string log = dir.Path("calls.jsonl");
  MakeHost(false, log);
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).Const(7).Const(-3).Action(77 /* abs */, 2).Action(kPrintInteger, 1).Action(kPrintInteger, 1).Retn();
  Run(a);
  EXPECT_EQ(output.text, "PrintInteger: 3\nPrintInteger: 7\n");
  const std::vector<nlohmann::json> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["args"], nlohmann::json::parse(R"([{"int":-3}])"));
  EXPECT_EQ(lines[0]["mode"], "simulated");
}

// A call's arguments print straight from their cells once all their tags
// are the prototype's. A cell of another type, at any argument cell of calls
// of 1 to 11 cells, prints its argument as null and leaves the others as
// they are.
TEST_F(CallLogTest, ACellOfAnotherTypePrintsItsArgumentAsNullWhereverItStands) {
  struct Call {
    const char* action;
    std::vector<std::string> types;  // one cell each
  };
  const Call calls[] = {
      {"Random", {"int"}},
      {"GetLocalInt", {"object", "string"}},
      {"PrintFloat", {"float", "int", "int"}},
      {"GetReflexAdjustedDamage", {"int", "object", "int", "int", "object"}},
      {"ActionCastSpellAtObject", {"int", "object", "int", "int", "int", "int", "int"}},
      {"SetCombatOverrides", {"object", "object", "int", "int", "int", "int", "int", "int", "int", "int", "int"}},
  };
  int runs = 0;
  for (const Call& call : calls) {
    const int count = static_cast<int>(call.types.size());
    nlohmann::json plain_args;
    for (int wrong = -1; wrong < count; ++wrong) {
      const std::string log = dir.Path("calls" + std::to_string(++runs) + ".jsonl");
      MakeHost(true, log);
      Assembler a;
      Label main = a.NewLabel("main");
      a.Jsr(main).Retn();
      a.Bind(main);
      for (int k = count - 1; k >= 0; --k) {  // the first argument on top
        const std::string& type = call.types[k];
        if (k == wrong) {
          type == "string" ? a.Const(5) : a.Const("x");
        } else if (type == "string") {
          a.Const("text");
        } else if (type == "object") {
          a.ConstObject(0x20);
        } else if (type == "int") {
          a.Const(k);
        } else {
          a.Const(k + 0.5);
        }
      }
      a.Action(A(call.action), static_cast<uint8_t>(count)).Retn();
      Run(a);
      const std::vector<nlohmann::json> lines = ReadLines(log);
      ASSERT_EQ(lines.size(), 1u) << call.action;
      const nlohmann::json& args = lines[0]["args"];
      ASSERT_EQ(args.size(), call.types.size()) << call.action;
      for (int k = 0; k < count; ++k) {
        const std::string& type = call.types[k];
        if (wrong < 0) {
          const nlohmann::json value = type == "string"   ? nlohmann::json("text")
                                       : type == "object" ? nlohmann::json("00000020")
                                       : type == "int"    ? nlohmann::json(k)
                                                          : nlohmann::json(k + 0.5);
          EXPECT_EQ(args[k], nlohmann::json::object({{type, value}})) << call.action << ", argument " << k;
        } else if (k == wrong) {
          EXPECT_EQ(args[k], nlohmann::json::object({{type, nullptr}})) << call.action << ", cell " << wrong;
        } else {
          EXPECT_EQ(args[k], plain_args[k]) << call.action << ", cell " << wrong << ", argument " << k;
        }
      }
      if (wrong < 0) plain_args = args;
    }
  }
}

// Every byte value at every position of texts of 1 to 40 bytes (the
// escaping tests eight or sixteen bytes at a time), against a byte-by-byte
// escaping, into a text and through a record's cursor.
TEST(JsonTextTest, EveryByteIsEscapedWhereverItStands) {
  auto reference = [](const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      char piece[8];
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        std::snprintf(piece, sizeof piece, "\\u%04x", c);
        out += piece;
      } else if (c >= 0x80) {  // alone among 'a's, never UTF-8: the byte's escape
        out += "\\udbff";
        std::snprintf(piece, sizeof piece, "\\udf%02x", c);
        out += piece;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  RecordText record;
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        const std::string expected = reference(text);
        std::string got;
        AppendJsonString(got, text);
        ASSERT_EQ(got, expected) << "byte " << byte << " at " << at << " of " << length;
        record.clear();
        RecordCursor out(record);
        out.Room(JSON_TEXT_ESCAPE_MAX * length + 2);
        AppendJsonString(out, text);
        out.Done();
        ASSERT_EQ(record.view(), expected) << "cursor: byte " << byte << " at " << at << " of " << length;
      }
    }
  }
}

TEST_F(CallLogTest, AFailedCallCarriesItsError) {
  const std::string log = dir.Path("calls.jsonl");
  MakeHost(true, log);
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).Const("x").Action(A("GetTag"), 1).MovSp(-4).Retn();
  Run(a);
  const std::vector<nlohmann::json> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["args"], nlohmann::json::parse(R"([{"object":null}])"));
  EXPECT_EQ(lines[0]["mode"], "failed");
  EXPECT_EQ(lines[0]["error"], "attempted to pop entry of wrong type from stack");
}

TEST_F(CallLogTest, ObjectsPrintThroughTheNamer) {
  const std::string log = dir.Path("calls.jsonl");
  MakeHost(true, log);
  host->SetObjectNamer([](std::string& out, ObjectId id) { out += "obj" + std::to_string(id.value); });
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).ConstObject(7).Action(A("GetTag"), 1).MovSp(-4).Retn();
  Run(a);
  EXPECT_EQ(ReadLines(log).at(0)["args"], nlohmann::json::parse(R"([{"object":"obj7"}])"));
}

// A loop of `calls` SetLocalString calls, each with the same text of
// `length` bytes.
std::string SetLocalStringLoop(int calls, size_t length) {
  return "        JSR main\n"
         "        RETN\n"
         "main:\n"
         "        CONSTS \"" + std::string(length, 'v') + "\"\n"
         "        CONSTI 0\n"
         "loop:\n"
         "        CPTOPSP -8, 4\n"
         "        CONSTS \"LOCAL\"\n"
         "        CONSTO 0\n"
         "        ACTION " + std::to_string(A("SetLocalString")) + ", 3\n"
         "        INCISPI -4\n"
         "        CPTOPSP -4, 4\n"
         "        CONSTI " + std::to_string(calls) + "\n"
         "        LTII\n"
         "        JNZ loop\n"
         "        MOVSP -8\n"
         "        RETN\n";
}

// The log goes out in whole blocks, a line cut at each block's end and
// finished by the next write: a log of several blocks keeps every line, in
// order.
TEST_F(CallLogTest, ALogOfManyBlocksKeepsEveryLineInOrder) {
  const std::string log = dir.Path("calls.jsonl");
  MakeHost(true, log);
  constexpr int kCalls = 1500;
  constexpr size_t kLength = 3000;  // some 4.5 MB in all
  static_assert(kCalls * kLength > 4 * CallLog::BUFFER_SIZE);
  Run(SetLocalStringLoop(kCalls, kLength));
  const std::vector<nlohmann::json> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), size_t{kCalls});
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(lines[i]["seq"], i + 1);
    ASSERT_EQ(lines[i]["args"][2]["string"], std::string(kLength, 'v'));
  }
}

TEST_F(CallLogTest, ALogThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
  MakeHost(true, dir.Path("no/such/folder/calls.jsonl"));
  EXPECT_EQ(output.text, "WARNING: QRScriptHost: Unable to write the call log '" +
                             dir.Path("no/such/folder/calls.jsonl") +
                             "' (cannot create the file: no such file or directory); calls are not recorded.\n");
  output.Clear();
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).Const(3).Action(kPrintInteger, 1).Retn();
  Run(a);
  EXPECT_EQ(output.text, "PrintInteger: 3\n");

  // A device that takes nothing: writing fails, and the failure is reported
  // once, when the log is flushed at the end of the run.
  MakeHost(true, "/dev/full");
  output.Clear();
  Assembler loop;
  Label loop_main = loop.NewLabel("main");
  loop.Jsr(loop_main).Retn();
  loop.Bind(loop_main);
  for (int i = 0; i < 2000; ++i) loop.Const(-1).Action(77 /* abs */, 1).MovSp(-4);
  loop.Const(4).Action(kPrintInteger, 1).Retn();
  Run(loop);
  host->FlushCallLog();
  host->FlushCallLog();
  EXPECT_EQ(output.text,
            "PrintInteger: 4\n"
            "WARNING: QRScriptHost: Writing the call log failed; later calls are not recorded.\n");

  // The same when the log fills blocks before the run ends.
  MakeHost(true, "/dev/full");
  output.Clear();
  Run(SetLocalStringLoop(1500, 3000));
  host->FlushCallLog();
  EXPECT_EQ(output.text, "WARNING: QRScriptHost: Writing the call log failed; later calls are not recorded.\n");
}

TEST_F(CallLogTest, EngineStructuresCompareByContentsWithStubs) {
  MakeHost(true, "");
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main)
      // Two default locations are equal.
      .RsAdd(kLocation).RsAdd(kLocation).Op(Opcode::EQUAL, kLocationPair).Action(kPrintInteger, 1)
      // A made location differs from the default one.
      .Const(0.0f).Const(1.0f).Const(2.0f).Const(3.0f).ConstObject(1).Action(A("Location"), 3)
      .RsAdd(kLocation).Op(Opcode::NEQUAL, kLocationPair).Action(kPrintInteger, 1)
      // Two EffectHeal(5) are equal; EffectHeal(5) and EffectHeal(6) are not.
      .Const(5).Action(A("EffectHeal"), 1).Const(5).Action(A("EffectHeal"), 1)
      .Op(Opcode::EQUAL, kEffectPair).Action(kPrintInteger, 1)
      .Const(5).Action(A("EffectHeal"), 1).Const(6).Action(A("EffectHeal"), 1)
      .Op(Opcode::EQUAL, kEffectPair).Action(kPrintInteger, 1)
      // CONST of an engine type makes the default too.
      .ConstEngine(4).ConstEngine(4).Op(Opcode::EQUAL, TypeCode{0x34}).Action(kPrintInteger, 1)
      .Retn();
  Run(a);
  EXPECT_EQ(output.text, "PrintInteger: 1\nPrintInteger: 1\nPrintInteger: 1\nPrintInteger: 0\nPrintInteger: 1\n");

  // Structures of another type than the instruction's are refused before
  // either is removed.
  output.Clear();
  Assembler mixed;
  Label mixed_main = mixed.NewLabel("main");
  mixed.Jsr(mixed_main).Retn();
  mixed.Bind(mixed_main).RsAdd(kLocation).ConstEngine(0).Op(Opcode::EQUAL, kLocationPair).Retn();
  Run(mixed);
  EXPECT_NE(output.text.find("Exception 'GetStackEngineStructure type mismatch' executing script."),
            std::string::npos)
      << output.text;

  // Without simulated actions the comparison is refused, as before.
  MakeHost(false, "");
  output.Clear();
  Assembler plain;
  Label plain_main = plain.NewLabel("main");
  plain.Jsr(plain_main).Retn();
  plain.Bind(plain_main).ConstEngine(0).ConstEngine(0).Op(Opcode::EQUAL, kEffectPair).Retn();
  Run(plain);
  EXPECT_NE(output.text.find("Exception 'Unsupported EQUAL/NEQUAL' executing script."), std::string::npos)
      << output.text;
}

TEST_F(CallLogTest, ActionDoCommandRunsTheStoredCodeAsADeferredCommand) {
  MakeHost(true, "");
  Assembler a;
  Label main = a.NewLabel("main");
  Label call = a.NewLabel("call");
  a.Jsr(main).Retn();
  a.Bind(main).StoreState(0x10, 0, 0).Jmp(call);
  a.Const(2).Action(kPrintInteger, 1).Retn();
  a.Bind(call).Action(A("ActionDoCommand"), 1).Const(1).Action(kPrintInteger, 1).Retn();
  Run(a);
  EXPECT_EQ(output.text, "PrintInteger: 1\nPrintInteger: 2\n");
}

}  // namespace
