#pragma once
// What the endpoint tool does with one endpoint: play a file through it,
// record one from it, or read and set its channel configuration. Each prints
// what it negotiated and every underrun or overrun, and returns the exit code.
// A recording counts its overruns as lost audio, and both a recording and a
// play the periods the driver lost for their stream.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace endpoint_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitEndpointWent = 3;
// Audio was lost: a recording stopped before its time (the endpoint went, or
// nothing came for a while) or fell a whole buffer behind (an overrun), or the
// driver lost periods of the stream.
inline constexpr int kExitAudioLost = 3;

struct Target {
  std::string endpoint;
  std::uint32_t slot = 0;  // of its interface; 0: the lowest slot that has the endpoint
};

// The rig's interfaces, then each endpoint with its interface's slot; with a
// slot, that interface alone and its endpoints.
int ListEndpoints(std::uint32_t slot, std::FILE* out);
// With `allowLoss`, periods the driver lost are reported, not failed.
int Play(const Target& target, const std::string& path, bool allowLoss, std::FILE* out);
struct Take {
  std::uint32_t rate = 0;      // 0: the endpoint's own
  std::uint32_t channels = 0;  // 0: the endpoint's own
  double seconds = 3;
  bool allowLoss = false;  // a take that lost audio is reported, not failed
};

int Record(const Target& target, const std::string& path, const Take& take, std::FILE* out);
int Config(const Target& target, std::optional<std::uint32_t> mask, std::FILE* out);

}  // namespace endpoint_tool
