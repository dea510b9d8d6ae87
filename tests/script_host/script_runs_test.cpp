// Running scripts through the host: RunScript and its warning, LoadScript
// with the script cache and the file-path fallback, deferred commands on a
// timer manager whose clock the tests step by hand, and the AssignCommand,
// DelayCommand and ExecuteScript actions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/text_output.h"
#include "platform/stop_request.h"
#include "formats/directory_accessor.h"
#include "formats/erf_reader.h"
#include "ncs_asm/assembler.h"
#include "resources/resource_manager.h"
#include "script_host/deferred_command.h"
#include "script_host/script_host.h"
#include "script_host/timer_manager.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_vm.h"
#include "support/erf_writer.h"
#include "support/fake_accessor.h"
#include "support/temp_dir.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;
using script_vm::Opcode;
using script_vm::TypeCode;

// Action numbers the test scripts call.
constexpr uint16_t kPrintString = 1;
constexpr uint16_t kPrintInteger = 4;
constexpr uint16_t kAssignCommand = 6;
constexpr uint16_t kDelayCommand = 7;
constexpr uint16_t kExecuteScript = 8;
// Having no handler, this is the tests' way to make a script abort on purpose.
constexpr uint16_t kClearAllActions = 9;  // unimplemented
constexpr uint16_t kIntToObject = 936;
constexpr uint16_t kObjectToInt = 937;

// Every message, each prefixed with the tick at which it was written.
class TimedOutput final : public TextOutput {
 public:
  // Keeps a pointer to the clock, not its value, so each message is stamped with the time at which
  // it is written. The clock has to outlive this object.
  explicit TimedOutput(const uint32_t* clock) : clock_(clock) {}
  using TextOutput::WriteText;
  using TextOutput::WriteTextV;
  void WriteTextV(uint16_t /*attributes*/, const char* format, va_list args) override {
    // Longer messages are cut at 1023 characters. The temporary folder's path appears in several
    // expected texts and has to fit.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    text += buffer;
    timed.push_back("[" + std::to_string(*clock_) + "] " + buffer);
  }
  void Clear() {
    text.clear();
    timed.clear();
  }

  // The same messages in two forms: joined in text for comparing whole outputs, and one entry per
  // write in timed for checking times or counting.
  std::string text;
  std::vector<std::string> timed;

 private:
  const uint32_t* clock_;
};

// The argument before the stored code: the delay, or the target object (0
// is OBJECT_SELF, other ids are made with IntToObject as a script would).
void PushActionArgument(Assembler& a, uint16_t action, float seconds, uint32_t target) {
  // Only one of the two values is used: DelayCommand takes the seconds and ignores the target, and
  // any other action takes the target and ignores the seconds.
  if (action == kDelayCommand) {
    a.Const(seconds);
  } else if (target == 0 || target == INVALID_OBJECT_ID.value) {
    a.ConstObject(target);
  } else {
    a.Const(static_cast<int32_t>(target)).Action(kIntToObject, 1);
  }
}

// Code that prints `text`, stored for `action` (DelayCommand with `seconds`,
// or AssignCommand of the object `target`) in the form the compiler gives:
// STORE_STATE, a JMP over the stored code, then the arguments and ACTION.
void QueuePrint(Assembler& a, uint16_t action, const std::string& text, float seconds = 0,
                uint32_t target = 0) {
  // The jump is written before its target is known, so the label is made first and bound after the
  // stored code.
  Label after = a.NewLabel();
  // When the script itself runs, the JMP skips the stored code, which is resumed only when the
  // command is due. Its own Retn ends it there; without that it would run on into the arguments
  // and queue itself again.
  a.StoreState(0x10, 0, 0).Jmp(after).Const(text).Action(kPrintString, 1).Retn();
  a.Bind(after);
  PushActionArgument(a, action, seconds, target);
  // Two arguments are announced though only one was pushed. The other is the stored code, which
  // the action takes from the saved state and not from the stack.
  a.Action(action, 2);
}

// Stored code that prints its self object as an integer.
void QueuePrintSelf(Assembler& a, uint16_t action, float seconds, uint32_t target = 0) {
  // The object constant 0 is resolved when the stored code runs, so what is printed is the self of
  // the deferred run.
  Label after = a.NewLabel();
  a.StoreState(0x10, 0, 0).Jmp(after).ConstObject(0).Action(kObjectToInt, 1).Action(kPrintInteger, 1).Retn();
  a.Bind(after);
  PushActionArgument(a, action, seconds, target);
  a.Action(action, 2);
}

// A void script: `body` is its main routine's code, which must leave the
// stack as it found it.
template <typename Body>
std::vector<uint8_t> VoidScript(Body body) {
  // The first Retn ends the script once the main routine has returned to it. No result slot is
  // reserved, so such a script gives the caller's default.
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  body(a);
  a.Retn();
  return a.Build();
}

class ScriptRunsTest : public ::testing::Test {
 protected:
  // Without a resource manager, script names are taken as file paths.
  void SetUp() override { MakeHost(nullptr); }

  void MakeHost(ResourceManager* resources, int32_t debug_level = 1) {
    // Destroys the old host before the new one is built. Assigning alone would build the new one
    // first and have both on the same timer manager for a moment.
    host.reset();
    host = std::make_unique<QRScriptHost>(resources, &timers, ScriptHostSettings{debug_level}, &output);
  }

  // The path is relative to the temporary folder, and tests that use a subfolder make it first.
  // Returns the full path, extension included.
  std::string Write(const std::string& relative, const std::vector<uint8_t>& file) {
    std::string path = dir.Path(relative);
    ncs_asm::WriteBytes(path, file);
    return path;
  }

  // The program's main loop on the stepped clock: starts new commands, fires
  // due timers and jumps the clock forward by each wait, until nothing is
  // left.
  void RunDeferredWork() {
    // The bound turns commands that keep queueing each other into a failed test instead of a hang.
    for (int rounds = 0; rounds < 10000; ++rounds) {
      // New commands hold stopped timers, which ProcessTimers does not count. They must be started
      // first, or the loop would take them for no work at all.
      host->StartDeferredCommands();
      uint32_t wait = timers.ProcessTimers();
      // A command that has just fired may have queued another. It is started before the clock
      // moves, so that its delay counts from the present tick.
      if (host->NewCommandCount() != 0) continue;
      if (wait == TIMER_NO_WAIT) return;
      now += wait;
    }
    FAIL() << "deferred work never ended";
  }

  // The order of these members matters. They are destroyed from last to first, so the host goes
  // while the timers and the output it points to still exist, and the clock outlives everything
  // that reads it.
  qrl_test::TempDir dir;
  uint32_t now = 5000;
  TimedOutput output{&now};
  TimerManager timers{[this] { return now; }};
  std::unique_ptr<QRScriptHost> host;
};

// ---- RunScript and LoadScript

TEST_F(ScriptRunsTest, RunScriptPassesParametersAndReturnsTheResult) {
  // int main(int a, int b) { return a - b; } with a on top.
  Assembler a;
  Label main = a.NewLabel("main");
  // Reserves the int for the result. The parameters lie above it when main starts, so main finds
  // the result lowest, then b, then a on top.
  a.RsAdd(TypeCode::kInt).Jsr(main).Retn();
  // Copies a, after which b is at -12, and copies that too. SUB leaves a - b, here 9 - 4 = 5,
  // which is written to the result slot at -16. MovSp then drops the difference, a and b, so only
  // the result remains.
  a.Bind(main).CpTopSp(-4, 4).CpTopSp(-12, 4).Op(Opcode::SUB, TypeCode::kIntInt).CpDownSp(-16, 4).MovSp(-12).Retn();
  std::string path = Write("sub.ncs", a.Build());
  EXPECT_EQ(host->RunScript(dir.Path("sub"), INVALID_OBJECT_ID, {"9", "4"}, -1, 0), 5);
  EXPECT_EQ(host->RunScript(dir.Path("sub"), INVALID_OBJECT_ID, {"1", "4"}, -1, 0), -3);
  EXPECT_EQ(output.text, "");
  // Once the outermost run is over, the host must again show no program and no self.
  EXPECT_EQ(host->CurrentProgram(), nullptr);
  EXPECT_EQ(host->CurrentSelf(), INVALID_OBJECT_ID);
}

TEST_F(ScriptRunsTest, MissingScriptIsReportedWithTheSelfBitClearedAndGivesTheDefault) {
  // The id is printed as 00000005 because bit 31 is dropped before the run. The invalid id,
  // 7F000000, does not have that bit and is printed whole.
  EXPECT_EQ(host->RunScript("nosuch", ObjectId{0x80000005u}, {}, -7, 0), -7);
  EXPECT_EQ(output.text,
            "WARNING: QRScriptHost::RunScript( nosuch, 00000005 ): Exception 'Error opening NCS file "
            "'nosuch.ncs'.' executing script.\n");
  output.Clear();
  // A second default shows that the value returned is the caller's own and not a fixed number.
  EXPECT_EQ(host->RunScript("nosuch", INVALID_OBJECT_ID, {}, 3, 0), 3);
  EXPECT_EQ(output.text,
            "WARNING: QRScriptHost::RunScript( nosuch, 7F000000 ): Exception 'Error opening NCS file "
            "'nosuch.ncs'.' executing script.\n");
  EXPECT_EQ(host->CurrentProgram(), nullptr);
  EXPECT_EQ(host->CurrentSelf(), INVALID_OBJECT_ID);
  EXPECT_EQ(host->CachedScriptCount(), 0u) << "a failed load caches nothing";
}

// An empty name means that there is nothing to run, so it is no failure: unlike a missing script
// it gives no warning.
TEST_F(ScriptRunsTest, EmptyNameGivesTheDefaultSilently) {
  EXPECT_EQ(host->RunScript("", INVALID_OBJECT_ID, {}, 42, 0), 42);
  EXPECT_EQ(output.text, "");
}

// 0x80000005 reaches the script as 5. The invalid id passes unchanged and is 2130706432 in
// decimal, which is 0x7F000000.
TEST_F(ScriptRunsTest, ScriptSeesItsSelfWithBit31Cleared) {
  Write("self.ncs", VoidScript([](Assembler& a) {
          a.ConstObject(0).Action(kObjectToInt, 1).Action(kPrintInteger, 1);
        }));
  host->RunScript(dir.Path("self"), ObjectId{0x80000005u}, {}, 0, 0);
  host->RunScript(dir.Path("self"), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text, "PrintInteger: 5\nPrintInteger: 2130706432\n");
}

TEST_F(ScriptRunsTest, FilePathGetsTheExtensionWhenItsFileNameHasNoDot) {
  auto prints = [](const char* text) {
    return VoidScript([text](Assembler& a) { a.Const(text).Action(kPrintString, 1); });
  };
  // Each file prints its own name, so the output tells which one was read. For "plain" the file
  // with the extension wins over the one of exactly that name.
  Write("plain.ncs", prints("plain.ncs"));
  Write("plain", prints("plain"));
  // This name already has a dot in its file part, so it is read as given, even though a file with
  // .ncs added exists next to it.
  Write("other.bin", prints("other.bin"));
  Write("other.bin.ncs", prints("other.bin.ncs"));
  // A dot in a folder's name is no extension: x.ncs is the script, and a
  // file of exactly the name given is read only when there is none.
  dir.MakeDirectory("sub.d");
  Write("sub.d/x", prints("sub.d/x"));
  Write("sub.d/x.ncs", prints("sub.d/x.ncs"));
  Write("sub.d/bare", prints("sub.d/bare"));
  for (const char* name : {"plain", "other.bin", "sub.d/x", "sub.d/bare"}) {
    host->RunScript(dir.Path(name), INVALID_OBJECT_ID, {}, 0, 0);
  }
  EXPECT_EQ(output.text,
            "PrintString: plain.ncs\nPrintString: other.bin\nPrintString: sub.d/x.ncs\nPrintString: sub.d/bare\n");
  // Neither there: the message names the script with its extension.
  output.text.clear();
  // Only the text is cleared, as timed is not looked at in this test.
  host->RunScript(dir.Path("sub.d/none"), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_NE(output.text.find("sub.d/none.ncs"), std::string::npos) << output.text;
}

TEST_F(ScriptRunsTest, ProgramsAreCachedByNameAndKeepTheNameAsGiven) {
  Write("Twice.ncs", VoidScript([](Assembler& a) { a.Const("twice").Action(kPrintString, 1); }));
  std::shared_ptr<QRScriptReader> first = host->LoadScript(dir.Path("Twice"));
  EXPECT_EQ(first->GetName(), dir.Path("Twice"));
  // With the file gone, a second load can succeed only from the cache, and the comparison of
  // pointers below shows that it is the same program.
  std::remove(dir.Path("Twice.ncs").c_str());
  // Gone from the disk, still in the cache.
  EXPECT_EQ(host->LoadScript(dir.Path("Twice")), first);
  host->RunScript(dir.Path("Twice"), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text, "PrintString: twice\n");
  EXPECT_EQ(host->CachedScriptCount(), 1u);
}

TEST_F(ScriptRunsTest, CacheKeysAreTheResRefForResourcesAndTheWholeNameForFiles) {
  EXPECT_EQ(QRScriptHost::ScriptCacheKey("Hello", true), QRScriptHost::ScriptCacheKey("hello", true));
  // A resource key is an R and the name as a 32-byte field, in lower case and filled with zero
  // bytes: 5 letters and 27 zeros for "hello". A file key is a P and the name untouched, so letter
  // case counts there.
  EXPECT_EQ(QRScriptHost::ScriptCacheKey("Hello", true), "R" + std::string("hello") + std::string(27, '\0'));
  EXPECT_EQ(QRScriptHost::ScriptCacheKey("Hello", false), "PHello");
  EXPECT_NE(QRScriptHost::ScriptCacheKey("Hello", false), QRScriptHost::ScriptCacheKey("hello", false));
  // A 32-byte whole name never meets a ResRef key.
  EXPECT_NE(QRScriptHost::ScriptCacheKey(std::string(32, 'a'), true),
            QRScriptHost::ScriptCacheKey(std::string(32, 'a'), false));
  // The length 3 is given because a plain literal would end at the zero byte. The key must keep
  // all three bytes, or the name would share its key with a file called "a".
  EXPECT_EQ(QRScriptHost::ScriptCacheKey(std::string("a\0b", 3), false), "P" + std::string("a\0b", 3));
}

// The two files differ only in the case of one letter, so the file system under the temporary
// folder has to tell them apart.
TEST_F(ScriptRunsTest, FileNamesDifferingInLetterCaseAreTwoScripts) {
  Write("Case.ncs", VoidScript([](Assembler& a) { a.Const("upper").Action(kPrintString, 1); }));
  Write("case.ncs", VoidScript([](Assembler& a) { a.Const("lower").Action(kPrintString, 1); }));
  host->RunScript(dir.Path("Case"), INVALID_OBJECT_ID, {}, 0, 0);
  host->RunScript(dir.Path("case"), INVALID_OBJECT_ID, {}, 0, 0);
  // The third run finds both programs cached and must still pick the upper-case one.
  host->RunScript(dir.Path("Case"), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text, "PrintString: upper\nPrintString: lower\nPrintString: upper\n");
  EXPECT_EQ(host->CachedScriptCount(), 2u);
}

TEST_F(ScriptRunsTest, LongPathsAgreeingInTheirFirst32CharactersLoadTheirOwnFiles) {
  dir.MakeDirectory("scripts");
  // The forty equal letters alone exceed the 32 bytes of a resource name. A key cut to that length
  // would give both paths the same program.
  const std::string base = dir.Path("scripts/") + std::string(40, 'n');
  Write("scripts/" + std::string(40, 'n') + "_one.ncs",
        VoidScript([](Assembler& a) { a.Const("one").Action(kPrintString, 1); }));
  Write("scripts/" + std::string(40, 'n') + "_two.ncs",
        VoidScript([](Assembler& a) { a.Const("two").Action(kPrintString, 1); }));
  host->RunScript(base + "_one", INVALID_OBJECT_ID, {}, 0, 0);
  host->RunScript(base + "_two", INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text, "PrintString: one\nPrintString: two\n");
  EXPECT_EQ(host->CachedScriptCount(), 2u);
}

// A resource manager over one directory of scripts, as a module would give.
class ResourceScriptsTest : public ScriptRunsTest {
 protected:
  // Takes the place of the base SetUp and does not call it: the folders and the resource manager
  // must exist before the host that is given a pointer to them.
  void SetUp() override {
    dir.MakeDirectory("tmp");
    dir.MakeDirectory("module");
    resources = std::make_unique<ResourceManager>(&output, dir.Path("tmp") + "/");
    MakeHost(resources.get());
  }
  // Tests write their module files before calling this. Those that use an archive add their own
  // provider and build the index themselves.
  void Index() {
    resources->AddDirectoryProvider(std::make_shared<DirectoryAccessor>(dir.Path("module") + "/"));
    resources->BuildResourceIndex();
  }
  void TearDown() override {
    // The host has to go before the resource manager it points to. Left to the destructors the
    // order would be the reverse, since members of this class are destroyed before those of its
    // base.
    host.reset();
    resources.reset();
  }

  std::unique_ptr<ResourceManager> resources;
};

TEST_F(ResourceScriptsTest, ResourceNameIsDemandedThenReleasedAndCachedByItsResRef) {
  Write("module/modscript.ncs", VoidScript([](Assembler& a) { a.Const("from the module").Action(kPrintString, 1); }));
  Index();
  // The program keeps the name as it was asked for, while the cache key ignores letter case. That
  // is why the other two spellings below reach the same program.
  std::shared_ptr<QRScriptReader> program = host->LoadScript("ModScript");
  EXPECT_EQ(program->GetName(), "ModScript");
  host->RunScript("modscript", INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text, "PrintString: from the module\n");
  EXPECT_EQ(host->LoadScript("MODSCRIPT"), program) << "one resource, whatever the letter case";
  EXPECT_EQ(host->CachedScriptCount(), 1u);
  // Nothing is still demanded: unloading reports no leak.
  output.Clear();
  resources->UnloadAllResources();
  EXPECT_EQ(output.text, "");
}

TEST_F(ResourceScriptsTest, ArchivedScriptIsCopiedOutReadAndItsCopyDeleted) {
  std::vector<uint8_t> file = VoidScript([](Assembler& a) { a.Const("from the archive").Action(kPrintString, 1); });
  qrl_test::ErfWriter erf;
  // Stored in lower case and asked for as "ArcScript", so the lookup in the index must ignore
  // letter case as well.
  erf.Add("arcscript", RESTYPE_NCS, std::string(file.begin(), file.end()));
  resources->AddEncapsulatedProvider(std::make_shared<ErfReader>(erf.WriteTo(dir.Path("m1.mod"))));
  resources->BuildResourceIndex();
  host->RunScript("ArcScript", INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text, "PrintString: from the archive\n");
  EXPECT_TRUE(std::filesystem::is_empty(resources->WorkDirectoryPath())) << "the copy went with the release";
  output.Clear();
  resources->UnloadAllResources();
  EXPECT_EQ(output.text, "");
}

// A script of the module whose copy-out fails is reported with the reason
// (and as unreadable); a file of the same name in the current folder is not
// run instead. A name that is not in the index still falls back to the file.
TEST_F(ResourceScriptsTest, ArchivedScriptThatCannotBeCopiedOutIsNotReplacedByAFile) {
  auto archive = std::make_shared<qrl_test::FakeAccessor>();
  archive->Add("samename", RESTYPE_NCS, "not read");
  // The name is still listed and gets into the index; only reading its contents fails. That
  // separates a resource that cannot be read from one that is not there.
  archive->fail_read = true;
  resources->AddEncapsulatedProvider(archive);
  resources->BuildResourceIndex();
  // The decoy: it would run if the failed resource were looked up as a file, since its folder
  // becomes the current one below.
  Write("samename.ncs", VoidScript([](Assembler& a) { a.Const("from the folder").Action(kPrintString, 1); }));
  Write("other.ncs", VoidScript([](Assembler& a) { a.Const("other from the folder").Action(kPrintString, 1); }));
  // The current folder belongs to the whole process, so it is put back before any result is
  // checked.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  host->RunScript("samename", INVALID_OBJECT_ID, {}, 0, 0);
  // Kept aside at once, because the second run overwrites the failure and the output is cleared
  // for it.
  const QRScriptHost::RunFailure failure = host->LastRunFailure();
  const std::string failed_output = output.text;
  output.Clear();
  host->RunScript("other", INVALID_OBJECT_ID, {}, 0, 0);
  std::filesystem::current_path(previous);
  EXPECT_EQ(failure, QRScriptHost::RunFailure::kCannotRead);
  EXPECT_EQ(failed_output.find("from the folder"), std::string::npos) << failed_output;
  EXPECT_NE(failed_output.find("WARNING: QRScriptHost::RunScript( samename, 7F000000 ): Exception 'ReadEncapsulatedFile "
                               "failed' executing script.\n"),
            std::string::npos)
      << failed_output;
  EXPECT_EQ(output.text, "PrintString: other from the folder\n");
  // A run that succeeds resets the outcome, so a failure does not linger from the run before.
  EXPECT_EQ(host->LastRunFailure(), QRScriptHost::RunFailure::kNone);
}

TEST_F(ResourceScriptsTest, NameMissingFromTheResourcesIsReadAsAFilePath) {
  // The module folder is empty here, so the index does not hold the name and the lookup goes on to
  // the disk.
  Index();
  Write("ondisk.ncs", VoidScript([](Assembler& a) { a.Const("from the disk").Action(kPrintString, 1); }));
  host->RunScript(dir.Path("ondisk"), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text, "PrintString: from the disk\n");
}

TEST_F(ResourceScriptsTest, LongNameIsNotDemandedByItsCutResRef) {
  // The first 32 characters of the name are a resource; the name itself is
  // a file of its own.
  const std::string cut(32, 'q');
  Write("module/" + cut + ".ncs", VoidScript([](Assembler& a) { a.Const("the cut name").Action(kPrintString, 1); }));
  Index();
  const std::string relative = cut + "_full";
  // Written next to the module folder and not into it, so the index does not know this file.
  Write(relative + ".ncs", VoidScript([](Assembler& a) { a.Const("the full name").Action(kPrintString, 1); }));
  host->RunScript(dir.Path(relative), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text, "PrintString: the full name\n");
}

// ---- Stop requests

// A stop asked for (a signal, a failed output) ends a run at its next
// transfer of control, quietly: a loop that prints stops after the first
// print that asked for it, nested runs included, and the outcome says so.
// A deferred command stops the same way.
TEST_F(ScriptRunsTest, StopRequestEndsRunsQuietlyAtTheNextJump) {
  class StoppingOutput : public TextOutput {
   public:
    using TextOutput::WriteTextV;
    void WriteTextV(uint16_t, const char* format, va_list args) override {
      char buffer[256];
      std::vsnprintf(buffer, sizeof buffer, format, args);
      text += buffer;
      // Every write asks for a stop. The outer script prints nothing before it starts the inner
      // one, so the first request comes from the inner script's first print.
      platform::RequestStop();
    }
    std::string text;
  } stopping;
  host = std::make_unique<QRScriptHost>(nullptr, &timers, ScriptHostSettings{1}, &stopping);
  Write("outer.ncs", VoidScript([&](Assembler& a) {
          // Queued before the nested run, so that a command is still waiting when the stop comes.
          QueuePrint(a, kDelayCommand, "deferred", 0.0f);
          a.ConstObject(0).Const(dir.Path("inner")).Action(kExecuteScript, 2);
          a.Const("outer not reached").Action(kPrintString, 1);
        }));
  Write("inner.ncs", VoidScript([](Assembler& a) {
          // The loop has no end of its own. The jump back after the first print is where the
          // request is noticed.
          Label loop = a.Here("loop");
          a.Const("inner").Action(kPrintString, 1).Jmp(loop);
        }));
  // The request is shared by the whole process. It is cleared here so that nothing from before
  // ends the run early, and again at the end for the tests that follow.
  platform::ClearStopRequest();
  // A stopped run gives the caller's default, 9, where an aborted one would give 0.
  EXPECT_EQ(host->RunScript(dir.Path("outer"), INVALID_OBJECT_ID, {}, 9, 0), 9);
  EXPECT_EQ(stopping.text, "PrintString: inner\n");
  EXPECT_EQ(host->LastRunFailure(), QRScriptHost::RunFailure::kStopped);
  // Both the nested run and the outer one must have been left in order, or the next run would
  // start at a wrong depth.
  EXPECT_EQ(host->VM().GetRecursionLevel(), 0u);
  // The queued command, run while the stop is still asked for, prints nothing.
  stopping.text.clear();
  host->StartDeferredCommands();
  // More than the one millisecond after which a command with no delay becomes due, so the timer
  // does fire.
  now += 10;
  timers.ProcessTimers();
  EXPECT_EQ(stopping.text, "");
  // A stop is not an abort, so the command is not counted as one.
  EXPECT_EQ(host->AbortedCommandCount(), 0u);
  platform::ClearStopRequest();
}

// ---- Deferred commands

TEST_F(ScriptRunsTest, DelayCommandRunsAfterItsDelayCountedFromTheStart) {
  Write("delay.ncs", VoidScript([](Assembler& a) {
          a.Const("queued").Action(kPrintString, 1);
          QueuePrint(a, kDelayCommand, "two seconds", 2.0f);
        }));
  host->RunScript(dir.Path("delay"), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(host->NewCommandCount(), 1u);
  EXPECT_EQ(host->ArmedCommandCount(), 0u);
  EXPECT_EQ(timers.ProcessTimers(), TIMER_NO_WAIT) << "queued commands have stopped timers";
  now += 300;  // the delay starts with StartDeferredCommands, not at queueing
  // The first call starts the waiting command and says so. The second finds nothing new, which
  // shows that a command is not started twice.
  EXPECT_TRUE(host->StartDeferredCommands());
  EXPECT_FALSE(host->StartDeferredCommands());
  EXPECT_EQ(host->ArmedCommandCount(), 1u);
  EXPECT_EQ(timers.ProcessTimers(), 2000u);
  RunDeferredWork();
  // The command was started at 5000 + 300 = 5300 and ran 2000 ms later, at 7300.
  EXPECT_EQ(output.timed, (std::vector<std::string>{"[5000] PrintString: queued\n", "[7300] PrintString: two seconds\n"}));
  EXPECT_EQ(host->ArmedCommandCount(), 0u);
  EXPECT_EQ(timers.ProcessTimers(), TIMER_NO_WAIT);
}

// Commands due at the same tick run in the order in which they were queued, whichever action
// queued them. A delay of zero still waits one millisecond, so "zero" and "assigned" come at 5001,
// before the earlier queued "A" at 6000.
TEST_F(ScriptRunsTest, EqualDelaysRunInQueueOrderAndZeroDelayAndAssignRunAfterOneMillisecond) {
  Write("order.ncs", VoidScript([](Assembler& a) {
          QueuePrint(a, kDelayCommand, "A", 1.0f);
          QueuePrint(a, kDelayCommand, "zero", 0.0f);
          QueuePrint(a, kDelayCommand, "B", 1.0f);
          QueuePrint(a, kAssignCommand, "assigned", 0, 0);
          QueuePrint(a, kDelayCommand, "C", 1.0f);
        }));
  host->RunScript(dir.Path("order"), INVALID_OBJECT_ID, {}, 0, 0);
  RunDeferredWork();
  EXPECT_EQ(output.timed, (std::vector<std::string>{"[5001] PrintString: zero\n", "[5001] PrintString: assigned\n",
                                                    "[6000] PrintString: A\n", "[6000] PrintString: B\n",
                                                    "[6000] PrintString: C\n"}));
}

TEST_F(ScriptRunsTest, AssignCommandRunsWithTheTargetAsSelfBit31Set) {
  Write("assign.ncs", VoidScript([](Assembler& a) {
          // The target 5 is given bit 31 for the deferred run. 0x80000005 printed as a signed
          // integer is -2147483643.
          QueuePrintSelf(a, kAssignCommand, 0, 5);
          QueuePrintSelf(a, kAssignCommand, 0, INVALID_OBJECT_ID.value);
          QueuePrintSelf(a, kDelayCommand, 0.25f);
        }));
  // RunScript clears bit 31 of this id, and DelayCommand keeps the self as the script saw it, so
  // the delayed code prints 9.
  host->RunScript(dir.Path("assign"), ObjectId{0x80000009u}, {}, 0, 0);
  RunDeferredWork();
  // 0x80000005, the invalid id unchanged, and the queuing script's own self.
  EXPECT_EQ(output.timed, (std::vector<std::string>{"[5001] PrintInteger: -2147483643\n",
                                                    "[5001] PrintInteger: 2130706432\n", "[5250] PrintInteger: 9\n"}));
  EXPECT_EQ(host->CurrentSelf(), INVALID_OBJECT_ID);
  EXPECT_EQ(host->CurrentProgram(), nullptr);
}

TEST_F(ScriptRunsTest, DelayedCommandThatQueuesAnotherRunsBoth) {
  Write("chain.ncs", VoidScript([](Assembler& a) {
          Label after = a.NewLabel();
          // Laid out by hand because the stored code here queues a command itself: one STORE_STATE
          // block lies within the other.
          a.StoreState(0x10, 0, 0).Jmp(after).Const("first").Action(kPrintString, 1);
          QueuePrint(a, kDelayCommand, "second", 0.5f);
          // Ends the outer stored code. The label after it is where the script itself goes on and
          // pushes the delay.
          a.Retn();
          a.Bind(after).Const(0.5f).Action(kDelayCommand, 2);
        }));
  host->RunScript(dir.Path("chain"), INVALID_OBJECT_ID, {}, 0, 0);
  RunDeferredWork();
  // The second delay counts from the moment the first command ran: 5000 + 500 = 5500, and 5500 +
  // 500 = 6000.
  EXPECT_EQ(output.timed, (std::vector<std::string>{"[5500] PrintString: first\n", "[6000] PrintString: second\n"}));
}

TEST_F(ScriptRunsTest, DelaysOutsideThe32BitRangeAreMadeToFit) {
  struct Case {
    float seconds;
    uint32_t milliseconds;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Fractions of a millisecond are dropped, so 0.4 ms becomes 0. Negative values and NaN give 0,
  // and products past 32 bits give 0xFFFFFFFE. The border lies between two neighbouring floats:
  // 4294967.0f still fits, while 4294967.5f times 1000 rounds to 2 to the power of 32 and is
  // capped.
  const Case cases[] = {
      {2.0f, 2000},          {0.25f, 250},         {0.0f, 0},
      {0.0004f, 0},          {0.005f, 5},          // single precision: 0.005f * 1000 rounds to 5
      {-0.0001f, 0},         {-1.0f, 0},           {-3e9f, 0},
      {-inf, 0},             {std::nanf(""), 0},   {4294967.0f, 4294967040u},  // the product in single precision
      {4294967.5f, 0xFFFFFFFEu}, {1e30f, 0xFFFFFFFEu}, {inf, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) EXPECT_EQ(DelayCommandMilliseconds(c.seconds), c.milliseconds) << c.seconds;
}

// A delay of -5 seconds becomes 0 and then waits the one millisecond of any command without delay,
// hence 5001.
TEST_F(ScriptRunsTest, NegativeDelayRunsAfterOneMillisecondAndAHugeOneIsClamped) {
  Write("negative.ncs", VoidScript([](Assembler& a) { QueuePrint(a, kDelayCommand, "negative", -5.0f); }));
  host->RunScript(dir.Path("negative"), INVALID_OBJECT_ID, {}, 0, 0);
  RunDeferredWork();
  EXPECT_EQ(output.timed, (std::vector<std::string>{"[5001] PrintString: negative\n"}));

  // 1e7 seconds are 1e10 milliseconds, more than 32 bits hold, so the wait is the cap of
  // 0xFFFFFFFE.
  Write("huge.ncs", VoidScript([](Assembler& a) { QueuePrint(a, kDelayCommand, "huge", 1e7f); }));
  host->RunScript(dir.Path("huge"), INVALID_OBJECT_ID, {}, 0, 0);
  host->StartDeferredCommands();
  EXPECT_EQ(timers.ProcessTimers(), 0xFFFFFFFEu) << "running, not taken for detached or for no timer";
  // Stops one millisecond short of the end, to show that the timer neither fires early nor loses
  // count when the clock passes zero. 5001 + 0xFFFFFFFE wraps to 4999.
  now += 0xFFFFFFFDu;
  EXPECT_EQ(timers.ProcessTimers(), 1u);
  now += 1;
  EXPECT_EQ(timers.ProcessTimers(), TIMER_NO_WAIT);
  EXPECT_EQ(output.timed.back(), "[4999] PrintString: huge\n");  // the clock wrapped
}

TEST_F(ScriptRunsTest, CommandWithoutStoredCodeFailsTheActionAndAbortsTheScript) {
  Write("nostate.ncs", VoidScript([](Assembler& a) {
          // There is no STORE_STATE before the action, so a delay is on the stack but no code is
          // saved. The action fails before anything is queued.
          a.Const(1.0f).Action(kDelayCommand, 2);
          a.Const("not reached").Action(kPrintString, 1);
        }));
  host->RunScript(dir.Path("nostate"), INVALID_OBJECT_ID, {}, 0, 0);
  // Two reports of one failure, from the inside out: the host names the action, then the VM names
  // the script that it ended.
  EXPECT_EQ(output.text,
            "QRScriptHost::OnExecuteAction: Exception 'QRScriptHost::QueueDeferredCommand: No script situation "
            "stored for the command.' executing action DelayCommand (7).\n"
            "QRScriptVM::ExecuteScriptInternal( " +
                dir.Path("nostate") +
                " ): Exception 'Script program execution abortively terminated.' executing script.\n");
  EXPECT_EQ(host->NewCommandCount(), 0u);
}

TEST_F(ScriptRunsTest, SituationThatCannotResumeIsReportedAndRemoved) {
  // The stored code would resume past the end of the program.
  Write("badpc.ncs", VoidScript([](Assembler& a) { a.StoreState(0xF0, 0, 0).Const(1.0f).Action(kDelayCommand, 2); }));
  host->RunScript(dir.Path("badpc"), ObjectId{0x80000003u}, {}, 0, 0);
  // Queueing such a command gives no error. The resume point is tested only when the command runs,
  // so the one message comes from the deferred run.
  RunDeferredWork();
  EXPECT_EQ(output.text, "WARNING: QRScriptHost::RunScriptSituation( " + dir.Path("badpc") +
                             ", 00000003 ): Exception 'QRScriptReader::SetInstructionPointer: Illegal "
                             "InstructionPointer.' executing script situation.\n");
  // A command that fails must still be taken off the list, or its timer would stay with the host
  // for good.
  EXPECT_EQ(host->ArmedCommandCount(), 0u);
  EXPECT_EQ(timers.ProcessTimers(), TIMER_NO_WAIT);
  EXPECT_EQ(host->CurrentProgram(), nullptr);
}

TEST_F(ScriptRunsTest, HostDestroyedWithPendingCommandsLeavesNoTimerRunning) {
  Write("pending.ncs", VoidScript([](Assembler& a) {
          QueuePrint(a, kDelayCommand, "never", 1.0f);
          QueuePrint(a, kDelayCommand, "never either", 2.0f);
        }));
  host->RunScript(dir.Path("pending"), INVALID_OBJECT_ID, {}, 0, 0);
  host->StartDeferredCommands();
  // The timer manager outlives the host, so the host has to take its timers out as it goes. One
  // left behind would show up below as a wait.
  host.reset();
  EXPECT_EQ(timers.ProcessTimers(), TIMER_NO_WAIT);
  EXPECT_EQ(output.text, "");
}

// ---- ExecuteScript

TEST_F(ScriptRunsTest, ExecuteScriptRunsTheOtherScriptNestedWithItsTargetAsSelf) {
  Write("child.ncs", VoidScript([](Assembler& a) {
          a.Const("child").Action(kPrintString, 1);
          a.ConstObject(0).Action(kObjectToInt, 1).Action(kPrintInteger, 1);
        }));
  // int main() { ExecuteScript(child, object 5); PrintString("parent"); return 7; }
  Assembler a;
  Label main = a.NewLabel("main");
  a.RsAdd(TypeCode::kInt).Jsr(main).Retn();
  // The target is pushed first and the script name last, which leaves the name, the first
  // argument, on top.
  a.Bind(main).Const(5).Action(kIntToObject, 1).Const(dir.Path("child")).Action(kExecuteScript, 2);
  // After the 7 is pushed, the result slot lies at -8. The value is copied there, and MovSp drops
  // the spare copy.
  a.Const("parent").Action(kPrintString, 1).Const(7).CpDownSp(-8, 4).MovSp(-4).Retn();
  Write("parent.ncs", a.Build());
  EXPECT_EQ(host->RunScript(dir.Path("parent"), INVALID_OBJECT_ID, {}, 0, 0), 7);
  // The child's lines come before the parent's next print: the script runs at once inside the
  // action and is not put off like a deferred command.
  EXPECT_EQ(output.text, "PrintString: child\nPrintInteger: 5\nPrintString: parent\n");
  EXPECT_EQ(host->CachedScriptCount(), 2u);
}

// A script that cannot be loaded sets no abort flag, so the caller goes on after the warning. A
// script that starts and then aborts takes its caller with it, as the next test shows.
TEST_F(ScriptRunsTest, ExecuteScriptOfAMissingScriptWarnsAndTheCallerGoesOn) {
  Write("caller.ncs", VoidScript([](Assembler& a) {
          a.ConstObject(INVALID_OBJECT_ID.value).Const("missing_one").Action(kExecuteScript, 2);
          a.Const("still here").Action(kPrintString, 1);
        }));
  host->RunScript(dir.Path("caller"), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text,
            "WARNING: QRScriptHost::RunScript( missing_one, 7F000000 ): Exception 'Error opening NCS file "
            "'missing_one.ncs'.' executing script.\n"
            "PrintString: still here\n");
}

TEST_F(ScriptRunsTest, ExecuteScriptOfAnAbortedScriptAbortsTheCaller) {
  Write("aborts.ncs", VoidScript([](Assembler& a) { a.Action(kClearAllActions, 0); }));
  Write("caller.ncs", VoidScript([this](Assembler& a) {
          a.ConstObject(0).Const(dir.Path("aborts")).Action(kExecuteScript, 2);
          a.Const("not reached").Action(kPrintString, 1);
        }));
  // The result is 0 and not the default of -1, because the caller itself counts as aborted.
  EXPECT_EQ(host->RunScript(dir.Path("caller"), INVALID_OBJECT_ID, {}, -1, 0), 0);
  // The end shared by both VM lines. The inner script is reported first, as the runs are left from
  // the inside out.
  const std::string aborted = "): Exception 'Script program execution abortively terminated.' executing script.\n";
  EXPECT_EQ(output.text, "QRSCRIPTHOST: Unimplmented action ClearAllActions/9.\n"
                         "QRScriptVM::ExecuteScriptInternal( " + dir.Path("aborts") + " " + aborted +
                         "QRScriptVM::ExecuteScriptInternal( " + dir.Path("caller") + " " + aborted);
  // The next top-level run starts with the flag clear.
  output.Clear();
  Write("fine.ncs", VoidScript([](Assembler& a) { a.Const("fine").Action(kPrintString, 1); }));
  host->RunScript(dir.Path("fine"), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_EQ(output.text, "PrintString: fine\n");
}

// The script has no condition to end it, so only the VM's limit does. Twenty levels print, the
// next one is refused, and that refusal aborts all twenty on the way back.
TEST_F(ScriptRunsTest, ExecuteScriptOfItselfStopsAtTheRecursionLimit) {
  const std::string self = dir.Path("recurse");
  Write("recurse.ncs", VoidScript([&self](Assembler& a) {
          a.Const("level").Action(kPrintString, 1);
          a.ConstObject(0).Const(self).Action(kExecuteScript, 2);
        }));
  EXPECT_EQ(host->RunScript(self, INVALID_OBJECT_ID, {}, 0, 0), 0);
  size_t levels = 0;
  size_t limit_lines = 0;
  size_t abort_lines = 0;
  for (const std::string& line : output.timed) {
    // Each comparison gives 0 or 1, so the sums count matching messages. They are taken from
    // timed, which has one entry per write.
    levels += line.find("PrintString: level") != std::string::npos;
    limit_lines += line.find("Maximum recursion level reached, aborting.") != std::string::npos;
    abort_lines += line.find("abortively terminated") != std::string::npos;
  }
  EXPECT_EQ(levels, 20u);
  EXPECT_EQ(limit_lines, 1u);
  EXPECT_EQ(abort_lines, 20u) << "every level stops when its ExecuteScript returns";
  // All levels run the same cached program, so each must keep its own place in it.
  EXPECT_EQ(host->CachedScriptCount(), 1u);
  EXPECT_EQ(host->CurrentProgram(), nullptr);
}

}  // namespace
