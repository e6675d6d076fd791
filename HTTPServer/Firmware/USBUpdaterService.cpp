/*
 * Drives one update-mode device over WinUSB with two threads. The service's loop thread opens the
 * device, posts the reads, evaluates finished ones and closes the link; a ReadEvents thread waits
 * on the reads' events and passes signalled ones to that loop. Command writes on its caller's
 * thread, then sleeps on responseCondition_ until the loop has copied a 4-byte answer into
 * response_. Commands are refused until Connect has succeeded. Closing detaches the loop's work
 * item first, then ends the reads and joins the ReadEvents thread.
 */
#include "HTTPServer/Firmware/USBUpdaterService.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "DriverCommon/Log/Log.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/Synchronization.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideString.h"

namespace {

// A full chunk command, 8 header bytes and 4088 of data, has just this length and is sent without
// a closing empty packet.
constexpr std::size_t kNoZeroLengthPacketBytes = 4096;
constexpr std::size_t kPacketBytes = 512;
constexpr std::size_t kDescriptorBytes = 256;
constexpr UCHAR kStringDescriptor = 3;
constexpr UCHAR kModelString = 2;
constexpr UCHAR kUidString = 3;
constexpr int kOpenFailed = 1200;  // ERROR_BAD_DEVICE

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string ToUtf8(const std::u16string& text) { return platform::win32::WideToUtf8(text); }

// The thread that waits on the events of the posted reads and hands those that
// completed to the service's loop. Stop, wake and exit events are its own.
class USBUpdaterService::ReadEvents {
 public:
  // Stop must stay at index 0 and wake at index 1: Run tells them by position and looks for read
  // events from index 2 on. All are manual-reset, so a stop signalled before the thread waits is
  // still seen.
  explicit ReadEvents(USBUpdaterService& service) : service_(service) {
    waitList_.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));  // stop
    waitList_.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));  // wake
    exitEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~ReadEvents() {
    CloseHandle(waitList_[0]);
    CloseHandle(waitList_[1]);
    CloseHandle(exitEvent_);
  }

  void Add(HANDLE event) {
    std::lock_guard guard(mutex_);
    // WaitForMultipleObjects fails on duplicate handles, so an event is listed once. The wake
    // makes a thread waiting on an older copy take a new one.
    if (std::find(waitList_.begin(), waitList_.end(), event) == waitList_.end()) waitList_.push_back(event);
    SetEvent(waitList_[1]);
  }

  bool Start() {
    running_ = true;
    thread_ = CreateThread(nullptr, 0, &ReadEvents::ThreadMain, this, 0, nullptr);
    return thread_ != nullptr;
  }

  // Ends the thread and waits for it without a limit: it uses this object to its last step.
  void Stop() {
    running_ = false;
    if (!thread_) return;
    SetEvent(waitList_[0]);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

 private:
  static DWORD ThreadMain(void* context) {
    static_cast<ReadEvents*>(context)->Run();
    return 0;
  }

  // Each pass waits on a copy of the list, so Add isn't blocked during the wait. With 32 read
  // slots there are at most 34 entries, within the 64 that one wait takes.
  void Run() {
    for (;;) {
      try {
        std::vector<HANDLE> list;
        {
          std::lock_guard guard(mutex_);
          list = waitList_;
        }
        const DWORD count = static_cast<DWORD>(std::min<std::size_t>(list.size(), MAXIMUM_WAIT_OBJECTS));
        const DWORD fired = WaitForMultipleObjects(count, list.data(), FALSE, INFINITE) - WAIT_OBJECT_0;
        if (!running_ || fired == 0) break;
        // The wake is reset before the list is copied again, so no addition is lost: Add puts its
        // event in the list before it signals.
        ResetEvent(list[1]);
        if (fired == 1 || fired >= count) continue;
        HANDLE event = nullptr;
        {
          std::lock_guard guard(mutex_);
          // A fired event leaves the list until PostRead adds it again; being manual-reset, it
          // would otherwise end the next wait at once and be reported twice.
          auto found = std::find(waitList_.begin() + 2, waitList_.end(), list[fired]);
          if (found != waitList_.end()) {
            event = *found;
            waitList_.erase(found);
          }
        }
        if (event) service_.ReadCompleted(event);
      } catch (...) {
        TESSARO_LOG(kLogInfo, "READ EVENTS THREAD EXCEPTION\n");
      }
    }
    TESSARO_LOG(kLogInfo, "READ EVENTS Thread exiting\n");
    SetEvent(exitEvent_);
  }

  USBUpdaterService& service_;
  std::mutex mutex_;
  std::vector<HANDLE> waitList_;
  HANDLE exitEvent_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<bool> running_{false};
};

USBUpdaterService::USBUpdaterService(std::string path) : path_(std::move(path)), file_(INVALID_HANDLE_VALUE) {
  for (ReadSlot& slot : slots_) slot.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  TESSARO_LOG(kLogInfo, "Created USB service client\n");
}

// Stopping here rather than in the base class keeps LoopExiting and the members it uses alive
// while the loop ends; the slot events are closed only after that.
USBUpdaterService::~USBUpdaterService() {
  TESSARO_LOG(kLogInfo, "Closing USB service client\n");
  Stop();
  for (ReadSlot& slot : slots_) CloseHandle(slot.event);
}

// An object can connect once, because a promise gives out its future a single time. Waiting on it
// also makes uid_ and modelName_, written by Open on the service's thread, readable here without a
// lock; nothing changes them later.
bool USBUpdaterService::Connect() {
  TESSARO_LOG(kLogInfo, "Opening USB service client\n");
  std::future<int> result = openResult_.get_future();
  Start();
  if (result.get() == 0 && opened_) {
    TESSARO_LOG(kLogInfo, "Successfully opened USB service\n");
    return true;
  }
  TESSARO_LOG(kLogInfo, "Failed to open USB service\n");
  TESSARO_LOG(kLogInfo, "Closing USB service client\n");
  Stop();
  return false;
}

// The work item has to exist before Open posts reads: a read that completes at once would
// otherwise find nothing to trigger, and its answer would lie in completed_.
void USBUpdaterService::LoopStarted() {
  std::lock_guard guard(stateMutex_);
  {
    std::lock_guard itemGuard(itemMutex_);
    completionItem_ = std::make_unique<WorkItem>();
    completionItem_->Init(Loop(), &USBUpdaterService::CompletedReadsCallback, this);
  }
  openResult_.set_value(Open() ? 0 : kOpenFailed);
}

// Commands are refused first, then the item goes, then the link. itemMutex_ is released before
// Close, which joins the ReadEvents thread: that thread may be waiting for the same mutex in
// ReadCompleted.
void USBUpdaterService::LoopExiting() {
  std::lock_guard guard(stateMutex_);
  opened_ = false;
  {
    std::lock_guard itemGuard(itemMutex_);
    if (completionItem_) {
      completionItem_->Detach();
      completionItem_.reset();
    }
  }
  Close();
}

// Skips the descriptor's length and type bytes and joins the UTF-16 units, low byte first, up to a
// zero: 6, 3, 0x41, 0, 0x42, 0 give "AB". The buffer is zeroed and two bytes longer than the
// request, so even a full descriptor ends at a zero.
std::string USBUpdaterService::ReadStringDescriptor(UCHAR index) {
  std::array<UCHAR, kDescriptorBytes + 2> buffer{};
  ULONG transferred = 0;
  if (!WinUsb_GetDescriptor(winUsb_, kStringDescriptor, index, 0, buffer.data(), kDescriptorBytes, &transferred)) {
    return {};
  }
  std::u16string text;
  for (std::size_t at = 2; at + 1 < buffer.size(); at += 2) {
    const char16_t unit = static_cast<char16_t>(buffer[at] | buffer[at + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return ToUtf8(text);
}

// The event is still signalled from the slot's last read, so it is reset before the waiting thread
// gets it back. The slot's buffer and OVERLAPPED belong to the driver until the read completes. A
// read that finishes at once signals the event too, so both outcomes are handled alike.
bool USBUpdaterService::PostRead(int index) {
  ReadSlot& slot = slots_[index];
  ResetEvent(slot.event);
  slot.overlapped = OVERLAPPED{};
  slot.overlapped.hEvent = slot.event;
  slot.buffer.fill(0);
  readEvents_->Add(slot.event);
  if (!WinUsb_ReadPipe(winUsb_, inPipe_, slot.buffer.data(), kReadBytes, nullptr, &slot.overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return true;
}

bool USBUpdaterService::Open() {
  file_ = CreateFileW(reinterpret_cast<const WCHAR*>(platform::win32::Utf8ToWide(path_).c_str()),
                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  if (!WinUsb_Initialize(file_, &winUsb_)) {
    winUsb_ = nullptr;
    Close();
    return false;
  }
  modelName_ = ReadStringDescriptor(kModelString);
  // Interfaces are named in lower case everywhere else: the list, the URLs.
  uid_ = Lower(ReadStringDescriptor(kUidString));
  if (modelName_.empty() || uid_.empty()) {
    TESSARO_LOG(kLogInfo, "Could not read product name or uid\n");
    Close();
    return false;
  }
  TESSARO_LOG(kLogInfo, "Opening %s %s\n", modelName_.c_str(), uid_.c_str());
  USB_INTERFACE_DESCRIPTOR interface{};
  if (!WinUsb_QueryInterfaceSettings(winUsb_, 0, &interface)) {
    Close();
    return false;
  }
  // Bit 7 of an endpoint address gives the direction: 0x81 is IN, 0x02 is OUT. The last bulk pipe
  // of each direction is kept. Zero can stand for none, as endpoint 0 is the control pipe.
  for (UCHAR index = 0; index < interface.bNumEndpoints; ++index) {
    WINUSB_PIPE_INFORMATION pipe{};
    if (!WinUsb_QueryPipe(winUsb_, 0, index, &pipe)) {
      Close();
      return false;
    }
    if (pipe.PipeType != UsbdPipeTypeBulk) continue;
    if (pipe.PipeId & USB_ENDPOINT_DIRECTION_IN) {
      TESSARO_LOG(kLogInfo, "found in pipe\n");
      inPipe_ = pipe.PipeId;
    } else {
      TESSARO_LOG(kLogInfo, "found out pipe\n");
      outPipe_ = pipe.PipeId;
    }
  }
  if (!inPipe_ || !outPipe_) {
    Close();
    return false;
  }
  readEvents_ = std::make_unique<ReadEvents>(*this);
  for (int index = 0; index < kReadSlots; ++index) {
    if (!PostRead(index)) {
      TESSARO_LOG(kLogInfo, "FAILED TO SUBMIT READ %d %d\n", index, static_cast<int>(GetLastError()));
      Close();
      return false;
    }
  }
  if (!readEvents_->Start()) {
    Close();
    return false;
  }
  opened_ = true;
  return true;
}

void USBUpdaterService::Close() {
  // Freeing the interface ends the pending reads.
  if (winUsb_) WinUsb_Free(winUsb_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  winUsb_ = nullptr;
  file_ = INVALID_HANDLE_VALUE;
  inPipe_ = outPipe_ = 0;
  if (readEvents_) {
    readEvents_->Stop();
    readEvents_.reset();
  }
}

// Runs on the ReadEvents thread. The event is queued before the trigger, so the loop finds it when
// it runs; once the loop is exiting there is no item and the event is only queued.
void USBUpdaterService::ReadCompleted(HANDLE event) {
  {
    std::lock_guard guard(completedMutex_);
    completed_.push_back(event);
  }
  // Not under stateMutex_: closing holds it while it waits for this thread.
  std::lock_guard guard(itemMutex_);
  if (completionItem_) completionItem_->Trigger();
}

void USBUpdaterService::CompletedReadsCallback(WorkLoopItem*, void* context) {
  static_cast<USBUpdaterService*>(context)->ProcessCompletedReads();
}

void USBUpdaterService::ProcessCompletedReads() {
  for (;;) {
    std::vector<HANDLE> events;
    {
      std::lock_guard guard(completedMutex_);
      events.swap(completed_);
    }
    if (events.empty()) return;
    for (HANDLE event : events) {
      auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const ReadSlot& s) { return s.event == event; });
      if (slot == slots_.end()) continue;
      DWORD bytes = 0;
      if (!WinUsb_GetOverlappedResult(winUsb_, &slot->overlapped, &bytes, FALSE)) {
        TESSARO_LOG(kLogInfo, "OVERLAPPED RESULT FAILED\n");
        continue;
      }
      {
        std::lock_guard guard(responseMutex_);
        // Only a packet of exactly 4 bytes counts as an answer. For another size responseReady_
        // stays as it was, so a waiting command is woken but sleeps on.
        if (bytes == response_.size()) {
          std::memcpy(response_.data(), slot->buffer.data(), response_.size());
          responseReady_ = true;
        } else {
          TESSARO_LOG(kLogInfo, "Unexpected response size %ld\n", static_cast<long>(bytes));
        }
      }
      responseCondition_.notify_all();
      if (!PostRead(static_cast<int>(slot - slots_.begin()))) {
        TESSARO_LOG(kLogInfo, "FAILED TO SUBMIT READ %d\n", static_cast<int>(GetLastError()));
      }
    }
  }
}

// Byte 1 of the result is preset to an error, so a path that gets no answer returns false. Calls
// must not overlap: responseReady_ and response_ serve a single command.
bool USBUpdaterService::Command(const void* bytes, std::size_t length, std::array<std::uint8_t, 4>& result) {
  result[1] = 1;
  {
    // Cleared before the write, as the answer may arrive before this thread starts to wait.
    std::lock_guard guard(responseMutex_);
    responseReady_ = false;
  }
  if (!opened_) {
    TESSARO_LOG(kLogInfo, "NOT OPEN CAN'T WRITE\n");
    TESSARO_LOG(kLogInfo, "Write failed\n");
  } else if (outOfStep_) {
    // A late answer to an earlier command could be taken for this one's.
    TESSARO_LOG(kLogInfo, "Link out of step after a lost answer; command refused\n");
  } else if (!WinUsb_WritePipe(winUsb_, outPipe_, static_cast<const UCHAR*>(bytes), static_cast<ULONG>(length),
                               nullptr, nullptr) &&
             GetLastError() != ERROR_IO_PENDING) {
    TESSARO_LOG(kLogInfo, "FAILED TO SUBMIT WRITE err %08x\n", static_cast<unsigned>(GetLastError()));
    TESSARO_LOG(kLogInfo, "Write failed\n");
  } else {
    // An empty packet marks the end where the last packet is full: 504 bytes of chunk data make
    // 512 with the header and need one, a 12-byte prepare doesn't.
    if (length != 0 && length % kPacketBytes == 0 && length != kNoZeroLengthPacketBytes) {
      WinUsb_WritePipe(winUsb_, outPipe_, nullptr, 0, nullptr, nullptr);
    }
    std::unique_lock guard(responseMutex_);
    if (responseCondition_.wait_for(guard, kAnswerTimeout, [&] { return responseReady_; })) {
      result = response_;
    } else {
      outOfStep_ = true;
      TESSARO_LOG(kLogInfo, "Command failed: timeout\n");
    }
  }
  if (result[1] != 0) TESSARO_LOG(kLogInfo, "Command failed: error %ld\n", static_cast<long>(result[1]));
  return result[1] == 0;
}

void USBUpdaterService::SetProgress(const std::string& op, std::uint64_t done, std::uint64_t total, bool failed) {
  std::lock_guard guard(progressMutex_);
  progress_ = USBUpdater::Progress{op, done, total, failed};
}

USBUpdater::Progress USBUpdaterService::GetProgress() {
  std::lock_guard guard(progressMutex_);
  return progress_;
}
