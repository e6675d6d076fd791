// The USB interface beside the PCI Express one, in one run with blocks of each
// alternating so all run under the same load:
// - command round trip through the provider and the simulated interface
//   (bulk OUT, the device, bulk IN in packet pieces, the response worker),
//   beside the PCI Express provider's and the protocol core called directly;
// - the audio period step's work (transposition, packing into the staging
//   ring, the chase's pattern check and copy into the input ring, unpacking,
//   transposition back) at 2, 8 and 32 channels and 64 and 256 frames, beside
//   the PCI Express step's (transpositions and ring copies) and a memcpy of
//   the same bytes.
// Figures are commands per second and percentiles, and ns per period; every
// USB figure is also printed as a ratio to its PCI Express peer.

#include <cstdio>
#include <cstring>
#include <vector>

#include "WDM/CommandPacket.h"
#include "WDM/SampleFormats.h"
#include "WDM/ThunderboltProvider.h"
#include "WDM/USBIOStream.h"
#include "WDM/USBProvider.h"
#include "WDM/tests/PcieTestSupport.h"
#include "bench/support/BenchCommandLine.h"
#include "bench/support/IntervalCommand.h"
#include "bench/support/RoundTripFigures.h"
#include "hardware/pcie/PcieInterface.h"
#include "hardware/usb/UsbInterface.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/pci/PciBus.h"
#include "platform/usb/UsbBus.h"

namespace {

using bench_support::Block;
using bench_support::Figures;
using bench_support::PrintCommands;
using bench_support::Summarise;

int CommandRoundTrips() {
  hardware::pcie::PcieInterface pcieDevice("BENCH0123456789A", 9);
  DEVICE_OBJECT pciePhysical{};
  const ULONG windows[] = {hardware::pcie::kWindow0Bytes, hardware::pcie::kWindow1Bytes};
  auto pcieFunction = platform::pci::PciBus::Instance().AttachFunction(pcieDevice, windows, &pciePhysical);
  pcie_testing::FixedResourceList resources(pcieFunction->Resources());
  ThunderboltProvider* pcie = ThunderboltProvider::Create(&pciePhysical, &pciePhysical, nullptr, &resources);

  hardware::usb::UsbInterface usbDevice("BENCH0123456789B", {});
  DEVICE_OBJECT usbPhysical{};
  // A device object as the bus makes it: the provider holds it by reference.
  platform::kernel::KernelRuntime::Current().Objects().Insert(&usbPhysical, *IoDeviceObjectType, [] {});
  auto usbFunction = platform::usb::UsbBus::Instance().AttachFunction(usbDevice, &usbPhysical);
  USBProvider* usb = USBProvider::Create(&usbPhysical, nullptr);
  if (!pcie || !usb) {
    std::fprintf(stderr, "a provider did not start\n");
    return 1;
  }

  const bench_support::IntervalCommand command;
  std::vector<double> viaUsb, viaPcie, direct;
  int failed = 0;
  constexpr int kBlocks = 20;
  constexpr int kPerBlock = 500;
  for (int block = 0; block < kBlocks; ++block) {
    Block(viaUsb, kPerBlock, [&] { failed += command.SendThrough(*usb) ? 0 : 1; });
    Block(viaPcie, kPerBlock, [&] { failed += command.SendThrough(*pcie) ? 0 : 1; });
    Block(direct, kPerBlock, [&] { usbDevice.Core().HandleCommand(command.packet, sizeof command.packet); });
  }
  usb->Release();
  pcie->Release();
  platform::usb::UsbBus::Instance().DetachFunction(&usbPhysical);
  ObDereferenceObject(&usbPhysical);
  platform::pci::PciBus::Instance().DetachFunction(&pciePhysical);

  const Figures usbFigures = Summarise(viaUsb);
  const Figures pcieFigures = Summarise(viaPcie);
  const Figures coreFigures = Summarise(direct);
  std::printf("command round trip, %d commands each (%d failed)\n", kBlocks * kPerBlock, failed);
  PrintCommands("USB provider", usbFigures);
  PrintCommands("PCI Express provider", pcieFigures);
  PrintCommands("protocol core direct", coreFigures);
  std::printf("USB / PCI Express: p50 %.2fx, p99 %.2fx, throughput %.2fx (target: within 1.5x)\n",
              usbFigures.p50 / pcieFigures.p50, usbFigures.p99 / pcieFigures.p99,
              pcieFigures.perSecond / usbFigures.perSecond);
  std::printf("USB / protocol core: p50 %.1fx\n\n", usbFigures.p50 / coreFigures.p50);
  return failed == 0 ? 0 : 1;
}

// The buffers of one engine's period at a channel count and period length.
struct Period {
  Period(ULONG channels, ULONG frames)
      : channels(channels),
        aligned((channels + 3) & ~3u),
        frames(frames),
        mix(std::size_t(aligned) * frames, 1000),
        conversion(mix.size()),
        clientInput(mix.size()),
        wire(std::size_t(3) * channels * frames * 2),
        ring(wire.size()),
        pattern(std::size_t(3) * channels * 7),
        outputRing(std::size_t(aligned + 2) * frames),
        inputRing(outputRing.size()) {
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(~i);
  }

  // The USB engine's work: output packed frame by frame into the staging
  // ring, the packets the bus filled checked against the pattern, copied into
  // the input ring and refilled with the pattern, the input unpacked.
  void UsbStep() {
    const ULONG frameBytes = 3 * channels;
    PlanarToInterleaved(conversion.data(), mix.data(), frames, aligned);
    for (ULONG f = 0; f < frames; ++f) {
      PackUSBSamples(wire.data() + std::size_t(f) * frameBytes, conversion.data() + std::size_t(f) * aligned, channels);
    }
    std::uint8_t* packets = wire.data() + std::size_t(frames) * frameBytes;
    const ULONG packetBytes = 7 * frameBytes;
    const std::size_t compared = std::min<std::size_t>(kPatternCompareBytes, frameBytes);
    for (ULONG at = 0; at < frames * frameBytes; at += packetBytes) {
      const ULONG bytes = std::min(packetBytes, frames * frameBytes - at);
      for (ULONG frame = 0; frame < bytes; frame += frameBytes) {
        if (std::memcmp(packets + at + frame, pattern.data() + frame, compared) == 0) break;
      }
      std::memcpy(ring.data() + at, packets + at, bytes);
      std::memcpy(packets + at, pattern.data(), bytes);
    }
    for (ULONG f = 0; f < frames; ++f) {
      UnpackUSBSamples(conversion.data() + std::size_t(f) * aligned, ring.data() + std::size_t(f) * frameBytes,
                       channels);
    }
    InterleavedToPlanar(clientInput.data(), conversion.data(), frames, aligned);
  }
  // The PCI Express engine's work: transpositions and the copies to and from its rings.
  void PcieStep() {
    PlanarToInterleaved(conversion.data(), mix.data(), frames, aligned);
    CopyOutputToRing(outputRing.data(), conversion.data(), frames, aligned, aligned + 2);
    CopyInputFromRing(conversion.data(), inputRing.data(), frames, aligned, aligned + 2);
    InterleavedToPlanar(clientInput.data(), conversion.data(), frames, aligned);
  }
  // The same bytes each way, copied.
  void Copy() {
    const std::size_t bytes = std::size_t(3) * channels * frames;
    std::memcpy(ring.data(), wire.data(), bytes);
    std::memcpy(wire.data() + bytes, ring.data() + bytes, bytes);
  }

  ULONG channels, aligned, frames;
  std::vector<std::int32_t> mix, conversion, clientInput;
  std::vector<std::uint8_t> wire, ring, pattern;
  std::vector<std::uint32_t> outputRing, inputRing;
};

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void PeriodSteps() {
  std::printf("period step, ns per period (median of blocks of 200), USB beside PCI Express and memcpy\n");
  std::printf("%8s %6s %10s %10s %10s %12s %12s\n", "channels", "frames", "USB", "PCIe", "memcpy", "USB / PCIe",
              "USB / memcpy");
  for (ULONG channels : {2u, 8u, 32u}) {
    for (ULONG frames : {64u, 256u}) {
      Period period(channels, frames);
      std::vector<double> usb, pcie, copy;
      constexpr int kBlocks = 50;
      constexpr int kPerBlock = 200;
      for (int block = 0; block < kBlocks; ++block) {
        std::vector<double> a, b, c;
        Block(a, kPerBlock, [&] { period.UsbStep(); });
        Block(b, kPerBlock, [&] { period.PcieStep(); });
        Block(c, kPerBlock, [&] { period.Copy(); });
        usb.push_back(Median(a));
        pcie.push_back(Median(b));
        copy.push_back(Median(c));
      }
      const double u = Median(usb), p = Median(pcie), m = Median(copy);
      std::printf("%8u %6u %10.0f %10.0f %10.0f %11.2fx %11.1fx\n", channels, frames, u, p, m, u / p, u / m);
    }
  }
  std::printf("(target: USB within 2x of PCI Express)\n");
}

}  // namespace

constexpr const char* kUsage =
    "usage: usb_bench\n"
    "  command round trips and period steps of a USB interface\n";

int main(int argc, char** argv) {
  if (auto ending = bench_support::CheckBenchArguments(argc, argv, kUsage)) return *ending;
  platform::kernel::KernelRuntime runtime;
  const int status = CommandRoundTrips();
  PeriodSteps();
  return status;
}
