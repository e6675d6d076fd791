// The kernel host as a real process: the control device's requests through its
// socket, bad input from a program, and plugging while it runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "WDM/public/ControlRecords.h"
#include "platform/base/NtStatus.h"
#include "platform/ipc/DeviceConnection.h"
#include "platform/ipc/SharedEvent.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/portcls/EndpointWire.h"
#include "testing/FolderEvents.h"
#include "testing/HeldControlCommands.h"

// Runs the built kernel host as a child process in a temporary root and tests it from outside,
// through its sockets, its log and its exit code. SpawnKernelHost starts the program;
// KernelHostProcess wraps it, puts the root in TESSARO_ROOT, waits for the ready file, and on
// destruction stops the host, checks how it ended and removes the root. Text commands go to the
// control socket on a new connection each, while driver requests go through a DeviceConnection
// opened by name while the host runs. TESSARO_ROOT belongs to the whole test process, so a test
// works with one wrapped host at a time.
extern char** environ;

namespace {

using platform::ipc::DeviceConnection;
namespace endpoint = platform::portcls::endpoint;

// mkdtemp replaces the X's in place, so the pattern has to be a writable array. The returned path
// copies the text before the array goes out of scope.
std::filesystem::path NewRoot() {
  char pattern[] = "/tmp/tessaro-kernelhost-XXXXXX";
  return mkdtemp(pattern);
}

// A file that cannot be opened reads as an empty string, the same as an empty one.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the built kernel host in `root` with its output (both streams) in `log`;
// `options` follow the plugs.
pid_t SpawnKernelHost(const std::filesystem::path& root, const std::vector<std::string>& plug,
                      const std::filesystem::path& log, const std::vector<std::string>& options = {}) {
  // TESSARO_BUILD_DIR must be set in the environment of the tests: getenv gives null otherwise,
  // and a std::string cannot be made from that.
  std::string program = std::string(std::getenv("TESSARO_BUILD_DIR")) + "/kernelhost/kernelhost";
  // The ready file lies inside the root, where KernelHostProcess waits for it.
  std::vector<std::string> arguments{program, "--root", root.string(), "--ready-file", (root / "ready").string()};
  for (auto& name : plug) {
    arguments.push_back("--plug");
    arguments.push_back(name);
  }
  // Coming after the plugs, a --serial among the options would apply to the last interface
  // plugged.
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into the strings of `arguments`, so that vector must be complete by now and
  // outlive the spawn. The list ends with a null pointer, as posix_spawn requires.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in the order they were added: standard output is opened on
  // the log first, then standard error is made a copy of it. The other way round, errors would go
  // to the test's own output.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 means success. The child inherits this
  // process's environment.
  EXPECT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the child ends and reaps it. A death by signal gives 128 plus the signal number, so
// a host ended by SIGKILL (9) gives 137 and cannot be mistaken for a clean 0.
int WaitForExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A kernel host with a root of its own, stopped (and checked to stop cleanly) at the end.
class KernelHostProcess {
 public:
  explicit KernelHostProcess(std::vector<std::string> plug, std::filesystem::path root = NewRoot(),
                             const std::vector<std::string>& options = {})
      : root_(std::move(root)) {
    // The 1 overwrites a value that is already there, so the variable names this host's root.
    setenv("TESSARO_ROOT", root_.c_str(), 1);
    // The watch begins before the host is spawned, so the ready file cannot appear ahead of it.
    FolderEvents rootEvents(root_);
    pid_ = SpawnKernelHost(root_, plug, LogPath(), options);
    // Start-up is bounded by real time only to fail instead of hanging.
    EXPECT_TRUE(
        rootEvents.WaitUntil([&] { return std::filesystem::exists(root_ / "ready"); }, std::chrono::seconds(30)));
  }

  // SIGTERM ends the host's sigwait. The log is searched after the exit, when it is complete, and
  // the root goes last because the log lies in it. The host keeps a failed --plug as its exit code
  // until it stops, so a plug that did not start at launch also fails the test here.
  ~KernelHostProcess() {
    kill(pid_, SIGTERM);
    EXPECT_EQ(WaitForExit(pid_), 0) << "the kernel host stops cleanly:\n" << ReadWhole(LogPath());
    EXPECT_EQ(ReadWhole(LogPath()).find("pool leak"), std::string::npos) << ReadWhole(LogPath());
    std::filesystem::remove_all(root_);
    unsetenv("TESSARO_ROOT");
  }

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path LogPath() const { return root_ / "kernelhost.log"; }
  pid_t Pid() const { return pid_; }

  // With WNOHANG, waitpid gives 0 while the child still runs. A child that has ended gives its pid
  // instead and is reaped by this call.
  bool IsRunning() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The first line of the answer, without its line break.
  std::string Control(const std::string& line) {
    // An error is also one line, so it comes back the same way, as in "error bad slot 'x'".
    std::string answer = Ask(line, "\n");
    if (answer.ends_with("\n")) answer.pop_back();
    return answer;
  }

  // The lines of a listing command, up to its "end".
  std::string ControlListing(const std::string& line) { return Ask(line, "end\n"); }

 private:
  // Sends one command line and reads its answer up to `last` (included).
  std::string Ask(const std::string& line, const std::string& last) {
    auto connection = platform::ipc::ConnectUnixSocket(root_ / "kernelhost.sock");
    std::string text = line + "\n";
    platform::ipc::SendAll(connection.Get(), std::as_bytes(std::span(text.data(), text.size())));
    std::string answer;
    // Reading byte by byte stops exactly at the end of `last`. A closed connection or a failed
    // read ends the loop too and leaves the answer as far as it came, so callers compare the text
    // to notice a short one.
    char c;
    while (!answer.ends_with(last) && read(connection.Get(), &c, 1) == 1) answer += c;
    return answer;
  }

  std::filesystem::path root_;
  pid_t pid_ = 0;
};

std::unique_ptr<DeviceConnection> OpenControlDevice(NTSTATUS& status) {
  return DeviceConnection::Open("TessaroServiceHost", status);
}

// The record is passed as input and no output buffer is given: the driver writes its results into
// the record itself, which is why callers read fields such as count.count after the call. The
// template takes the size from the record's type.
template <typename Record>
NTSTATUS Send(DeviceConnection& device, std::uint32_t request, Record& record) {
  return device.DeviceControl(ServiceHostControlCode(request), &record, sizeof record, nullptr, 0).status;
}

// The braces zero the other fields, so capacity is 0 and no list of identifiers is asked for, just
// the count.
MatchServicesArgs CountServices() {
  MatchServicesArgs args{};
  std::strcpy(args.className, kDeviceServiceClassName);
  return args;
}

// "none" leaves the host running with no interface, and then there is no control device to open.
TEST(KernelHostProcess, ControlDeviceFailsCleanlyWithoutAnInterface) {
  KernelHostProcess host({"none"});
  NTSTATUS status;
  EXPECT_EQ(nullptr, OpenControlDevice(status));
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, status);
}

TEST(KernelHostProcess, BadInputGetsClearStatusesAndTheHostKeepsRunning) {
  KernelHostProcess host({"usb"});
  NTSTATUS status;
  auto device = OpenControlDevice(status);
  ASSERT_NE(nullptr, device) << std::hex << status;

  auto count = CountServices();
  ASSERT_EQ(STATUS_SUCCESS, Send(*device, kMatchServices, count));
  EXPECT_EQ(1u, count.count);

  // The memory is good here; the size of 100 bytes is what gets the record refused.
  std::vector<std::byte> shortRecord(100);
  EXPECT_EQ(STATUS_INVALID_PARAMETER,
            device->DeviceControl(ServiceHostControlCode(kMatchServices), shortRecord.data(), 100, nullptr, 0).status);
  EXPECT_EQ(STATUS_ACCESS_VIOLATION,
            device
                ->DeviceControl(ServiceHostControlCode(kMatchServices), reinterpret_cast<void*>(0x10),
                                sizeof(MatchServicesArgs), nullptr, 0)
                .status)
      << "a record at a bad address";
  // The page holds a valid record, copied in before the protection changes, so the only thing
  // wrong is that the driver cannot write its answer back.
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::memcpy(page, &count, sizeof count);
  mprotect(page, 4096, PROT_READ);
  EXPECT_EQ(STATUS_ACCESS_VIOLATION,
            device->DeviceControl(ServiceHostControlCode(kMatchServices), page, sizeof count, nullptr, 0).status)
      << "a record in read-only memory";
  munmap(page, 4096);

  // Here the record itself is good, but it claims room for 4 identifiers at a bad address. The
  // pointer inside a record has to be checked as well as the record.
  auto intoNowhere = CountServices();
  intoNowhere.capacity = 4;
  intoNowhere.ids = 0x20;
  EXPECT_EQ(STATUS_ACCESS_VIOLATION, Send(*device, kMatchServices, intoNowhere));

  // A ring in memory the kernel host cannot share is refused.
  auto event = platform::ipc::SharedEvent::Create(0x4321, false, false);
  // Ordinary heap memory, unlike the SharedMemoryRegion that the ring test below registers with
  // success. The event is created first so that the memory is what gets refused.
  std::vector<std::uint8_t> heapRing(4096);
  std::uint32_t heapOffset = 0;
  RegisterMessageRingArgs heap{0x4321,
                               kNotificationRingKind,
                               64,
                               64,
                               0,
                               reinterpret_cast<std::uint64_t>(&heapOffset),
                               reinterpret_cast<std::uint64_t>(heapRing.data())};
  EXPECT_EQ(STATUS_UNSUCCESSFUL, Send(*device, kRegisterMessageRing, heap));

  // A connection answers only the handle that opened it.
  auto other = OpenControlDevice(status);
  ASSERT_NE(nullptr, other);
  OpenServiceArgs open{2, 0x4B45524E, 0};
  ASSERT_EQ(STATUS_SUCCESS, Send(*device, kOpenService, open));
  EXPECT_EQ(1001u, open.connection);
  // The same record is sent through both handles. The owner's close succeeding afterwards shows
  // that the refused one left the connection open.
  CloseServiceArgs foreign{open.connection};
  EXPECT_EQ(STATUS_ACCESS_DENIED, Send(*other, kCloseService, foreign));
  EXPECT_EQ(STATUS_SUCCESS, Send(*device, kCloseService, foreign));

  // A live process is not enough: the same handle must still get a good request answered after all
  // the bad ones.
  EXPECT_TRUE(host.IsRunning());
  count = CountServices();
  EXPECT_EQ(STATUS_SUCCESS, Send(*device, kMatchServices, count));
}

TEST(KernelHostProcess, MidiCommandsReachTheInterfaceAndBadOnesAreRefused) {
  // Slots count from 1 in the order of the plugs, so usb is 1, pcie is 2 and slot 3 is empty. The
  // cases run in order on this one host, with no restart between them.
  KernelHostProcess host({"usb", "pcie"});
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"midi 1 generate notes 4 clock 120 sysex 1 1024", "ok"},
      {"midi 2 generate control 10", "ok"},
      {"midi 1 off", "ok"},
      {"midi 2 loopback", "ok"},
      {"midi 1 generate", "error generate what?"},
      {"midi 1 generate notes 0",
       "error usage: generate [notes PER_S] [control PER_S] [clock BPM] [sysex PER_S BYTES]"},
      {"midi 1 dance", "error usage: loopback | off | generate ... | slow MS"},
      {"midi 1 slow 3", "ok"},
      {"midi 1 slow 0", "ok"},
      {"midi 1 slow 1001", "error usage: slow MS (0 to 1000)"},
      {"midi 3 loopback", "error no running interface in that slot"},
      {"midi x loopback", "error bad slot 'x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(host.Control(c.line), c.answer) << c.line;
  EXPECT_TRUE(host.IsRunning());
}

TEST(KernelHostProcess, RingHearsOfInterfacesPluggedAndPulledWhileItRuns) {
  KernelHostProcess host({"usb"});
  NTSTATUS status;
  auto device = OpenControlDevice(status);
  ASSERT_NE(nullptr, device);
  auto event = platform::ipc::SharedEvent::Create(0x77, false, false);
  // The ring takes 64 messages of 64 bytes, 4096 in all, and the write offset sits right behind it
  // in the extra 64 bytes. Both lie in shared memory because the host writes to both.
  auto memory = platform::ipc::SharedMemoryRegion::Allocate(4096 + 64);
  auto* ring = static_cast<std::uint8_t*>(memory->Address());
  auto* writeOffset = reinterpret_cast<std::uint32_t*>(ring + 4096);
  RegisterMessageRingArgs args{0x77,
                               kNotificationRingKind,
                               64,
                               64,
                               0,
                               reinterpret_cast<std::uint64_t>(writeOffset),
                               reinterpret_cast<std::uint64_t>(ring)};
  ASSERT_EQ(STATUS_SUCCESS, Send(*device, kRegisterMessageRing, args));

  // The ring is read straight after the answer, without waiting on the event. This relies on the
  // host writing the message before it answers the command.
  std::string answer = host.Control("plug pcie");
  ASSERT_EQ("ok 2", answer);
  ServiceHostMessage message;
  std::memcpy(&message, ring, sizeof message);
  EXPECT_EQ(std::uint32_t{kServiceAddedMessage}, message.type);
  EXPECT_EQ(2u, *reinterpret_cast<std::uint32_t*>(message.payload));
  EXPECT_TRUE(event->IsSignalled());

  ASSERT_EQ("ok", host.Control("unplug 2"));
  // The second message follows the first at 64. The payload is 1, the number of interfaces left,
  // and not the 2 of the slot pulled. The write offset counts bytes: two messages make 128.
  std::memcpy(&message, ring + 64, sizeof message);
  EXPECT_EQ(std::uint32_t{kServiceRemovedMessage}, message.type);
  EXPECT_EQ(1u, *reinterpret_cast<std::uint32_t*>(message.payload));
  EXPECT_EQ(128u, *writeOffset);
  EXPECT_EQ("error unknown interface 'ACPI\\X'", host.Control("plug ACPI\\X"));
}

TEST(KernelHostProcess, StopsCleanlyWhileAProgramHoldsTheDeviceOpen) {
  NTSTATUS status;
  // Declared outside the block so that the handle outlives the host. Leaving the block runs the
  // destructor's check for exit code 0 while the device and a service are still open.
  std::unique_ptr<DeviceConnection> device;
  {
    KernelHostProcess host({"usb", "pcie"});
    device = OpenControlDevice(status);
    ASSERT_NE(nullptr, device);
    OpenServiceArgs open{3, 0x48545450, 0};
    ASSERT_EQ(STATUS_SUCCESS, Send(*device, kOpenService, open));
  }
  auto count = CountServices();
  EXPECT_EQ(STATUS_NO_SUCH_DEVICE, Send(*device, kMatchServices, count)) << "the host is gone";
}

TEST(KernelHostProcess, ASecondHostOnAHeldRootRefusesAndTouchesNothing) {
  KernelHostProcess host({"pcie"});
  // The second host gets a log of its own, which keeps its refusal out of the log that the first
  // host's destructor searches.
  const std::filesystem::path secondLog = host.Root() / "second.log";
  EXPECT_EQ(WaitForExit(SpawnKernelHost(host.Root(), {"none"}, secondLog)), 3);
  EXPECT_NE(ReadWhole(secondLog).find("in use by a running rig (kernel host pid " + std::to_string(host.Pid())),
            std::string::npos)
      << ReadWhole(secondLog);
  EXPECT_TRUE(std::filesystem::exists(host.Root() / "kernelhost.sock"));
  EXPECT_TRUE(std::filesystem::exists(host.Root() / "devices" / "TessaroServiceHost"));
  // The first host still answers with its interface. With no --uid-base the PCI Express
  // identifiers count from 1, hence the final 1 of this one.
  EXPECT_EQ(host.ControlListing("list"),
            "1\t0001f2fffe000001\tTessaro 16 Thunderbolt\tPCI Express\tPCI\\VEN_2B2B&DEV_0009\nend\n");
}

TEST(KernelHostProcess, AHostAfterOneThatWasKilledTakesTheRoot) {
  std::filesystem::path root = NewRoot();
  FolderEvents rootEvents(root);
  pid_t killed = SpawnKernelHost(root, {"none"}, root / "killed.log");
  // The wait also ends when the child has died, so a failed start does not cost the full 30
  // seconds.
  rootEvents.WaitUntil(
      [&] { return std::filesystem::exists(root / "ready") || waitpid(killed, nullptr, WNOHANG) != 0; },
      std::chrono::seconds(30));
  // SIGKILL cannot be caught, so the host gets no chance to tidy up and its files stay in the
  // root.
  kill(killed, SIGKILL);
  WaitForExit(killed);
  // A ready file left behind would satisfy the next constructor at once, before the new host is
  // up.
  std::filesystem::remove(root / "ready");
  KernelHostProcess host({"pcie"}, root);
  EXPECT_EQ(host.Control("plug pcie"), "ok 2") << "its stale control socket was replaced";
}

TEST(KernelHostProcess, AnIdleControlClientHoldsUpNoOther) {
  KernelHostProcess host({"none"});
  auto silent = platform::ipc::ConnectUnixSocket(host.Root() / "kernelhost.sock");
  auto halfLine = platform::ipc::ConnectUnixSocket(host.Root() / "kernelhost.sock");
  ASSERT_TRUE(silent.IsValid() && halfLine.IsValid());
  platform::ipc::SendAll(halfLine.Get(), std::as_bytes(std::span("li", 2)));

  auto asking = platform::ipc::ConnectUnixSocket(host.Root() / "kernelhost.sock");
  platform::ipc::SendAll(asking.Get(), std::as_bytes(std::span("list\n", 5)));
  // One second is well below the 10 seconds a client normally has for its request, so an answer
  // cannot be owed to the idle clients having been dropped first.
  pollfd answer{asking.Get(), POLLIN, 0};
  EXPECT_EQ(poll(&answer, 1, 1000), 1) << "list answered within a second while two clients idle";
  // The buffer is zeroed and 4 bytes are read, which leaves the text terminated for the
  // comparison. With nothing plugged, the listing is just its "end" line.
  char reply[16] = {};
  EXPECT_EQ(read(asking.Get(), reply, 4), 4);
  EXPECT_STREQ(reply, "end\n");
}

// The time for a request shortened from its 10 s for the tests of it.
constexpr std::chrono::milliseconds kRequestTime{2000};

// What the host sent until it closed the connection; nothing when it kept it
// open for 3 times the time for a request.
std::optional<std::string> ReadUntilClosed(int fd) {
  // The limit applies to each wait for a byte, here 3 times 2000, so 6000 ms, and not to the whole
  // answer. An empty string means closed without a word. A read error counts as closed too.
  std::string answer;
  char c;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(3 * kRequestTime.count())) != 1) return std::nullopt;
    if (read(fd, &c, 1) != 1) return answer;
    answer += c;
  }
}

// One row for each socket the host listens on, so the same tests run against both. `places` must
// equal the host's own limit: with fewer clients a newcomer would find a free place and the tests
// would prove nothing.
struct SocketCase {
  const char* name;
  const char* socket;
  int places;
  std::string request;  // one whole request
  std::string busy;     // the answer of a host with no place left
};

// Taking the size explicitly keeps zero bytes, which binary headers contain and a plain C string
// would stop at.
std::string Bytes(const void* data, std::size_t size) { return std::string(static_cast<const char*>(data), size); }

// These two must stay above kSockets, which copies their bytes when it is initialized; within one
// source file, initialization follows the order of definition.
const endpoint::RequestHeader kMidiListRequest{endpoint::kMidiList, 0};
const endpoint::ReplyHeader kBusyReply{STATUS_DEVICE_BUSY, 0};

const SocketCase kSockets[] = {
    {"control", "kernelhost.sock", 32, "list\n",
     "error busy: every place of the kernel host's control socket is taken\n"},
    {"endpoints", "endpoints.sock", 64, Bytes(&kMidiListRequest, sizeof kMidiListRequest),
     Bytes(&kBusyReply, sizeof kBusyReply)},
};

class KernelHostSockets : public ::testing::TestWithParam<SocketCase> {};

// Clients that say nothing, or begin a request and never end it, hold every
// place: a tool's request is served all the same, taking the place of the one
// that has waited longest, and every one of them is dropped once the time for
// a request has passed.
TEST_P(KernelHostSockets, ClientsThatNeverEndARequestLockNoToolOut) {
  const SocketCase& c = GetParam();
  KernelHostProcess host({"none"}, NewRoot(), {"--request-ms", std::to_string(kRequestTime.count())});
  std::vector<platform::FileDescriptor> squatters;
  for (int i = 0; i < c.places; ++i) {
    squatters.push_back(platform::ipc::ConnectUnixSocket(host.Root() / c.socket));
    ASSERT_TRUE(squatters.back().IsValid());
    // Every second client sends the first byte of a request and the others send nothing, so of 32
    // places 16 are silent and 16 half begun.
    if (i % 2 == 1) {
      ASSERT_TRUE(platform::ipc::SendAll(squatters.back().Get(), std::as_bytes(std::span(c.request.data(), 1))));
    }
  }
  auto tool = platform::ipc::ConnectUnixSocket(host.Root() / c.socket);
  ASSERT_TRUE(platform::ipc::SendAll(tool.Get(), std::as_bytes(std::span(c.request.data(), c.request.size()))));
  pollfd answered{tool.Get(), POLLIN, 0};
  ASSERT_EQ(poll(&answered, 1, static_cast<int>(3 * kRequestTime.count())), 1);
  std::string reply(256, '\0');
  const ssize_t got = read(tool.Get(), reply.data(), reply.size());
  ASSERT_GT(got, 0);
  reply.resize(static_cast<std::size_t>(got));
  EXPECT_NE(reply, c.busy);
  // This includes the client that lost its place to the tool. They all wait out the same time at
  // once, so the loop does not take the full time for each.
  for (auto& squatter : squatters) {
    EXPECT_EQ(ReadUntilClosed(squatter.Get()), std::optional<std::string>("")) << "dropped unanswered";
  }
}

// Clients that were served and ask nothing more hold every place: a tool's
// request is served all the same, and each of them is let go once the time
// for a request has passed since its answer.
TEST_P(KernelHostSockets, ClientsThatWereServedAndAskNothingMoreLockNoToolOut) {
  const SocketCase& c = GetParam();
  KernelHostProcess host({"none"}, NewRoot(), {"--request-ms", std::to_string(kRequestTime.count())});
  std::vector<platform::FileDescriptor> served;
  for (int i = 0; i < c.places; ++i) {
    served.push_back(platform::ipc::ConnectUnixSocket(host.Root() / c.socket));
    ASSERT_TRUE(
        platform::ipc::SendAll(served.back().Get(), std::as_bytes(std::span(c.request.data(), c.request.size()))));
    // The answer is awaited but not read, which proves the client was served; its bytes stay in
    // the socket until ReadUntilClosed collects them at the end.
    pollfd answered{served.back().Get(), POLLIN, 0};
    ASSERT_EQ(poll(&answered, 1, static_cast<int>(3 * kRequestTime.count())), 1) << i;
  }
  auto tool = platform::ipc::ConnectUnixSocket(host.Root() / c.socket);
  ASSERT_TRUE(platform::ipc::SendAll(tool.Get(), std::as_bytes(std::span(c.request.data(), c.request.size()))));
  // Reading up to the close gathers the whole reply however it was split. A served endpoints reply
  // differs from the busy one in the status at its start.
  const std::optional<std::string> reply = ReadUntilClosed(tool.Get());
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->starts_with(c.busy)) << "the tool was refused";
  for (auto& client : served) EXPECT_TRUE(ReadUntilClosed(client.Get())) << "let go after its answer";
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sockets, KernelHostSockets, ::testing::ValuesIn(kSockets),
                         [](const auto& info) { return std::string(info.param.name); });

// A newcomer is told the host is busy only when every place serves a command.
TEST(KernelHostProcess, ANewcomerThatFindsEveryPlaceServingACommandIsToldTheHostIsBusy) {
  KernelHostProcess host({"none"});
  // 32 is the number of places of the control socket, so not one is left for the newcomer.
  tessaro_testing::HeldControlCommands held(host.Root(), 32);
  auto refused = platform::ipc::ConnectUnixSocket(host.Root() / "kernelhost.sock");
  EXPECT_EQ(ReadUntilClosed(refused.Get()),
            std::optional<std::string>("error busy: every place of the kernel host's control socket is taken\n"));
  // Once the held commands are let go, the places can be used again and a listing is served.
  held.Release();
  EXPECT_EQ(host.ControlListing("list"), "end\n");
}

// Allocations of the driver that a plug makes and the unplug does not free
// would show as a tag that grows; the sanitizer's leak check at the host's exit
// (a failed exit) catches what the driver's pool does not see.
TEST(KernelHostProcess, PlugCyclesLeaveThePoolAsTheyFoundIt) {
  KernelHostProcess host({"none"});
  // One cycle of each model comes before the first reading, so that what the driver allocates once
  // and keeps does not count as growth. substr(3) cuts the "ok " off the answer and leaves the
  // slot number.
  for (const char* model : {"pcie", "usb"}) {
    std::string slot = host.Control(std::string("plug ") + model).substr(3);
    ASSERT_EQ(host.Control("unplug " + slot), "ok");
  }
  const std::string before = host.ControlListing("pool");
  for (int cycle = 0; cycle < 200; ++cycle) {
    // Even cycles plug pcie and odd ones usb, 100 of each.
    const std::string answer = host.Control(cycle % 2 ? "plug usb" : "plug pcie");
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    ASSERT_EQ(host.Control("unplug " + answer.substr(3)), "ok");
  }
  // The listings are compared as whole text, so a change in either direction fails, not just
  // growth.
  EXPECT_EQ(host.ControlListing("pool"), before);
}

}  // namespace
