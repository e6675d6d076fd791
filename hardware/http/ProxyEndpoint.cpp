/*
 * Joins request packets into messages, hands each complete one to the request handler, and cuts
 * the answers into packets for the queue. Assembly and sending have a mutex each, and the assembly
 * mutex is released before the handler runs or anything is enqueued, so an answer given inside the
 * handler can be sent on the same thread. Answers pass through one deque, and sending_ keeps a
 * second thread from starting one while another is under way, so packets of two answers never
 * interleave.
 */
#include "hardware/http/ProxyEndpoint.h"

#include <algorithm>

#include "hardware/http/ProxyWire.h"
#include "platform/clock/Clock.h"

namespace hardware::http {
namespace {

std::string ErrorMessage(int status, std::string text) {
  return EncodeResponseMessage(DeviceResponse{status, {{"Content-Type", "text/plain"}}, std::move(text)});
}

// Bytes [offset, offset + length) of an outgoing message, which lie within it.
template <typename Outgoing>
void CopyMessagePart(const Outgoing& outgoing, std::size_t offset, std::size_t length, char* to) {
  // The seam between head and body can fall inside a packet: with a 100-byte head, offset 0 and
  // length 4068 take 100 bytes of head and 3968 of body, and offset 4068 then starts at body byte
  // 3968.
  const std::size_t fromHead = offset < outgoing.head.size() ? std::min(length, outgoing.head.size() - offset) : 0;
  if (fromHead > 0) std::copy_n(outgoing.head.data() + offset, fromHead, to);
  if (length > fromHead) {
    std::copy_n(outgoing.body.data() + (offset + fromHead - outgoing.head.size()), length - fromHead, to + fromHead);
  }
}

// ProxyPacketChecksum clamps an oversized length, so a matching checksum alone would still let
// HandleCommand append past the payload array.
bool IsIntact(const ProxyPacket& packet) {
  return packet.payloadLength <= kProxyMaxPayload && packet.checksum == ProxyPacketChecksum(packet);
}

// The endpoint handling a request command on this thread, if any.
thread_local const ProxyEndpoint* handlingCommand = nullptr;

}  // namespace

// The thread uses the mutex, deque and flags as soon as it starts, so sender_ must stay the last
// member declared.
ProxyEndpoint::ProxyEndpoint(RequestHandler handler, UnsolicitedMessageQueue& queue)
    : handler_(std::move(handler)), queue_(queue), sender_([this] { SendLoop(); }) {}

ProxyEndpoint::~ProxyEndpoint() {
  {
    std::lock_guard lock(sendMutex_);
    stopping_ = true;
  }
  sendChanged_.notify_all();
  sender_.join();
}

void ProxyEndpoint::InjectFault(AnswerFault fault) {
  std::lock_guard lock(sendMutex_);
  nextFault_ = fault;
}

void ProxyEndpoint::HandleCommand(const void* bytes, std::size_t length) {
  ProxyPacket packet;
  if (!ReadProxyPacket(bytes, length, packet)) {
    return;
  }
  const Key key(packet.routeTag, packet.messageId);
  struct HandlingScope {
    // The earlier value is put back rather than cleared, so a command handled inside another on
    // this thread leaves the outer mark standing.
    explicit HandlingScope(const ProxyEndpoint* endpoint) : outer(std::exchange(handlingCommand, endpoint)) {}
    ~HandlingScope() { handlingCommand = outer; }
    const ProxyEndpoint* outer;
  } handling(this);
  std::unique_lock lock(assemblyMutex_);
  auto found = assemblies_.find(key);
  if (found == assemblies_.end()) {
    if (packet.sequence != 0) {
      return;  // the rest of a message already refused
    }
    if (assemblies_.size() >= kMaxMessagesInAssembly) {
      lock.unlock();
      Enqueue(Outgoing{key, {}, {}, true});
      return;
    }
    found = assemblies_.emplace(key, Assembly{}).first;
  }
  Assembly& assembly = found->second;
  // A repeated packet counts as out of order: after sequences 0 and 1 the next must be 2, and a
  // second 1 drops the message and answers with an abort.
  if (packet.sequence != assembly.nextSequence || !IsIntact(packet)) {
    assemblies_.erase(found);
    lock.unlock();
    Enqueue(Outgoing{key, {}, {}, true});
    return;
  }
  ++assembly.nextSequence;
  // An oversized message keeps its entry but not its text, so its remaining packets are still
  // checked in order and one 413 follows the last of them.
  if (!assembly.tooLarge) {
    assembly.message.append(packet.payload, packet.payloadLength);
    if (assembly.message.size() > kMaxRequestMessage) {
      assembly.tooLarge = true;
      assembly.message = std::string();
    }
  }
  if (packet.flags & kProxyAbortPacket) {
    assemblies_.erase(found);
    return;
  }
  if (packet.flags & kProxyLastPacket) {
    // Moved out first, because `assembly` refers into the map entry erased next.
    Assembly complete = std::move(assembly);
    assemblies_.erase(found);
    lock.unlock();
    Complete(key, std::move(complete));
  }
}

void ProxyEndpoint::Complete(const Key& key, Assembly assembly) {
  if (assembly.tooLarge) {
    Enqueue(Outgoing{key, ErrorMessage(413, "Request too large"), {}, false});
    return;
  }
  std::optional<DeviceRequest> request = DecodeRequestMessage(assembly.message);
  if (!request) {
    Enqueue(Outgoing{key, ErrorMessage(400, "Malformed request message"), {}, false});
    return;
  }
  // The callback holds a plain pointer to this endpoint, so it must not be called after the
  // endpoint is destroyed.
  handler_(std::move(*request), [this, key](DeviceResponse response) {
    std::string head = EncodeResponseHead(response);
    Enqueue(Outgoing{key, std::move(head), std::move(response.body), false});
  });
}

void ProxyEndpoint::Enqueue(Outgoing outgoing) {
  std::unique_lock lock(sendMutex_);
  outgoing_.push_back(std::move(outgoing));
  // An answer given while its request's command is handled, with nothing else
  // on its way, leaves from this thread at once: waking the endpoint's thread
  // would only add a hand-off. A fault may pace packets, which needs that thread.
  if (handlingCommand == this && !sending_ && outgoing_.size() == 1 && nextFault_.kind == AnswerFault::Kind::kNone &&
      !stopping_) {
    SendFront(lock);
    // SendFront releases the lock while posting; an answer queued meanwhile found sending_ set and
    // could not wake the sender to any effect, so this thread must notify it below.
    if (outgoing_.empty()) return;
  }
  lock.unlock();
  sendChanged_.notify_all();
}

void ProxyEndpoint::SendLoop() {
  std::unique_lock lock(sendMutex_);
  while (true) {
    sendChanged_.wait(lock, [this] { return stopping_ || (!outgoing_.empty() && !sending_); });
    if (stopping_) {
      return;
    }
    SendFront(lock);
  }
}

void ProxyEndpoint::SendFront(std::unique_lock<std::mutex>& lock) {
  Outgoing next = std::move(outgoing_.front());
  outgoing_.pop_front();
  const AnswerFault fault = std::exchange(nextFault_, AnswerFault{});
  sending_ = true;
  Send(next, fault, lock);
  sending_ = false;
}

void ProxyEndpoint::Send(const Outgoing& outgoing, const AnswerFault& fault, std::unique_lock<std::mutex>& lock) {
  using Kind = AnswerFault::Kind;
  const std::size_t messageSize = outgoing.head.size() + outgoing.body.size();
  // Rounds up, with at least one packet: 4068 bytes make one, 4069 make two, and an empty abort
  // still makes one.
  const std::size_t packets = std::max<std::size_t>(1, (messageSize + kProxyMaxPayload - 1) / kProxyMaxPayload);
  platform::Clock& clock = platform::ProcessClock();
  for (std::size_t i = 0; i < packets; ++i) {
    if (fault.kind == Kind::kDribble) {
      const platform::Ticks due = clock.Now() + fault.delayMilliseconds * platform::kTicksPerMillisecond;
      // Enqueue notifies this same condition, so an early wake goes back to waiting until the
      // packet is due or the endpoint stops.
      while (!stopping_ && clock.Now() < due) {
        clock.WaitUntil(sendChanged_, lock, due);
      }
    }
    const bool faulty = i == fault.atPacket;
    if (stopping_ || (fault.kind == Kind::kSilence && i >= fault.atPacket)) {
      return;
    }
    ProxyPacket packet{};
    packet.routeTag = outgoing.key.first;
    packet.messageId = outgoing.key.second;
    // With kSkipSequence at packet 1, three packets are numbered 0, 2, 3.
    packet.sequence = static_cast<std::uint16_t>(i + (fault.kind == Kind::kSkipSequence && i >= fault.atPacket));
    const std::size_t offset = i * kProxyMaxPayload;
    const std::size_t length = std::min(kProxyMaxPayload, messageSize - std::min(offset, messageSize));
    CopyMessagePart(outgoing, offset, length, packet.payload);
    packet.payloadLength = static_cast<std::uint16_t>(length);
    packet.flags = i + 1 == packets ? kProxyLastPacket : 0;
    if (outgoing.abort || (faulty && fault.kind == Kind::kAbortPacket)) {
      packet.flags |= kProxyAbortPacket;
    }
    // Covers the payload alone, so the payload and its length must be set by now.
    packet.checksum = ProxyPacketChecksum(packet);
    if (faulty && fault.kind == Kind::kBadChecksum) {
      packet.checksum = ~packet.checksum;
    }
    std::vector<unsigned char> bytes(packet.Bytes(), packet.Bytes() + packet.WireSize());
    const bool duplicate = faulty && fault.kind == Kind::kDuplicatePacket;
    lock.unlock();
    if (duplicate) queue_.Post(bytes);
    queue_.Post(std::move(bytes));
    lock.lock();
    if (packet.flags & kProxyAbortPacket) {
      return;
    }
  }
}

}  // namespace hardware::http
