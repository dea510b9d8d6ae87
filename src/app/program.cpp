#include "app/program.h"

#include <optional>
#include <string>

#include "app/app_parameters.h"
#include "app/build_info.h"
#include "app/console_text_output.h"
#include "app/log_file.h"
#include "app/run_sequence.h"
#include "app/test_runner.h"
#include "app/exit_status.h"
#include "app/file_options.h"
#include "platform/console.h"
#include "platform/stop_request.h"

const char kUsageText[] =
    "\n"
    "No script name supplied.  Program usage:\n"
    "\n"
    "  QRLScriptConsole [-module <module>] [-home <homedir>]\n"
    "                   [-installdir <installdir>] [-nologo]\n"
    "                   ScriptName [script arguments]\n"
    "\n"
    "The script name should not contain any extension.  If a module is\n"
    "loaded, then the script will be loaded using standard resource\n"
    "loading semantics; otherwise, it is assumed to be a raw filesystem\n"
    "path (without the .ncs extension).\n"
    "\n";

namespace {

// Every message of every subsystem goes through this one object.
ConsoleTextOutput g_output;

}  // namespace

namespace {

int RunProgramInner(int argc, char** argv, const char* build_date, const char* build_time) {
  // Built first and destroyed last. Its warnings reach the console only: the
  // log is not open yet.
  AppParameters settings(&g_output, argc, argv);

  // --help and --version: their text alone, on standard output.
  if (settings.ShowHelp || settings.ShowVersion) {
    const std::string text =
        settings.ShowHelp ? AppParameters::HelpText() : VersionText(build_date, build_time);
    g_output.WriteText("%s", text.c_str());
    return 0;
  }

  // Two options writing one file would lose one of them: refused before
  // anything is opened or written.
  if (const std::optional<std::string> shared = SharedFileMessage(settings)) {
    g_output.WriteText("%s", shared->c_str());
    return exit_status::USAGE;
  }

  LogFileCloser log_closer;
  if (!settings.LogFile.empty()) OpenLogFile(settings.LogFile);

  // A suite of cases: its own report is the whole output.
  if (!settings.TestPaths.empty()) return RunTestSuite(settings, g_output);

  if (!settings.NoLogo) {
    g_output.WriteText("QRLScriptConsole - built %s %s\n", build_date, build_time);
    g_output.WriteText("Runs one compiled QRScript program outside the game; see --help and man QRLScriptConsole.\n");
  }

  // -event finds its script in the module's wiring; -events runs none.
  if (settings.ScriptName.empty() && settings.Event.empty() && !settings.ListEvents) {
    g_output.WriteText("%s", kUsageText);
    return 0;
  }

  return RunScriptSequence(settings, g_output);
}

}  // namespace

int RunProgram(int argc, char** argv, const char* build_date, const char* build_time) {
  // Before anything is opened: no file of ours may become standard output.
  platform::PrepareStandardStreams();
  int status = RunProgramInner(argc, argv, build_date, build_time);
  // Everything is cleaned up now. A run stopped by a signal ends by that
  // signal, so that a calling shell sees it (and stops its loop).
  if (const int signal_number = platform::EndByStopSignal(); signal_number != 0) {
    return exit_status::SIGNAL_BASE + signal_number;
  }
  if (platform::StandardOutputFailed()) {
    ConsoleTextOutput::TellOutputFailure();
    status = exit_status::IO_ERROR;
  }
  return status;
}
