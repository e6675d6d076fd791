#pragma once
// The link to one interface in USB update mode: a thread of its own opens the
// device through WinUSB, reads its model (string 2) and identifier (string 3,
// lower case as interfaces are named everywhere else), keeps 32 overlapped
// 512-byte reads posted on the bulk IN pipe, and hands each 4-byte packet to
// the command waiting for it. One command at a time: written on the bulk OUT
// pipe (a zero-length packet after a multiple of 512 bytes below 4096), then
// up to 2 s for the answer. Answers are matched by position only, so after a
// command has timed out the link is out of step and every later command fails
// at once rather than take an answer meant for another. The update progress
// that the control pages read lives here too.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DriverCommon/WorkLoop/WorkItem.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "HTTPServer/Firmware/USBUpdater.h"
#include "platform/win32/Files.h"
#include "platform/win32/HandleTable.h"
#include "platform/winusb/WinUsb.h"

// UTF-16 to UTF-8.
std::string ToUtf8(const std::u16string& text);

class USBUpdaterService : public WorkLoopThread {
 public:
  static constexpr int kReadSlots = 32;
  static constexpr ULONG kReadBytes = 512;

  explicit USBUpdaterService(std::string path);
  ~USBUpdaterService() override;

  // On the scanning thread: opens the link on the service's thread and waits for it.
  bool Connect();
  // True when the device answered with error byte 0; `result` holds its answer.
  bool Command(const void* bytes, std::size_t length, std::array<std::uint8_t, 4>& result);
  void SetProgress(const std::string& op, std::uint64_t done, std::uint64_t total, bool failed);
  USBUpdater::Progress GetProgress();

  const std::string& Path() const { return path_; }
  const std::string& Uid() const { return uid_; }
  const std::string& ModelName() const { return modelName_; }
  bool Opened() const { return opened_; }
  // Marks the one update of this link as started; false when it already was.
  bool StartUpdateOnce() { return !updateStarted_.exchange(true); }
  // Marks the update of this link as ended, whatever its result.
  void EndUpdate() { updateEnded_ = true; }
  bool UpdateEnded() const { return updateEnded_; }

  // How long a command waits for its answer.
  static constexpr auto kAnswerTimeout = std::chrono::seconds(2);

 protected:
  void LoopStarted() override;
  void LoopExiting() override;

 private:
  class ReadEvents;
  struct ReadSlot {
    OVERLAPPED overlapped{};
    HANDLE event = nullptr;
    std::array<UCHAR, kReadBytes> buffer{};
  };

  bool Open();
  void Close();
  std::string ReadStringDescriptor(UCHAR index);
  bool PostRead(int slot);
  static void CompletedReadsCallback(WorkLoopItem* item, void* context);
  void ProcessCompletedReads();
  void ReadCompleted(HANDLE event);

  std::unique_ptr<ReadEvents> readEvents_;
  const std::string path_;
  std::string uid_;
  std::string modelName_;
  WINUSB_INTERFACE_HANDLE winUsb_ = nullptr;
  HANDLE file_;
  UCHAR inPipe_ = 0;
  UCHAR outPipe_ = 0;
  std::promise<int> openResult_;
  std::mutex stateMutex_;
  std::array<ReadSlot, kReadSlots> slots_;
  std::mutex responseMutex_;
  std::condition_variable responseCondition_;
  std::array<std::uint8_t, 4> response_{};
  bool responseReady_ = false;
  std::mutex itemMutex_;  // guards completionItem_ against the read-events thread
  std::unique_ptr<WorkItem> completionItem_;
  std::mutex completedMutex_;
  std::vector<HANDLE> completed_;
  std::atomic<bool> updateStarted_{false};
  std::atomic<bool> updateEnded_{false};
  std::mutex progressMutex_;
  USBUpdater::Progress progress_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> outOfStep_{false};
};
