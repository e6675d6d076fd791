#pragma once

// A stream from one thread to another: the writer pushes bytes as they arrive,
// the reader is an ordinary response body that waits for them.

#include <memory>
#include <optional>

#include "HTTP/Streamable.h"

namespace quvo {

struct MultiThreadStream {
  std::unique_ptr<StreamPusher> writer;
  std::unique_ptr<Streamable> reader;
};

// timeoutSeconds: how long each single Read waits for new bytes; none waits forever.
MultiThreadStream MakeMultiThreadStream(std::optional<double> timeoutSeconds);

}  // namespace quvo
