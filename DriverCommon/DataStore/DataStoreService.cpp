/*
 * Runs a read thread and a write thread beside the main loop. The read thread asks for the
 * datastore with the last version it saw, queues the body and triggers an item on the main loop,
 * which parses it and sets the entries; the write thread drains its own queue of values. The
 * running Impl sits in a shared pointer under a mutex, so a call from another thread keeps it
 * alive while using it. Stopping has a fixed order: change delivery, writes, removal of the Impl
 * from the service, then the read thread.
 */
#include "DriverCommon/DataStore/DataStoreService.h"

#include <cctype>
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "DriverCommon/Client/ClientCallbacks.h"
#include "DriverCommon/DataStore/JsonTree.h"
#include "DriverCommon/Log/Log.h"
#include "DriverCommon/WorkLoop/WorkItem.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/DeviceProxy.h"
#include "platform/base/Decimal.h"
#include "platform/clock/Clock.h"

bool ParseETag(std::string_view text, std::uint64_t& version) {
  // isspace is defined for the values of unsigned char and EOF, so a byte above 127 in a signed
  // char has to be cast first. `version` stays as it was when the text does not parse.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  const std::optional<std::uint64_t> value = platform::ParseDecimal<std::uint64_t>(text);
  if (!value) {
    return false;
  }
  version = *value;
  return true;
}

class DataStoreService::Impl {
 public:
  Impl(DataStore& store, std::shared_ptr<HTTP::Processor> forwarder, std::unique_ptr<HTTPProxy::DeviceProxy> proxy,
       Options options)
      : proxy_(std::move(proxy)), forwarder_(std::move(forwarder)), store_(store), options_(options) {}

  ~Impl() { Stop(); }

  void Start(WorkLoop* mainLoop) {
    applyItem_.Init(mainLoop, &Impl::ApplyBody, this);
    {
      std::lock_guard lock(runMutex_);
      // Set before the thread exists; otherwise ReadLoop could find it false and end at once.
      running_ = true;
    }
    readThread_ = std::thread([this] { ReadLoop(); });
    TESSARO_LOG(kLogInfo, "read ds thread started");
    writeThread_.Start();
    std::lock_guard lock(writeMutex_);
    // Bound under the lock that Queue takes, so that no write triggers the item before it has a
    // loop. Without a loop writing_ stays false and values are dropped.
    writeItem_.Init(writeThread_.Loop(), &Impl::WriteQueued, this);
    writing_ = writeThread_.Loop() != nullptr;
  }

  // Takes no more writes and waits for a write pass in progress, which sends
  // what is queued; answers must still reach this reader meanwhile.
  void FinishWrites() {
    {
      std::lock_guard lock(writeMutex_);
      // Cleared first, so that Queue cannot trigger the item again once it has been cancelled. The
      // service's Stop runs this function and Impl::Stop runs it again, so the steps below must
      // bear repeating.
      writing_ = false;
    }
    writeItem_.Cancel();
    writeItem_.WaitUntilIdle();
    writeItem_.Detach();
    writeThread_.Stop();
  }

  void Stop() {
    // The thread is joinable only between Start and the join below, which makes a second Stop,
    // such as the destructor's, do nothing.
    if (!readThread_.joinable()) {
      return;
    }
    TESSARO_LOG(kLogInfo, "closing read ds thread");
    {
      std::lock_guard lock(runMutex_);
      // Changed under the mutex BackOff waits with; otherwise the notification could fall between
      // its test and its wait and be missed.
      running_ = false;
    }
    runChanged_.notify_all();
    FinishWrites();
    applyItem_.Detach();
    applyItem_.WaitUntilIdle();
    if (proxy_) {
      // The read thread may be held in a poll, so the proxy is stopped before the join. With a
      // forwarder brought by the caller there is no proxy here, and the join lasts until that poll
      // ends by itself.
      proxy_->Stop();
    }
    readThread_.join();
  }

  void Queue(const std::string& path, const std::string& value) {
    std::lock_guard lock(writeMutex_);
    if (!writing_) {
      return;
    }
    writeQueue_.emplace_back(path, value);
    writeItem_.Trigger();
  }

  void HandleResponse(const void* block, std::size_t size) {
    if (proxy_) {
      proxy_->HandleClientEvent(kHTTPResponseBlock, block, static_cast<std::uint32_t>(size));
    }
  }

  void FailWaitingRequests() {
    if (proxy_) {
      proxy_->FailWaitingAnswers();
    }
  }

 private:
  struct ReadResult {
    std::optional<std::string> body;
    // A 200 answer whose "ETag" moved the version on.
    bool versionMoved = false;
  };

  bool Running() {
    std::lock_guard lock(runMutex_);
    return running_;
  }

  void ReadLoop() {
    TESSARO_LOG(kLogInfo, "Read DS Thread");
    try {
      while (Running()) {
        const platform::Ticks started = platform::ProcessClock().Now();
        ReadResult result = ReadDatastore();
        if (result.body) {
          TESSARO_LOG(kLogInfo, "Read DS result success %d bytes", static_cast<int>(result.body->size()));
          {
            std::lock_guard lock(bodyMutex_);
            bodies_.push_back(std::move(*result.body));
          }
          applyItem_.Trigger();
        }
        if (!result.versionMoved) {
          BackOff(started);
        }
      }
    } catch (const std::exception& error) {
      // An exception leaving a thread's function would end the whole process. Caught here it ends
      // the polling, while queued writes still go out.
      TESSARO_LOG(kLogError, "read ds thread failed: %s", error.what());
    }
    TESSARO_LOG(kLogInfo, "Exit read DS Thread");
  }

  // Waits until `started` plus the back-off, or until stopped.
  void BackOff(platform::Ticks started) {
    // Counted from the start of the poll: with 250 ms, a poll that took 100 ms is followed by a
    // wait of 150 ms, and one held for longer by none.
    const platform::Ticks deadline =
        started + static_cast<platform::Ticks>(options_.pollBackoffMilliseconds) * platform::kTicksPerMillisecond;
    std::unique_lock lock(runMutex_);
    // Tested again after each wake, as a condition variable may wake without a notification.
    while (running_ && platform::ProcessClock().Now() < deadline) {
      platform::ProcessClock().WaitUntil(runChanged_, lock, deadline);
    }
  }

  ReadResult ReadDatastore() {
    HTTP::Request request{"GET", "/datastore", {}, {}};
    request.headers.emplace("If-None-Match", std::to_string(lastETag_));
    std::unique_ptr<HTTP::RequestBodyHandler> handler = forwarder_->Handle(std::move(request));
    if (!handler) {
      return {};
    }
    HTTP::Response response = handler->Finish();
    if (!response.body) {
      TESSARO_LOG(kLogInfo, "Error reading datastore from device");
      return {};
    }
    // A 304 ends here too: it brings no body, and its "ETag" is not looked at.
    if (response.status != 200) {
      return {};
    }
    quvo::ReadAllResult body = quvo::ReadAll(*response.body);
    // Left before the version is taken over, so the next poll asks from the same version again and
    // the changes in the broken body are not skipped.
    if (body.failed) {
      return {};
    }
    ReadResult result;
    std::uint64_t version = 0;
    const std::string* etag = HTTP::FindHeader(response.headers, "ETag");
    if (etag != nullptr && ParseETag(*etag, version)) {
      // Compared for difference, not growth, so a version that falls from 17 to 3 counts as moved
      // as well.
      result.versionMoved = version != lastETag_;
      lastETag_ = version;
    }
    result.body = std::move(body.bytes);
    return result;
  }

  static void ApplyBody(WorkLoopItem*, void* context) {
    auto* self = static_cast<Impl*>(context);
    std::deque<std::string> bodies;
    {
      std::lock_guard lock(self->bodyMutex_);
      // Takes the whole queue at once, so the read thread is not held up while bodies are parsed.
      // They are applied in the order they came; a run that finds the queue empty does nothing.
      bodies.swap(self->bodies_);
    }
    for (const std::string& body : bodies) {
      self->Apply(body);
    }
  }

  void Apply(const std::string& body) {
    const JsonTree tree = ParseJson(body);
    json_t* root = tree.get();
    if (root == nullptr) {
      return;
    }
    // jansson gives no iterator for a value that is not an object, so an array body parses but
    // sets nothing.
    for (void* member = json_object_iter(root); member != nullptr; member = json_object_iter_next(root, member)) {
      const std::string path = json_object_iter_key(member);
      json_t* value = json_object_iter_value(member);
      if (json_is_string(value)) {
        store_.SetString(this, path, std::string(json_string_value(value), json_string_length(value)),
                         DataStore::kFromInterface, DataStore::kReaderString);
      } else if (json_is_integer(value)) {
        // Keeps the low 32 bits: 4294967297 becomes 1, and 4294967295 becomes -1.
        const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(json_integer_value(value)));
        store_.SetInt(this, path, static_cast<std::int32_t>(low), DataStore::kFromInterface);
      } else if (json_is_real(value)) {
        store_.SetFloat(this, path, static_cast<float>(json_real_value(value)), DataStore::kFromInterface);
      } else {
        TESSARO_LOG(kLogInfo, "unexpected datatstore json type %d for path %s", static_cast<int>(json_typeof(value)),
                    path.c_str());
      }
    }
  }

  static void WriteQueued(WorkLoopItem*, void* context) {
    auto* self = static_cast<Impl*>(context);
    while (true) {
      std::pair<std::string, std::string> write;
      {
        // Held just to take one write, so that Queue does not wait behind a request in progress.
        std::lock_guard lock(self->writeMutex_);
        if (self->writeQueue_.empty()) {
          return;
        }
        write = std::move(self->writeQueue_.front());
        self->writeQueue_.pop_front();
      }
      // The refused write has already left the queue; those behind it stay until another Queue
      // call triggers a new pass.
      if (!self->Write(write.first, write.second)) {
        return;
      }
    }
  }

  // False when the forwarder took no request.
  bool Write(const std::string& path, const std::string& value) {
    HTTP::Request request{"POST", "/datastore/" + path, {}, {}};
    request.headers.emplace(HTTPProxy::kDatastorePasswordHeader, HTTPProxy::DatastorePassword());
    std::unique_ptr<HTTP::RequestBodyHandler> handler = forwarder_->Handle(std::move(request));
    if (!handler) {
      return false;
    }
    handler->HandleField(HTTPProxy::kDatastoreValueField, HTTPProxy::DatastoreValueJson(value));
    // The answer is awaited so that writes go out one at a time; its content
    // does not matter.
    HTTP::Response response = handler->Finish();
    if (response.body) {
      quvo::ReadAll(*response.body);
    }
    return true;
  }

  // Declared before forwarder_, which may come from it, so that this object's hold on the
  // forwarder goes first.
  std::unique_ptr<HTTPProxy::DeviceProxy> proxy_;
  std::shared_ptr<HTTP::Processor> forwarder_;
  DataStore& store_;
  const Options options_;

  WorkItem applyItem_;
  std::mutex bodyMutex_;
  std::deque<std::string> bodies_;

  // Used by the read thread only.
  std::uint64_t lastETag_ = 0;
  std::mutex runMutex_;
  std::condition_variable runChanged_;
  bool running_ = false;
  std::thread readThread_;

  WorkLoopThread2 writeThread_;
  WorkItem writeItem_;
  std::mutex writeMutex_;
  std::deque<std::pair<std::string, std::string>> writeQueue_;
  bool writing_ = false;
};

DataStoreService::~DataStoreService() { Stop(); }

bool DataStoreService::Start(NetIOServiceClient& client, WorkLoop* mainLoop) {
  auto proxy = std::make_unique<HTTPProxy::DeviceProxy>(client.GetClientType());
  proxy->Start(client);
  std::shared_ptr<HTTP::Processor> forwarder = proxy->Forwarder();
  StartImpl(std::make_shared<Impl>(*this, std::move(forwarder), std::move(proxy), options_), mainLoop);
  return true;
}

bool DataStoreService::Start(std::shared_ptr<HTTP::Processor> forwarder, WorkLoop* mainLoop) {
  StartImpl(std::make_shared<Impl>(*this, std::move(forwarder), nullptr, options_), mainLoop);
  return true;
}

void DataStoreService::StartImpl(std::shared_ptr<Impl> impl, WorkLoop* mainLoop) {
  SetWorkLoop(mainLoop);
  std::shared_ptr<Impl> previous;
  {
    // In place before the first poll goes out, so that its answer finds it.
    std::lock_guard lock(implMutex_);
    previous = std::exchange(impl_, impl);
  }
  // Released outside the lock: dropping the last reference runs Impl::Stop, which joins threads,
  // and HandleResponse needs the mutex meanwhile.
  previous.reset();
  impl->Start(mainLoop);
}

void DataStoreService::Stop() {
  std::shared_ptr<Impl> impl = CurrentImpl();
  if (!impl) {
    return;
  }
  StopDelivery();
  // impl_ is still set here, so that HandleResponse can bring the answers the last writes wait
  // for. It is cleared once they are done.
  impl->FinishWrites();
  {
    std::lock_guard lock(implMutex_);
    impl_.reset();
  }
  impl->Stop();
}

void DataStoreService::SetValue(const std::string& path, const std::string& value) {
  if (std::shared_ptr<Impl> impl = CurrentImpl()) {
    impl->Queue(path, value);
  }
}

void DataStoreService::HandleResponse(const void* block, std::size_t size) {
  if (std::shared_ptr<Impl> impl = CurrentImpl()) {
    impl->HandleResponse(block, size);
  }
}

void DataStoreService::InterfaceStopping() {
  if (std::shared_ptr<Impl> impl = CurrentImpl()) {
    impl->FailWaitingRequests();
  }
}

std::shared_ptr<DataStoreService::Impl> DataStoreService::CurrentImpl() {
  std::lock_guard lock(implMutex_);
  return impl_;
}
