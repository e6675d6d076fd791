// Command round trip through the PCI Express provider and the simulated
// interface (queue, command buffer, doorbell, response ring, interrupt,
// deferred call, response worker), beside the same command answered by the
// device model called directly. Blocks of each alternate so both run under the
// same load; figures are commands per second and latency percentiles.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <vector>

#include "WDM/CommandPacket.h"
#include "WDM/ThunderboltProvider.h"
#include "WDM/tests/PcieTestSupport.h"
#include "hardware/pcie/PcieInterface.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/pci/PciBus.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double perSecond;
  double p50, p90, p99;
};

Figures Summarise(std::vector<double> nanoseconds) {
  std::sort(nanoseconds.begin(), nanoseconds.end());
  double total = 0;
  for (double value : nanoseconds) total += value;
  auto at = [&](double q) { return nanoseconds[static_cast<size_t>(q * (nanoseconds.size() - 1))]; };
  return {1e9 * nanoseconds.size() / total, at(0.50), at(0.90), at(0.99)};
}

template <typename RoundTrip>
void Block(std::vector<double>& out, int count, RoundTrip roundTrip) {
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    roundTrip();
    out.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
}

void Print(const char* name, const Figures& f) {
  std::printf("%-22s %10.0f cmd/s   p50 %9.0f ns   p90 %9.0f ns   p99 %9.0f ns\n", name, f.perSecond, f.p50, f.p90,
              f.p99);
}

}  // namespace

int main() {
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

  const ULONG interval = 32;
  UCHAR packet[8] = {0x22, kCmdSetInterruptInterval, 8, 0};
  std::memcpy(packet + 4, &interval, 4);
  std::vector<double> throughProvider, direct;
  constexpr int kBlocks = 20;
  constexpr int kPerBlock = 500;
  for (int block = 0; block < kBlocks; ++block) {
    Block(throughProvider, kPerBlock, [&] {
      provider->SendSyncCommand(kCmdSetInterruptInterval, &interval, sizeof interval, nullptr, 0, nullptr);
    });
    Block(direct, kPerBlock, [&] { device.Core().HandleCommand(packet, sizeof packet); });
  }
  provider->Release();
  platform::pci::PciBus::Instance().DetachFunction(&physical);

  Figures viaProvider = Summarise(throughProvider);
  Figures viaModel = Summarise(direct);
  std::printf("command round trip, %d commands each\n", kBlocks * kPerBlock);
  Print("provider + interface", viaProvider);
  Print("device model direct", viaModel);
  std::printf("ratio (p50 provider / p50 direct) %.1fx, throughput direct / provider %.1fx\n",
              viaProvider.p50 / viaModel.p50, viaModel.perSecond / viaProvider.perSecond);
  return 0;
}
