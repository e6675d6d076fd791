// Command round trip through the PCI Express provider and the simulated
// interface (queue, command buffer, doorbell, response ring, interrupt,
// deferred call, response worker), beside its floor: a chain of as many futex
// hand-offs between threads as the road needs by design (caller to command
// worker, which also takes the interrupt its doorbell write raised and runs its
// deferred call, that call to the response worker, that worker back to the
// caller), and
// beside the same command answered by the device model called directly.
// Blocks of each alternate so all run under the same load; figures are
// commands per second and latency percentiles. "--shielded[=N]" keeps the run from
// the load of the machine's other work.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "WDM/CommandPacket.h"
#include "WDM/ThunderboltProvider.h"
#include "WDM/tests/PcieTestSupport.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/IntervalCommand.h"
#include "bench/support/RoundTripFigures.h"
#include "bench/support/ShieldedRun.h"
#include "hardware/pcie/PcieInterface.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/pci/PciBus.h"

namespace {

using bench_support::Block;
using bench_support::Figures;
using bench_support::Summarise;

// Threads in a ring, each waking the next through a futex word: one round
// trip is `handOffs` wake-ups, the last one back to the caller.
class HandOffChain {
 public:
  explicit HandOffChain(int handOffs) : words_(handOffs) {
    for (int i = 1; i < handOffs; ++i) {
      threads_.emplace_back([this, i] {
        while (Take(words_[i])) Give(words_[(i + 1) % words_.size()]);
      });
    }
  }
  ~HandOffChain() {
    stopping_ = true;
    for (std::size_t i = 1; i < words_.size(); ++i) Give(words_[i]);
    for (auto& thread : threads_) thread.join();
  }
  void RoundTrip() {
    Give(words_[1 % words_.size()]);
    Take(words_[0]);
  }

 private:
  static long Futex(std::atomic<std::uint32_t>& word, int operation) {
    return syscall(SYS_futex, &word, operation | FUTEX_PRIVATE_FLAG, operation == FUTEX_WAKE ? INT_MAX : 0, nullptr,
                   nullptr, 0);
  }
  bool Take(std::atomic<std::uint32_t>& word) {
    std::uint32_t one = 1;
    while (!word.compare_exchange_strong(one, 0)) {
      Futex(word, FUTEX_WAIT);
      one = 1;
    }
    return !stopping_;
  }
  static void Give(std::atomic<std::uint32_t>& word) {
    word.store(1);
    Futex(word, FUTEX_WAKE);
  }

  std::vector<std::atomic<std::uint32_t>> words_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
};

// Caller to command worker, deferred call to response worker, response worker
// to caller.
constexpr int kHandOffsByDesign = 3;

constexpr auto Print = bench_support::PrintCommands;

}  // namespace

constexpr const char* kUsage =
    "usage: pcie_command_bench [--shielded[=N]]\n"
    "  command round trips to a PCI Express interface; --shielded keeps other load off N processors (2)\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage, {{"--shielded", false}})) return *ending;
  bench_support::ShieldIfRequested(argc, argv);
  platform::kernel::KernelRuntime runtime;
  hardware::pcie::PcieInterface device("BENCH0123456789A", 9);
  DEVICE_OBJECT physical{};
  const ULONG windows[] = {hardware::pcie::kWindow0Bytes, hardware::pcie::kWindow1Bytes};
  auto function = platform::pci::PciBus::Instance().AttachFunction(device, windows, &physical);
  pcie_testing::FixedResourceList resources(function->Resources());
  ThunderboltProvider* provider = ThunderboltProvider::Create(&physical, &physical, nullptr, &resources);
  if (!provider) {
    std::fprintf(stderr, "provider did not start\n");
    return 1;
  }

  const bench_support::IntervalCommand command;
  std::vector<double> throughProvider, chain, direct;
  int failed = 0;
  constexpr int kBlocks = 20;
  constexpr int kPerBlock = 500;
  {
    HandOffChain handOffs(kHandOffsByDesign);
    for (int block = 0; block < kBlocks; ++block) {
      Block(throughProvider, kPerBlock, [&] { failed += command.SendThrough(*provider) ? 0 : 1; });
      Block(chain, kPerBlock, [&] { handOffs.RoundTrip(); });
      Block(direct, kPerBlock, [&] { device.Core().HandleCommand(command.packet, sizeof command.packet); });
    }
  }
  provider->Release();
  platform::pci::PciBus::Instance().DetachFunction(&physical);

  Figures viaProvider = Summarise(throughProvider);
  Figures viaChain = Summarise(chain);
  Figures viaModel = Summarise(direct);
  std::printf("command round trip, %d commands each (%d through the provider failed)\n", kBlocks * kPerBlock, failed);
  Print("provider + interface", viaProvider);
  Print("futex hand-off chain", viaChain);
  std::printf("(the floor: %d futex hand-offs, as many as the road needs by design)\n", kHandOffsByDesign);
  Print("device model direct", viaModel);
  std::printf("ratio to the hand-off floor (p50) %.2fx (target 2x)\n", viaProvider.p50 / viaChain.p50);
  std::printf("ratio (p50 provider / p50 direct) %.1fx, throughput direct / provider %.1fx\n",
              viaProvider.p50 / viaModel.p50, viaModel.perSecond / viaProvider.perSecond);
  return 0;
}
