// asiohost: a low-latency audio host for the command line. It finds drivers in
// the system's driver list, creates them through COM, shows what they offer,
// records inputs to a WAV file and plays a WAV file to outputs.

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/ComRuntime.h"
#include "tools/asiohost/DriverList.h"
#include "tools/asiohost/EngineSetup.h"
#include "tools/asiohost/HostSession.h"
#include "tools/asiohost/InterfaceReport.h"
#include "tools/command-line/CommandLine.h"
#include "tools/command-line/InputFile.h"
#include "tools/command-line/OutputFile.h"
#include "tools/command-line/RigCheck.h"
#include "tools/command-line/RigInterfaces.h"
#include "tools/common/ChannelList.h"
#include "tools/common/EngineValues.h"
#include "tools/common/InterfaceChoice.h"

namespace {

using asiohost::InstalledDriver;

// The usage text doubles as the contract for scripts: the exit codes and limits it states have to
// agree with the checks in main and the returns of UseDriver.
const tools::CommandLine kCommandLine(
    "asiohost",
    "usage:\n"
    "  asiohost list                       the installed drivers, then the interfaces (slot, identifier,\n"
    "                                      model, bus) in the order the driver takes them: the first is\n"
    "                                      the one plugged in earliest (one plugged again comes last)\n"
    "  asiohost register <library.so>      run the library's DllRegisterServer\n"
    "  asiohost unregister <library.so>\n"
    "  asiohost info [--driver NAME]\n"
    "  asiohost run [--driver NAME] [--configure-engine] [--seconds S] [--rate HZ] [--change-rate SECONDS:HZ]\n"
    "               [--record FILE.wav --inputs 0,1,...] [--play FILE.wav --outputs 0,1,...] [--allow-loss]\n"
    "               [--period-times FILE] [--first-period-ms MS]\n"
    "The driver is the one named, else the first whose name contains \"Tessaro\", else the first.\n"
    "--configure-engine first sets the interface's engine (clock locked, the --rate or the rate it runs, 32\n"
    "channels, 256 frames) as the settings service does; without that service audio never starts.\n"
    "--rate sets the rate through the driver, which calls for periods once the settings service has set the\n"
    "engine to it; without the service, a rate the interface does not run is refused (--configure-engine sets it).\n"
    "A recording whose periods came at more than one rate is a file for each (in.wav, then in-2-44100Hz.wav).\n"
    "A run's take is --seconds from its first period. It prints the periods lost and the longest gap; a take that\n"
    "stops before its time (the interface went, the driver stopped calling) says why and loses the rest. It ends\n"
    "with 3 when audio was lost, unless --allow-loss (for runs under load).\n"
    "--period-times FILE writes, after the run, when each period came: one line a call, in order, in nanoseconds\n"
    "on the monotonic clock (recorded frame f came with call f / frames).\n"
    "--first-period-ms MS: a run whose first period has not come MS ms (5000) after its start ends without one;\n"
    "tests shorten it.\n"
    "--rate and the rate of --change-rate take 44100, 48000, 88200, 96000, 176400 or 192000.\n"
    "Options for all: --root DIR (the rig's root, else $TESSARO_ROOT), --verbose (the driver's log lines\n"
    "and every channel name on the terminal too; the log lines always go to the log file).\n"
    "Exit codes: 0 done, 1 failed (no rig, no driver, no interface, no period arrived), 2 bad arguments,\n"
    "3 audio was lost or the take stopped early.\n");

int Usage(const std::string& problem) { return kCommandLine.Refuse(problem); }

// The options of info and run that take a value.
constexpr std::string_view kValueOptions[] = {
    "--driver", "--seconds",         "--rate",         "--change-rate", "--record",
    "--play",   "--first-period-ms", "--period-times", "--inputs",      "--outputs"};

// On failure *value keeps what it had, so a caller has to test the result before it trusts the
// number.
bool ParseNumber(std::string_view text, double* value) {
  const auto number = tools::ParseNumber(text);
  if (number) *value = *number;
  return number.has_value();
}

// Empty when `text` is a rate the interfaces take; else why not.
std::string ReadRate(std::string_view text, double* rate) {
  const auto hertz = tools::ParseWholeNumber(text);
  // Returning here leaves *rate unset, while a whole number that is refused below has already been
  // stored. Callers therefore go by the returned text and not by the rate.
  if (!hertz) return "a rate is a whole number of Hz, not '" + std::string(text) + "'";
  *rate = static_cast<double>(*hertz);
  return tools::WhyRateRefused(*hertz);
}

// *channels is replaced as a whole when the text parses and left alone when it does not, so a
// repeated --inputs does not add to the earlier one.
bool ParseChannels(std::string_view text, std::vector<int>* channels) {
  auto parsed = tools::ParseChannelList(text);
  if (parsed) *channels = *parsed;
  return parsed.has_value();
}

int List() {
  // The driver list lives in the rig's registry: a root with no rig is a wrong root, not an empty list.
  if (std::string problem = tools::WhyNoRig(); !problem.empty()) return kCommandLine.Fail(problem);
  auto drivers = asiohost::InstalledDrivers();
  // No drivers is not a failure: the interfaces are still listed, which helps to tell a missing
  // registration from a missing interface.
  if (drivers.empty()) std::cout << "no drivers installed in " << tools::DescribeRoot() << "\n";
  for (const auto& driver : drivers) {
    std::cout << driver.name << "  " << driver.classId << "  " << driver.description << "\n";
  }
  const tools::InterfaceList interfaces = tools::ListInterfaces();
  // By now the drivers are printed, so a rig that cannot be asked for its interfaces still leaves
  // that half of the answer, with a failing exit code.
  if (!interfaces.rig.problem.empty()) return kCommandLine.Fail(interfaces.rig.problem);
  std::cout << "\ninterfaces, in the order the driver takes them (it takes the first):\n"
            << asiohost::DriverOrderTable(interfaces);
  return 0;
}

// Loads the library into this process and calls the named export, which takes no arguments and
// answers with an HRESULT. Both register and unregister come through here and differ in the name
// alone.
int RunServerExport(const char* library, const char* exportName) {
  // RTLD_NOW resolves the library's undefined functions at once, so a missing one is reported here
  // by dlerror and does not end the process in the middle of the call. A path without a slash is
  // looked for in the loader's search path, not in the current directory.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::cerr << "asiohost: " << dlerror() << "\n";
    return 1;
  }
  auto call = reinterpret_cast<DllRegisterServerFunction>(dlsym(handle, exportName));
  if (!call) {
    std::cerr << "asiohost: " << library << " has no " << exportName << "\n";
    return 1;
  }
  HRESULT result = call();
  if (SUCCEEDED(result)) {
    std::cout << exportName << ": done\n";
    return 0;
  }
  // What failed the library has said itself; its code follows in brackets.
  char code[16];
  std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(result));
  std::cerr << "asiohost: " << exportName << " of " << library << " failed [" << code << "]\n";
  return 1;
}

// Returns a pointer into `drivers`, so the caller must keep that vector alive and unchanged while
// it uses the result. Null means that the list is empty or that no driver has the name.
const InstalledDriver* ChooseDriver(const std::vector<InstalledDriver>& drivers, const std::string& name) {
  for (const auto& driver : drivers) {
    // A given name must match in full, case included; the substring search below serves the case
    // of no name.
    if (!name.empty() && driver.name == name) return &driver;
  }
  // A name that matched nothing ends the search. Falling through would quietly run another driver
  // than the one asked for.
  if (!name.empty()) return nullptr;
  for (const auto& driver : drivers) {
    if (driver.name.find("Tessaro") != std::string::npos) return &driver;
  }
  return drivers.empty() ? nullptr : &drivers.front();
}

// The count includes the first try, so at most 9 pauses of 200 ms follow: 1.8 s of waiting besides
// the time the inits take.
constexpr int kInitAttempts = 10;
constexpr auto kInitRetryPause = std::chrono::milliseconds(200);

// `info` shows every channel's name; `run` only with --verbose.
int UseDriver(const std::string& name, bool run, bool verbose, const asiohost::RunOptions& options) {
  auto drivers = asiohost::InstalledDrivers();
  // `chosen` points into `drivers`, which is why the list is held in a local for the whole
  // function.
  const InstalledDriver* chosen = ChooseDriver(drivers, name);
  if (!chosen) {
    std::cerr << "asiohost: no such driver installed\n";
    return 1;
  }
  std::string problem;
  IASIO* driver = asiohost::CreateDriver(*chosen, &problem);
  if (!driver) {
    std::cerr << "asiohost: " << problem << "\n";
    return 1;
  }
  asiohost::HostSession session(driver);
  // The driver takes the interfaces its watch has found by now; one that is
  // still being found (a busy machine, an interface just plugged) is there a
  // moment later. A first interface that refuses an audio client stays refused.
  auto interfaces = tools::ListInterfaces();
  bool ready = session.Init(&problem);
  // Decided once, from the listing taken before the first init: retry when no interface was listed
  // yet or when the first one gives no reason to refuse. A first interface with a reason skips the
  // loop and its waiting, and the failure is reported at once.
  const bool worthAsking =
      !ready && (interfaces.interfaces.empty() || tools::WhyNoAudioClient(interfaces.interfaces.front()).empty());
  // Starts at 1 because the init above was the first attempt.
  for (int attempt = 1; !ready && worthAsking && attempt < kInitAttempts; ++attempt) {
    std::this_thread::sleep_for(kInitRetryPause);
    // Listed afresh before each init, so that the reports below describe the interfaces as they
    // were at the last attempt and not at the first.
    interfaces = tools::ListInterfaces();
    ready = session.Init(&problem);
  }
  if (!ready) {
    std::cerr << "asiohost: init failed: " << problem << ": " << asiohost::ExplainInitFailure(interfaces) << "\n";
    return 1;
  }
  std::cout << asiohost::DescribeDriverInterface(interfaces);
  session.PrintInfo(std::cout, !run || verbose);
  if (!run) return 0;
  // Possible only now, since the driver has to be initialised before its channels are known. A
  // channel it lacks is a bad argument, hence 2 and not 1, and no audio has been started.
  if (std::string lacking = session.CheckChannels(options); !lacking.empty()) {
    std::cerr << "asiohost: " << lacking << "\n";
    return 2;
  }
  int result = session.Run(options, std::cout);
  // Read after Run, as it tells of a rate change made during the session; it is empty when there
  // was none.
  const auto& clock = session.ClockChanged();
  // A run can end without an error and still have carried no audio, which must not pass as
  // success. A result that is already nonzero keeps its code, and an interface that went away is
  // left out because the engine advice below would not fit it.
  if (result == 0 && session.Periods() == 0 && !session.InterfaceWent()) {
    // A rate that was set points to the engine not following it; without one, the engine was not
    // started at all. The two need different advice.
    if (clock) {
      std::cerr << "asiohost: no period arrived: the interface's engine did not come to run at " << clock->to
                << " Hz, the rate the driver set (the settings service TessaroService sets it from the interface's "
                   "datastore)\n";
    } else {
      std::cerr << "asiohost: no period arrived: the interface's engine never started. Check that the settings "
                   "service TessaroService runs on this rig (the rig starts it), or set the engine up with "
                   "--configure-engine\n";
    }
    result = 1;
  }
  // Outside the block above on purpose of its condition: it also applies when the run failed by
  // itself or the interface went, as long as no period came after a rate change.
  if (session.Periods() == 0 && clock) std::cerr << "asiohost: " << clock->LeftSo() << "\n";
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Progress lines reach a reader on a pipe as they happen, not when the run
  // ends, and whole: the driver's log lines on the other stream fall between them.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  bool verbose = false;
  // Gets argc by pointer along with argv, so both are looked at only after this call. A value in
  // `ending` is the exit code to leave with.
  if (auto ending = kCommandLine.TakeCommon(&argc, argv, &verbose)) return *ending;
  if (argc < 2) return Usage("which command?");
  const std::string command = argv[1];
  if (command == "list") return List();
  // Handled before the rig check further down, as registering works on a root where no rig runs.
  if (command == "register" || command == "unregister") {
    if (argc != 3) return Usage("which library?");
    return RunServerExport(argv[2], command == "register" ? "DllRegisterServer" : "DllUnregisterServer");
  }
  if (command != "info" && command != "run") return Usage("unknown command " + command);

  std::string driverName;
  asiohost::RunOptions options;
  bool configureEngine = false;
  std::string playFile;
  // Each turn takes one flag, or one option with its value. `info` accepts the options of `run` as
  // well and checks them the same way, though UseDriver returns before it runs anything. When an
  // option is repeated, the later value replaces the earlier.
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--configure-engine") {
      configureEngine = true;
      continue;
    }
    if (option == "--allow-loss") {
      options.allowLoss = true;
      continue;
    }
    // Checked before the value is fetched, so a misspelt last option is called unknown and not
    // said to lack a value. It also means that whatever reaches the last branch of the chain below
    // is --inputs or --outputs.
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), option) == std::end(kValueOptions)) {
      return Usage("unknown option " + option);
    }
    if (i + 1 >= argc) return Usage(option + " needs a value");
    // The next argument is the value whatever it looks like: `--driver --rate` asks for a driver
    // named "--rate".
    const std::string_view value = argv[++i];
    double number = 0;
    std::string problem;
    if (option == "--driver") {
      driverName = value;
    } else if (option == "--seconds") {
      if (!ParseNumber(value, &number) || number <= 0 || number > 3600) {
        problem = "--seconds takes a time above 0 and up to 3600, not '" + std::string(value) + "'";
      }
      // Stored even when it was refused; the check of `problem` at the end of the turn returns
      // before anything uses it. The other numeric options work in the same way.
      options.seconds = number;
    } else if (option == "--rate") {
      if (problem = ReadRate(value, &number); !problem.empty()) problem = "--rate: " + problem;
      options.rate = number;
    } else if (option == "--change-rate") {
      const auto colon = value.find(':');
      // The test for the colon comes first because the substr calls need its position. "2:96000"
      // gives 2 for the time and 96000 for the rate; a time of 0 is allowed here, unlike for
      // --seconds.
      if (colon == std::string_view::npos || !ParseNumber(value.substr(0, colon), &number) || number < 0) {
        problem = "--change-rate takes SECONDS:HZ such as 2:96000, not '" + std::string(value) + "'";
      } else if (problem = ReadRate(value.substr(colon + 1), &options.changeToRate); !problem.empty()) {
        problem = "--change-rate: " + problem;
      }
      options.changeAfterSeconds = number;
    } else if (option == "--record") {
      options.recordFile = value;
    } else if (option == "--play") {
      playFile = value;
    } else if (option == "--first-period-ms") {
      if (!ParseNumber(value, &number) || number < 1 || number > 600000) {
        problem = "--first-period-ms takes 1 to 600000 ms, not '" + std::string(value) + "'";
      }
      // Rounded to whole milliseconds: 1.5 becomes 2.
      options.firstPeriodPatience = std::chrono::milliseconds(std::lround(number));
    } else if (option == "--period-times") {
      options.periodTimesFile = value;
    } else if (!ParseChannels(value, option == "--inputs" ? &options.inputs : &options.outputs)) {
      problem = option + " takes channel numbers such as 0,1, not '" + std::string(value) + "'";
    }
    if (!problem.empty()) return Usage(problem);
  }
  // Compares whether each is empty, so the run is refused when exactly one of the two was given.
  // This waits until after the loop because the options may come in either order.
  if (options.recordFile.empty() != options.inputs.empty()) return Usage("--record and --inputs go together");
  if (playFile.empty() != options.outputs.empty()) return Usage("--play and --outputs go together");
  if (!playFile.empty()) {
    std::string problem = tools::WhyNotReadable(playFile);
    // The whole file is read before any driver is created, so a bad one ends as a usage error and
    // not part way through a run.
    if (problem.empty()) problem = asiohost::ReadWav(playFile, &options.play);
    if (!problem.empty()) return Usage("cannot play: " + problem);
  }
  if (!options.recordFile.empty()) {
    // Asked before audio starts: a path that cannot be written would otherwise come to light after
    // the take had been played through.
    if (std::string problem = tools::WhyNotWritable(options.recordFile); !problem.empty()) {
      return Usage("cannot record: " + problem);
    }
  }
  if (!options.periodTimesFile.empty()) {
    if (std::string problem = tools::WhyNotWritable(options.periodTimesFile); !problem.empty()) {
      return Usage("cannot keep the period times: " + problem);
    }
  }
  // Before the driver list is read from the root, which a wrong --root would fill with a new rig's folders.
  if (std::string problem = tools::WhyNoRig(); !problem.empty()) return kCommandLine.Fail(problem);
  // Has to come before UseDriver, which initialises the driver and may start the run on the engine
  // as it is set here.
  if (configureEngine) {
    asiohost::EngineSettings engine;
    // The cast loses nothing, as ReadRate accepts whole numbers of Hz. Without --rate the field
    // keeps its default, and the rate printed below is the one ConfigureEngine hands back.
    if (options.rate) engine.rate = static_cast<int>(*options.rate);
    std::string configured;
    int rate = 0;
    if (!asiohost::ConfigureEngine(engine, &configured, &rate)) {
      std::cerr << "asiohost: cannot configure the engine: " << configured << "\n";
      return 1;
    }
    std::cout << "engine configured on " << configured << ": clock locked, " << rate << " Hz, " << engine.channels
              << " channels, " << engine.framesPerPeriod << " frames per period\n";
  }
  // COM has to be up before UseDriver creates the driver. The session is a local of UseDriver, so
  // it is destroyed before CoUninitialize runs.
  CoInitialize(nullptr);
  int result = UseDriver(driverName, command == "run", verbose, options);
  CoUninitialize();
  return result;
}
