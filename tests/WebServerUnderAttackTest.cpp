// The web server service beside the kernel host with two simulated
// interfaces, held by hundreds of clients that any host on the network could
// be: ones that pipeline requests and never read an answer, ones that send
// their bodies a byte at a time, crowds of held list and datastore polls,
// slow uploads, pages of other sites that write, and clients that send the
// mark of the restart into update mode. Meanwhile a well-behaved client's
// requests for a control page and for an interface's page, and its settings
// writes, are all answered promptly, and once the crowd has gone the
// service's threads and resident memory are back near what they were before
// it came. A reader slower than the service would like, but above its minimum
// pace, gets its whole answer.

#include <gtest/gtest.h>
#include <jansson.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HTTPServer/tests/ServiceProcess.h"
#include "HTTPServer/tests/ServiceRigTest.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/httpapi/MinimumRate.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "platform/httpapi/testing/StalledClient.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/threadpool/ThreadPool.h"
#include "testing/FolderEvents.h"
#include "testing/KernelHostProcess.h"
#include "testing/ResidentMemory.h"

namespace {

namespace fs = std::filesystem;
using platform::httpapi::testing::Exchange;
using platform::httpapi::testing::LoopbackClient;
using platform::httpapi::testing::RawResponse;
using platform::httpapi::testing::StalledClient;
using tessaro_testing::KernelHostProcess;

constexpr int kAttackers = 200;
constexpr auto kPatience = std::chrono::seconds(60);
// What the service's pool may keep beyond its idle count once the crowd has
// gone, and what its resident memory may once it has given the freed memory
// back (every 10 s). Measured after the crowds here: 0 to 2.5 MiB more than
// before in the release build, 3 to 14 MiB in the sanitizer build, whose
// allocator keeps some of what a burst freed by itself; a crowd's memory kept
// for good was 5 MiB in the release build (and 22 MiB after the
// benchmark's larger crowd), and one announced body taken at its word would be
// 32 MiB.
constexpr long kSpareThreads = 4;
constexpr long kAnnouncedBodyKilobytes = 32 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSpareKilobytes = 24 * 1024;
#else
constexpr long kSpareKilobytes = 4 * 1024;
#endif
constexpr int kFloorRequests = 10;

long AnnouncedPoolThreads(const std::string& log) {
  const std::string marker = "thread pool: ";
  const std::size_t at = log.rfind(marker);
  return at == std::string::npos ? -1 : std::stol(log.substr(at + marker.size()));
}

std::vector<std::string> Uids(const std::string& list) {
  std::unique_ptr<json_t, decltype(&json_decref)> tree(json_loadb(list.data(), list.size(), 0, nullptr), json_decref);
  std::vector<std::string> uids;
  for (size_t i = 0; i < json_array_size(tree.get()); ++i) {
    if (const char* uid = json_string_value(json_object_get(json_array_get(tree.get(), i), "uid"))) uids.push_back(uid);
  }
  return uids;
}

// A datastore write of an interface's channel name as its page sends it, with
// the interface's password.
std::string SettingsWrite(const std::string& uid, const std::string& value, const std::string& headers = "") {
  const std::string body = "json=%7B%22value%22%3A%22" + value + "%22%7D";
  return "POST /" + uid + "/datastore/ext/ibank/0/ch/0/name HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         headers + "Unsecure-Auth-QUVO: harbor2719\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class WebServerUnderAttack : public httpserver_testing::ServiceRigTest {
 protected:
  static void SetUpTestSuite() {
    setenv(kThreadpoolAnnounceVariable, "1", 1);
    // Threads kept busy by a crowd never retire, however soon idle ones do:
    // each case waits a second, not the system's five, for the pool to shrink back.
    setenv(kThreadpoolRetireVariable, "1000", 1);
    httpserver_testing::LetFreedMemoryGoBack();
    root_ = new platform::ScopedTestRoot;
    host_ = new KernelHostProcess(tessaro_testing::BuiltKernelHost(), root_->Path(),
                                  {tessaro_testing::kPciInterface, tessaro_testing::kUsbInterface});
    ASSERT_TRUE(host_->IsReady());
    StartService();
    const std::vector<std::string> uids = WaitForUids(2);
    ASSERT_EQ(uids.size(), 2u);
    uid_ = uids[0];
    other_ = uids[1];
    std::ofstream(Pages() / "small.txt", std::ios::binary) << std::string(3990, 's');
  }
  void SetUp() override {
    ASSERT_NE(0, port_) << "the service serves";
    ASSERT_FALSE(uid_.empty()) << "the interfaces are listed";
    // What the well-behaved client sees with nobody else there: the floor
    // its typical answer beside the crowd is held to, on this machine as
    // loaded now.
    for (const std::string& target : Targets()) {
      floors_.push_back(httpserver_testing::MeasureAnswers(port_, target, kFloorRequests));
    }
    for (const std::string& uid : {uid_, other_}) {
      writeFloors_.push_back(
          httpserver_testing::MeasureExchanges(port_, SettingsWrite(uid, "floor"), kFloorRequests, 204));
    }
    idleThreads_ = PoolThreads();
    idleKilobytes_ = tessaro_testing::ResidentKilobytes(service_->Pid());
  }
  // Once the crowd has gone: the pool shrinks back and the memory is given back.
  void TearDown() override {
    EXPECT_TRUE(WaitForPool([this](long threads) { return threads <= idleThreads_ + kSpareThreads; }))
        << PoolThreads() << " threads, " << idleThreads_ << " before";
    // The service's log names each return of freed memory.
    long kilobytes = 0;
    FolderEvents logs(root_->Path() / "logs");
    EXPECT_TRUE(logs.WaitUntil(
        [&] {
          kilobytes = tessaro_testing::ResidentKilobytes(service_->Pid());
          return kilobytes - idleKilobytes_ < kSpareKilobytes;
        },
        kPatience))
        << idleKilobytes_ << " KiB before, " << kilobytes << " after";
    ExpectPromptAnswers(3);
  }

  static std::vector<std::string> WaitForUids(size_t count) {
    std::vector<std::string> uids;
    FolderEvents logs(root_->Path() / "logs");
    logs.WaitUntil(
        [&] {
          const auto list = Exchange(port_, httpserver_testing::GetRequest("/connected_devices"));
          uids = list ? Uids(list->body) : std::vector<std::string>();
          return uids.size() >= count;
        },
        kPatience);
    return uids;
  }
  static fs::path Pages() { return root_->Path() / "Program Files" / "Quvo" / "Tessaro" / "www"; }

  // The well-behaved client: a control page and the interface's page. The
  // typical answer may come 100 ms later than with nobody else there, the
  // slowest within a second (the sanitizer build among hundreds of other
  // connections on a busy machine); a client held up by the crowd would wait
  // for as long as the crowd stays.
  std::vector<std::string> Targets() const { return {"/", "/" + uid_ + "/datastore"}; }
  static constexpr double kMedianOverFloor = 100.0;
  static constexpr double kSlowestMilliseconds = 1000.0;
  void ExpectPromptAnswers(int times) const {
    for (size_t i = 0; i < floors_.size(); ++i) {
      httpserver_testing::ExpectPromptAnswers(port_, Targets()[i], times, kSlowestMilliseconds,
                                              floors_[i].median + kMedianOverFloor);
    }
  }
  // The same for settings writes with the password, on both interfaces or on `uid` alone.
  void ExpectPromptWrites(int times, const std::string& uid = "") const {
    const std::string uids[] = {uid_, other_};
    for (size_t i = 0; i < writeFloors_.size(); ++i) {
      if (!uid.empty() && uids[i] != uid) continue;
      httpserver_testing::ExpectPromptExchanges(port_, SettingsWrite(uids[i], "prompt"), 204, times,
                                                kSlowestMilliseconds, writeFloors_[i].median + kMedianOverFloor);
    }
  }
  // The head of a form of `length` bytes for an interface's channel name, with
  // its password, asking to be told when its body is read.
  static std::string FormToTheInterface(const std::string& uid, std::size_t length) {
    return "POST /" + uid +
           "/datastore/ext/ibank/0/ch/0/name HTTP/1.1\r\nHost: 127.0.0.1\r\nUnsecure-Auth-QUVO: harbor2719\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n";
  }
  // The slot the kernel host lists the interface in.
  static std::string SlotOf(const std::string& uid) {
    platform::FileDescriptor control = platform::ipc::ConnectUnixSocket(root_->Path() / "kernelhost.sock");
    platform::ipc::SendAll(control.Get(), std::as_bytes(std::span("list\n", 5)));
    std::string listing;
    char c;
    while (!listing.ends_with("end\n") && read(control.Get(), &c, 1) == 1) listing += c;
    const std::size_t at = listing.find("\t" + uid + "\t");
    return at == std::string::npos ? "" : listing.substr(listing.rfind('\n', at) + 1, at - listing.rfind('\n', at) - 1);
  }
  static long PoolThreads() { return AnnouncedPoolThreads(httpserver_testing::ServiceLog(root_->Path())); }
  static bool WaitForPool(const std::function<bool(long threads)>& holds) {
    FolderEvents logs(root_->Path() / "logs");
    return logs.WaitUntil([&] { return holds(PoolThreads()); }, kPatience);
  }

  static inline std::string uid_;
  static inline std::string other_;
  std::vector<httpserver_testing::AnswerTimes> floors_;
  std::vector<httpserver_testing::AnswerTimes> writeFloors_;
  long idleThreads_ = 0;
  long idleKilobytes_ = 0;
};

TEST_F(WebServerUnderAttack, ClientsThatPipelineAndNeverReadHoldNoThreads) {
  // Far more answer bytes than the sockets between them hold.
  std::string pipeline;
  for (int i = 0; i < 50; ++i) {
    pipeline += "GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (int i = 0; i < kAttackers; ++i) {
    stalled.push_back(std::make_unique<StalledClient>(port_));
    ASSERT_TRUE(stalled.back()->Connected());
    ASSERT_TRUE(stalled.back()->SendWhatFits(pipeline));
  }
  for (auto& client : stalled) {
    ASSERT_TRUE(client->WaitForAnswerBytes(kPatience)) << "the service began to answer each";
  }
  // While the clients still hold their connections, every thread is free
  // again, and everyone else is served as promptly as before they came.
  EXPECT_TRUE(WaitForPool([this](long threads) { return threads <= idleThreads_ + kSpareThreads; }))
      << PoolThreads() << " threads wait for clients that never read, " << idleThreads_ << " before";
  ExpectPromptAnswers(20);
}

TEST_F(WebServerUnderAttack, SlowBodiesAreReadAllAtOnceWithoutAThreadEach) {
  // Uploads to interfaces take at most a quarter of the 128 places of
  // forwarded requests, and at most 16 on each interface: the pages and the
  // settings writes keep the rest.
  constexpr int kReadAtOnce = 32;
  std::vector<std::unique_ptr<LoopbackClient>> slow;
  for (int i = 0; i < kAttackers; ++i) {
    slow.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(slow.back()->Send(FormToTheInterface(i % 2 == 0 ? uid_ : other_, 32 * 1024 * 1024)));
  }
  // The service asks each for its body once it reads it: then all those asked
  // wait for bytes at once, and none holds a thread while it does.
  std::vector<LoopbackClient*> asked;
  for (auto& client : slow) {
    const auto answer = client->ReadResponse();
    ASSERT_TRUE(answer);
    if (answer->status == 100) {
      asked.push_back(client.get());
    } else {
      EXPECT_EQ(answer->status, 503);
    }
  }
  EXPECT_EQ(asked.size(), static_cast<size_t>(kReadAtOnce));
  // A thread per body would be at least as many threads as bodies; once the
  // pool has shrunk back from the burst of 200 heads, it has fewer.
  EXPECT_TRUE(WaitForPool([](long threads) { return threads < kReadAtOnce; }))
      << PoolThreads() << " threads while " << asked.size() << " bodies are read";
  ExpectPromptAnswers(20);
  ExpectPromptWrites(5);
  // Memory follows the bytes that came, not the 32 MiB each announced.
  EXPECT_LT(tessaro_testing::ResidentKilobytes(service_->Pid()) - idleKilobytes_, kAnnouncedBodyKilobytes);
  // Each is dropped once it falls below the minimum pace, told so when its
  // connection still takes the answer.
  for (LoopbackClient* client : asked) {
    const auto answer = client->ReadResponse();
    if (answer) {
      EXPECT_EQ(answer->status, 400);
    }
  }
}

// Each upload let in holds its place for as long as its client keeps the
// minimum pace (14 minutes for 1 MiB at 1.2 KB/s); 64 of them, with the
// interface's password, once took half the places of forwarded requests and
// every settings write of every interface was answered 503.
TEST_F(WebServerUnderAttack, SlowUploadsToOneInterfaceLeaveTheSettingsWritesOfEveryInterfaceAnswering) {
  constexpr int kUploads = 64;
  // More than two of the proxy's packets, and far less than the body announced.
  const std::string start = "json=" + std::string(3 * 4096, 'x');
  std::vector<std::unique_ptr<LoopbackClient>> uploads;
  int read = 0;
  for (int i = 0; i < kUploads; ++i) {
    uploads.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(uploads.back()->Send(FormToTheInterface(uid_, 1024 * 1024)));
    const auto answer = uploads.back()->ReadResponse();
    ASSERT_TRUE(answer) << "upload " << i;
    if (answer->status == 100) {
      ++read;
      ASSERT_TRUE(uploads.back()->Send(start));
    } else {
      EXPECT_EQ(answer->status, 503) << "upload " << i;
    }
  }
  EXPECT_GT(read, 0);
  ExpectPromptWrites(10);
  ExpectPromptAnswers(10);
}

// 130 pages watching one interface (one held poll each) once took every place
// of forwarded requests: another interface's pages and every settings write
// were answered 503.
TEST_F(WebServerUnderAttack, HeldDatastorePollsOfOneInterfaceLeaveThePagesAndWritesOfEveryInterfaceAnswering) {
  constexpr int kPolls = 130;
  constexpr int kHeldByTheService = 32;  // places of one interface's polls
  const auto current = Exchange(port_, httpserver_testing::GetRequest("/" + uid_ + "/datastore"));
  ASSERT_TRUE(current && current->status == 200);
  const std::string poll = "GET /" + uid_ +
                           "/datastore HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + current->headers.at("etag") +
                           "\r\n\r\n";
  std::vector<std::unique_ptr<LoopbackClient>> polls;
  for (int i = 0; i < kPolls; ++i) {
    polls.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(polls.back()->Send(poll));
  }
  ASSERT_EQ(host_->Command("http-held " + SlotOf(uid_) + " " + std::to_string(kHeldByTheService)), "ok");
  httpserver_testing::ExpectPromptAnswers(port_, "/" + other_ + "/datastore", 10, kSlowestMilliseconds);
  ExpectPromptAnswers(10);
  ExpectPromptWrites(10, other_);
  // A write of the watched interface is answered too, and its change answers
  // every poll the interface holds. The interface answers them before the
  // write itself, so the write is held to the bound of a client held up, not
  // to the floor of a write alone (32 trees later, it came 100-180 ms after
  // that floor in the sanitizer build beside the other tests).
  httpserver_testing::ExpectPromptExchanges(port_, SettingsWrite(uid_, "prompt"), 204, 1, kSlowestMilliseconds,
                                            kSlowestMilliseconds);
  int held = 0;
  for (auto& client : polls) {
    const auto answer = client->ReadResponse();
    ASSERT_TRUE(answer);
    if (answer->status == 200) {
      ++held;
    } else {
      EXPECT_EQ(answer->status, 503);
    }
  }
  EXPECT_EQ(held, kHeldByTheService);
}

// The mark that sends an interface into its update mode is the service's own:
// a client's, with the password or without, restarted the interface, its
// audio and pages gone until someone uploaded an image.
TEST_F(WebServerUnderAttack, NoClientRestartsAnInterfaceIntoUpdateModeWithTheServicesMark) {
  for (const std::string& headers :
       {std::string("QUVO-Header: proxy\r\n"), std::string("QUVO-Header: proxy\r\nOrigin: http://evil.example\r\n"),
        std::string("QUVO-Header: proxy\r\nUnsecure-Auth-QUVO: harbor2719\r\n")}) {
    const auto answer = Exchange(port_, "POST /" + uid_ +
                                            "/servicetype HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                            "Content-Length: 0\r\n" +
                                            headers + "\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << headers;
  }
  // Still running: the interface answers for itself, not the update pages.
  const auto type = Exchange(port_, httpserver_testing::GetRequest("/" + uid_ + "/servicetype"));
  ASSERT_TRUE(type);
  EXPECT_EQ(type->body, "netiodevice");
}

// A read announcing a body took a place of the settings writes, or of the
// uploads, for as long as its body trickled in, sent without the password.
TEST_F(WebServerUnderAttack, AReadThatAnnouncesABodyIsRefusedFromItsHead) {
  for (const std::string& body :
       {std::string("Content-Length: 1024\r\n"), std::string("Transfer-Encoding: chunked\r\n")}) {
    const auto answer = Exchange(
        port_, "GET /" + uid_ + "/datastore HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + body + "\r\n");
    ASSERT_TRUE(answer) << body;
    EXPECT_EQ(answer->status, 400) << body;
  }
}

// A page of any site may post a form without asking first; with the password
// every user of the interfaces was told, its write was taken.
TEST_F(WebServerUnderAttack, APageOfAnotherSiteChangesNoSettings) {
  ASSERT_EQ(Exchange(port_, SettingsWrite(uid_, "kept"))->status, 204);
  const auto refused = Exchange(port_, SettingsWrite(uid_, "evil", "Origin: http://evil.example\r\n"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  const auto tree = Exchange(port_, httpserver_testing::GetRequest("/" + uid_ + "/datastore"));
  ASSERT_TRUE(tree);
  EXPECT_NE(tree->body.find("\"ext/ibank/0/ch/0/name\":\"kept\""), std::string::npos);
}

// Threads a crowd started retire while a request still comes every few
// milliseconds: woken in turn from the one asleep longest, each of them was
// woken before it had been idle for the second that retires it.
TEST_F(WebServerUnderAttack, ThePoolShrinksBackAfterACrowdWhileRequestsStillTrickleIn) {
  // A crowd of held polls, as many as each interface's places, keeps a thread each.
  constexpr int kHeldByTheService = 32;
  std::vector<std::unique_ptr<LoopbackClient>> polls;
  for (const std::string& uid : {uid_, other_}) {
    const auto current = Exchange(port_, httpserver_testing::GetRequest("/" + uid + "/datastore"));
    ASSERT_TRUE(current && current->status == 200);
    for (int i = 0; i < kHeldByTheService; ++i) {
      polls.push_back(std::make_unique<LoopbackClient>(port_));
      ASSERT_TRUE(polls.back()->Send("GET /" + uid + "/datastore HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " +
                                     current->headers.at("etag") + "\r\n\r\n"));
    }
    ASSERT_EQ(host_->Command("http-held " + SlotOf(uid) + " " + std::to_string(kHeldByTheService)), "ok");
  }
  ASSERT_GE(PoolThreads(), 2 * kHeldByTheService);
  for (const std::string& uid : {uid_, other_}) {
    ASSERT_EQ(Exchange(port_, SettingsWrite(uid, "moved"))->status, 204);
  }
  for (auto& client : polls) {
    ASSERT_TRUE(client->ReadResponse());
  }
  const auto patience = std::chrono::steady_clock::now() + kPatience;
  while (PoolThreads() > idleThreads_ + kSpareThreads && std::chrono::steady_clock::now() < patience) {
    ASSERT_TRUE(Exchange(port_, httpserver_testing::GetRequest("/small.txt")));
  }
  EXPECT_LE(PoolThreads(), idleThreads_ + kSpareThreads) << idleThreads_ << " before the crowd";
}

TEST_F(WebServerUnderAttack, AnnouncedBodiesOnPathsThatTakeNoneAreAnsweredWithoutWaitingForThem) {
  for (const std::string& target : {std::string("/"), std::string("/nowhere"), "/" + uid_ + "/update/progress"}) {
    std::vector<std::unique_ptr<LoopbackClient>> announcing;
    for (int i = 0; i < kAttackers / 4; ++i) {
      announcing.push_back(std::make_unique<LoopbackClient>(port_));
      ASSERT_TRUE(
          announcing.back()->Send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nj"));
    }
    ExpectPromptAnswers(5);
    for (auto& client : announcing) {
      const auto answer = client->ReadResponse();
      ASSERT_TRUE(answer) << target;
      EXPECT_NE(answer->status, 200) << target;
      EXPECT_NE(answer->status, 503) << target << ": answered without a place to read the body";
    }
  }
}

TEST_F(WebServerUnderAttack, HeldListPollsLeaveTheInterfacesPagesAnswering) {
  const auto list = Exchange(port_, "GET /connected_devices HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(list && list->status == 200);
  const std::string version = list->headers.at("etag");
  constexpr int kHeldPolls = 128;  // the service's own limit of held polls
  std::vector<std::unique_ptr<LoopbackClient>> polls;
  for (int i = 0; i < kHeldPolls; ++i) {
    polls.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(polls.back()->Send("GET /connected_devices HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + version +
                                   "\r\n\r\n"));
  }
  ASSERT_TRUE(WaitForPool([&](long threads) { return threads >= kHeldPolls; })) << PoolThreads();
  ExpectPromptAnswers(20);
  for (auto& poll : polls) {
    const auto answer = poll->ReadResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 304);
  }
}

// Reads the answer to a GET of `target` at `bytesPerSecond` for `slowFor`,
// a slice every tenth of a second (the pace is the reader's own), then as fast
// as it comes, until the service closes the connection: what came.
std::string ReadAtPace(int port, const std::string& target, std::size_t bytesPerSecond,
                       std::chrono::milliseconds slowFor) {
  platform::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return "";
  const std::string request = httpserver_testing::GetRequest(target);
  if (::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return "";
  }
  constexpr auto kSlice = std::chrono::milliseconds(100);
  std::string got;
  std::vector<char> buffer(64 * 1024);
  const auto slowUntil = std::chrono::steady_clock::now() + slowFor;
  for (auto next = std::chrono::steady_clock::now(); next < slowUntil; next += kSlice) {
    std::this_thread::sleep_until(next);
    const ssize_t read = ::recv(socket.Get(), buffer.data(), bytesPerSecond / 10, 0);
    if (read <= 0) return got;
    got.append(buffer.data(), static_cast<std::size_t>(read));
  }
  for (ssize_t read; (read = ::recv(socket.Get(), buffer.data(), buffer.size(), 0)) > 0;) {
    got.append(buffer.data(), static_cast<std::size_t>(read));
  }
  return got;
}

// A reader of a large file slower than most, though above the service's
// minimum pace (1 KiB/s after a grace), on a service of its own whose grace
// is shortened from 10 s to one, so that it is judged within seconds.
class SlowReader : public httpserver_testing::ServiceRigTest {
 protected:
  static constexpr std::size_t kFileBytes = 1024 * 1024;
  static constexpr std::chrono::milliseconds kGrace{1000};

  static void SetUpTestSuite() {
    root_ = new platform::ScopedTestRoot;
    setenv(platform::httpapi::kHttpPaceGraceVariable, std::to_string(kGrace.count()).c_str(), 1);
    StartService();
    unsetenv(platform::httpapi::kHttpPaceGraceVariable);
    std::ofstream(root_->Path() / "Program Files" / "Quvo" / "Tessaro" / "www" / "large.bin", std::ios::binary)
        << std::string(kFileBytes, 'x');
  }
};

// The answer's first bytes fill the sockets between them at once; the reader
// takes the next only as fast as it reads, and on loopback its window opens
// again only once it has read 64 KiB, half a minute at 2 KiB/s. Judged by
// what went into the socket since the first fill, it was cut after the grace.
TEST_F(SlowReader, TwiceTheMinimumPaceGetsTheWholeAnswer) {
  ASSERT_NE(0, port_) << "the service serves";
  const std::string answer = ReadAtPace(port_, "/large.bin", 2048, 4 * kGrace);
  const std::size_t head = answer.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos) << answer.size() << " bytes";
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0);
  EXPECT_EQ(answer.size() - head - 4, kFileBytes);
}

}  // namespace
