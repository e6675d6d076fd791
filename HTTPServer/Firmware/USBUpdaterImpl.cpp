/*
 * Keeps track of interfaces in USB update mode and sends them new firmware. A scan, run as a work
 * item, compares the device paths present with those of the scan before, connects services for new
 * ones and stops those that have gone. An update is checked on the caller's thread, then runs on a
 * detached thread that uploads the image, polls the device for its status and sets the completion.
 * Requests about a device reach the one UpdaterImpl through Current, which gives null outside
 * Start and Stop; its mutex guards the service list that scans and requests share.
 */
#include "HTTPServer/Firmware/USBUpdaterImpl.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DriverCommon/Log/Log.h"
#include "HTTPServer/Firmware/FirmwareImage.h"
#include "HTTPServer/Firmware/USBUpdaterService.h"
#include "HTTPServer/Firmware/UpdateCommands.h"
#include "platform/setupapi/SetupApi.h"
#include "platform/win32/Errors.h"

namespace USBUpdater {

// Lists the device paths of the update-mode interfaces present now. An error partway ends the walk
// and returns the paths read so far.
std::vector<std::string> UpdateModePaths() {
  std::vector<std::string> paths;
  HDEVINFO list =
      SetupDiGetClassDevsW(&kUpdateModeInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_DEVINFO_HANDLE_VALUE) return paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(list, nullptr, &kUpdateModeInterfaceClass, index, &data)) break;
    DWORD size = 0;
    // Called without a buffer to learn the size, so failing with ERROR_INSUFFICIENT_BUFFER is the
    // expected outcome.
    if (!SetupDiGetDeviceInterfaceDetailW(list, &data, nullptr, 0, &size, nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      break;
    }
    // 64-bit elements keep the structure aligned, and the extra one makes up for the rounding
    // down: 100 bytes give 100 / 8 + 1 = 13 elements, or 104 bytes.
    std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // The API wants the size of the fixed structure here, not that of the whole buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &data, detail, size, nullptr, nullptr)) break;
    paths.push_back(ToUtf8(reinterpret_cast<const char16_t*>(detail->DevicePath)));
  }
  SetupDiDestroyDeviceInfoList(list);
  return paths;
}

namespace {

constexpr auto kStatusInterval = std::chrono::milliseconds(500);

using Clock = std::chrono::steady_clock;
using ServicePointer = std::shared_ptr<USBUpdaterService>;

void Fail(USBUpdaterService& service) { service.SetProgress("Error", 0, 0, true); }

Error CheckSignature(const std::string& image) {
  if (VerifyImageSignature(image)) return kSuccess;
  TESSARO_LOG(kLogInfo, "Upload failed verify image signature\n");
  return kBadSignature;
}

Error CheckModel(const std::string& image, const std::string& modelName) {
  if (CheckImageModel(image, modelName)) return kSuccess;
  TESSARO_LOG(kLogInfo, "Upload failed file doesn't support model\n");
  return kWrongModel;
}

// Announces size and checksum, then sends the chunks in order, waiting for the answer to each. The
// first refused command marks the progress as failed and ends the upload.
bool UploadImage(USBUpdaterService& service, const std::string& image) {
  const auto size = static_cast<std::uint32_t>(image.size());
  const std::uint32_t sum = ImageSum(image);
  TESSARO_LOG(kLogInfo, "Uploading file to device\n");
  std::array<std::uint8_t, kAnswerBytes> answer{};
  const std::string prepare = PrepareCommand(size, sum);
  if (!service.Command(prepare.data(), prepare.size(), answer)) {
    TESSARO_LOG(kLogInfo, "Failed to write prepare command err %d\n", answer[1]);
    Fail(service);
    return false;
  }
  for (const ChunkSpan& chunk : Chunks(size)) {
    // An empty chunk at offset == size is fine: substr then gives an empty view rather than
    // throwing.
    const std::string command = ChunkCommand(chunk.offset, std::string_view(image).substr(chunk.offset, chunk.length));
    if (!service.Command(command.data(), command.size(), answer)) {
      TESSARO_LOG(kLogInfo, "Failed to write file chunk command, offset %d, command response %d\n",
                  static_cast<int>(chunk.offset), answer[1]);
      Fail(service);
      return false;
    }
    const std::uint32_t sent = chunk.offset + chunk.length;
    service.SetProgress("Downloading...", sent, size, false);
    if (chunk.length == 0) TESSARO_LOG(kLogInfo, "Finished uploading file %d bytes\n", static_cast<int>(sent));
  }
  return true;
}

// Polls until the device reports success or an error, a command fails or the deadline passes. The
// wait comes first in each round, so the first question is asked half a second after the upload.
bool WatchProgress(USBUpdaterService& service, Clock::time_point deadline) {
  TESSARO_LOG(kLogInfo, "VerifyUpdateProgress\n");
  static const char* const kPhases[] = {"Verifying...", "Installing...", "Validating..."};
  const std::string status = StatusCommand();
  for (;;) {
    std::this_thread::sleep_for(kStatusInterval);
    // A device that keeps reporting a phase forever would hold the upload for good.
    if (Clock::now() > deadline) {
      TESSARO_LOG(kLogInfo, "DEVICE UPDATE DEADLINE PASSED\n");
      Fail(service);
      return false;
    }
    std::array<std::uint8_t, kAnswerBytes> bytes{};
    if (!service.Command(status.data(), status.size(), bytes)) {
      TESSARO_LOG(kLogInfo, "Failed to read update progress err %d\n", bytes[1]);
      Fail(service);
      return false;
    }
    const Answer answer = ReadAnswer(bytes);
    if (answer.status == kStatusSuccess) {
      TESSARO_LOG(kLogInfo, "DEVICE UPDATE SUCCESS\n");
      service.SetProgress("Success", 100, 100, false);
      return true;
    }
    if (answer.status == kStatusError) {
      TESSARO_LOG(kLogInfo, "DEVICE UPDATE STATUS ERROR\n");
      Fail(service);
      return false;
    }
    // A phase at 100 percent is not shown; the previous progress stands until the device moves on.
    // Success and error are tested earlier, so they count at 100 percent too.
    if (answer.percent == 100) continue;
    if (answer.status > kStatusValidating) {
      TESSARO_LOG(kLogInfo, "DEVICE UPDATE STATUS UNKNOWN STATUS %d\n", answer.status);
      return false;
    }
    service.SetProgress(kPhases[answer.status - 1], answer.percent, 100, false);
  }
}

// The update threads under way, so that stopping the updater can wait for them.
class UpdateThreads {
 public:
  // Update calls this before it creates the thread and while it holds the updater's mutex, so
  // Close, which takes that mutex before it waits, cannot overlook a thread about to start.
  void Started() {
    std::lock_guard guard(mutex_);
    ++running_;
  }
  void Ended() {
    {
      std::lock_guard guard(mutex_);
      --running_;
    }
    ended_.notify_all();
  }
  void WaitForAll() {
    std::unique_lock guard(mutex_);
    ended_.wait(guard, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

// Holds its service until it ends: a scan may drop the service meanwhile.
void UpdateThread(ServicePointer service, std::string image, Completion completion, Clock::time_point deadline,
                  UpdateThreads& threads) {
  TESSARO_LOG(kLogInfo, "Updating device\n");
  // The steps run left to right and stop at the first that fails, so the device is watched only
  // after a complete upload.
  const bool done = service->Opened() && UploadImage(*service, image) && WatchProgress(*service, deadline);
  std::string().swap(image);
  // Marked as ended before the completion is set, so a caller woken by it does not find the update
  // still under way.
  service->EndUpdate();
  completion->set_value(done ? kSuccess : kFailed);
  // What the thread holds goes before it counts as ended: the last hold on a
  // service closes its link.
  completion.reset();
  service.reset();
  threads.Ended();
}

// The updater between one Start and its Stop. `services_` and `closed_` are touched under
// `mutex_`; callers get a shared pointer to a service and may go on using it after the lock is
// released, even if a scan drops it from the list.
class UpdaterImpl {
 public:
  UpdaterImpl(WorkLoop* loop, WorkItem* changeItem) : loop_(loop), changeItem_(changeItem) {
    scanItem_.Init(loop, &UpdaterImpl::ScanCallback, this);
  }

  void Rescan() { scanItem_.Trigger(); }

  ServicePointer Find(const std::string& uid) {
    std::lock_guard guard(mutex_);
    return FindLocked(uid);
  }

  // Blocks the calling thread. Closing also ends the wait, but then the answer is kNotFound, even
  // if time is left.
  Error WaitForDevice(const std::string& uid, std::chrono::milliseconds within) {
    std::unique_lock guard(mutex_);
    const bool found = scanned_.wait_for(guard, within, [&] {
      const ServicePointer service = FindLocked(uid);
      return closed_ || (service && service->Opened());
    });
    return found && !closed_ ? kSuccess : kNotFound;
  }

  // Joins the identifiers with colons: A1 and B2 give "A1:B2", and no services give an empty text.
  std::string DeviceUids() {
    std::lock_guard guard(mutex_);
    std::string uids;
    for (const auto& service : services_) uids += (uids.empty() ? "" : ":") + service->Uid();
    return uids;
  }

  Error Update(const std::string& uid, const std::string& image, Completion completion) {
    // Done before the lock is taken, so hashing a large image does not hold up other requests. It
    // also means that a badly signed image is reported as such even for an unknown identifier.
    if (const Error refused = CheckSignature(image); refused != kSuccess) return refused;
    std::lock_guard guard(mutex_);
    ServicePointer service = FindLocked(uid);
    if (!service) return kNotFound;
    if (const Error refused = CheckModel(image, service->ModelName()); refused != kSuccess) return refused;
    TESSARO_LOG(kLogInfo, "Starting device update\n");
    if (!service->Opened()) return kNotFound;
    // Tested and marked in one step: of two uploads at once only one starts.
    if (!service->StartUpdateOnce()) return service->UpdateEnded() ? kFailed : kInProgress;
    // Set before the thread starts, so a progress request right after this call already finds the
    // new update.
    service->SetProgress("Preparing...", 0, image.size(), false);
    threads_.Started();
    // The thread gets its own copy of the image, so the caller's may go. The deadline counts from
    // here and includes the upload: with the default 10 minutes, an upload of 2 leaves 8 for the
    // device to finish.
    std::thread(UpdateThread, service, image, std::move(completion), Clock::now() + deadline_.load(),
                std::ref(threads_))
        .detach();
    return kSuccess;
  }

  WorkLoop* Loop() const { return loop_; }

  // No scan runs afterwards, every link is closed, and every update thread has
  // ended: their commands fail once the links are closed.
  void Close() {
    // Scans must be over before the list is emptied, or a late one could add services that nobody
    // stops.
    scanItem_.Detach();
    scanItem_.WaitUntilIdle();
    std::vector<ServicePointer> services;
    {
      // With the list empty, lookups fail and Update refuses before it starts a thread. The links
      // are then stopped outside the lock.
      std::lock_guard guard(mutex_);
      services.swap(services_);
      knownPaths_.clear();
      closed_ = true;
    }
    scanned_.notify_all();
    for (const ServicePointer& service : services) service->Stop();
    services.clear();
    threads_.WaitForAll();
  }

  void SetDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

 private:
  static void ScanCallback(WorkLoopItem*, void* context) { static_cast<UpdaterImpl*>(context)->Scan(); }

  ServicePointer FindLocked(const std::string& uid) {
    for (const auto& service : services_) {
      if (service->Uid() == uid) return service;
    }
    return nullptr;
  }

  // Only this scan changes the known paths while scans run (Close waits for
  // the last), so it reads them without the lock.
  void Scan() {
    // Works by comparing two lists. With A and B known and B and C found, C is connected and
    // added, A is stopped and removed, and B and C become the known paths.
    const std::vector<std::string> found = UpdateModePaths();
    // Linking up to an interface takes a while, and every request on an
    // interface's paths asks whether it is in update mode under the lock.
    std::vector<ServicePointer> connected;
    std::size_t arrived = 0;
    for (const std::string& path : found) {
      if (std::find(knownPaths_.begin(), knownPaths_.end(), path) != knownPaths_.end()) continue;
      TESSARO_LOG(kLogInfo, "Add device %s\n", path.c_str());
      ++arrived;
      auto service = std::make_shared<USBUpdaterService>(path);
      if (service->Connect()) connected.push_back(std::move(service));
    }
    std::lock_guard guard(mutex_);
    for (ServicePointer& service : connected) services_.push_back(std::move(service));
    // Triggered once per new path, including one whose connection failed.
    for (std::size_t i = 0; i < arrived; ++i) changeItem_->Trigger();
    for (const std::string& path : knownPaths_) {
      if (std::find(found.begin(), found.end(), path) != found.end()) continue;
      TESSARO_LOG(kLogInfo, "Remove device %s\n", path.c_str());
      auto gone = std::find_if(services_.begin(), services_.end(),
                               [&](const ServicePointer& service) { return service->Path() == path; });
      // A path whose connection failed has no service, so there is nothing to stop and no change
      // to announce.
      if (gone == services_.end()) continue;
      TESSARO_LOG(kLogInfo, "Closing USB service client\n");
      (*gone)->Stop();
      services_.erase(gone);
      changeItem_->Trigger();
    }
    // Replaced only after both comparisons. Paths that failed to connect are included, so they are
    // not tried again until a scan has missed them.
    knownPaths_ = found;
    scanned_.notify_all();
  }

  WorkLoop* const loop_;
  WorkItem* const changeItem_;
  WorkItem scanItem_;
  // Can be shorter than `knownPaths_`: with three paths found and one failing to connect, this
  // holds two services.
  std::vector<ServicePointer> services_;
  std::vector<std::string> knownPaths_;
  std::mutex mutex_;
  // Told after every scan and when the updater closes (closed_, under mutex_).
  std::condition_variable scanned_;
  bool closed_ = false;
  // Read when an update starts, so a new value leaves updates under way as they are.
  std::atomic<std::chrono::milliseconds> deadline_{std::chrono::minutes(10)};
  UpdateThreads threads_;
};

std::mutex gUpdaterMutex;
std::shared_ptr<UpdaterImpl> gUpdater;  // from Start to Stop

// The copy keeps the updater alive for the length of the caller's request, even if Stop clears the
// global meanwhile. The lock covers the copying alone.
std::shared_ptr<UpdaterImpl> Current() {
  std::lock_guard guard(gUpdaterMutex);
  return gUpdater;
}

// Holds no state, so it may be created before Start and kept after Stop; requests about a device
// then answer kNotFound. The namespace prefix is needed in the calls: without it each method would
// call itself.
class ProcessWideUpdater : public Updater {
 public:
  Error IsUpdateDevice(const std::string& uid) override { return USBUpdater::IsUpdateDevice(uid); }
  Error GetModelName(const std::string& uid, std::string& modelName) override {
    return USBUpdater::GetModelName(uid, modelName);
  }
  Error GetProgress(const std::string& uid, Progress& progress) override {
    return USBUpdater::GetProgress(uid, progress);
  }
  Error Update(const std::string& uid, const std::string& image, Completion completion) override {
    return USBUpdater::Update(uid, image, std::move(completion));
  }
  Error CheckImage(const std::string& image, const std::optional<std::string>& modelName) override {
    return USBUpdater::CheckImage(image, modelName);
  }
  Error WaitForUpdateDevice(const std::string& uid, std::chrono::milliseconds within) override {
    return USBUpdater::WaitForUpdateDevice(uid, within);
  }
};

}  // namespace

Error Start(WorkLoop* loop, WorkItem* changeItem) {
  std::lock_guard guard(gUpdaterMutex);
  // A second Start keeps the running updater and its loop, and still reports success.
  if (!gUpdater && loop && changeItem) {
    gUpdater = std::make_shared<UpdaterImpl>(loop, changeItem);
    gUpdater->Rescan();
  }
  return gUpdater ? kSuccess : kFailed;
}

void Stop(WorkLoop* loop) {
  std::shared_ptr<UpdaterImpl> updater;
  {
    std::lock_guard guard(gUpdaterMutex);
    // A caller with another loop must not stop an updater it does not own.
    if (!gUpdater || gUpdater->Loop() != loop) return;
    updater.swap(gUpdater);
  }
  // Outside the global lock, since closing waits for scans and update threads. Requests arriving
  // meanwhile find no updater instead of blocking.
  updater->Close();
}

Error Rescan() {
  const std::shared_ptr<UpdaterImpl> updater = Current();
  if (!updater) return kNotFound;
  updater->Rescan();
  return kSuccess;
}

Error IsUpdateDevice(const std::string& uid) {
  const std::shared_ptr<UpdaterImpl> updater = Current();
  auto service = updater ? updater->Find(uid) : nullptr;
  // The link must be open here, whereas GetModelName and GetProgress answer for a listed service
  // without asking that.
  return service && service->Opened() ? kSuccess : kNotFound;
}

Error GetModelName(const std::string& uid, std::string& modelName) {
  const std::shared_ptr<UpdaterImpl> updater = Current();
  auto service = updater ? updater->Find(uid) : nullptr;
  if (!service) return kNotFound;
  modelName = service->ModelName();
  return kSuccess;
}

Error GetProgress(const std::string& uid, Progress& progress) {
  const std::shared_ptr<UpdaterImpl> updater = Current();
  auto service = updater ? updater->Find(uid) : nullptr;
  if (!service) return kNotFound;
  progress = service->GetProgress();
  return kSuccess;
}

std::string GetDeviceUids() {
  const std::shared_ptr<UpdaterImpl> updater = Current();
  return updater ? updater->DeviceUids() : std::string();
}

Error Update(const std::string& uid, const std::string& image, Completion completion) {
  const std::shared_ptr<UpdaterImpl> updater = Current();
  return updater ? updater->Update(uid, image, std::move(completion)) : kNotFound;
}

// Needs no running updater. Without a model name the signature alone decides.
Error CheckImage(const std::string& image, const std::optional<std::string>& modelName) {
  if (const Error refused = CheckSignature(image); refused != kSuccess) return refused;
  return modelName ? CheckModel(image, *modelName) : kSuccess;
}

Error WaitForUpdateDevice(const std::string& uid, std::chrono::milliseconds within) {
  const std::shared_ptr<UpdaterImpl> updater = Current();
  // The local pointer keeps the updater, with its mutex and condition, alive while this waits,
  // also when Stop runs in between.
  return updater ? updater->WaitForDevice(uid, within) : kNotFound;
}

void SetUpdateDeadline(std::chrono::milliseconds deadline) {
  const std::shared_ptr<UpdaterImpl> updater = Current();
  // Without a running updater the value is dropped, so set it after Start; a later updater begins
  // with the default again.
  if (updater) updater->SetDeadline(deadline);
}

std::shared_ptr<Updater> ProcessUpdater() { return std::make_shared<ProcessWideUpdater>(); }

}  // namespace USBUpdater
