// The example listings of examples/ run on the VM and do what their comments
// say (the build assembles the same listings with ncsasm).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text_output.h"
#include "ncs_asm/listing.h"
#include "script_vm/script_host_interface.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/temp_dir.h"

namespace {

class RecordingOutput : public TextOutput {
 public:
  void WriteTextV(uint16_t, const char* format, va_list args) override {
    char buffer[512];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    text += buffer;
  }
  std::string text;
};

// Action 1 is PrintString, as in the program's action table.
class PrintStringHost : public ScriptHostInterface {
 public:
  void OnExecuteAction(QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t argc) override {
    if (action == 1 && argc == 1) {
      printed += stack.PopString() + "\n";
    } else {
      vm.AbortScript();
    }
  }
  std::shared_ptr<EngineStructure> CreateEngineStructure(uint8_t) override { return nullptr; }
  std::string printed;
};

TEST(ExamplesTest, HelloPrintsHelloAndReturnsItsParameter) {
  const std::string listing = qrl_test::ReadFile(QRL_SOURCE_DIR "/examples/hello.nasm");
  ASSERT_FALSE(listing.empty());
  auto program = QRScriptReader::FromCode(ncs_asm::AssembleListing(listing));
  RecordingOutput output;
  PrintStringHost host;
  QRScriptVM vm(&host, &output);
  EXPECT_EQ(vm.ExecuteScript(program, ObjectId{0}, INVALID_OBJECT_ID, {"5"}, -1, 0), 5);
  EXPECT_EQ(vm.ExecuteScript(program, ObjectId{0}, INVALID_OBJECT_ID, {"-12"}, -1, 0), -12);
  EXPECT_EQ(host.printed, "Hello\nHello\n");
  EXPECT_EQ(output.text, "");  // no warning about the stack or the return value
}

}  // namespace
