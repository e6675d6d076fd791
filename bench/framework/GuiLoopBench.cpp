// The GUI layer's message loop beside the floors it stands on, in one run,
// on its own Xvfb; the two sides alternate where they can run one after the
// other:
//  - an XTest key press reaching WM_KEYDOWN in a window procedure, beside a
//    plain Xlib XNextEvent loop getting the same press (floor: best of each);
//  - PostThreadMessageW from a worker to a handler on the GUI thread and
//    back, beside the same hand-off over two eventfds (median of each);
//  - Grandel::Timer at 10 ms and at 1/60 s for 10 s each, beside a timerfd
//    read in an epoll loop at the same periods: lateness against the newest
//    due time each fire serves (median, p99, worst), missed periods.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Xlib's CurrentTime macro would hide the framework's function of that name.
constexpr Time kXNow = CurrentTime;
#undef CurrentTime
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/framework/CurrentTime.h"
#include "analyzer/framework/Timer.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/StopSignals.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XvfbServer.h"
#include "platform/win32/Threads.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKeyRounds = 300;
constexpr int kPostRounds = 20000;
constexpr double kTimerSeconds = 10.0;

double Microseconds(Clock::duration span) { return std::chrono::duration<double, std::micro>(span).count(); }

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

// --- key press to window procedure ---------------------------------------

std::atomic<std::int64_t> gKeyArrived{0};

LRESULT KeyWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN) {
    gKeyArrived = Clock::now().time_since_epoch().count();
    gKeyArrived.notify_all();
    return 0;
  }
  if (message == WM_USER) {
    PostQuitMessage(0);
  }
  if (message == WM_USER + 1) {
    SetForegroundWindow(window);  // the layer moves the desktop's focus
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A window of plain Xlib with its own connection and event loop.
class PlainXWindow {
 public:
  PlainXWindow() : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 700, 100, 200, 150, 0, 0, 0xFFFFFF);
    XSelectInput(display_, window_, KeyPressMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
    thread_ = std::thread([this] {
      XEvent event;
      while (running_) {
        XNextEvent(display_, &event);
        if (event.type == KeyPress) {
          arrived_ = Clock::now().time_since_epoch().count();
          arrived_.notify_all();
        }
      }
    });
  }
  ~PlainXWindow() {
    running_ = false;
    Focus();  // an event wakes the loop so it sees the end
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = window_;
    wake.xclient.format = 32;
    Display* other = XOpenDisplay(nullptr);
    XSendEvent(other, window_, False, NoEventMask, &wake);
    XCloseDisplay(other);
    thread_.join();
    XCloseDisplay(display_);
  }
  void Focus() {
    Display* other = XOpenDisplay(nullptr);
    XSetInputFocus(other, window_, RevertToParent, kXNow);
    XCloseDisplay(other);
  }
  std::atomic<std::int64_t>& Arrived() { return arrived_; }

 private:
  Display* display_;
  ::Window window_;
  std::atomic<bool> running_{true};
  std::atomic<std::int64_t> arrived_{0};
  std::thread thread_;
};

// Presses a key and answers the time until `arrived` changes.
double TimeKey(Display* display, std::atomic<std::int64_t>& arrived) {
  static const KeyCode code = XKeysymToKeycode(display, 'a');
  const std::int64_t before = arrived.load();
  const auto sent = Clock::now();
  XTestFakeKeyEvent(display, code, True, kXNow);
  XFlush(display);
  arrived.wait(before);
  XTestFakeKeyEvent(display, code, False, kXNow);
  XFlush(display);
  return Microseconds(Clock::time_point(Clock::duration(arrived.load())) - sent);
}

void KeyPresses() {
  std::vector<double> ours;
  std::vector<double> peer;
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> guiThread{0};
  std::thread gui([&] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = KeyWindow;
    windowClass.lpszClassName = u"BenchKeyWindow";
    RegisterClassExW(&windowClass);
    HWND created = CreateWindowExW(0, u"BenchKeyWindow", u"Bench", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 200, 150,
                                   nullptr, nullptr, nullptr, nullptr);
    guiThread = GetCurrentThreadId();
    window = created;
    window.notify_all();
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0)) {
      DispatchMessageW(&message);
    }
    DestroyWindow(created);
  });
  window.wait(nullptr);
  PlainXWindow plain;
  Display* driver = XOpenDisplay(nullptr);
  for (int round = 0; round < kKeyRounds; ++round) {
    SendMessageW(window, WM_USER + 1, 0, 0);
    XSync(driver, False);
    ours.push_back(TimeKey(driver, gKeyArrived));
    plain.Focus();
    XSync(driver, False);
    peer.push_back(TimeKey(driver, plain.Arrived()));
  }
  XCloseDisplay(driver);
  PostMessageW(window, WM_USER, 0, 0);
  gui.join();
  const double oursFloor = *std::min_element(ours.begin(), ours.end());
  const double peerFloor = *std::min_element(peer.begin(), peer.end());
  std::printf("%-40s %10.1f %10.1f %8.2fx\n", "key press to WM_KEYDOWN, floor (us)", oursFloor, peerFloor,
              oursFloor / peerFloor);
  std::printf("%-40s %10.1f %10.1f %8.2fx\n", "key press to WM_KEYDOWN, median (us)", Percentile(ours, 0.5),
              Percentile(peer, 0.5), Percentile(ours, 0.5) / Percentile(peer, 0.5));
}

// --- posted message round trip -------------------------------------------

void PostedMessages() {
  std::atomic<DWORD> guiThread{0};
  std::thread gui([&] {
    MSG message{};
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    guiThread = GetCurrentThreadId();
    guiThread.notify_all();
    while (GetMessageW(&message, nullptr, 0, 0)) {
      if (message.message == WM_USER) {
        PostThreadMessageW(static_cast<DWORD>(message.wParam), WM_USER + 1, 0, 0);
      }
    }
  });
  guiThread.wait(0);
  std::vector<double> ours;
  std::vector<double> peer;
  int toHandler = eventfd(0, 0);
  int toWorker = eventfd(0, 0);
  std::thread handler([&] {
    eventfd_t value = 0;
    while (eventfd_read(toHandler, &value) == 0 && value < 1000) {
      eventfd_write(toWorker, 1);
    }
  });
  std::thread worker([&] {
    MSG message{};
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    for (int round = 0; round < kPostRounds; ++round) {
      auto start = Clock::now();
      PostThreadMessageW(guiThread, WM_USER, self, 0);
      GetMessageW(&message, nullptr, 0, 0);
      ours.push_back(Microseconds(Clock::now() - start));
      start = Clock::now();
      eventfd_write(toHandler, 1);
      eventfd_t value = 0;
      eventfd_read(toWorker, &value);
      peer.push_back(Microseconds(Clock::now() - start));
    }
  });
  worker.join();
  eventfd_write(toHandler, 1000);
  handler.join();
  close(toHandler);
  close(toWorker);
  PostThreadMessageW(guiThread, WM_QUIT, 0, 0);
  gui.join();
  std::printf("%-40s %10.1f %10.1f %8.2fx\n", "posted message round trip, median (us)", Percentile(ours, 0.5),
              Percentile(peer, 0.5), Percentile(ours, 0.5) / Percentile(peer, 0.5));
}

// --- timers ----------------------------------------------------------------

struct Lateness {
  std::vector<double> late;  // microseconds after the due time
  int misses = 0;
};

void Report(const char* name, const Lateness& ours, const Lateness& peer) {
  auto line = [](const char* what, double a, double b) {
    std::printf("  %-38s %10.1f %10.1f %8.2fx\n", what, a, b, b > 0 ? a / b : 0.0);
  };
  std::printf("%s\n", name);
  line("median lateness (us)", Percentile(ours.late, 0.5), Percentile(peer.late, 0.5));
  line("p99 lateness (us)", Percentile(ours.late, 0.99), Percentile(peer.late, 0.99));
  line("worst lateness (us)", Percentile(ours.late, 1.0), Percentile(peer.late, 1.0));
  std::printf("  %-38s %10d %10d\n", "missed periods", ours.misses, peer.misses);
}

class MeasuredTimer : public Grandel::Timer {
 public:
  MeasuredTimer(double period, Lateness& result) : period_(period), result_(result) {}
  ~MeasuredTimer() override { Stop(); }
  void Begin() {
    start_ = Grandel::CurrentTime();
    SetPeriod(period_);
    Start(false);
  }
  void Fire() override {
    const double now = Grandel::CurrentTime();
    // The newest period already due, as timerfd counts: a fire late by more
    // than half a period is late for this one, not early for the next. One
    // that comes a little early is early for the next period.
    const auto index = std::max(last_ + 1, static_cast<long>(std::floor((now - start_) / period_)));
    if (index > last_ + 1) {
      result_.misses += static_cast<int>(index - last_ - 1);
    }
    last_ = index;
    result_.late.push_back((now - (start_ + index * period_)) * 1e6);
    if (now - start_ >= kTimerSeconds) {
      PostQuitMessage(0);
    }
  }

 private:
  double period_;
  Lateness& result_;
  double start_ = 0;
  long last_ = 0;
};

Lateness RunFrameworkTimer(double period) {
  Lateness result;
  MeasuredTimer timer(period, result);
  timer.Begin();
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0)) {
    DispatchMessageW(&message);
  }
  timer.Stop();
  return result;
}

Lateness RunTimerFd(double period) {
  Lateness result;
  int timer = timerfd_create(CLOCK_MONOTONIC, 0);
  int poller = epoll_create1(0);
  epoll_event interest{EPOLLIN, {}};
  epoll_ctl(poller, EPOLL_CTL_ADD, timer, &interest);
  const auto nanoseconds = static_cast<long>(period * 1e9);
  itimerspec spec{{nanoseconds / 1000000000, nanoseconds % 1000000000},
                  {nanoseconds / 1000000000, nanoseconds % 1000000000}};
  const auto start = Clock::now();
  timerfd_settime(timer, 0, &spec, nullptr);
  long last = 0;
  for (;;) {
    epoll_event ready{};
    epoll_wait(poller, &ready, 1, -1);
    std::uint64_t expirations = 0;
    if (read(timer, &expirations, sizeof expirations) != sizeof expirations) {
      continue;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    last += static_cast<long>(expirations);
    result.misses += static_cast<int>(expirations - 1);
    result.late.push_back((elapsed - last * period) * 1e6);
    if (elapsed >= kTimerSeconds) {
      break;
    }
  }
  close(poller);
  close(timer);
  return result;
}

}  // namespace

constexpr const char* kUsage =
    "usage: gui_loop_bench\n"
    "  key presses, posted messages and timers of the message loop beside plain Xlib, eventfd\n"
    "  and timerfd, on an Xvfb server of its own\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  bench_support::StopSignals::Take();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  platform::gui::testing::XvfbServer server;
  if (!server.Running()) {
    std::fprintf(stderr, "gui_loop_bench: Xvfb did not start\n");
    return 1;
  }
  platform::gui::testing::ScopedDisplay display(server);
  XInitThreads();
  std::printf("%-40s %10s %10s %9s\n", "", "layer", "floor", "ratio");
  KeyPresses();
  PostedMessages();
  for (double period : {0.010, 1.0 / 60}) {
    const Lateness ours = RunFrameworkTimer(period);
    const Lateness peer = RunTimerFd(period);
    Report(period == 0.010 ? "Grandel::Timer at 10 ms beside timerfd" : "Grandel::Timer at 1/60 s beside timerfd", ours,
           peer);
  }
  return 0;
}
