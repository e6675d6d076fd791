#pragma once
// The interface's end of the HTTP proxy: request packets (device command 128)
// are joined into messages per (route tag, message id), each message is run
// through the interface's HTTP server, and the answer goes back in packets
// with the same route tag and message id, sequence numbers from 0 and the
// last-packet flag, through the unsolicited-message queue. Answers leave one
// after another: one given while its request's command is handled leaves from
// that thread when nothing else is on its way, the others from a thread of the
// endpoint's own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "hardware/http/AnswerFault.h"
#include "hardware/http/DeviceHttpMessage.h"
#include "hardware/http/UnsolicitedMessageQueue.h"

namespace hardware::http {

class ProxyEndpoint {
 public:
  using Answer = std::function<void(DeviceResponse)>;
  using RequestHandler = std::function<void(DeviceRequest, Answer)>;

  // Requests the interface will not hold: larger messages are answered 413,
  // and messages beyond this many in assembly at once are refused.
  static constexpr std::size_t kMaxRequestMessage = 1 << 20;
  static constexpr std::size_t kMaxMessagesInAssembly = 64;

  ProxyEndpoint(RequestHandler handler, UnsolicitedMessageQueue& queue);
  // Answers not yet sent are dropped.
  ~ProxyEndpoint();
  ProxyEndpoint(const ProxyEndpoint&) = delete;
  ProxyEndpoint& operator=(const ProxyEndpoint&) = delete;

  // One command-128 payload: a packet's header and payload bytes.
  void HandleCommand(const void* bytes, std::size_t length);

  // Applies to the next answer that starts to be sent.
  void InjectFault(AnswerFault fault);

 private:
  using Key = std::pair<std::uint32_t, std::uint32_t>;

  struct Assembly {
    std::uint16_t nextSequence = 0;
    bool tooLarge = false;
    std::string message;
  };

  // The message is `head` then `body`, kept apart so an answer's body is not copied.
  struct Outgoing {
    Key key;
    std::string head;
    std::string body;
    bool abort = false;  // one empty packet with the abort flag
  };

  void Complete(const Key& key, Assembly assembly);
  void Enqueue(Outgoing outgoing);
  void SendLoop();
  // Sends the first outgoing answer; the lock is let go while packets are handed on.
  void SendFront(std::unique_lock<std::mutex>& lock);
  void Send(const Outgoing& outgoing, const AnswerFault& fault, std::unique_lock<std::mutex>& lock);

  RequestHandler handler_;
  UnsolicitedMessageQueue& queue_;

  std::mutex assemblyMutex_;
  std::map<Key, Assembly> assemblies_;

  std::mutex sendMutex_;
  std::condition_variable sendChanged_;
  std::deque<Outgoing> outgoing_;
  AnswerFault nextFault_;
  bool sending_ = false;  // an answer is on its way, from either thread
  bool stopping_ = false;
  std::thread sender_;
};

}  // namespace hardware::http
