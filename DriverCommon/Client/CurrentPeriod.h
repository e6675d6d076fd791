#pragma once
// Which halves of the shared buffer a program's audio thread is to process,
// read once the thread has woken for a period, and what the driver's counts
// of the client's periods say happened since its last look.

#include <atomic>
#include <cstdint>
#include <optional>

#include "WDM/public/ClientRecords.h"
#include "platform/win32/Windows.h"

struct TakenPeriod {
  bool counted = false;  // the driver writes its period word; else only the buffer-switch word names the half
  SharedAudioBuffer::PeriodCounts counts;
};

// A signal the driver gave after the wake and before this look is for the
// period read here or a newer one, so it is taken with the look: left pending,
// it would end the next wait at once and hand the program the same half a
// second time while the driver fills the other. The period word, once the
// driver writes it, names the period and its half together; until then the
// buffer-switch word names the half.
TakenPeriod TakeCurrentPeriod(HANDLE periodEvent, const std::atomic_ref<std::uint32_t>& bufferSwitch,
                              const std::atomic_ref<std::uint64_t>& periodWord);

struct HalvesDue {
  std::optional<std::uint32_t> half;  // none when the newest period was processed already
  // Since the last look: the periods the interface's clock ran for the client,
  // and of them those the program does not get whole here: not handed over,
  // handed over but not processed (the thread looked too late for them), or
  // handed over with their output reaching the interface too late.
  std::uint32_t ran = 0;
  std::uint32_t lost = 0;
};

// The half to process by a thread that last processed `last`,
// now that the driver has handed over `now`: the newest alone. A thread that
// looks only after the driver's next period does not process the half it
// woke for: that half is the one the driver fills with the period after the
// newest, which may come the moment after the look, so the audio read there
// could be that later period's, or half of it (a sine captured at 64 frames
// under load showed such a period holding the audio of two periods later);
// it is counted lost instead. A period it has already processed is not
// processed again. A driver that counts nothing is taken to have handed over
// one period a look.
HalvesDue HalvesToProcess(const TakenPeriod& last, const TakenPeriod& now);
