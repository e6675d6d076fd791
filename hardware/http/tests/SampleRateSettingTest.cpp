#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "hardware/http/DefaultDatastore.h"
#include "hardware/http/SampleRateSetting.h"

namespace hardware::http {
namespace {

constexpr const char* kUid = "0001f2fffe000001";
const std::string kRatePath = std::string("avb/") + kUid + "/cfg/0/current_sampling_rate";

class SampleRateSettingTest : public ::testing::Test {
 protected:
  std::int64_t ConfiguredRate() const { return std::get<std::int64_t>(*datastore_.Get("ext/configuredRate")); }

  Datastore datastore_{DefaultDatastoreEntries(kUid)};
  std::vector<std::uint32_t> applied_;
};

TEST_F(SampleRateSettingTest, ASupportedRateBecomesTheConfiguredRateAndReachesTheClock) {
  SampleRateSetting setting(datastore_, [&](std::uint32_t rate) { applied_.push_back(rate); });
  ASSERT_EQ(datastore_.Set(kRatePath, std::int64_t{96000}), Datastore::SetResult::kChanged);
  EXPECT_EQ(ConfiguredRate(), 96000);
  EXPECT_EQ(applied_, std::vector<std::uint32_t>{96000});
}

// A host reading the datastore while the rate changes finds the rate and the
// configured rate the same: the two move in one version, and each is heard.
TEST_F(SampleRateSettingTest, TheRateAndTheConfiguredRateMoveInOneVersion) {
  SampleRateSetting setting(datastore_, [&](std::uint32_t rate) { applied_.push_back(rate); });
  std::vector<std::string> heard;
  auto listener = datastore_.Subscribe([&](const std::string& path, const DatastoreValue&, std::uint64_t version) {
    heard.push_back(path + "@" + std::to_string(version));
  });
  const std::uint64_t before = datastore_.Version();
  ASSERT_EQ(datastore_.Set(kRatePath, std::int64_t{44100}), Datastore::SetResult::kChanged);
  EXPECT_EQ(datastore_.Version(), before + 1);
  const std::string version = std::to_string(before + 1);
  EXPECT_EQ(heard, (std::vector<std::string>{kRatePath + "@" + version, "ext/configuredRate@" + version}));
}

// A value the interface cannot run at, written to either rate path, is
// refused in words and changes nothing: the datastore keeps the rate it runs.
TEST_F(SampleRateSettingTest, RatesTheInterfaceCannotRunAtAreRefusedInWordsAndNothingChanges) {
  SampleRateSetting setting(datastore_, [&](std::uint32_t rate) { applied_.push_back(rate); });
  const std::uint64_t version = datastore_.Version();
  for (const std::string& path : {kRatePath, std::string("ext/configuredRate")}) {
    for (std::int64_t rate : {0LL, -1LL, -48000LL, 12345LL, 44101LL, 32000LL, 384000LL, 4294967296LL + 48000}) {
      std::string refusal;
      EXPECT_EQ(datastore_.Set(path, std::int64_t{rate}, &refusal), Datastore::SetResult::kRefused) << path << rate;
      EXPECT_EQ(refusal, "the interface runs at 44100, 48000, 88200, 96000, 176400 or 192000 Hz, not at " +
                             std::to_string(rate) + " Hz");
      EXPECT_EQ(ConfiguredRate(), 48000) << rate;
      EXPECT_EQ(datastore_.Get(kRatePath), DatastoreValue(std::int64_t{48000})) << rate;
    }
  }
  EXPECT_EQ(datastore_.Version(), version);
  EXPECT_TRUE(applied_.empty());
}

// A host that writes the configured rate sets the interface's rate as one
// that writes the rate does: the two never tell apart.
TEST_F(SampleRateSettingTest, TheConfiguredRateWrittenIsTheRateToo) {
  SampleRateSetting setting(datastore_, [&](std::uint32_t rate) { applied_.push_back(rate); });
  ASSERT_EQ(datastore_.Set("ext/configuredRate", std::int64_t{88200}), Datastore::SetResult::kChanged);
  EXPECT_EQ(datastore_.Get(kRatePath), DatastoreValue(std::int64_t{88200}));
  EXPECT_EQ(applied_, std::vector<std::uint32_t>{88200});
}

// Two writers at once: the second one's change is made and heard while the
// first one's waits to be heard. The clock takes the rate the datastore
// holds, the newer one, not the older one heard last.
TEST_F(SampleRateSettingTest, AnOlderChangeHeardLateNeverReachesTheClock) {
  SampleRateSetting setting(datastore_, [&](std::uint32_t rate) { applied_.push_back(rate); });
  const std::uint64_t first = datastore_.Version() + 1;
  datastore_.SetBeforeListenersHook([&](std::uint64_t version) {
    if (version == first) std::thread([&] { datastore_.Set(kRatePath, std::int64_t{44100}); }).join();
  });
  ASSERT_EQ(datastore_.Set(kRatePath, std::int64_t{96000}), Datastore::SetResult::kChanged);
  EXPECT_EQ(datastore_.Get(kRatePath), DatastoreValue(std::int64_t{44100}));
  EXPECT_EQ(applied_, std::vector<std::uint32_t>{44100});
}

TEST_F(SampleRateSettingTest, OnlyTheInterfacesOwnRatePathCounts) {
  Datastore datastore({{"ext/configuredRate", std::int64_t{48000}},
                       {"ext/cfg/0/current_sampling_rate", std::int64_t{48000}},
                       {"avb//cfg/0/current_sampling_rate", std::int64_t{48000}},
                       {"avb/x/cfg/1/current_sampling_rate", std::int64_t{48000}}});
  SampleRateSetting setting(datastore, [&](std::uint32_t rate) { applied_.push_back(rate); });
  datastore.Set("ext/cfg/0/current_sampling_rate", std::int64_t{96000});
  datastore.Set("avb//cfg/0/current_sampling_rate", std::int64_t{96000});
  datastore.Set("avb/x/cfg/1/current_sampling_rate", std::int64_t{96000});
  EXPECT_EQ(datastore.Get("ext/configuredRate"), DatastoreValue(std::int64_t{48000}));
  EXPECT_TRUE(applied_.empty());
}

TEST_F(SampleRateSettingTest, NothingFollowsOnceTheSettingIsGone) {
  {
    SampleRateSetting setting(datastore_, [&](std::uint32_t rate) { applied_.push_back(rate); });
  }
  datastore_.Set(kRatePath, std::int64_t{96000});
  EXPECT_EQ(ConfiguredRate(), 48000);
  EXPECT_TRUE(applied_.empty());
}

}  // namespace
}  // namespace hardware::http
