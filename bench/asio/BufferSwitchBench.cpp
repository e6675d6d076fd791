// Latency from an audio period to the host's bufferSwitch through the driver
// object, beside the same measure at the client library's buffer-switch
// thread alone (the floor under the driver). A pacing thread stands in for
// the interface: at each period's deadline it writes the switch word and
// signals the period event, as the kernel driver does.
//
//   asio_buffer_switch_bench [--seconds S]   (per case; default 5)

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ASIO/AVBASIO.h"
#include "ASIO/DeviceAccess.h"
#include "DriverCommon/Client/BufferCallbackThread.h"
#include "DriverCommon/Client/testing/FakeNetIOServiceClient.h"
#include "DriverCommon/Log/Log.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/BusyCores.h"

namespace {

constexpr double kRate = 48000;

// Signal and callback times are subtracted from each other, so both come from this one monotonic
// clock, which a change of the wall clock does not move.
std::int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What one run saw: per period, the time from signal to callback.
struct Samples {
  // In order of arrival during a run; Summarise sorts it in place afterwards.
  std::vector<std::int64_t> latencyNs;
  // Written by the pacing thread and read by the audio thread, hence atomic. There is one slot,
  // overwritten at each period.
  std::atomic<std::int64_t> signalledAt{0};
  std::atomic<std::uint64_t> callbacks{0};
  std::uint64_t periods = 0;
  std::int64_t periodNs = 0;

  // Must run while no audio thread is calling Record, which is why both measures call Prepare
  // before they create one. The period count and length are set by Prepare, not here.
  void Reset(std::size_t capacity) {
    latencyNs.clear();
    latencyNs.reserve(capacity);
    callbacks = 0;
  }
  // On the audio thread; the vector was reserved before the run.
  void Record() {
    // The capacity test keeps push_back from ever allocating on the audio thread. A callback
    // beyond the reserved room leaves no sample but is still counted below.
    if (latencyNs.size() < latencyNs.capacity()) latencyNs.push_back(NowNs() - signalledAt.load());
    ++callbacks;
  }
};
// Global because the host's bufferSwitch signature carries no user pointer through which to reach
// it.
Samples gSamples;

// Paces periods on the event until `periods` were signalled.
void Pace(HANDLE event, std::uint32_t* switchWord, std::uint64_t periods, std::int64_t periodNs) {
  // The deadline is absolute and moves on by exactly one period each time, so a late wake delays
  // its own period and does not push back the ones after it.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  for (std::uint64_t i = 0; i < periods; ++i) {
    // Carries whole seconds: at 256 frames a period is 5333333 ns, so from 998000000 ns the sum
    // 1003333333 becomes one second more and 3333333 ns.
    std::int64_t next = deadline.tv_nsec + periodNs;
    deadline.tv_sec += next / 1000000000;
    deadline.tv_nsec = next % 1000000000;
    // clock_nanosleep returns its error instead of setting errno. After a signal the same absolute
    // deadline is simply waited for again.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    // The word alternates 0, 1, 0, 1 and is stored before the event is set, so the woken thread
    // finds this period's half. The time is taken last, so the latency includes the cost of
    // SetEvent itself.
    __atomic_store_n(switchWord, static_cast<std::uint32_t>(i & 1), __ATOMIC_RELEASE);
    gSamples.signalledAt = NowNs();
    SetEvent(event);
  }
}

// The floor: the library's audio thread calling straight into the callback.
void FloorCallback(NetIOServiceClient*, void*, std::uint32_t) { gSamples.Record(); }

// A client whose only real part is the library's audio thread.
class PacedClient : public driver_testing::FakeNetIOServiceClient {
 public:
  using FakeNetIOServiceClient::FakeNetIOServiceClient;
  // Drops the thread object while the callback and user pointer that Period reads still exist.
  ~PacedClient() override { FreeAudioBuffer(); }

  bool CreateAudioBuffer(BufferCallback callback, void* user, void** buffer) override {
    // Callback and user pointer are stored before the thread is made, since Period uses both as
    // soon as a period arrives.
    callback_ = callback;
    user_ = user;
    buffer_.assign(SharedAudioBuffer::kSize, 0);
    thread_ = std::make_unique<BufferCallbackThread>(nullptr, this, &PacedClient::Period);
    *buffer = buffer_.data();
    return true;
  }
  void FreeAudioBuffer() override { thread_.reset(); }
  AudioPeriods GetAudioPeriods() const override { return thread_ ? thread_->Periods() : AudioPeriods{}; }

  // Valid only between CreateAudioBuffer and FreeAudioBuffer; outside them there is no thread to
  // refer to.
  BufferCallbackThread& Thread() { return *thread_; }

 private:
  // Takes the client from the user pointer and ignores the first argument, then passes on the
  // client and user pointer the driver registered.
  static void Period(NetIOServiceClient*, void* self, std::uint32_t index) {
    auto* client = static_cast<PacedClient*>(self);
    client->callback_(client, client->user_, index);
  }
  BufferCallback callback_ = nullptr;
  void* user_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<BufferCallbackThread> thread_;
};

// Hands the driver a PacedClient in place of a real service connection. It installs itself
// globally for its lifetime, so it has to be constructed before the driver object and outlive its
// use.
class PacedAccess : public asio_driver::DeviceAccess {
 public:
  explicit PacedAccess(std::int32_t frames) {
    driver_->properties = AudioEngineProperties{1, 1, 1, 48000, 48000, 2, 2, 2, 2, frames, 0, 0};
    asio_driver::SetDeviceAccess(this);
  }
  ~PacedAccess() override { asio_driver::SetDeviceAccess(nullptr); }
  std::unique_ptr<NetIOServiceClient> CreateClient(const NetIOService& service, std::uint32_t clientType, void* user,
                                                   ClientCallback callback) override {
    auto made = std::make_unique<PacedClient>(driver_, service, clientType, user, callback);
    // A borrowed pointer to the latest client made; ownership goes to the caller, so it is good
    // only while the driver keeps that client.
    client = made.get();
    return made;
  }
  std::unique_ptr<asio_driver::ServiceNotifications> WatchServices(asio_driver::ServiceListener* listener,
                                                                   WorkLoop*) override {
    // The service is announced inside the call, before it returns, so the driver needs no later
    // notification to find it.
    listener->ServiceAdded(NetIOService{1, "BENCH"});
    return std::make_unique<asio_driver::ServiceNotifications>();
  }
  PacedClient* client = nullptr;

 private:
  std::shared_ptr<driver_testing::FakeDriver> driver_ = std::make_shared<driver_testing::FakeDriver>();
};

void HostBufferSwitch(std::int32_t, ASIOBool) { gSamples.Record(); }
// Zero for every selector tells an ASIO driver that the host supports none of them, time info
// included, which is why that callback may stay null in MeasureDriver.
std::int32_t HostMessage(std::int32_t, std::int32_t, void*, double*) { return 0; }

struct Figures {
  double medianUs, p99Us, worstUs;
  std::uint64_t missed;
};

// Quantiles are picked by index, rounded down, without interpolation: of 3750 samples the median
// is number 1874 and p99 number 3711, counted from zero. With no samples the figures are 0.
Figures Summarise() {
  auto& latency = gSamples.latencyNs;
  std::sort(latency.begin(), latency.end());
  auto at = [&](double q) {
    return latency.empty() ? 0.0 : latency[std::size_t(q * double(latency.size() - 1))] / 1e3;
  };
  // Late periods had a callback, more than one period after the signal; lost ones had none, so the
  // sum counts no period twice. The comparison keeps the unsigned subtraction from wrapping.
  std::uint64_t late =
      std::count_if(latency.begin(), latency.end(), [](std::int64_t ns) { return ns > gSamples.periodNs; });
  std::uint64_t lost = gSamples.periods > gSamples.callbacks ? gSamples.periods - gSamples.callbacks : 0;
  return {at(0.5), at(0.99), latency.empty() ? 0.0 : latency.back() / 1e3, late + lost};
}

// Both values are cut to whole numbers: 64 frames for 5 seconds give periods of 1333333 ns and
// 3750 of them.
void Prepare(std::int32_t frames, double seconds) {
  gSamples.periodNs = std::int64_t(1e9 * frames / kRate);
  gSamples.periods = std::uint64_t(seconds * kRate / frames);
  gSamples.Reset(gSamples.periods);
}

// The first pause gives the new thread time to reach its wait, the second lets the last callback
// finish. The thread is stopped before Summarise sorts the vector it appends to.
Figures MeasureFloor(std::int32_t frames, double seconds) {
  Prepare(frames, seconds);
  BufferCallbackThread thread(nullptr, nullptr, FloorCallback);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Pace(thread.Event(), thread.BufferSwitchWord(), gSamples.periods, gSamples.periodNs);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  thread.Stop();
  return Summarise();
}

// Runs the same pacing as MeasureFloor, but through a started driver, so the difference between
// the two is what the driver adds. The driver is stopped and released before the samples are
// sorted and before the access object goes.
Figures MeasureDriver(std::int32_t frames, double seconds) {
  Prepare(frames, seconds);
  PacedAccess access(frames);
  HRESULT result = S_OK;
  auto* driver = static_cast<asio_driver::AVBASIO*>(asio_driver::AVBASIO::CreateInstance(nullptr, &result));
  driver->NonDelegatingAddRef();
  ASIOCallbacks callbacks{HostBufferSwitch, nullptr, HostMessage, nullptr};
  ASIOBufferInfo infos[] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
  // The calls depend on each other in this order, and the first failure skips the rest. init
  // answers with a boolean, the other two with an ASIO error code.
  if (!driver->init(nullptr) || driver->createBuffers(infos, 4, frames, &callbacks) != ASE_OK ||
      driver->start() != ASE_OK) {
    std::fprintf(stderr, "the driver did not start\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Pace(access.client->Thread().Event(), access.client->Thread().BufferSwitchWord(), gSamples.periods,
       gSamples.periodNs);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  driver->stop();
  driver->NonDelegatingRelease();
  return Summarise();
}

}  // namespace

constexpr const char* kUsage =
    "usage: asio_buffer_switch_bench [--seconds S]\n"
    "  period to bufferSwitch latency through the low-latency driver beside the library thread alone\n"
    "  (S seconds per case, 5 by default)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--seconds", true}})) return *ending;
  double seconds = 5;
  if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0) seconds = std::atof(argv[2]);
  gLogThreshold = kLogWarn;
  std::printf("period -> bufferSwitch latency, %.0f s per case at %.0f Hz (us)\n", seconds, kRate);
  std::printf("%-7s %-5s | %-28s | %-28s | %s\n", "frames", "load", "library thread (floor)", "driver -> host",
              "p99 added, ratio");
  std::printf("%-7s %-5s | %8s %8s %8s %3s | %8s %8s %8s %3s |\n", "", "", "median", "p99", "worst", "mis", "median",
              "p99", "worst", "mis");
  for (bool loaded : {false, true}) {
    for (std::int32_t frames : {32, 64, 256}) {
      // Made anew for each row, so the floor and the driver are measured back to back under the
      // same load.
      std::unique_ptr<bench_support::BusyCores> load;
      if (loaded) load = std::make_unique<bench_support::BusyCores>(1);  // every core but one
      Figures floor = MeasureFloor(frames, seconds);
      Figures driver = MeasureDriver(frames, seconds);
      // The added figure is the difference of the two p99 values, not the p99 of per-period
      // differences. The ratio prints as 0 when the floor has no samples.
      std::printf("%-7d %-5s | %8.1f %8.1f %8.1f %3llu | %8.1f %8.1f %8.1f %3llu | %6.1f us, x%.2f\n", frames,
                  loaded ? "yes" : "no", floor.medianUs, floor.p99Us, floor.worstUs,
                  static_cast<unsigned long long>(floor.missed), driver.medianUs, driver.p99Us, driver.worstUs,
                  static_cast<unsigned long long>(driver.missed), driver.p99Us - floor.p99Us,
                  floor.p99Us > 0 ? driver.p99Us / floor.p99Us : 0.0);
    }
  }
  return 0;
}
