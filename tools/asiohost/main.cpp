// asiohost: a low-latency audio host for the command line. It finds drivers in
// the system's driver list, creates them through COM, shows what they offer,
// records inputs to a WAV file and plays a WAV file to outputs.

#include <dlfcn.h>

#include <charconv>
#include <chrono>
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

namespace {

using asiohost::InstalledDriver;

constexpr const char* kUsage =
    "usage:\n"
    "  asiohost list\n"
    "  asiohost register <library.so>      run the library's DllRegisterServer\n"
    "  asiohost unregister <library.so>\n"
    "  asiohost info [--driver NAME]\n"
    "  asiohost run [--driver NAME] [--configure-engine] [--seconds S] [--rate HZ] [--change-rate SECONDS:HZ]\n"
    "               [--record FILE.wav --inputs 0,1,...] [--play FILE.wav --outputs 0,1,...] [--allow-loss]\n"
    "The driver is the one named, else the first whose name contains \"Tessaro\", else the first.\n"
    "--configure-engine first sets the interface's engine (clock locked, the --rate or 48000 Hz, 32 channels,\n"
    "256 frames) as the settings service does; without that service audio never starts.\n"
    "A run prints the periods lost and the longest gap and ends with 3 when audio was lost, unless\n"
    "--allow-loss (for runs under load).\n";

int Usage(const std::string& problem = "") {
  if (!problem.empty()) std::cerr << "asiohost: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

bool ParseNumber(std::string_view text, double* value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseChannels(std::string_view text, std::vector<int>* channels) {
  std::stringstream list{std::string(text)};
  for (std::string item; std::getline(list, item, ',');) {
    int channel = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), channel);
    if (error != std::errc() || end != item.data() + item.size() || channel < 0) return false;
    channels->push_back(channel);
  }
  return !channels->empty();
}

int List() {
  auto drivers = asiohost::InstalledDrivers();
  if (drivers.empty()) std::cout << "no drivers installed\n";
  for (const auto& driver : drivers) {
    std::cout << driver.name << "  " << driver.classId << "  " << driver.description << "\n";
  }
  return 0;
}

int RunServerExport(const char* library, const char* exportName) {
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
  std::cout << exportName << ": " << (SUCCEEDED(result) ? "done" : "failed") << " (" << result << ")\n";
  return SUCCEEDED(result) ? 0 : 1;
}

const InstalledDriver* ChooseDriver(const std::vector<InstalledDriver>& drivers, const std::string& name) {
  for (const auto& driver : drivers) {
    if (!name.empty() && driver.name == name) return &driver;
  }
  if (!name.empty()) return nullptr;
  for (const auto& driver : drivers) {
    if (driver.name.find("Tessaro") != std::string::npos) return &driver;
  }
  return drivers.empty() ? nullptr : &drivers.front();
}

constexpr int kInitAttempts = 10;
constexpr auto kInitRetryPause = std::chrono::milliseconds(200);

int UseDriver(const std::string& name, bool run, const asiohost::RunOptions& options) {
  auto drivers = asiohost::InstalledDrivers();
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
  // moment later.
  bool ready = session.Init(&problem);
  for (int attempt = 1; !ready && attempt < kInitAttempts; ++attempt) {
    std::this_thread::sleep_for(kInitRetryPause);
    ready = session.Init(&problem);
  }
  if (!ready) {
    std::cerr << "asiohost: init failed: " << problem << "\n";
    return 1;
  }
  session.PrintInfo(std::cout);
  return run ? session.Run(options, std::cout) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Progress lines reach a reader on a pipe as they happen, not when the run
  // ends, and whole: the driver's log lines on the other stream fall between them.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "list") return List();
  if (command == "register" || command == "unregister") {
    if (argc != 3) return Usage("which library?");
    return RunServerExport(argv[2], command == "register" ? "DllRegisterServer" : "DllUnregisterServer");
  }
  if (command != "info" && command != "run") return Usage("unknown command " + command);

  std::string driverName;
  asiohost::RunOptions options;
  bool configureEngine = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--configure-engine") {
      configureEngine = true;
      continue;
    }
    if (option == "--allow-loss") {
      options.allowLoss = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("option " + std::string(option) + " needs a value");
    const std::string_view value = argv[++i];
    double number = 0;
    if (option == "--driver") {
      driverName = value;
    } else if (option == "--seconds" && ParseNumber(value, &number) && number > 0 && number <= 3600) {
      options.seconds = number;
    } else if (option == "--rate" && ParseNumber(value, &number)) {
      options.rate = number;
    } else if (option == "--change-rate" && value.find(':') != std::string_view::npos &&
               ParseNumber(value.substr(0, value.find(':')), &number) &&
               ParseNumber(value.substr(value.find(':') + 1), &options.changeToRate)) {
      options.changeAfterSeconds = number;
    } else if (option == "--record") {
      options.recordFile = value;
    } else if (option == "--play") {
      options.playFile = value;
    } else if (option == "--inputs" && ParseChannels(value, &options.inputs)) {
    } else if (option == "--outputs" && ParseChannels(value, &options.outputs)) {
    } else {
      return Usage("bad option " + std::string(option) + " " + std::string(value));
    }
  }
  if (options.recordFile.empty() != options.inputs.empty()) return Usage("--record and --inputs go together");
  if (options.playFile.empty() != options.outputs.empty()) return Usage("--play and --outputs go together");
  if (configureEngine) {
    asiohost::EngineSettings engine;
    if (options.rate) engine.rate = static_cast<int>(*options.rate);
    std::string problem;
    if (!asiohost::ConfigureEngine(engine, &problem)) {
      std::cerr << "asiohost: cannot configure the engine: " << problem << "\n";
      return 1;
    }
    std::cout << "engine configured: clock locked, " << engine.rate << " Hz, " << engine.channels << " channels, "
              << engine.framesPerPeriod << " frames per period\n";
  }
  CoInitialize(nullptr);
  int result = UseDriver(driverName, command == "run", options);
  CoUninitialize();
  return result;
}
