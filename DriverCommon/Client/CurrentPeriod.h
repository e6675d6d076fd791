#pragma once
// Which halves of the shared buffer a program's audio thread is to process,
// read once the thread has woken for a period, what the driver's counts of
// the client's periods say happened since its last look, and whether a half
// the thread processed stayed whole while it did.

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

// Whether the driver was catching up when the thread looked at `now`, having
// looked at `previous` before: it handed over more than one period since, or
// is writing the next already. It then hands periods over one right after
// another, and a half read meanwhile may be written too.
bool DriverCatchingUp(const TakenPeriod& previous, const TakenPeriod& now);

struct HalvesDue {
  // Since the last look, up to the periods called back for: the periods the
  // interface's clock ran for the client, and of them those the program does
  // not get whole (not handed over, or handed over and written over before
  // the thread looked), and those of them whose output reached the interface
  // too late to play.
  std::uint32_t ran = 0;
  std::uint32_t lost = 0;
  std::uint32_t playedLate = 0;
  // The period before the newest, still whole at the look: processed first.
  std::optional<std::uint32_t> older;
  // The newest; none when it was processed already.
  std::optional<std::uint32_t> newest;
};

// The halves to process, in order, by a thread that last looked at `last`,
// now that the driver has handed over `now`. Both halves hold the last two
// periods handed over, so a thread that looks after the second has come still
// finds the first whole unless the driver has begun to exchange its half for
// the next: it processes that one first, then the newest. A period the
// driver did not hand over since is counted, not guessed at: with one among
// them, the older half may not hold the period before the newest, and only
// the newest is processed. A period processed already is not processed
// again. A driver that counts nothing is taken to have handed over one
// period a look.
HalvesDue HalvesToProcess(const TakenPeriod& last, const TakenPeriod& now);

struct HistoryDue {
  // The periods since the last look that are not restored: each ran, and
  // each was lost (never handed over, or past the history).
  std::uint32_t lost = 0;
  // The number (handed-over count) of the first period to restore, and how
  // many to restore in order, the newest last.
  std::uint32_t first = 0;
  std::uint32_t periods = 0;
};

// The input history a driver keeps for a run (kSelectorInputHistory):
// the input channels it copies, their period length, and the number of the
// last period handed over before the run, which the history does not hold.
struct InputHistory {
  std::uint32_t inputs = 0;
  std::uint32_t frames = 0;
  std::uint32_t before = 0;
};

// The periods a thread that last looked at `last` restores from `history`
// now that the driver has handed over `now`, in order: every period due
// while more than one is, since the older half is the next the driver
// exchanges, and the newest alone when its half no longer holds its input
// (`newestWrittenOver`); none else. Those whose slot the driver may write
// again before it comes to the newest half are lost, and so are the periods
// never handed over. The thread restores the first, then looks again as if
// it had last looked just after it, so each period is restored into the
// newest half of a fresh look and the periods left come in order while the
// history holds them. A history whose numbers wrap within the restore is not
// used.
std::optional<HistoryDue> PeriodsFromHistory(const TakenPeriod& last, const TakenPeriod& now,
                                             const InputHistory& history, bool newestWrittenOver = false);

// The periods whose half holds what a restore wrote there rather than their
// own input: the newest at the look a period was restored at (unless it was
// that one), and any the driver may have begun to write into that half while
// the restore copied. The driver hands them over all the same; the history
// still holds them.
class HalvesWrittenByBoth {
 public:
  // Every period up to `through` whose half is `half` may hold a restore's copy.
  void Mark(std::uint32_t through, std::uint32_t half);
  // Whether the half of the older (else the newest) period due at the look
  // `now` holds what a restore wrote there.
  bool Holds(const TakenPeriod& now, bool older) const;
  // The thread will look at no period up to `period` again.
  void Passed(std::uint32_t period);

 private:
  std::optional<std::uint32_t> through_[2];  // by half
};

// The last period the driver may have begun to write into its half by the
// look `word`: the one handed over last, or the next while it exchanges.
std::uint32_t LastExchangeBegun(std::uint64_t word);

// Whether the half of the older (else the newest) period due at the look
// `taken` stayed whole while the thread processed it, by the period word
// read after the processing, behind a full fence: the driver marks an
// exchange before it touches a half, and the older half is the next it
// exchanges, the newest the one after.
bool HalfStayedWhole(const TakenPeriod& taken, std::uint64_t wordAfter, bool older);
