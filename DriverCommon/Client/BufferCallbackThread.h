#pragma once
// The audio thread of one client: it wakes on the driver's period event and
// calls the client's BufferCallback with each half the driver filled, in
// order, at the highest priority the system grants, keeping the account of
// the client's periods the driver's counts give.

#include <cstdint>
#include <memory>
#include <optional>

#include "DriverCommon/Client/ClientCallbacks.h"
#include "DriverCommon/Client/CurrentPeriod.h"
#include "platform/win32/Windows.h"

class BufferCallbackThread {
 public:
  // Whether the thread makes the audio buffer it shares with the driver.
  enum class SharedBuffer : bool { kNone, kMade };

  // Creates the event and the driver's words and starts the thread at once.
  // With `buffer` kMade it also makes the audio buffer shared with the
  // driver, which it restores periods into from an input history; the buffer
  // lives as long as the thread does, so a thread that outlives its stop
  // wait never writes into memory freed under it.
  BufferCallbackThread(NetIOServiceClient* client, void* user, BufferCallback callback,
                       SharedBuffer buffer = SharedBuffer::kNone);
  virtual ~BufferCallbackThread();
  BufferCallbackThread(const BufferCallbackThread&) = delete;
  BufferCallbackThread& operator=(const BufferCallbackThread&) = delete;

  // Sets the stop flag, wakes the thread and waits up to the stop time-out for
  // it. A thread that does not end in time keeps what it uses alive by itself.
  void Stop();
  bool IsRunning() const { return thread_ != nullptr; }

  // What kCreateAudioBuffer hands to the driver; the words and the buffer
  // (null unless made) live in shared memory.
  HANDLE Event() const;
  std::uint8_t* AudioBuffer() const;
  std::uint32_t* BufferSwitchWord() const;
  void* EventTimeWord() const;

  // The input history the driver keeps for the run now starting, none until
  // it is known: the thread restores from it the periods it woke too late
  // for. Needs the shared buffer.
  void SetInputHistory(const std::optional<InputHistory>& history);
  // Whether the driver reads, for the run now starting, the word by which the
  // thread marks each half's output written (off until it is known): the
  // driver plays a half left unmarked as the program was late for it.
  // Needs the shared buffer.
  void SetOutputMarked(bool marked);
  // The periods the driver has handed over to the thread so far (the period
  // word's count, within its width).
  std::uint32_t PeriodsHandedOver() const;

  // Periods whose callback threw: the thread goes on with the next, so a
  // host's failure shows here rather than as a stopped stream.
  std::uint32_t FailedPeriods() const;
  // The client's periods as of the one being called back for (AudioPeriods):
  // exact on the thread, inside the callback.
  AudioPeriods Periods() const;

  // How long Stop waits (2000 ms); tests shorten it.
  void SetStopTimeout(DWORD milliseconds) { stopTimeout_ = milliseconds; }
  // Test seam: runs on the thread with the callback's user pointer and the
  // period's number just before a restore copies the period from the history
  // into the newest half, where the driver may begin to write that half.
  using RestoreSeam = void (*)(void* user, std::uint32_t period);
  void SetRestoreSeam(RestoreSeam seam);

 private:
  struct State;
  static DWORD ThreadMain(void* start);

  std::shared_ptr<State> state_;
  HANDLE thread_ = nullptr;
  DWORD stopTimeout_ = 2000;
};
