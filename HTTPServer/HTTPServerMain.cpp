// The web server service program: serves the control pages and the JSON API
// on port 1280 under the service runner.
//
//   TessaroHTTPServer [--port N] [--www FOLDER] [--held-requests N] [--body-budget BYTES]
//                     [--max-image BYTES] [--update-deadline SECONDS]
//
// --held-requests bounds the list polls held at once, apart from them the
// datastore polls forwarded to interfaces, and apart from both the other
// requests forwarded to interfaces held at once (further ones are answered 503
// with "Retry-After"); --body-budget bounds the bytes that all
// request bodies in flight hold together (past it, 503). --max-image bounds a
// firmware image (32 MiB; larger uploads get 413) and --update-deadline how
// long an upload waits for its update to end (600 s) before it fails.
// The port can also come from TESSARO_HTTP_PORT (0 takes a free one; the log
// names it). Without --www the pages are served from the product's folder
// under Program Files, where the pages shipped beside the program are
// installed at every start.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "DriverCommon/Log/Log.h"
#include "HTTPServer/ControlPages.h"
#include "HTTPServer/DriverDeviceList.h"
#include "HTTPServer/HTTPProxyDeviceClient.h"
#include "HTTPServer/HTTPSvc.h"
#include "platform/base/HelpOption.h"
#include "platform/win32/FreedMemoryReturn.h"

namespace {

// A day: longer than any update, short enough to count in milliseconds.
constexpr std::size_t kMaxDeadlineSeconds = 24 * 60 * 60;

bool ParseCount(const char* text, std::size_t& count) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (!*text || *end || *text == '-' || errno == ERANGE) {
    return false;
  }
  count = static_cast<std::size_t>(value);
  return true;
}

bool ParsePort(const char* text, int& port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 0 || value > 65535) {
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

std::filesystem::path ShippedPages() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path() / "www";
}

// How often the memory freed since goes back to the system.
constexpr std::chrono::seconds kFreedMemoryReturnInterval(10);

constexpr const char* kUsage =
    "usage: TessaroHTTPServer [--port N] [--www FOLDER] [--held-requests N] [--body-budget BYTES]"
    " [--max-image BYTES] [--update-deadline SECONDS]\n";

// Empty when the arguments are good; else what is wrong with them.
std::string ParseArguments(int argc, char** argv, HTTPServerSettings& settings, std::filesystem::path& pages) {
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    const bool takesValue = option == "--port" || option == "--www" || option == "--held-requests" ||
                            option == "--body-budget" || option == "--max-image" || option == "--update-deadline";
    if (!takesValue) return "unknown option '" + option + "'";
    if (index + 1 >= argc) return option + " needs a value";
    const char* value = argv[++index];
    std::size_t seconds = 0;
    if (option == "--port") {
      if (!ParsePort(value, settings.port)) return "--port takes a port (0 to 65535), not '" + std::string(value) + "'";
    } else if (option == "--www") {
      pages = value;
    } else if (option == "--update-deadline") {
      if (!ParseCount(value, seconds) || seconds > kMaxDeadlineSeconds) {
        return "--update-deadline takes seconds (up to " + std::to_string(kMaxDeadlineSeconds) + "), not '" + value +
               "'";
      }
      settings.firmwareUpdate.deadline = std::chrono::seconds(seconds);
    } else {
      std::size_t& count = option == "--held-requests" ? settings.maxHeldRequests
                           : option == "--body-budget" ? settings.bodyBudgetBytes
                                                       : settings.firmwareUpdate.maxImageBytes;
      if (!ParseCount(value, count)) return option + " takes a whole number, not '" + value + "'";
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const FreedMemoryReturn freedMemory(kFreedMemoryReturnInterval, [](long kilobytes) {
    TESSARO_LOG(kLogInfo, "Gave %ld KiB of freed memory back to the system\n", kilobytes);
  });
  if (platform::AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  HTTPServerSettings settings;
  if (const char* port = std::getenv("TESSARO_HTTP_PORT"); port && !ParsePort(port, settings.port)) {
    TESSARO_LOG(kLogError, "TESSARO_HTTP_PORT is not a port: %s\n", port);
    return 2;
  }
  std::filesystem::path pages = ControlPagesFolder();
  if (const std::string problem = ParseArguments(argc, argv, settings, pages); !problem.empty()) {
    std::fprintf(stderr, "TessaroHTTPServer: %s (TessaroHTTPServer --help shows the usage)\n", problem.c_str());
    return 2;
  }
  settings.root = pages.string();
  DriverDeviceList devices;
  HTTPProxyDeviceClients clients(&NetIOServiceClient::Create);
  HTTPSvc service(settings, ShippedPages(), devices, clients);
  service.Run();
  return service.ExitCode() == 0 ? 0 : 1;
}
