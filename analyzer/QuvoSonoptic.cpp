// QuvoSonoptic: the analysis program. One instance at a time; its Setup
// window chooses the capture driver, the inputs and the tool.
//   QuvoSonoptic [--capture-probe FILE] [--capture-record FILE] [--root DIR] [--verbose]
// With the probe, the captured blocks are also measured into FILE each second;
// with the record, the captured frames are kept in a WAV file.
// Its log lines, and the driver's, go to <root>/logs/QuvoSonoptic.log; with
// --verbose to the terminal too.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "analyzer/Source/App/AppError.h"
#include "analyzer/Source/App/CaptureProbe.h"
#include "analyzer/Source/App/VarlenApp.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/framework/Application.h"
#include "analyzer/framework/LanguageCode.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/windows/ToolWindows.h"
#include "platform/base/HelpOption.h"
#include "platform/debug/DebugOutput.h"
#include "platform/gui/Headless.h"
#include "platform/gui/WinMain.h"
#include "platform/gui/Windows.h"
#include "platform/root/SystemRoot.h"
#include "platform/sync/NamedMutex.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Locale.h"

namespace {

constexpr int kLargeIcon = 107;
constexpr int kSmallIcon = 108;

void SetUpResources() {
  // The preferences file and its top group are named after the program.
  Grandel::ApplicationNameString() = UString(Grandel::kApplicationName, UString::kLatin1);
  Grandel::ResourceLocator& locator = Grandel::ResourceLocator::Instance();
  locator.Init();
  char code[4];
  Grandel::LanguageCodeFromLCID(GetUserDefaultUILanguage(), code);
  locator.SetLanguage(code);
}

constexpr const char* kUsage =
    "usage: QuvoSonoptic [--capture-probe FILE] [--capture-record FILE] [--root DIR] [--verbose]\n"
    "  the analysis program on the X display, on the rig of $TESSARO_ROOT (the rig prints the command);\n"
    "  --capture-probe also writes each second the frames captured and lost, each input's peak and\n"
    "  frequency, the delay from a period to its block and the periods the capture's ring dropped\n"
    "  (the program fell behind) into FILE;\n"
    "  --capture-record writes the two inputs as captured into the WAV file FILE, frames lost as\n"
    "  silence in their place;\n"
    "  --root names the rig's root; --verbose (-v) shows the log lines on the terminal too\n";

struct Options {
  std::string probeFile;
  std::string recordFile;
  bool verbose = false;
};

// The options of the command line, or how the program ends at once: 0 after
// the usage for --help, 2 for an argument it does not take.
std::variant<Options, int> ReadArguments(const char* commandLine) {
  const std::vector<std::string> arguments = platform::gui::SplitCommandLine(commandLine ? commandLine : "");
  if (std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return platform::IsHelpOption(a); })) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--verbose" || argument == "-v") {
      options.verbose = true;
      continue;
    }
    const bool takesValue = argument == "--capture-probe" || argument == "--capture-record" || argument == "--root";
    if (takesValue && i + 1 < arguments.size() && !arguments[i + 1].empty()) {
      const std::string& value = arguments[++i];
      if (argument == "--root") {
        setenv(platform::kSystemRootVariable, value.c_str(), 1);
      } else {
        (argument == "--capture-probe" ? options.probeFile : options.recordFile) = value;
      }
      continue;
    }
    std::fprintf(
        stderr, "QuvoSonoptic: %s '%s' (QuvoSonoptic --help shows the usage)\n",
        takesValue ? (argument == "--root" ? "a folder must follow" : "a file must follow") : "unknown argument",
        argument.c_str());
    return 2;
  }
  return options;
}

int Run(HINSTANCE instance, HINSTANCE previous, char* commandLine, int showCommand, const Options& options) {
  Grandel::AppStartInfo start{instance,
                              previous,
                              commandLine,
                              showCommand,
                              LoadIconW(instance, MAKEINTRESOURCEW(kLargeIcon)),
                              LoadIconW(instance, MAKEINTRESOURCEW(kSmallIcon))};
  VarlenApp app(start, DeviceParts{BuiltInToolWindows(), {}});
  DeviceController* controller = app.Lists().Controller();
  std::unique_ptr<CaptureProbe> probe;
  if (!options.probeFile.empty() || !options.recordFile.empty()) {
    probe = CaptureProbe::Create(options.probeFile, options.recordFile, controller->GetStreamListener());
    if (!probe) throw CnslError{__FILE__, __LINE__, 2};
    controller->GetAnalysisController()->SetBlockClient(probe.get());
  }
  app.Run();
  controller->GetAnalysisController()->SetBlockClient(nullptr);
  return 0;
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE previous, char* commandLine, int showCommand) {
  const std::variant<Options, int> read = ReadArguments(commandLine);
  if (const int* ending = std::get_if<int>(&read)) return *ending;
  const Options& options = std::get<Options>(read);
  // The terminal holds what the user asked for; the log file keeps the rest,
  // the driver's lines among them (its library starts from the variable this sets).
  platform::SetDebugOutputEcho(options.verbose);
  if (const std::string problem = platform::gui::WhyNoDisplay(); !problem.empty()) {
    std::fprintf(stderr, "QuvoSonoptic: %s; start it on an X display\n", problem.c_str());
    return 1;
  }
  // Never closed: it marks the running instance until the process ends.
  CreateMutexW(nullptr, FALSE, u"QuvoSonopticRunOnce");
  if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  SetUpResources();
  try {
    return Run(instance, previous, commandLine, showCommand, options);
  } catch (const CnslError& error) {
    ShowAppError(error);
  } catch (...) {
    ShowAppError(CnslError{__FILE__, __LINE__, 0});
  }
  return 1;
}
