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

bool IsRatePath(const std::string& path) {
  constexpr std::string_view kPrefix = "avb/";
  constexpr std::string_view kSuffix = "/cfg/0/current_sampling_rate";
  return path.starts_with(kPrefix) && path.ends_with(kSuffix) && path.size() > kPrefix.size() + kSuffix.size();
}

// The rate a value stands for, when the interface can run at it.
std::optional<std::uint32_t> SupportedRate(const DatastoreValue& value) {
  const auto* rate = std::get_if<std::int64_t>(&value);
  if (!rate || !IsSupportedRate(*rate)) return std::nullopt;
  return static_cast<std::uint32_t>(*rate);
}

}  // namespace

bool IsSupportedRate(std::int64_t rate) { return std::find(kRates.begin(), kRates.end(), rate) != kRates.end(); }

std::string SamplingRatePath(const std::string& uid) { return "avb/" + uid + "/cfg/0/current_sampling_rate"; }

SampleRateSetting::SampleRateSetting(Datastore& datastore, ApplyRate apply)
    : apply_(std::move(apply)),
      subscription_(datastore.Subscribe(
          [this](const std::string& path, const DatastoreValue& value, std::uint64_t) {
            if (!IsRatePath(path)) return;
            if (const auto rate = SupportedRate(value)) apply_(*rate);
          },
          [](const std::string& path, const DatastoreValue& value) {
            Datastore::Entries brought;
            if (!IsRatePath(path)) return brought;
            if (const auto rate = SupportedRate(value)) {
              brought.emplace(kConfiguredRatePath, DatastoreValue(std::int64_t{*rate}));
            }
            return brought;
          })) {}

}  // namespace hardware::http
