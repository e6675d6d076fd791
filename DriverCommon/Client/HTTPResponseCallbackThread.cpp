#include "DriverCommon/Client/HTTPResponseCallbackThread.h"

#include <cstring>
#include <new>

#include "DriverCommon/Log/Log.h"

namespace {

constexpr SIZE_T kRingAllocation = HTTPResponseCallbackThread::kRingSize + 4096;

std::uint32_t NextSlot(std::uint32_t slot) { return slot + 1 == HTTPResponseCallbackThread::kSlots ? 0 : slot + 1; }

// Slots from `from` (exclusive) up to `to` (inclusive), going round the ring.
std::uint32_t SlotsBetween(std::uint32_t from, std::uint32_t to) {
  return (to + HTTPResponseCallbackThread::kSlots - from) % HTTPResponseCallbackThread::kSlots;
}

}  // namespace

HTTPResponseCallbackThread::HTTPResponseCallbackThread(void* user, ClientCallback callback,
                                                       HTTPResponseDelivery delivery)
    : user_(user), callback_(callback), deliveryMode_(delivery) {}

HTTPResponseCallbackThread::~HTTPResponseCallbackThread() {
  Stop();
  if (ring_) VirtualFree(ring_, 0, MEM_RELEASE);
  if (event_) CloseHandle(event_);
}

HTTPResponseRing::IndexWords* HTTPResponseCallbackThread::Words() const {
  return ring_ ? reinterpret_cast<HTTPResponseRing::IndexWords*>(ring_ + kRingSize) : nullptr;
}

std::uint32_t* HTTPResponseCallbackThread::WriteIndexWord() const { return ring_ ? &Words()->writeIndex : nullptr; }

std::uint32_t* HTTPResponseCallbackThread::ReadIndexWord() const { return ring_ ? &Words()->readIndex : nullptr; }

EnableHTTPResponsesArgs HTTPResponseCallbackThread::DriverArgs() const {
  return EnableHTTPResponsesArgs{reinterpret_cast<std::uintptr_t>(event_),
                                 kSlots | (callback_ ? HTTPResponseRing::kReaderTellsItsPlace : 0), kRingSize,
                                 reinterpret_cast<std::uintptr_t>(ring_), reinterpret_cast<std::uintptr_t>(Words())};
}

void HTTPResponseCallbackThread::LoopStarted() {
  std::lock_guard lock(mutex_);
  delivery_.Init(Loop(), DeliverResponses, this);
  // The loop is published before this runs, so the reader may already have
  // queued an answer while the item was unbound and its trigger went nowhere.
  if (!queue_.empty()) delivery_.Trigger();
}

bool HTTPResponseCallbackThread::StartReader() {
  if (reader_) return true;
  if (!ring_) {
    ring_ =
        static_cast<std::uint8_t*>(VirtualAlloc(nullptr, kRingAllocation, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  if (!event_) event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (deliveryMode_ == HTTPResponseDelivery::kReaderThread && !readerBlock_) {
    readerBlock_.reset(new (std::nothrow) std::uint8_t[HTTPResponseRing::kSlotSize]);
  }
  if (!ring_ || !event_ || (deliveryMode_ == HTTPResponseDelivery::kReaderThread && !readerBlock_)) return false;
  // The reader starts where the driver stands now, before the thread runs.
  startPosition_ = std::atomic_ref(*WriteIndexWord()).load();
  TellPlace(startPosition_);
  reader_ = CreateThread(nullptr, 0, RingThread, this, 0, nullptr);
  if (!reader_) return false;
  SetThreadPriority(reader_, THREAD_PRIORITY_ABOVE_NORMAL);
  return true;
}

DWORD HTTPResponseCallbackThread::RingThread(void* start) {
  auto* self = static_cast<HTTPResponseCallbackThread*>(start);
  std::uint32_t readPosition = self->startPosition_;
  while (WaitForSingleObject(self->event_, INFINITE) == WAIT_OBJECT_0 && self->stop_.load() == 0) {
    if (!self->callback_) continue;
    readPosition = self->CopyNewSlots(readPosition);
  }
  TESSARO_LOG(kLogInfo, "Thread exiting");
  return 0;
}

std::uint32_t HTTPResponseCallbackThread::CopyNewSlots(std::uint32_t readPosition) {
  std::atomic_ref writeIndex(*WriteIndexWord());
  std::uint32_t written = writeIndex.load();
  if (written >= kSlots) return readPosition;  // not an index the driver writes
  const bool deliverHere = deliveryMode_ == HTTPResponseDelivery::kReaderThread;
  while (readPosition != written) {
    std::uint32_t slot = NextSlot(readPosition);
    Block block(deliverHere ? nullptr : new (std::nothrow) std::uint8_t[HTTPResponseRing::kSlotSize]);
    if (!deliverHere && !block) {
      // No memory: the slot is skipped, and the driver may write it again.
      TellPlace(slot);
      return slot;
    }
    std::uint8_t* copy = deliverHere ? readerBlock_.get() : block.get();
    std::memcpy(copy, ring_ + std::size_t(slot) * HTTPResponseRing::kSlotSize, HTTPResponseRing::kSlotSize);
    // A driver that does not wait for the reader's place writes on regardless.
    // When it has meanwhile come round to the slot just copied (or is writing
    // it now), the copy and every slot still unread are overwritten: say so
    // and go on from the driver's position rather than hand out overwritten
    // answers.
    std::uint32_t now = writeIndex.load();
    if (SlotOverwritten(written, slot, now)) {
      TESSARO_LOG(kLogWarn, "HTTP response ring overrun: reader fell behind, skipping to slot %u", now);
      TellPlace(now);
      return now;
    }
    if (deliverHere) {
      Deliver(copy);
    } else {
      Enqueue(std::move(block));
    }
    readPosition = slot;
    TellPlace(slot);
  }
  return readPosition;
}

void HTTPResponseCallbackThread::TellPlace(std::uint32_t slot) {
  std::atomic_ref(*ReadIndexWord()).store(slot, std::memory_order_release);
}

bool HTTPResponseCallbackThread::SlotOverwritten(std::uint32_t written, std::uint32_t slot, std::uint32_t now) {
  if (now >= kSlots || slot == written) return false;
  return SlotsBetween(written, slot) <= SlotsBetween(written, now) + 1;
}

void HTTPResponseCallbackThread::Enqueue(Block block) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(block));
  delivery_.Trigger();
}

void HTTPResponseCallbackThread::Deliver(const std::uint8_t* block) {
  // As on the work loop, a failing callback loses its block, never the reader.
  try {
    callback_(user_, kHTTPResponseBlock, block, HTTPResponseRing::kSlotSize);
  } catch (...) {
    TESSARO_LOG(kLogInfo, "HTTP response callback failed");
  }
}

void HTTPResponseCallbackThread::DeliverResponses(WorkLoopItem*, void* context) {
  auto* self = static_cast<HTTPResponseCallbackThread*>(context);
  for (;;) {
    Block block;
    {
      std::lock_guard lock(self->mutex_);
      if (self->queue_.empty()) return;
      block = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    self->callback_(self->user_, kHTTPResponseBlock, block.get(), HTTPResponseRing::kSlotSize);
  }
}

void HTTPResponseCallbackThread::Stop() {
  if (reader_) {
    TESSARO_LOG(kLogInfo, "Killing thread");
    stop_.store(1);
    SetEvent(event_);
    WaitForSingleObject(reader_, stopTimeout_);
    CloseHandle(reader_);
    reader_ = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    delivery_.Detach();
  }
  delivery_.WaitUntilIdle();
  WorkLoopThread::Stop();
  std::lock_guard lock(mutex_);
  queue_.clear();
}
