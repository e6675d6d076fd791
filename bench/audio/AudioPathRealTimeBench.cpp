// The whole PCI Express audio path in real time, in one process: the driver
// with its provider and engine, a simulated interface whose clock runs at
// 48 kHz, and a program's 'IOIO' client woken every period. Prints, for each
// pacing (the interface's interrupt, the engine's timer thread), the periods
// that reached the client against those the interface ran, and the missed ones.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "WDM/BusBinding.h"
#include "WDM/DriverEntry.h"
#include "WDM/ThunderboltAudioEngine.h"
#include "WDM/public/ClientRecords.h"
#include "WDM/public/ControlRecords.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/StopSignals.h"
#include "hardware/audio/PcieInterfaceAudio.h"
#include "hardware/identity/InterfaceIdentity.h"
#include "hardware/pcie/PcieSlot.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/testing/LocalCallerProcess.h"

namespace {

namespace sab = SharedAudioBuffer;
using platform::kernel::testing::LocalCallerProcess;
using platform::kernel::testing::LocalEvent;

// Also the divisor that turns the interface's frames into periods: 240000 frames in 5 seconds are
// 3750 periods.
constexpr std::int32_t kFrames = 64;
// BindBus is given this object's address, so it has static lifetime; main takes the binding off
// again before it unloads the driver.
const BusBinding kPciExpress{CreateThunderboltProvider, CreateThunderboltAudioEngine};

// A program's control device, with every record it passes declared as its memory.
class Program {
 public:
  explicit Program(platform::kernel::IoManager& io) : io_(io) { io_.Open(kServiceHostDeviceName, &caller_, &file_); }
  ~Program() {
    // Cleanup comes before close, the order in which Windows ends a file object.
    io_.Cleanup(file_, &caller_);
    io_.Close(file_, &caller_);
  }
  // The record travels as a byte copy and is copied back whatever the status, so fields the driver
  // fills in, such as a new connection, appear in the caller's own record. Record must therefore
  // be trivially copyable.
  template <typename Record>
  NTSTATUS Request(std::uint32_t code, Record& record) {
    std::vector<std::byte> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    NTSTATUS status = io_.DeviceControl(file_, ServiceHostControlCode(code), bytes, 0, 0, &caller_).status;
    std::memcpy(&record, bytes.data(), sizeof record);
    return status;
  }
  // The input and the status word go to the driver as addresses, so both are declared as this
  // process's memory first. Returns 1 when the request itself failed, otherwise the status word
  // the method left.
  std::uint32_t Call(std::uint32_t connection, std::uint32_t code, void* input, std::uint32_t size) {
    Share(input, size);
    Share(&status_, 4);
    CallMethodArgs call{connection, code, size, 4, reinterpret_cast<std::uint64_t>(input),
                        reinterpret_cast<std::uint64_t>(&status_)};
    return NT_SUCCESS(Request(kCallMethod, call)) ? status_ : 1;
  }
  void Share(const void* address, std::uint64_t size) { caller_.AddMemory(address, size, true); }
  std::uint64_t AddEvent(std::shared_ptr<LocalEvent> event) { return caller_.AddEvent(std::move(event)); }

 private:
  platform::kernel::IoManager& io_;
  LocalCallerProcess caller_;
  PFILE_OBJECT file_ = nullptr;
  std::uint32_t status_ = 0;
};

// One full life of an interface under one pacing: plug it in, open clients, run, stop, unplug.
// Everything it makes is gone on return, so the next pacing can plug the same identity into the
// same driver.
void RunPacing(platform::kernel::KernelRuntime& runtime, PDRIVER_OBJECT driver, bool interrupts, double seconds) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto slot = hardware::pcie::PcieSlot::Plug(*hardware::IdentityFor("pcie"), "0001F2FFFE0000A1", driver, &status);
  if (!slot) {
    std::printf("plug failed %08x\n", unsigned(status));
    return;
  }
  // Lets the work started by plugging in settle, so that the service is there to be matched below.
  runtime.WaitUntilIdle();
  auto audio = std::make_unique<hardware::audio::PcieInterfaceAudio>(slot->Device());
  audio->Clock().SetSource(0, hardware::audio::MakeSine(1000, 0.5, 48000));
  {
    Program program(runtime.Io());
    std::uint32_t ids[4] = {};
    // The driver writes the matches through the address in the record, so the array is declared
    // before the request, and the capacity equals its four entries.
    program.Share(ids, sizeof ids);
    MatchServicesArgs match{};
    std::strcpy(match.className, kDeviceServiceClassName);
    match.capacity = 4;
    match.ids = reinterpret_cast<std::uint64_t>(ids);
    program.Request(kMatchServices, match);
    // Two connections to the one service: the kernel client sets the engine's properties, the ASIO
    // client owns the buffer and the run state. Both requests fill in the connection numbers used
    // from here on.
    OpenServiceArgs kern{ids[0], kClientTypeKernel, 0}, asio{ids[0], kClientTypeASIO, 0};
    program.Request(kOpenService, kern);
    program.Request(kOpenService, asio);
    // The third value selects the pacing: 1 for the interface's interrupt, 0 for the timer.
    AudioEngineProperties properties{1, 0, interrupts ? 1 : 0, 48000, 48000, 32, 32, 32, 32, kFrames, 32, 32};
    program.Call(kern.connection, kSetAudioEngineProperties, &properties, sizeof properties);
    // The trailing parentheses zero the buffer. Its size in bytes is divided by four because it is
    // held as 32-bit samples.
    std::unique_ptr<std::int32_t[]> buffer(new std::int32_t[sab::kSize / 4]());
    // The driver updates this word while the loop below reads it through atomic_ref, which needs
    // it aligned.
    alignas(4) std::uint32_t bufferSwitch = 0;
    alignas(8) std::uint64_t eventTime = 0;
    auto event = std::make_shared<LocalEvent>();
    // All three areas are declared before the create call, which passes only their addresses.
    program.Share(buffer.get(), sab::kSize);
    program.Share(&bufferSwitch, 4);
    program.Share(&eventTime, 8);
    CreateAudioBufferArgs create{program.AddEvent(event), reinterpret_cast<std::uint64_t>(buffer.get()),
                                 reinterpret_cast<std::uint64_t>(&bufferSwitch),
                                 reinterpret_cast<std::uint64_t>(&eventTime)};
    program.Call(asio.connection, kCreateAudioBuffer, &create, sizeof create);
    RunChannelsArgs channels{2, 2};
    program.Call(asio.connection, kSetRunChannels, &channels, sizeof channels);
    // Started last, once the buffer and the channel counts are in place.
    SetAudioEnginePropertyArgs run{kPropertyRunState, 1};
    program.Call(asio.connection, kSetAudioEngineProperty, &run, sizeof run);

    std::uint64_t wakes = 0, missed = 0;
    std::int64_t last = -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t framesAtStart = audio->Clock().FramesRun();
    while (std::chrono::steady_clock::now() < end) {
      // The wait gives up after a while, so the loop still meets its end time if no period ever
      // arrives.
      if (!event->Wait(100)) continue;
      // Reset before the word is read, so a period signalled in between sets the event again and
      // wakes the loop once more instead of being wiped out.
      event->Reset();
      // The event is not counted: a wake that finds the same half again came after a period it slept through.
      std::uint32_t half = std::atomic_ref(bufferSwitch).load();
      // With half 0 seen, then half 1 slept through, the next wake finds 0 again and counts one.
      if (wakes > 0 && std::int64_t(half) == last) ++missed;
      last = half;
      ++wakes;
    }
    // Taken from the event's own count rather than from the wakes, since several signals can merge
    // into one wake.
    auto periods = static_cast<std::uint64_t>(event->SetCount());
    std::uint64_t deviceFrames = audio->Clock().FramesRun() - framesAtStart;
    std::printf("%-22s periods reaching the client %6llu of %6llu the interface ran, woken late past a period %llu\n",
                interrupts ? "interrupt pacing" : "timer pacing", static_cast<unsigned long long>(periods),
                static_cast<unsigned long long>(deviceFrames / kFrames), static_cast<unsigned long long>(missed));
    SetAudioEnginePropertyArgs stop{kPropertyRunState, 0};
    program.Call(asio.connection, kSetAudioEngineProperty, &stop, sizeof stop);
  }
  // The clients have closed by now. Their remaining work is finished first, then the audio side
  // goes before the slot whose device it was built on, and the last wait lets the unplugging
  // complete.
  runtime.WaitUntilIdle();
  audio.reset();
  slot.reset();
  runtime.WaitUntilIdle();
}

}  // namespace

constexpr const char* kUsage =
    "usage: audio_path_realtime_bench [--seconds S]\n"
    "  the driver's audio path in real time in both pacings (S seconds each, 5 by default)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--seconds", true}})) return *ending;
  auto& stop = bench_support::StopSignals::Take();
  double seconds = 5;
  // The option's value is the argument after it, so the loop stops one short of the end; if the
  // option is repeated, the last one counts.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  // A writable array, because mkdtemp puts the real name in place of the X's; the later uses of
  // the name rely on that. The variable is set before the runtime is built.
  char root[] = "/tmp/tessaro-audio-bench-XXXXXX";
  setenv("TESSARO_ROOT", mkdtemp(root), 1);
  stop.RemoveOnStop(root);
  {
    // The inner scope destroys the runtime before its directory is removed below.
    platform::kernel::KernelRuntime runtime(platform::kernel::KernelRuntime::Options{false, [](const std::string&) {}});
    PDRIVER_OBJECT driver = nullptr;
    runtime.Io().LoadDriver(u"\\Driver\\Tessaro", DriverEntry,
                            u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Tessaro", &driver);
    // Bound before the first interface is plugged in, and unbound only after both runs have
    // unplugged theirs.
    BindBus(kBusPCI, &kPciExpress);
    std::printf("%d-frame periods at 48 kHz (%.3f ms), %.0f s each\n", kFrames, kFrames / 48.0, seconds);
    RunPacing(runtime, driver, true, seconds);
    RunPacing(runtime, driver, false, seconds);
    BindBus(kBusPCI, nullptr);
    runtime.Io().UnloadDriver(driver);
  }
  std::filesystem::remove_all(root);
  return 0;
}
