#include "DriverCommon/Client/UserServiceHost.h"

#include "DriverCommon/Log/Log.h"
#include "WDM/public/ControlRecords.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// What a reader thread is started with: its ring and the registration it serves.
struct ReaderStart {
  std::shared_ptr<UserMessageRing> ring;
  std::uint64_t generation;
};

enum class Delivery { kCaughtUp, kOutdated };

// Delivers every message between the read offset and the driver's write
// offset, in ring order.
Delivery DeliverPending(UserMessageRing& ring, std::uint64_t generation, std::uint32_t& readOffset) {
  std::lock_guard lock(ring.dispatchMutex);
  while (ring.callback && ring.buffer) {
    if (ring.generation.load() != generation || ring.host == nullptr) {
      return Delivery::kOutdated;
    }
    std::uint32_t writeOffset = ring.writeOffset->load(std::memory_order_acquire);
    if (writeOffset == readOffset) {
      return Delivery::kCaughtUp;
    }
    if (writeOffset >= ring.ringSize || writeOffset % ring.slotSize != 0) {
      TESSARO_LOG(kLogError, "Message ring write offset %u out of bounds", writeOffset);
      return Delivery::kCaughtUp;
    }
    try {
      ring.callback(ring.host, ring.kind, ring.buffer + readOffset, ring.slotSize);
    } catch (const std::exception& error) {
      TESSARO_LOG(kLogError, "Message ring callback failed, message dropped: %s", error.what());
    } catch (...) {
      TESSARO_LOG(kLogError, "Message ring callback failed, message dropped");
    }
    readOffset += ring.slotSize;
    if (readOffset >= ring.ringSize) {
      readOffset = 0;
    }
  }
  return Delivery::kCaughtUp;
}

}  // namespace

UserServiceHost::UserServiceHost(const std::u16string& deviceName) : UserIOControl(deviceName) {
  InitializeCriticalSection(&lock_);
  AddMessageRing(kNotificationRingKind, kMessageSize, 64);
}

UserServiceHost::~UserServiceHost() {
  DetachReaders();
  rings_.clear();
  DeleteCriticalSection(&lock_);
}

void UserServiceHost::DetachReaders() {
  UserServiceHost::Close();
  for (auto& ring : rings_) {
    // A reader still inside a callback finishes it first; afterwards it finds
    // no host and ends, keeping the ring alive till then.
    std::lock_guard lock(ring->dispatchMutex);
    ring->host = nullptr;
    ring->callback = nullptr;
  }
}

void UserServiceHost::AddMessageRing(std::uint32_t kind, std::uint32_t slotSize, std::uint32_t slotCount) {
  auto ring = std::make_shared<UserMessageRing>(kind, slotSize, slotCount);
  if (!ring->IsValid()) {
    TESSARO_LOG(kLogError, "Message ring of %u x %u bytes could not be made", slotCount, slotSize);
    return;
  }
  ring->callback = &UserServiceHost::HandleRingMessage;
  ring->host = this;
  rings_.push_back(ring);
  if (IsOpen()) {
    RegisterMessageRing(ring);
  }
}

bool UserServiceHost::Open() {
  // An open channel has its rings registered and read already. Registered
  // again, each ring would get a second reader beside the first, and a close
  // would wake only one of them: the other would hold the close up for the
  // whole stop time-out. A channel whose driver went (its kernel host ended,
  // or the program moved to another root) is opened anew instead.
  if (IsOpen()) {
    if (Answers()) {
      return true;
    }
    Close();
  }
  if (!UserIOControl::Open()) {
    return false;
  }
  for (auto& ring : rings_) {
    RegisterMessageRing(ring);
  }
  return true;
}

void UserServiceHost::RegisterMessageRing(const std::shared_ptr<UserMessageRing>& ring) {
  RegisterMessageRingArgs args{};
  args.event = reinterpret_cast<std::uintptr_t>(ring->dataEvent);
  args.kind = static_cast<std::int32_t>(ring->kind);
  args.slotSize = ring->slotSize;
  args.slotCount = static_cast<std::int32_t>(ring->slotCount);
  args.writeOffset = reinterpret_cast<std::uintptr_t>(ring->writeOffset);
  args.ring = reinterpret_cast<std::uintptr_t>(ring->buffer);
  if (Control(kRegisterMessageRing, &args, sizeof(args), nullptr, 0) != ERROR_SUCCESS) {
    return;
  }
  // The driver starts writing at offset 0; so does the new reader.
  ResetEvent(ring->dataEvent);
  ResetEvent(ring->exitEvent);
  auto* start = new ReaderStart{ring, ++ring->generation};
  ring->thread = CreateThread(nullptr, 0, &UserServiceHost::MessageRingThread, start, 0, &ring->threadId);
  if (!ring->thread) {
    delete start;
    return;
  }
  SetThreadPriority(ring->thread, THREAD_PRIORITY_ABOVE_NORMAL);
}

DWORD UserServiceHost::MessageRingThread(void* parameter) {
  std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(parameter));
  UserMessageRing& ring = *start->ring;
  std::uint32_t readOffset = 0;
  HANDLE events[] = {ring.exitEvent, ring.dataEvent};
  while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    if (DeliverPending(ring, start->generation, readOffset) == Delivery::kOutdated) {
      // The signal may have been meant for the reader of a newer registration.
      SetEvent(ring.dataEvent);
      break;
    }
  }
  SetEvent(ring.exitedEvent);
  return 0;
}

void UserServiceHost::StopReader(UserMessageRing& ring) {
  ring.generation++;  // an outlived reader delivers nothing more
  DWORD exitCode = 0;
  if (GetExitCodeThread(ring.thread, &exitCode) && exitCode == STILL_ACTIVE) {
    SetEvent(ring.exitEvent);
    if (ring.threadId != GetCurrentThreadId() && WaitForSingleObject(ring.thread, threadStopTimeout_) == WAIT_TIMEOUT) {
      TESSARO_LOG(kLogWarn, "Message ring thread did not end in %u ms", threadStopTimeout_);
    }
  }
  CloseHandle(ring.thread);
  ring.thread = nullptr;
  ring.threadId = 0;
}

void UserServiceHost::Close() {
  for (auto& ring : rings_) {
    if (ring->thread) {
      StopReader(*ring);
    }
  }
  WithMutex lock(&lock_);
  clients_.clear();
  UserIOControl::Close();
}

bool UserServiceHost::Answers() {
  // A count of no class's services asks the driver nothing but that it is there.
  MatchServicesArgs args{};
  return Control(kMatchServices, &args, sizeof(args), nullptr, 0) == ERROR_SUCCESS;
}

std::vector<std::uint32_t> UserServiceHost::MatchServices(const std::string& className) {
  std::vector<std::uint32_t> result;
  MatchServicesArgs args{};
  std::memcpy(args.className, className.data(), std::min(className.size(), sizeof(args.className)));
  if (Control(kMatchServices, &args, sizeof(args), nullptr, 0) != ERROR_SUCCESS || args.count == 0) {
    return result;
  }
  std::vector<std::uint32_t> ids(args.count);
  args.capacity = args.count;
  args.count = 0;
  args.ids = reinterpret_cast<std::uintptr_t>(ids.data());
  if (Control(kMatchServices, &args, sizeof(args), nullptr, 0) != ERROR_SUCCESS) {
    return result;
  }
  result.assign(ids.begin(), ids.begin() + std::min(args.count, args.capacity));
  return result;
}

bool UserServiceHost::OpenService(std::uint32_t serviceId, std::uint32_t clientType, void* client,
                                  ClientEventCallback callback, std::uint32_t* connection) {
  if (!IsOpen()) {
    return false;
  }
  WithMutex lock(&lock_);
  OpenServiceArgs args{serviceId, clientType, 0};
  if (Control(kOpenService, &args, sizeof(args), nullptr, 0) != ERROR_SUCCESS) {
    return false;
  }
  if (client && callback) {
    clients_.push_back({client, callback, args.connection});
  }
  if (connection) {
    *connection = args.connection;
  }
  return true;
}

bool UserServiceHost::CloseService(std::uint32_t connection) {
  if (!IsOpen()) {
    return false;
  }
  WithMutex lock(&lock_);
  auto found = std::find_if(clients_.begin(), clients_.end(),
                            [&](const ServiceClientEntry& entry) { return entry.connection == connection; });
  if (found != clients_.end()) {
    clients_.erase(found);
  }
  CloseServiceArgs args{connection};
  return Control(kCloseService, &args, sizeof(args), nullptr, 0) == ERROR_SUCCESS;
}

DWORD UserServiceHost::CallMethod(std::uint32_t connection, std::uint32_t requestCode, const void* input,
                                  std::uint32_t inputSize, void* output, std::uint32_t outputSize) {
  CallMethodArgs args{connection,
                      requestCode,
                      inputSize,
                      outputSize,
                      reinterpret_cast<std::uintptr_t>(input),
                      reinterpret_cast<std::uintptr_t>(output)};
  return Control(kCallMethod, &args, sizeof(args), nullptr, 0);
}

void UserServiceHost::ServiceCountChanged(std::uint32_t) {}

void UserServiceHost::MessageReceived(std::uint32_t, std::uint32_t, const std::uint8_t*) {}

void UserServiceHost::HandleRingMessage(UserServiceHost* host, std::uint32_t kind, const std::uint8_t* slot,
                                        std::uint32_t size) {
  if (kind != kNotificationRingKind || size != kMessageSize) {
    return;
  }
  // The slot is shared with the driver: work on a copy.
  ServiceHostMessage message;
  std::memcpy(&message, slot, sizeof(message));
  std::uint32_t words[3] = {};
  std::memcpy(words, message.payload, sizeof(words));
  const bool lastServiceGone = message.type == kServiceRemovedMessage && message.length == 4 && words[0] == 0;
  // A process with nothing open lets go of the device when the last service
  // is gone; its next scan opens it again. Whether it had anything open is
  // decided as the message arrives, so a client that the program closes on
  // hearing of the removal does not make the outcome depend on thread timing.
  const bool letGo = lastServiceGone && host->HasNoClients();
  host->MessageReceived(message.type, message.length, message.payload);
  if (message.type == kUserClientMessage && message.length == 12) {
    host->DispatchClientEvent(words[0], words[1], words[2]);
  } else if (message.type == kServiceAddedMessage && message.length == 4) {
    host->ServiceCountChanged(words[0]);
  } else if (message.type == kServiceRemovedMessage && message.length == 4) {
    host->ServiceCountChanged(words[0]);
    if (letGo && host->IsOpen()) {
      host->Close();
    }
  }
}

void UserServiceHost::DispatchClientEvent(std::uint32_t connection, std::uint32_t event, std::uint32_t value) {
  WithMutex lock(&lock_);
  for (const auto& entry : clients_) {
    if (entry.connection == connection) {
      entry.callback(entry.client, event, value);
      return;
    }
  }
}

bool UserServiceHost::HasNoClients() {
  WithMutex lock(&lock_);
  return clients_.empty();
}
