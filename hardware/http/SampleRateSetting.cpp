#include "hardware/http/SampleRateSetting.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace hardware::http {
namespace {

constexpr std::array<std::int64_t, 6> kRates{44100, 48000, 88200, 96000, 176400, 192000};
constexpr const char* kConfiguredRatePath = "ext/configuredRate";

bool IsOwnRatePath(const std::string& path) {
  constexpr std::string_view kPrefix = "avb/";
  constexpr std::string_view kSuffix = "/cfg/0/current_sampling_rate";
  return path.starts_with(kPrefix) && path.ends_with(kSuffix) && path.size() > kPrefix.size() + kSuffix.size();
}

// The interface's own rate path among the datastore's, found once: the paths are fixed when it is made.
std::string FindRatePath(const Datastore& datastore) {
  for (const auto& [path, value] : datastore.Snapshot().first) {
    if (IsOwnRatePath(path)) return path;
  }
  return {};
}

// The rate a value stands for, when the interface can run at it.
std::optional<std::uint32_t> SupportedRate(const DatastoreValue& value) {
  const auto* rate = std::get_if<std::int64_t>(&value);
  if (!rate || !IsSupportedRate(*rate)) return std::nullopt;
  return static_cast<std::uint32_t>(*rate);
}

std::string InWords(const DatastoreValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number) + " Hz";
  if (const auto* text = std::get_if<std::string>(&value)) return "'" + *text + "'";
  return std::to_string(std::get<double>(value)) + " Hz";
}

}  // namespace

bool IsSupportedRate(std::int64_t rate) { return std::find(kRates.begin(), kRates.end(), rate) != kRates.end(); }

std::string SamplingRatePath(const std::string& uid) { return "avb/" + uid + "/cfg/0/current_sampling_rate"; }

std::string WhyRateRefused(const DatastoreValue& value) {
  if (SupportedRate(value)) return "";
  return "the interface runs at 44100, 48000, 88200, 96000, 176400 or 192000 Hz, not at " + InWords(value);
}

SampleRateSetting::SampleRateSetting(Datastore& datastore, ApplyRate apply)
    : apply_(std::move(apply)),
      ratePath_(FindRatePath(datastore)),
      subscription_(datastore.Subscribe([this](const std::string& path, const DatastoreValue& value,
                                               std::uint64_t version) { Apply(path, value, version); },
                                        [this](const std::string& path, const DatastoreValue& value) {
                                          Datastore::Entries brought;
                                          if (!IsRatePath(path)) return brought;
                                          // The other of the two rate paths moves with the one written.
                                          brought.emplace(path == kConfiguredRatePath ? ratePath_ : kConfiguredRatePath,
                                                          value);
                                          return brought;
                                        },
                                        [this](const std::string& path, const DatastoreValue& value) {
                                          return IsRatePath(path) ? WhyRateRefused(value) : std::string();
                                        })) {}

bool SampleRateSetting::IsRatePath(const std::string& path) const {
  return !ratePath_.empty() && (path == ratePath_ || path == kConfiguredRatePath);
}

void SampleRateSetting::Apply(const std::string& path, const DatastoreValue& value, std::uint64_t version) {
  // Both paths of one change are heard; the clock takes the rate once. Two
  // writers' changes may be heard in either order: only a newer one counts.
  if (path != ratePath_ || version <= appliedVersion_) return;
  appliedVersion_ = version;
  if (const auto rate = SupportedRate(value)) apply_(*rate);
}

}  // namespace hardware::http
