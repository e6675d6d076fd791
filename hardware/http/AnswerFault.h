#pragma once
// Faults the model can put into one answer, for tests of the host's receiver.

#include <cstddef>
#include <cstdint>

namespace hardware::http {

struct AnswerFault {
  enum class Kind {
    kNone,
    kBadChecksum,      // packet `atPacket` carries a wrong checksum
    kSkipSequence,     // from packet `atPacket` on, sequence numbers jump by one
    kDuplicatePacket,  // packet `atPacket` is sent twice
    kAbortPacket,      // packet `atPacket` carries the abort flag and ends the answer
    kSilence,          // nothing from packet `atPacket` on is ever sent
    kDribble,          // every packet waits `delayMilliseconds` before it goes
  };

  Kind kind = Kind::kNone;
  std::size_t atPacket = 0;
  std::int64_t delayMilliseconds = 0;
};

}  // namespace hardware::http
