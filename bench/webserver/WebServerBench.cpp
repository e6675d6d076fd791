// The whole web server service (the TessaroHTTPServer program under its
// runner) under wrk, beside nginx serving the same files: the start page, a
// 64 KiB script with its ".gz" copy preferred by both, and
// "/connected_devices" (nginx serves the same JSON bytes as a file). The
// start page is the one the service installs into the folder both serve.
// Requests per second and 99th-percentile latency, with ratios ours / nginx.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "../http/NginxPeer.h"
#include "../http/Wrk.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kSecondsPerRun = 3;

fs::path MakeContent() {
  std::string pattern = (fs::temp_directory_path() / "webserver-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const fs::path www = folder / "www";
  fs::create_directories(www);
  std::string script(64 * 1024, '\0');
  std::mt19937 random(11);
  for (char& byte : script) {
    byte = static_cast<char>('a' + random() % 26);
  }
  std::ofstream(www / "app.js", std::ios::binary) << script;
  std::ofstream(www / "app.js.gz", std::ios::binary) << script.substr(0, 16 * 1024);
  std::ofstream(www / "connected_devices") << "[]";
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return folder;
}

// The service program in a root of its own, serving `www` on a free port.
class ServiceProcess {
 public:
  ServiceProcess(const fs::path& root, const fs::path& www, int port) {
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "HTTPServer" /
                             "TessaroHTTPServer";
    setenv("TESSARO_ROOT", root.c_str(), 1);
    std::string portText = std::to_string(port);
    std::string wwwText = www.string();
    std::string programText = program.string();
    char portOption[] = "--port";
    char wwwOption[] = "--www";
    char* argv[] = {programText.data(), portOption, portText.data(), wwwOption, wwwText.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
    }
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

bool WaitForAnswer(const std::string& url) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (RunWrk(url, 1, 1).ok) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

}  // namespace

int main() {
  const fs::path content = MakeContent();
  const int port = FreeLoopbackPort();
  {
    ServiceProcess service(content / "root", content / "www", port);
    NginxPeer nginx(content, 0);
    const std::string ours = "http://127.0.0.1:" + std::to_string(port);
    if (!service.Running() || !WaitForAnswer(ours + "/servicetype")) {
      std::printf("the service did not start\n");
      return 1;
    }
    if (!nginx.Running()) {
      std::printf("nginx could not be started: no comparison\n");
      return 1;
    }
    const std::string theirs = "http://127.0.0.1:" + std::to_string(nginx.Port());
    std::printf("wrk, %d s per run; ratio = ours / nginx\n", kSecondsPerRun);
    std::printf("%-20s %5s | %10s %8s | %10s %8s | %6s %6s\n", "path", "conns", "ours req/s", "p99 ms", "nginx req/s",
                "p99 ms", "req/s", "p99");
    const std::pair<const char*, const char*> paths[] = {
        {"/", "/quvo_avb_list.html"}, {"/app.js", "/app.js.gz"}, {"/connected_devices", "/connected_devices"}};
    for (const auto& [ourPath, theirPath] : paths) {
      for (int connections : {1, 16, 64}) {
        const WrkFigures mine = RunWrk(ours + ourPath, connections, kSecondsPerRun);
        const WrkFigures peer = RunWrk(theirs + theirPath, connections, kSecondsPerRun);
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("%-20s %5d | %10.0f %8.2f | %10.0f %8.2f | %6.2f %6.2f %s\n", ourPath, connections,
                    mine.requestsPerSecond, mine.p99Milliseconds, peer.requestsPerSecond, peer.p99Milliseconds,
                    ratio(mine.requestsPerSecond, peer.requestsPerSecond),
                    ratio(mine.p99Milliseconds, peer.p99Milliseconds),
                    mine.errors + peer.errors > 0 ? "(errors)" : "");
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(content, ignored);
  return 0;
}
