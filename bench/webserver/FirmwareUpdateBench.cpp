// An 8 MiB firmware image through the whole update road (the upload to the
// web server, its checks, the updater, WinUSB, the kernel host, the bus and the
// interface in update mode, its phases at zero), in bytes a second from the
// POST to the answer to the last chunk, beside this run's floors on the same
// bus: raw streaming (4096-byte WinUsb_WritePipe calls back to back into an
// interface in sink mode) and stop-and-wait (each command of the same upload
// written, then a blocking read of its 4-byte answer). The three alternate
// round by round; the medians and their ratios are printed, and the web
// server's resident memory after the last round beside its figure after the
// first (its own first use of the road warms up about 2.5 MiB).
//
// The floors' interfaces have unreadable strings, so the web server never opens
// them and this program has their links to itself.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HTTPServer/Firmware/USBUpdaterImpl.h"
#include "HTTPServer/Firmware/UpdateCommands.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPServer/tests/ServedPort.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/StopSignals.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/Synchronization.h"
#include "platform/win32/WideString.h"
#include "platform/winusb/WinUsb.h"
#include "testing/ChildProcess.h"
#include "testing/ResidentMemory.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tessaro_testing::ChildProcess;

constexpr int kRounds = 5;
constexpr std::uint32_t kImageBytes = 8u << 20;
constexpr char kModel[] = "Tessaro 16 Thunderbolt";
constexpr std::size_t kWriteBytes = 4096;
constexpr UCHAR kOutPipe = 0x01;
constexpr UCHAR kInPipe = 0x81;
constexpr ULONG kReadBytes = 512;
constexpr auto kPatience = std::chrono::seconds(60);
// The interfaces in the order they are plugged; each PCI Express interface's
// identifier is its number under the rack's prefix.
enum Slot { kOurs = 1, kSinkFloor = 2, kStopAndWaitFloor = 3 };

// The build tree this benchmark was built in (bench/webserver below it).
fs::path BuildTree() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path(); }

// Where the service serves the interface's pages: "/" and its identifier.
std::string InterfacePath(Slot slot) {
  char path[18];
  std::snprintf(path, sizeof path, "/0001f2fffe%06x", static_cast<unsigned>(slot));
  return path;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

bool Run(const fs::path& program, const std::vector<std::string>& arguments) {
  ChildProcess child(program, arguments);
  return child.Wait() == 0;
}

class Service {
 public:
  explicit Service(const fs::path& root)
      : log_(root / "logs" / "TessaroHTTPServer.log"),
        process_(BuildTree() / "HTTPServer" / "TessaroHTTPServer", {"--port", "0"}, root / "service.out") {
    fs::create_directories(log_.parent_path());
    WhenLogged([&] {
      port_ = httpserver_testing::ServedPort(ReadFile(log_)).value_or(0);
      return port_ != 0 || process_.HasEnded();
    });
  }
  ~Service() { process_.Stop(); }

  int Port() const { return port_; }
  pid_t Pid() const { return process_.Pid(); }
  const fs::path& Log() const { return log_; }

  std::optional<platform::httpapi::testing::RawResponse> Send(const std::string& method, const std::string& target,
                                                              const std::string& headers = "",
                                                              const std::string& body = "") const {
    return platform::httpapi::testing::Exchange(
        port_, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n" +
                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::string Text(const std::string& target) const {
    const auto answer = Send("GET", target);
    return answer ? answer->body : "";
  }

  // Looks whenever the service logs something (it logs every device that
  // comes or goes and every step of an update).
  bool WhenLogged(const std::function<bool()>& holds) const {
    FolderEvents logs(log_.parent_path());
    return logs.WaitUntil(holds, kPatience);
  }

 private:
  fs::path log_;
  ChildProcess process_;
  int port_ = 0;
};

// The update pages act only for a client that knows the interface's password.
std::string UpdatePassword() {
  return std::string(HTTPProxy::kDatastorePasswordHeader) + ": " + HTTPProxy::DatastorePassword() + "\r\n";
}

// Sends an interface into update mode through the service; for an interface
// the service cannot open, its device path once it is there.
bool EnterUpdateMode(const Service& service, Slot slot) {
  const std::string base = InterfacePath(slot);
  if (!service.WhenLogged([&] { return service.Text(base + "/servicetype") == "netiodevice"; })) return false;
  const auto restart = service.Send("POST", base + "/update/servicetype", UpdatePassword());
  return restart && restart->status == 200;
}

std::optional<std::string> EnterUnopenedUpdateMode(const Service& service, Slot slot) {
  const std::vector<std::string> before = USBUpdater::UpdateModePaths();
  if (!EnterUpdateMode(service, slot)) return std::nullopt;
  std::string path;
  // The scan that finds it logs the device it could not open.
  service.WhenLogged([&] {
    for (const std::string& now : USBUpdater::UpdateModePaths()) {
      if (std::find(before.begin(), before.end(), now) == before.end()) path = now;
    }
    return !path.empty();
  });
  return path.empty() ? std::nullopt : std::optional(path);
}

// This program's own WinUSB link to an interface in update mode.
class Link {
 public:
  explicit Link(const std::string& path)
      : file_(CreateFileW(reinterpret_cast<const WCHAR*>(platform::win32::Utf8ToWide(path).c_str()),
                          GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr)),
        answered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (file_ != INVALID_HANDLE_VALUE && !WinUsb_Initialize(file_, &usb_)) usb_ = nullptr;
  }
  ~Link() {
    if (usb_) WinUsb_Free(usb_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    CloseHandle(answered_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool IsOpen() const { return usb_ != nullptr; }

  bool Write(const std::string& bytes) {
    ULONG written = 0;
    return WinUsb_WritePipe(usb_, kOutPipe, reinterpret_cast<const UCHAR*>(bytes.data()),
                            static_cast<ULONG>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }
  // Writes a command and waits for its answer; true when it was accepted.
  bool Command(const std::string& bytes) {
    if (!Write(bytes)) return false;
    std::array<UCHAR, kReadBytes> answer{};
    OVERLAPPED overlapped{};
    overlapped.hEvent = answered_;
    if (!WinUsb_ReadPipe(usb_, kInPipe, answer.data(), kReadBytes, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    DWORD got = 0;
    return WinUsb_GetOverlappedResult(usb_, &overlapped, &got, TRUE) && got == USBUpdater::kAnswerBytes &&
           answer[1] == 0;
  }

 private:
  HANDLE file_;
  HANDLE answered_;
  WINUSB_INTERFACE_HANDLE usb_ = nullptr;
};

double BytesPerSecond(Clock::duration took) { return kImageBytes / std::chrono::duration<double>(took).count(); }

struct UpdateFigures {
  double bytesPerSecond;
  // From the POST until the updater starts sending (the body read and the image checked).
  double millisecondsToFirstCommand;
  // The commands alone, from the updater's first to the last chunk's answer.
  double commandBytesPerSecond;
};

// The whole road: the interface enters update mode, then the time from the
// POST until the service has the answer to the last chunk ("Finished
// uploading file" in its log); the update then ends and the interface returns.
std::optional<UpdateFigures> Ours(const Service& service, const std::string& image) {
  const std::string base = InterfacePath(kOurs);
  if (!EnterUpdateMode(service, kOurs) ||
      !service.WhenLogged([&] { return service.Text(base + "/servicetype") == "netiofirmwareupdate"; })) {
    std::fprintf(stderr, "the interface did not enter update mode\n");
    return std::nullopt;
  }
  const std::string body =
      "--bound\r\nContent-Disposition: form-data; name=\"image\"; filename=\"image.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      image + "\r\n--bound--\r\n";
  const std::size_t logged = ReadFile(service.Log()).size();
  FolderEvents logs(service.Log().parent_path());
  int status = 0;
  const Clock::time_point start = Clock::now();
  std::thread post([&] {
    const auto answer =
        service.Send("POST", base + "/update/update",
                     UpdatePassword() + "Content-Type: multipart/form-data; boundary=bound\r\n", body);
    status = answer ? answer->status : 0;
  });
  Clock::time_point sending{}, uploaded{};
  logs.WaitUntil(
      [&] {
        const std::string log = ReadFile(service.Log());
        if (sending == Clock::time_point{} && log.find("Uploading file to device", logged) != std::string::npos) {
          sending = Clock::now();
        }
        if (log.find("Finished uploading file", logged) == std::string::npos) return false;
        uploaded = Clock::now();
        return true;
      },
      kPatience);
  post.join();
  if (status != 204 || uploaded == Clock::time_point{}) {
    std::fprintf(stderr, "the update failed (%d)\n", status);
    return std::nullopt;
  }
  if (!service.WhenLogged([&] { return service.Text(base + "/servicetype") == "netiodevice"; })) {
    std::fprintf(stderr, "the interface did not return\n");
    return std::nullopt;
  }
  return UpdateFigures{BytesPerSecond(uploaded - start),
                       std::chrono::duration<double, std::milli>(sending - start).count(),
                       BytesPerSecond(uploaded - sending)};
}

std::optional<double> RawStreaming(Link& sink) {
  const std::string block(kWriteBytes, '\x5a');
  const Clock::time_point start = Clock::now();
  for (std::uint32_t sent = 0; sent < kImageBytes; sent += kWriteBytes) {
    if (!sink.Write(block)) return std::nullopt;
  }
  return BytesPerSecond(Clock::now() - start);
}

// The updater's own commands, each answered before the next goes.
std::optional<double> StopAndWait(Link& link, const std::string& image) {
  const Clock::time_point start = Clock::now();
  if (!link.Command(USBUpdater::PrepareCommand(kImageBytes, USBUpdater::ImageSum(image)))) return std::nullopt;
  for (const USBUpdater::ChunkSpan& chunk : USBUpdater::Chunks(kImageBytes)) {
    if (!link.Command(
            USBUpdater::ChunkCommand(chunk.offset, std::string_view(image).substr(chunk.offset, chunk.length)))) {
      return std::nullopt;
    }
  }
  return BytesPerSecond(Clock::now() - start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double MiB(double bytesPerSecond) { return bytesPerSecond / (1 << 20); }

}  // namespace

constexpr const char* kUsage =
    "usage: firmware_update_bench\n"
    "  an 8 MiB firmware image through the whole road beside raw streaming into an interface in\n"
    "  sink mode and stop-and-wait commands on the same bus\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  platform::ScopedTestRoot root;
  stop.RemoveOnStop(root.Path());
  const fs::path tool = BuildTree() / "tools" / "firmware-image" / "firmware-image";
  const fs::path key = root.Path() / "key.pem";
  const fs::path publicKey = root.Path() / "public.pem";
  const fs::path imageFile = root.Path() / "image.bin";
  if (!Run(tool, {"keygen", key.string(), publicKey.string()}) ||
      !Run(tool, {"make", key.string(), kModel, "2.0.0", imageFile.string(), "--size", std::to_string(kImageBytes)})) {
    std::printf("the key and image could not be made\n");
    return 1;
  }
  const std::string image = ReadFile(imageFile);
  tessaro_testing::KernelHostProcess kernel(
      BuildTree() / "kernelhost" / "kernelhost", root.Path(),
      {tessaro_testing::kPciInterface, tessaro_testing::kPciInterface, tessaro_testing::kPciInterface});
  const std::string sink = std::to_string(kSinkFloor);
  const std::string stopAndWait = std::to_string(kStopAndWaitFloor);
  // The web server trusts the key: the tool sets it on the running rig.
  if (!kernel.IsReady() || !Run(tool, {"trust", publicKey.string()}) ||
      kernel.Command("firmware-key " + publicKey.string()) != "ok" ||
      kernel.Command("usb-fault " + sink + " sink") != "ok" ||
      kernel.Command("usb-fault " + sink + " unreadable-strings") != "ok" ||
      kernel.Command("usb-fault " + stopAndWait + " unreadable-strings") != "ok") {
    std::printf("the kernel host did not start\n");
    return 1;
  }
  Service service(root.Path());
  if (service.Port() == 0) {
    std::printf("the web server did not start\n");
    return 1;
  }
  const std::optional<std::string> sinkPath = EnterUnopenedUpdateMode(service, kSinkFloor);
  const std::optional<std::string> floorPath = EnterUnopenedUpdateMode(service, kStopAndWaitFloor);
  if (!sinkPath || !floorPath) {
    std::printf("the floors' interfaces did not enter update mode\n");
    return 1;
  }
  Link sinkLink(*sinkPath);
  Link floorLink(*floorPath);
  if (!sinkLink.IsOpen() || !floorLink.IsOpen()) {
    std::printf("the floors' interfaces could not be opened\n");
    return 1;
  }

  const long idleKilobytes = tessaro_testing::ResidentKilobytes(service.Pid());
  long warmKilobytes = 0;
  std::vector<double> ours, commands, raw, floor;
  std::printf("%d rounds of an 8 MiB image; MiB/s\n", kRounds);
  for (int round = 0; round < kRounds; ++round) {
    const std::optional<UpdateFigures> o = Ours(service, image);
    const std::optional<double> r = RawStreaming(sinkLink);
    const std::optional<double> f = StopAndWait(floorLink, image);
    if (!o || !r || !f) {
      std::printf("round %d failed\n", round + 1);
      return 1;
    }
    if (round == 0) warmKilobytes = tessaro_testing::ResidentKilobytes(service.Pid());
    ours.push_back(o->bytesPerSecond);
    commands.push_back(o->commandBytesPerSecond);
    raw.push_back(*r);
    floor.push_back(*f);
    std::printf(
        "round %d: update %6.2f (%4.0f ms to the first command, then %6.2f)  raw streaming %7.2f  "
        "stop-and-wait %6.2f\n",
        round + 1, MiB(o->bytesPerSecond), o->millisecondsToFirstCommand, MiB(o->commandBytesPerSecond), MiB(*r),
        MiB(*f));
  }
  const double o = Median(ours), c = Median(commands), r = Median(raw), f = Median(floor);
  std::printf(
      "median: update %.2f MiB/s (its commands alone %.2f), stop-and-wait floor %.2f MiB/s, "
      "raw streaming %.2f MiB/s\n",
      MiB(o), MiB(c), MiB(f), MiB(r));
  std::printf(
      "ratio update / stop-and-wait %.2f (target 0.90), update / raw %.2f (target 0.40); "
      "commands alone / stop-and-wait %.2f\n",
      o / f, o / r, c / f);
  // Each image was held whole by the web server; none of it should stay.
  const long kilobytes = tessaro_testing::ResidentKilobytes(service.Pid());
  std::printf(
      "web server resident memory: %ld KiB idle, %ld KiB after the first round, %ld KiB after the last "
      "(%.2fx the first, target 1.10)\n",
      idleKilobytes, warmKilobytes, kilobytes, static_cast<double>(kilobytes) / static_cast<double>(warmKilobytes));
  return 0;
}
