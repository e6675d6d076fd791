#pragma once
// One request of the device wire taken from its socket as its bytes come,
// without ever waiting for them, so one thread can gather the requests of
// many connections. The header is checked as soon as it is whole, before the
// record it announces is taken: a connection that breaks the protocol is found
// before anything is kept for it. Bytes read past a request (a client that
// sends its next one early) stay for the next.

#include <array>
#include <cstddef>

#include "platform/ipc/DeviceProtocol.h"
#include "platform/ipc/DeviceRequest.h"

namespace platform::ipc {

class RequestReader {
 public:
  enum class Progress {
    kUnfinished,  // the socket has no more of it now
    kWhole,       // Take() gives it
    kBroken,      // the peer closed the connection, or broke the protocol
  };

  // Takes what the socket `fd` holds now, up to a whole request.
  Progress ReadFrom(int fd);
  // Whether bytes of the next request have come.
  bool HasBegun() const { return received_ > 0; }
  // The whole request; the reader then gathers the next.
  DeviceRequest Take();

 private:
  bool HeaderCame() const { return received_ >= sizeof(RequestHeader); }
  // The request's length once its header came, else the header's.
  std::size_t Needed() const;
  // Whether the header that came may be answered.
  bool HeaderIsSound() const;

  // Room for the largest request and the start of another.
  std::array<std::byte, 2 * (sizeof(RequestHeader) + kMaxInlineRecord)> bytes_;
  std::size_t received_ = 0;
};

}  // namespace platform::ipc
