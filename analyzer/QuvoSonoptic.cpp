// QuvoSonoptic: the analysis program. One instance at a time; its Setup
// window chooses the capture driver, the inputs and the tool.
//   QuvoSonoptic [--capture-probe FILE]
// With the probe, the captured blocks are also measured into FILE each second.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/Source/App/AppError.h"
#include "analyzer/Source/App/CaptureProbe.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/App/VarlenApp.h"
#include "analyzer/framework/Application.h"
#include "analyzer/framework/LanguageCode.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/windows/ToolWindows.h"
#include "platform/base/HelpOption.h"
#include "platform/gui/Headless.h"
#include "platform/gui/WinMain.h"
#include "platform/gui/Windows.h"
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
    "usage: QuvoSonoptic [--capture-probe FILE]\n"
    "  the analysis program on the X display, on the rig of $TESSARO_ROOT (the rig prints the command);\n"
    "  --capture-probe also writes each second the frames captured and lost, each input's peak and\n"
    "  frequency and the delay from a period to its block into FILE\n";

// 0 after the usage for --help, 2 for an argument the program does not take;
// none when it is to run.
std::optional<int> CheckArguments(const char* commandLine) {
  const std::vector<std::string> arguments = platform::gui::SplitCommandLine(commandLine ? commandLine : "");
  if (std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return platform::IsHelpOption(a); })) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--capture-probe" && i + 1 < arguments.size()) {
      ++i;
      continue;
    }
    std::fprintf(stderr, "QuvoSonoptic: %s '%s' (QuvoSonoptic --help shows the usage)\n",
                 arguments[i] == "--capture-probe" ? "a file must follow" : "unknown argument", arguments[i].c_str());
    return 2;
  }
  return std::nullopt;
}

// The probe's file, when the command line asks for one.
std::string ProbeFile(const char* commandLine) {
  const std::vector<std::string> arguments = platform::gui::SplitCommandLine(commandLine ? commandLine : "");
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--capture-probe") return arguments[i + 1];
  }
  return {};
}

int Run(HINSTANCE instance, HINSTANCE previous, char* commandLine, int showCommand) {
  Grandel::AppStartInfo start{instance,
                              previous,
                              commandLine,
                              showCommand,
                              LoadIconW(instance, MAKEINTRESOURCEW(kLargeIcon)),
                              LoadIconW(instance, MAKEINTRESOURCEW(kSmallIcon))};
  VarlenApp app(start, DeviceParts{BuiltInToolWindows(), {}});
  DeviceController* controller = app.Lists().Controller();
  std::unique_ptr<CaptureProbe> probe;
  if (const std::string file = ProbeFile(commandLine); !file.empty()) {
    probe = CaptureProbe::Create(file, controller->GetStreamListener());
    if (!probe) throw CnslError{__FILE__, __LINE__, 2};
    controller->GetAnalysisController()->SetBlockClient(probe.get());
  }
  app.Run();
  controller->GetAnalysisController()->SetBlockClient(nullptr);
  return 0;
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE previous, char* commandLine, int showCommand) {
  if (auto ending = CheckArguments(commandLine)) return *ending;
  if (const std::string problem = platform::gui::WhyNoDisplay(); !problem.empty()) {
    std::fprintf(stderr, "QuvoSonoptic: %s; start it on an X display\n", problem.c_str());
    return 1;
  }
  // Never closed: it marks the running instance until the process ends.
  CreateMutexW(nullptr, FALSE, u"QuvoSonopticRunOnce");
  if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  SetUpResources();
  try {
    return Run(instance, previous, commandLine, showCommand);
  } catch (const CnslError& error) {
    ShowAppError(error);
  } catch (...) {
    ShowAppError(CnslError{__FILE__, __LINE__, 0});
  }
  return 1;
}
