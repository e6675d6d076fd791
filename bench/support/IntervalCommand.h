#pragma once
// The command the command benchmarks time, setting the interrupt interval:
// sent through a provider, or as its packet to the protocol core directly.

#include <cstring>

#include "WDM/CommandPacket.h"
#include "WDM/DeviceProvider.h"

namespace bench_support {

struct IntervalCommand {
  IntervalCommand() { std::memcpy(packet + 4, &interval, sizeof interval); }
  bool SendThrough(DeviceProvider& provider) const {
    return NT_SUCCESS(
        provider.SendSyncCommand(kCmdSetInterruptInterval, &interval, sizeof interval, nullptr, 0, nullptr));
  }

  ULONG interval = 32;
  UCHAR packet[8] = {0x22, kCmdSetInterruptInterval, 8, 0};
};

}  // namespace bench_support
