#pragma once
// The HTTP-response ring of one client: a reader thread copies every new ring
// slot into a block of its own at once (so the driver can reuse the slot) and
// a work loop thread hands the blocks to the client's ClientCallback in ring
// order; or, for a callback that never waits, the reader hands each copy over
// itself. The reader tells the driver its place after each slot it has taken,
// so the driver writes no slot it has not taken; a ring without a callback is
// never read, and its driver is not asked to wait for it.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "DriverCommon/Client/ClientCallbacks.h"
#include "DriverCommon/WorkLoop/WorkItem.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "WDM/public/ClientRecords.h"
#include "platform/win32/Windows.h"

class HTTPResponseCallbackThread : public WorkLoopThread {
 public:
  using Block = std::unique_ptr<std::uint8_t[]>;

  HTTPResponseCallbackThread(void* user, ClientCallback callback,
                             HTTPResponseDelivery delivery = HTTPResponseDelivery::kWorkLoop);
  ~HTTPResponseCallbackThread() override;

  // Allocates the ring and its write-index word, creates the event and starts
  // the reader; false when any of them fails. Delivery on a work loop also
  // needs the loop started.
  bool StartReader();
  // Stops the reader and the loop and drops the blocks not yet delivered; the
  // ring stays until destruction, after the driver has let go of it.
  void Stop() override;

  HANDLE Event() const { return event_; }
  std::uint8_t* Ring() const { return ring_; }
  std::uint32_t* WriteIndexWord() const;
  std::uint32_t* ReadIndexWord() const;
  // What kEnableHTTPResponses hands the driver, once the reader has started.
  EnableHTTPResponsesArgs DriverArgs() const;
  static constexpr std::uint32_t kSlots = HTTPResponseRing::kSlots;
  static constexpr std::uint32_t kRingSize = HTTPResponseRing::kSlots * HTTPResponseRing::kSlotSize;

  // Whether the driver, which wrote up to `written` when a pass began and is at
  // `now`, has come round to (or is writing) the unread `slot`.
  static bool SlotOverwritten(std::uint32_t written, std::uint32_t slot, std::uint32_t now);

  // How long Stop waits for the reader (2000 ms); tests shorten it.
  void SetStopTimeout(DWORD milliseconds) { stopTimeout_ = milliseconds; }

 protected:
  void LoopStarted() override;

 private:
  static DWORD RingThread(void* self);
  static void DeliverResponses(WorkLoopItem* item, void* self);
  // Copies the slots the driver wrote since `readPosition`; returns the new position.
  std::uint32_t CopyNewSlots(std::uint32_t readPosition);
  // Once the slot's block is handed over: the driver may write the slot again.
  void TellPlace(std::uint32_t slot);
  HTTPResponseRing::IndexWords* Words() const;
  void Enqueue(Block block);
  void Deliver(const std::uint8_t* block);

  void* user_;
  ClientCallback callback_;
  HTTPResponseDelivery deliveryMode_;
  Block readerBlock_;  // the reader's one copy when it delivers itself
  std::mutex mutex_;  // the queue and the delivery item's binding
  WorkItem delivery_;
  std::deque<Block> queue_;
  HANDLE event_ = nullptr;
  HANDLE reader_ = nullptr;
  std::atomic<std::uint32_t> stop_{0};
  std::uint32_t startPosition_ = 0;
  std::uint8_t* ring_ = nullptr;  // the slots, then the index words
  DWORD stopTimeout_ = 2000;
};
