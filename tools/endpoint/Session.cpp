#include "tools/endpoint/Session.h"

#include <bit>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "platform/portcls/EndpointClient.h"
#include "platform/portcls/KernelStreaming.h"
#include "tools/command-line/RigInterfaces.h"
#include "tools/command-line/StatusWords.h"
#include "tools/endpoint/SoundFile.h"

namespace endpoint_tool {
namespace {

using platform::portcls::endpoint::EndpointStream;
using platform::portcls::endpoint::OpenParameters;

using platform::portcls::endpoint::EndpointInfo;
using platform::portcls::endpoint::ListEndpoints;

constexpr auto kPeriodWait = std::chrono::milliseconds(200);
// No movement for this long means the endpoint stopped flowing.
constexpr auto kStallLimit = std::chrono::seconds(3);

// "44100 Hz, 2 channels", "its own rate, 2 channels", "its own format".
std::string DescribeFormat(std::uint32_t rate, std::uint32_t channels) {
  if (rate == 0 && channels == 0) return "its own format";
  const std::string hertz = rate ? std::to_string(rate) + " Hz" : "its own rate";
  return hertz + ", " + std::to_string(channels) + " channels";
}

// The endpoint as the kernel host lists it; none (said on `out`) when there is no such endpoint.
std::optional<EndpointInfo> FindEndpoint(const Target& target, std::FILE* out) {
  std::vector<EndpointInfo> endpoints;
  if (NTSTATUS status = ListEndpoints(&endpoints); !NT_SUCCESS(status)) {
    std::fprintf(out, "endpoint: the kernel host does not list its endpoints: %s\n", tools::InWords(status).c_str());
    return std::nullopt;
  }
  for (const auto& endpoint : endpoints) {
    // Slot 0 takes the first that has the name: the list goes by slot.
    const bool onTheInterface = target.slot == 0 || endpoint.slot == target.slot;
    if (endpoint.name == target.endpoint && onTheInterface) return endpoint;
  }
  const std::string where =
      target.slot ? "on the interface in slot " + std::to_string(target.slot) : "on any interface";
  std::fprintf(out, "endpoint: no endpoint named %s %s (endpoint list shows them)\n", target.endpoint.c_str(),
               where.c_str());
  return std::nullopt;
}

// Empty when the endpoint takes the format (0: its own rate or channels); else what it takes instead.
std::string WhyFormatRefused(const EndpointInfo& endpoint, std::uint32_t rate, std::uint32_t channels) {
  char problem[160] = "";
  if (channels > endpoint.maxChannels) {
    std::snprintf(problem, sizeof problem, "%s takes 1 to %u channels, not %u", endpoint.name.c_str(),
                  endpoint.maxChannels, channels);
  } else if (rate != 0 && (rate < endpoint.minRate || rate > endpoint.maxRate)) {
    std::snprintf(problem, sizeof problem, "%s takes %u to %u Hz, not %u", endpoint.name.c_str(), endpoint.minRate,
                  endpoint.maxRate, rate);
  }
  return problem;
}

std::unique_ptr<EndpointStream> OpenEndpoint(const Target& target, std::uint32_t rate, std::uint32_t channels,
                                             std::FILE* out) {
  const auto endpoint = FindEndpoint(target, out);
  if (!endpoint) return nullptr;
  if (auto problem = WhyFormatRefused(*endpoint, rate, channels); !problem.empty()) {
    std::fprintf(out, "endpoint: %s\n", problem.c_str());
    return nullptr;
  }
  // The slot it was found in, so the one opened is the one said.
  OpenParameters parameters{target.endpoint, endpoint->slot, rate, channels, 0};
  std::unique_ptr<EndpointStream> stream;
  NTSTATUS status = EndpointStream::Open(parameters, &stream);
  if (!NT_SUCCESS(status)) {
    std::fprintf(out, "endpoint: %s refused %s: %s\n", target.endpoint.c_str(), DescribeFormat(rate, channels).c_str(),
                 tools::InWords(status).c_str());
    return nullptr;
  }
  const auto& format = stream->Format();
  std::fprintf(out,
               "endpoint: %s on slot %u %s %u Hz, %u channels, %u-bit frames (24 valid), buffer %u bytes (%u frames)\n",
               target.endpoint.c_str(), endpoint->slot, format.capture ? "recording" : "playing", format.rate,
               format.channels, format.bitsPerSample, format.bufferBytes, format.bufferBytes / stream->BytesPerFrame());
  return stream;
}

// Prints each new underrun or overrun and counts the overruns; Check is true when the endpoint went.
class FlowWatch {
 public:
  FlowWatch(EndpointStream& stream, const Target& target, std::FILE* out)
      : stream_(stream), target_(target), out_(out) {}

  // A player's file has ended at `position` (the bytes written in all).
  void FileEndsAt(std::uint64_t position) { fileEnd_ = position; }

  bool Check() {
    auto& control = stream_.Control();
    // The position before the count: the device counts an underrun once it
    // has moved past what was written, so one counted by then, with the
    // position past the file's end, is the end of the file, not a gap.
    const std::uint64_t position = control.devicePosition;
    const std::uint32_t underruns = control.underruns;
    if (position > fileEnd_ && underruns > underrunsSeen_ && !fileEndSeen_) {
      fileEndSeen_ = true;
      ++underrunsSeen_;
    }
    std::uint64_t frame = position / stream_.BytesPerFrame();
    for (; underrunsSeen_ < underruns; ++underrunsSeen_) {
      std::fprintf(out_, "underrun %u at frame %llu\n", ++gaps_, static_cast<unsigned long long>(frame));
    }
    PrintOverruns(frame);
    if (position != lastPosition_) {
      lastPosition_ = position;
      lastMove_ = std::chrono::steady_clock::now();
    }
    if (stream_.IsGone()) {
      std::fprintf(out_, "endpoint: %s went\n", target_.endpoint.c_str());
      return true;
    }
    return false;
  }
  // Prints each overrun counted since the last check, at `frame`.
  void PrintOverruns(std::uint64_t frame) {
    for (std::uint32_t now = stream_.Control().overruns; overruns_ < now; ++overruns_) {
      std::fprintf(out_, "overrun %u at frame %llu\n", overruns_ + 1, static_cast<unsigned long long>(frame));
    }
  }
  std::uint32_t Overruns() const { return overruns_; }
  bool Stalled() const { return std::chrono::steady_clock::now() - lastMove_ > kStallLimit; }
  bool Flowed() const { return lastPosition_ > 0; }

 private:
  EndpointStream& stream_;
  const Target& target_;
  std::FILE* out_;
  std::uint64_t fileEnd_ = std::numeric_limits<std::uint64_t>::max();  // none yet
  bool fileEndSeen_ = false;
  std::uint32_t underrunsSeen_ = 0;  // printed as gaps, or the file's end
  std::uint32_t gaps_ = 0;
  std::uint32_t overruns_ = 0;
  std::uint64_t lastPosition_ = 0;
  std::chrono::steady_clock::time_point lastMove_ = std::chrono::steady_clock::now();
};

// Says how many periods the driver lost for the stream; true when it lost any.
bool ReportLostPeriods(EndpointStream& stream, std::FILE* out) {
  const std::uint32_t lost = stream.Control().lostPeriods;
  if (lost == 0) return false;
  std::fprintf(out, "endpoint: the driver lost %u %s (%s): audio was lost\n", lost, lost == 1 ? "period" : "periods",
               stream.Format().capture ? "input that never came" : "output that reached the interface too late");
  return true;
}

int Finish(FlowWatch& watch, bool went, std::FILE* out) {
  std::fflush(out);
  if (went) return kExitEndpointWent;
  if (!watch.Flowed()) {
    std::fprintf(out, "endpoint: nothing flowed\n");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int ListEndpoints(std::uint32_t slot, std::FILE* out) {
  const tools::RigInterfaces rig = tools::ListRigInterfaces();
  if (!rig.problem.empty()) {
    std::fprintf(out, "endpoint: %s\n", rig.problem.c_str());
    return kExitFailed;
  }
  std::vector<EndpointInfo> endpoints;
  NTSTATUS status = ListEndpoints(&endpoints);
  if (!NT_SUCCESS(status)) {
    std::fprintf(out, "endpoint: the kernel host does not list its endpoints: %s\n", tools::InWords(status).c_str());
    return kExitFailed;
  }
  std::fprintf(out, "%s\nendpoints (slot, name, direction, channels, rates, bits):\n",
               tools::InterfaceTable(tools::InSlot(rig.interfaces, slot)).c_str());
  for (const auto& e : endpoints) {
    if (slot != 0 && e.slot != slot) continue;
    std::fprintf(out, "%u %-28s %-6s %2u ch %6u-%u Hz %u-%u bits\n", e.slot, e.name.c_str(), e.capture ? "in" : "out",
                 e.maxChannels, e.minRate, e.maxRate, e.minBits, e.maxBits);
  }
  return kExitOk;
}

int Play(const Target& target, const std::string& path, bool allowLoss, std::FILE* out) {
  std::string error;
  auto file = SoundFile::OpenForReading(path, &error);
  if (!file) {
    std::fprintf(out, "endpoint: cannot read %s: %s\n", path.c_str(), error.c_str());
    return kExitUsage;
  }
  if (file->PcmBits() == 0) {
    std::fprintf(out, "endpoint: %s is not 16-, 24- or 32-bit PCM\n", path.c_str());
    return kExitUsage;
  }
  auto stream =
      OpenEndpoint(target, static_cast<std::uint32_t>(file->Rate()), static_cast<std::uint32_t>(file->Channels()), out);
  if (!stream) return kExitFailed;
  FlowWatch watch(*stream, target, out);
  const std::uint32_t bytesPerFrame = stream->BytesPerFrame();
  std::vector<std::int32_t> frames;
  bool ended = false;
  // Writes what the stream has room for; at the file's end, tells the watch where it ended.
  auto fill = [&] {
    if (ended) return;
    std::size_t room = stream->Available() / bytesPerFrame;
    frames.resize(room * stream->Format().channels);
    std::int64_t got = room ? file->ReadFrames(frames.data(), static_cast<std::int64_t>(room)) : 0;
    if (got > 0) stream->Write(reinterpret_cast<const std::uint8_t*>(frames.data()), got * bytesPerFrame);
    ended = room > 0 && got < static_cast<std::int64_t>(room);
    if (ended) watch.FileEndsAt(stream->Control().clientPosition);
  };
  // The first frames are written before the device runs: a player the
  // machine wakes late at its start would otherwise begin with an underrun.
  fill();
  if (NTSTATUS status = stream->Run(); !NT_SUCCESS(status)) {
    std::fprintf(out, "endpoint: %s does not run: %s\n", target.endpoint.c_str(), tools::InWords(status).c_str());
    return kExitFailed;
  }
  std::fprintf(out, "endpoint: running\n");
  std::fflush(out);
  bool went = false;
  while (!(went = watch.Check()) && !watch.Stalled()) {
    fill();
    // Played out once the device has passed everything written.
    if (ended && stream->Control().devicePosition >= stream->Control().clientPosition) break;
    stream->WaitForPeriod(kPeriodWait);
  }
  stream->Stop();
  std::fprintf(out, "endpoint: played %llu frames\n",
               static_cast<unsigned long long>(stream->Control().devicePosition / bytesPerFrame));
  if (!went && watch.Flowed() && ReportLostPeriods(*stream, out) && !allowLoss) {
    std::fflush(out);
    return kExitAudioLost;
  }
  return Finish(watch, went, out);
}

int Record(const Target& target, const std::string& path, const Take& take, std::FILE* out) {
  auto stream = OpenEndpoint(target, take.rate, take.channels, out);
  if (!stream) return kExitFailed;
  const auto& format = stream->Format();
  std::string error;
  auto file = SoundFile::Create(path, static_cast<int>(format.rate), static_cast<int>(format.channels), &error);
  if (!file) {
    std::fprintf(out, "endpoint: cannot write %s: %s\n", path.c_str(), error.c_str());
    return kExitUsage;
  }
  if (NTSTATUS status = stream->Run(); !NT_SUCCESS(status)) {
    std::fprintf(out, "endpoint: %s does not run: %s\n", target.endpoint.c_str(), tools::InWords(status).c_str());
    return kExitFailed;
  }
  std::fprintf(out, "endpoint: running\n");
  std::fflush(out);
  FlowWatch watch(*stream, target, out);
  const auto wanted = static_cast<std::uint64_t>(take.seconds * format.rate);
  std::uint64_t recorded = 0;
  std::vector<std::int32_t> frames;
  bool went = false;
  while (recorded < wanted && !(went = watch.Check()) && !watch.Stalled()) {
    stream->WaitForPeriod(kPeriodWait);
    std::uint64_t room = std::min<std::uint64_t>(stream->Available() / stream->BytesPerFrame(), wanted - recorded);
    frames.resize(room * format.channels);
    std::size_t got = stream->Read(reinterpret_cast<std::uint8_t*>(frames.data()), room * stream->BytesPerFrame());
    std::uint64_t count = got / stream->BytesPerFrame();
    file->WriteFrames(frames.data(), static_cast<std::int64_t>(count));
    recorded += count;
  }
  // An overrun while the last frames were read is as lost as any other.
  watch.PrintOverruns(stream->Control().devicePosition / stream->BytesPerFrame());
  stream->Stop();
  std::fprintf(out, "endpoint: recorded %llu frames\n", static_cast<unsigned long long>(recorded));
  if (!went && !watch.Flowed()) return Finish(watch, went, out);
  bool lost = false;
  if (recorded < wanted) {
    const std::string why = went ? "the endpoint went (its interface was pulled, or its engine was set anew)"
                                 : "nothing came from the endpoint for " + std::to_string(kStallLimit.count()) + " s";
    std::fprintf(out, "endpoint: the take stopped after %.1f s of %g s: %s; %llu frames lost\n",
                 double(recorded) / format.rate, take.seconds, why.c_str(),
                 static_cast<unsigned long long>(wanted - recorded));
    lost = true;
  }
  // The device wrote over frames the recorder had not read; how many is not
  // known, so the take holds as many frames as asked but not the audio.
  if (const std::uint32_t overruns = watch.Overruns(); overruns > 0) {
    std::fprintf(out, "endpoint: %u %s: audio was lost\n", overruns, overruns == 1 ? "overrun" : "overruns");
    lost = true;
  }
  lost = ReportLostPeriods(*stream, out) || lost;
  if (lost) {
    std::fflush(out);
    return take.allowLoss ? kExitOk : kExitAudioLost;
  }
  return Finish(watch, went, out);
}

int Config(const Target& target, std::optional<std::uint32_t> mask, std::FILE* out) {
  auto stream = OpenEndpoint(target, 0, 0, out);
  if (!stream) return kExitFailed;
  if (mask && static_cast<std::uint32_t>(std::popcount(*mask)) > stream->Format().channels) {
    std::fprintf(out, "endpoint: the mask %08x names %d channels; %s has %u\n", *mask, std::popcount(*mask),
                 target.endpoint.c_str(), stream->Format().channels);
    return kExitUsage;
  }
  constexpr std::uint32_t kConverterNode = 0;
  std::uint32_t value = mask.value_or(0);
  std::uint32_t bytes = sizeof value;
  std::uint32_t verb = mask ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
  NTSTATUS status = stream->Property(kConverterNode, KSPROPERTY_AUDIO_CHANNEL_CONFIG, verb, &value, &bytes);
  if (!NT_SUCCESS(status)) {
    std::fprintf(out, "endpoint: channel configuration of %s: %s\n", target.endpoint.c_str(),
                 tools::InWords(status).c_str());
    return kExitFailed;
  }
  if (!mask) std::fprintf(out, "channel mask %08x\n", value);
  return kExitOk;
}

}  // namespace endpoint_tool
