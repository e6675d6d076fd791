// The HTTP server (HTTPCore on the HTTP Server API stand-in and the thread
// pool) under wrk, beside nginx with one worker and with two serving the same
// bytes from the same machine, each side three times in turn: requests per
// second, 99th-percentile latency, context switches and system calls per
// request for a 23-byte answer and a 1 MiB file at 1, 16 and 64 connections,
// with their ratios. Then the
// long-poll capacity: 500 requests parked at once, the memory each costs, and
// the time to release them all with one change.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "HTTP/ErrorResponse.h"
#include "HTTP/FileResponse.h"
#include "HTTP/HTTPCore.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTP/LongPollProcessor.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/ShieldedRun.h"
#include "bench/support/StopSignals.h"
#include "platform/httpapi/testing/LoopbackClient.h"
#include "NginxPeer.h"
#include "PeerComparison.h"
#include "Wrk.h"

namespace {

constexpr int kSecondsPerRun = 2;
constexpr int kRounds = 3;
constexpr int kParkedRequests = 500;
// Served from memory by our side and written to small.txt for nginx, so both send the same bytes.
const std::string kSmallAnswer = "Hello from the device!\n";
constexpr size_t kFileBytes = 1 << 20;

// Answers one path through a function.
class PathProcessor : public HTTP::Processor {
public:
    using Answer = std::function<HTTP::Response(const HTTP::Request&)>;
    PathProcessor(std::string path, Answer answer) : path_(std::move(path)), answer_(std::move(answer)) {}
    bool CanHandle(const HTTP::Request& request) override { return request.path == path_; }
    // The answer function runs right here, on the calling thread, before a handler is returned. A
    // function that blocks, as the long poll's does, therefore holds that thread until its
    // response exists.
    std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override {
        return std::make_unique<HTTP::IgnoredRequestBodyHandler>(answer_(request));
    }

private:
    std::string path_;
    Answer answer_;
};

HTTP::Response TextAnswer(int status, const std::string& text) {
    return HTTP::Response(status, {{"Content-Type", "text/plain"}}, std::make_unique<quvo::FullStringStreamable>(text),
                          {});
}

std::filesystem::path MakeContent() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // constant.
    std::string pattern = (std::filesystem::temp_directory_path() / "http-bench-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(folder / "www");
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // server can be asked for it.
    std::ofstream(folder / "www" / "small.txt") << kSmallAnswer;
    std::string bytes(kFileBytes, '\0');
    // The fixed seed gives the same file contents on every run.
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    std::ofstream(folder / "www" / "file.bin", std::ios::binary) << bytes;
    // nginx's workers may run as another user: let them read.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    return folder;
}

// Reads this process's resident size from the kernel's status text: a line "VmRSS:   5120 kB"
// gives 5120, as atol skips the blanks after the six-character prefix. Answers 0 if there is no
// such line.
long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The kernel lists one entry per live thread of this process there, the calling thread included.
int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Both nginx peers stay up through the whole table, so the contenders can take turns under the
// same conditions. If either is not running, the comparison is skipped and main still goes on to
// the long polls.
void Throughput(HTTPCore& core, const std::filesystem::path& content) {
    NginxPeer one(content, 1);
    NginxPeer two(content, 2);
    if (!one.Running() || !two.Running()) {
        std::printf("nginx could not be started: no comparison\n");
        return;
    }
    const std::string ours = "http://127.0.0.1:" + std::to_string(core.server.GetPort());
    const std::string nginxOne = "http://127.0.0.1:" + std::to_string(one.Port());
    const std::string nginxTwo = "http://127.0.0.1:" + std::to_string(two.Port());
    std::printf("wrk, %d s per run, %d runs each in turn, medians; cs/req = voluntary context switches, "
                "sc/req = system calls (strace -c) of the server per request (ours: this whole process)\n",
                kSecondsPerRun, kRounds);
    PrintRunConditions();
    PrintComparisonHead({{"ours", "", 0}, {"nginx-1", "", 0}, {"nginx-2", "", 0}});
    for (const char* path : {"/small.txt", "/file.bin"}) {
        const std::vector<Contender> contenders{{"ours", ours + path, ::getpid()},
                                                {"nginx-1", nginxOne + path, one.Pid()},
                                                {"nginx-2", nginxTwo + path, two.Pid()}};
        // With two paths, three connection counts, three contenders and three runs of 2 s each,
        // the load alone adds up to 108 s.
        for (int connections : {1, 16, 64})
            PrintComparisonRow(path, connections, CompareInTurn(contenders, connections, kSecondsPerRun, kRounds));
    }
}

// Parks the requests, reads memory and thread count while they are held, then changes the version
// once and times the answers. The processor's function refers to locals of this method, so it has
// to be removed from the core before they go out of scope.
void LongPollCapacity(HTTPCore& core) {
    WorkLoopThread2 loopThread;
    loopThread.Start();
    // Declared after the thread whose loop it uses, so it is destroyed before that thread object.
    LongPollProcessor longPoll(loopThread.Loop());
    std::atomic<int> version{1};
    // Requests whose first poll has run: each is on the parked list and its
    // thread is held, so the figures below see all of them.
    std::mutex parkedMutex;
    std::condition_variable parkedChanged;
    int parked = 0;
    auto poll = std::make_shared<PathProcessor>("/poll", [&](const HTTP::Request&) {
        return longPoll.Wait(
            [&, polledBefore = false]() mutable -> quvo::optional<HTTP::Response> {
                // The flag lives in the closure made for this one request, so a request polled
                // again after the trigger is not counted twice.
                if (!std::exchange(polledBefore, true)) {
                    std::lock_guard lock(parkedMutex);
                    ++parked;
                    parkedChanged.notify_all();
                }
                // An empty result leaves the request waiting; a response ends the wait. Since
                // version starts at 1, nothing is answered until it becomes 2.
                if (version < 2)
                    return std::nullopt;
                return TextAnswer(200, "changed");
            },
            LongPollProcessor::Timeout{30.0, HTTP::Response(304, {}, std::make_unique<quvo::EmptyStreamable>(), {})});
    });
    core.AddProcessor(poll);

    // Taken before any client exists. The clients live in this process too, so their own memory is
    // part of the cost reported per request.
    const long before = ResidentKilobytes();
    const int threadsBefore = ThreadCount();
    std::vector<std::unique_ptr<platform::httpapi::testing::LoopbackClient>> clients;
    for (int i = 0; i < kParkedRequests; ++i) {
        clients.push_back(std::make_unique<platform::httpapi::testing::LoopbackClient>(core.server.GetPort()));
        // Sends without reading the answer, which is what lets one thread keep all 500 requests
        // open at once.
        clients.back()->Send("GET /poll HTTP/1.1\r\nHost: bench\r\nIf-None-Match: 1\r\n\r\n");
    }
    int parkedAtOnce = 0;
    {
        std::unique_lock lock(parkedMutex);
        // Gives up after 20 s instead of hanging when fewer requests get through; the number
        // reached is then copied under the lock and reported.
        parkedChanged.wait_for(lock, std::chrono::seconds(20), [&] { return parked == kParkedRequests; });
        parkedAtOnce = parked;
    }
    const long during = ResidentKilobytes();
    const int threadsDuring = ThreadCount();

    const auto start = std::chrono::steady_clock::now();
    // Must be set before the trigger: a poll that still saw 1 would find nothing to answer and go
    // back to waiting.
    version = 2;
    longPoll.Trigger();
    int answered = 0;
    // Reads the answers in the order the requests were sent. The time ends when the last one has
    // been read, so it includes the client side's reading. A missing response or another status
    // adds 0.
    for (auto& client : clients) {
        const auto response = client->ReadResponse();
        answered += response && response->status == 200;
    }
    const double releaseMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    core.RemoveProcessor(poll);

    std::printf("\nlong poll: %d of %d requests parked at once, %d answered by one change in %.1f ms\n",
                parkedAtOnce, kParkedRequests, answered, releaseMilliseconds);
    // The cast keeps the fraction: growth of 10240 KiB over 500 requests prints as 20.5, where
    // whole-number division would give 20.
    std::printf("long poll: resident memory %ld KiB -> %ld KiB, %.1f KiB per parked request "
                "(each holds a pool thread: %d -> %d threads)\n",
                before, during, static_cast<double>(during - before) / kParkedRequests, threadsBefore, threadsDuring);
    std::printf("target, 500 parked requests: %s\n", parkedAtOnce == kParkedRequests && answered == kParkedRequests ? "met" : "NOT met");
    loopThread.Stop();
}

}  // namespace

constexpr const char* kUsage =
    "usage: http_server_bench [--shielded[=N]]\n"
    "  the HTTP library's throughput and held long polls beside nginx, measured with wrk;\n"
    "  --shielded keeps other load off N processors (2) for the run\n";

int main(int argc, char** argv) {
    if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--shielded", false}})) return *ending;
    auto& stop = bench_support::StopSignals::Take();
    bench_support::ShieldIfRequested(argc, argv);
    // Checked before the content folder is made, so this exit leaves nothing to clean up. A
    // missing wrk is reported but does not count as a failure.
    if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::printf("wrk is not installed: nothing to measure\n");
        return 0;
    }
    const std::filesystem::path content = MakeContent();
    // Registered as soon as the folder exists, for a run that is stopped early; a run that reaches
    // its end removes the folder itself.
    stop.RemoveOnStop(content);
    const std::string folder = (content / "www").string();
    // No port is fixed here; both measurements ask the server for the one it got.
    HTTPCore core(0);
    core.AddProcessor(std::make_shared<PathProcessor>("/small.txt", [](const HTTP::Request&) {
        return TextAnswer(200, kSmallAnswer);
    }));
    // Reads the very file nginx serves. The folder name is captured by value, so the function
    // holds its own copy.
    core.AddProcessor(std::make_shared<PathProcessor>("/file.bin", [folder](const HTTP::Request& request) {
        return HTTP::MakeFileResponse(folder + "/file.bin", request.headers, true, 200, nullptr);
    }));
    Throughput(core, content);
    LongPollCapacity(core);
    // The nginx peers were locals of Throughput and are already destroyed, so the folder goes only
    // after its last user.
    std::filesystem::remove_all(content);
    return 0;
}
