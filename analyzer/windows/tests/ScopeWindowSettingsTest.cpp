// The oscilloscope's stored settings: written whole, read back, and a
// hand-edited group that would break the window refused key by key.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analyzer/framework/ApplicationName.h"
#include "analyzer/framework/Preference.h"
#include "analyzer/windows/ScopeWindowSettings.h"
#include "analyzer/windows/WindowPreferences.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

// ReadBack opens the group under this name, the round-trip test writes under it and Store puts it
// into its XML, so a group written either way is found again.
const UString kGroup(u"com_quvo_driver_ghost_Engine:1234567890");

class ScopeSettings : public ::testing::Test {
 protected:
  // The name set here is part of the path in File() and of the outer XSET in Store. It has to be
  // in place before a group is opened, and the reset drops preferences that an earlier test left
  // in memory.
  void SetUp() override {
    Grandel::SetApplicationNameSource([] { return UString(u"Quvo Sonoptic"); });
    Grandel::Preference::ResetForTesting();
  }
  // The preferences and the name source outlive the fixture object, so both are cleared; otherwise
  // the next test would start with this one's state.
  void TearDown() override {
    Grandel::Preference::ResetForTesting();
    Grandel::SetApplicationNameSource({});
  }
  std::filesystem::path File() const {
    return root_.Path() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic/Preferences.xml";
  }
  // A group as a hand would write it: each entry one element.
  void Store(const std::vector<std::string>& entries) {
    // An ofstream does not create missing directories, so without this step the open would fail
    // and nothing would be stored.
    std::filesystem::create_directories(File().parent_path());
    // Opening truncates, so a second Store in the same test replaces the first group instead of
    // adding to it. The stream closes when Store returns, which puts the text on disk before
    // ReadBack looks for it.
    std::ofstream file(File());
    file << "<?xml version=\"1.0\"?><resource_list><XSET name=\"Quvo Sonoptic\"><XSET name=\"" << kGroup.ToUTF8()
         << "\">";
    for (const auto& entry : entries) file << entry;
    file << "</XSET></XSET></resource_list>";
  }
  // Drops the preferences held in memory so that the group comes from the file, then reads into
  // freshly constructed settings: a key that is missing or refused therefore shows up as its
  // default. Standard error is captured around Read alone, after the group is open, and each call
  // overwrites errors_.
  ScopeWindowSettings ReadBack() {
    Grandel::Preference::ResetForTesting();
    ScopeWindowSettings settings;
    const WindowPreferences group(kGroup);
    testing::internal::CaptureStderr();
    settings.Read(group);
    errors_ = testing::internal::GetCapturedStderr();
    return settings;
  }
  // The value is passed as text so that a test can store what a float argument could not carry,
  // such as "1e300", or a spelling such as "-nan".
  static std::string Float(const char* key, const char* value) {
    return std::string("<DBLE name=\"") + key + "\" value=\"" + value + "\"/>";
  }
  static std::string Int(const char* key, const char* value) {
    return std::string("<SINT name=\"") + key + "\" value=\"" + value + "\"/>";
  }

  platform::ScopedTestRoot root_;
  std::string errors_;
};

// The floats written here have exact binary forms (0.75, 0.25, 48 and so on), so the comparisons
// below can ask for equality without a tolerance.
TEST_F(ScopeSettings, EverySettingIsWrittenAndReadBack) {
  ScopeWindowSettings written;
  written.timeMin = -96.0f;
  written.timeMax = 96.0f;
  written.levelMin = -0.5f;
  written.levelMax = 0.75f;
  written.showRulers = false;
  written.axesBrightness = 0.5f;
  written.horizontalMode = 1;
  written.verticalMode = 1;
  written.timeUnit = 1;
  written.measureLow = 0.0f;
  written.measureHigh = 48.0f;
  written.viewMode = 3;
  written.stabilizeMethod = 0;
  written.triggerMethod = 2;
  written.triggerLevel = 0.25f;
  written.triggerHoldoff = 2.0f;
  written.triggerOnLeft = false;
  written.triggerOnRight = true;
  written.triggerOnPositiveSlope = false;
  written.triggerOnNegativeSlope = true;
  written.triggerOnMagnitude = true;
  {
    // The block destroys the writing group before ReadBack resets the preferences and opens the
    // group a second time.
    WindowPreferences group(kGroup);
    written.Write(group);
  }
  const ScopeWindowSettings read = ReadBack();
  EXPECT_EQ(errors_, "");
  EXPECT_EQ(read.timeMin, -96.0f);
  EXPECT_EQ(read.timeMax, 96.0f);
  EXPECT_EQ(read.levelMin, -0.5f);
  EXPECT_EQ(read.levelMax, 0.75f);
  EXPECT_FALSE(read.showRulers);
  EXPECT_EQ(read.axesBrightness, 0.5f);
  EXPECT_EQ(read.horizontalMode, 1);
  EXPECT_EQ(read.verticalMode, 1);
  EXPECT_EQ(read.timeUnit, 1);
  EXPECT_EQ(read.measureLow, 0.0f);
  EXPECT_EQ(read.measureHigh, 48.0f);
  EXPECT_EQ(read.viewMode, 3);
  EXPECT_EQ(read.stabilizeMethod, 0);
  EXPECT_EQ(read.triggerMethod, 2);
  EXPECT_EQ(read.triggerLevel, 0.25f);
  EXPECT_EQ(read.triggerHoldoff, 2.0f);
  EXPECT_FALSE(read.triggerOnLeft);
  EXPECT_TRUE(read.triggerOnRight);
  EXPECT_FALSE(read.triggerOnPositiveSlope);
  EXPECT_TRUE(read.triggerOnNegativeSlope);
  EXPECT_TRUE(read.triggerOnMagnitude);
}

// A missing key is not an error: the defaults stay and nothing is printed.
TEST_F(ScopeSettings, AnEmptyGroupKeepsTheDefaults) {
  Store({});
  const ScopeWindowSettings read = ReadBack();
  const ScopeWindowSettings defaults;
  EXPECT_EQ(read.timeMin, defaults.timeMin);
  EXPECT_EQ(read.timeMax, defaults.timeMax);
  // Written as numbers, not taken from the defaults object, so that a changed default for these
  // modes fails here.
  EXPECT_EQ(read.viewMode, 2);
  EXPECT_EQ(read.stabilizeMethod, 2);
  EXPECT_TRUE(read.showRulers);
  EXPECT_EQ(errors_, "");
}

// Carries expected limits for both axes, so a bad pair on one axis must also leave the other
// alone. The keys in named must appear in the error output; an empty list demands that nothing at
// all is printed.
struct AxisCase {
  const char* name;
  std::vector<std::string> stored;
  float timeMin, timeMax, levelMin, levelMax;
  std::vector<const char*> named;
};

// The two ends of an axis are judged together, with the default standing in for an end that is not
// stored. A maximum of 5000 alone pairs with -3000 and is taken; -1e9 alone lies below -3000 and
// is refused. A refusal costs both ends: -inf with 10 gives -3000..3000, although 10 alone would
// have been a valid maximum. Spans of 0.5 in time and 0.0005 in level are too small.
TEST_F(ScopeSettings, AnAxisThatWouldBreakTheWindowKeepsItsDefaultAndIsNamed) {
  const std::vector<AxisCase> cases = {
      {"sane pair", {Float("ScopeXMin", "-96"), Float("ScopeXMax", "96")}, -96, 96, -1, 1, {}},
      {"one end alone", {Float("ScopeXMax", "5000")}, -3000, 5000, -1, 1, {}},
      {"sane beyond the fields' range", {Float("ScopeXMin", "-1e9"), Float("ScopeXMax", "-9e8")}, -1e9f, -9e8f, -1, 1,
       {}},
      {"maximum far below the default minimum", {Float("ScopeXMax", "-1e9")}, -3000, 3000, -1, 1, {"ScopeXMax"}},
      {"inverted", {Float("ScopeXMin", "100"), Float("ScopeXMax", "-100")}, -3000, 3000, -1, 1,
       {"ScopeXMin", "ScopeXMax"}},
      {"equal", {Float("ScopeYMin", "0.5"), Float("ScopeYMax", "0.5")}, -3000, 3000, -1, 1,
       {"ScopeYMin", "ScopeYMax"}},
      {"within the smallest time span", {Float("ScopeXMin", "10"), Float("ScopeXMax", "10.5")}, -3000, 3000, -1, 1,
       {"ScopeXMin"}},
      {"within the smallest level span", {Float("ScopeYMin", "0.1"), Float("ScopeYMax", "0.1005")}, -3000, 3000, -1,
       1, {"ScopeYMin"}},
      {"not a number", {Float("ScopeYMax", "nan")}, -3000, 3000, -1, 1, {"ScopeYMax"}},
      {"infinite", {Float("ScopeXMin", "-inf"), Float("ScopeXMax", "10")}, -3000, 3000, -1, 1, {"ScopeXMin"}},
      {"too large for a float", {Float("ScopeYMin", "-1e300"), Float("ScopeYMax", "0")}, -3000, 3000, -1, 1,
       {"ScopeYMin"}},
  };
  for (const auto& c : cases) {
    Store(c.stored);
    const ScopeWindowSettings read = ReadBack();
    EXPECT_EQ(read.timeMin, c.timeMin) << c.name;
    EXPECT_EQ(read.timeMax, c.timeMax) << c.name;
    EXPECT_EQ(read.levelMin, c.levelMin) << c.name;
    EXPECT_EQ(read.levelMax, c.levelMax) << c.name;
    for (const char* key : c.named) {
      // The quotes belong to the search, so only the complete key name counts as a match.
      EXPECT_NE(errors_.find(std::string("\"") + key + "\""), std::string::npos) << c.name << ": " << errors_;
    }
    if (c.named.empty()) {
      EXPECT_EQ(errors_, "") << c.name;
    }
  }
}

// Finite means finite as a float: 1e300 fits a double but exceeds the float maximum of about
// 3.4e38, so it is refused like inf. Whole-number modes are not range-checked at this level; 9 and
// -4 come back as stored.
TEST_F(ScopeSettings, ANonFiniteFloatIsRefusedAndAnOddModeIsKept) {
  Store({Float("ScopeAxesBrightness", "nan"), Float("ScopeTriggerValue", "inf"), Float("ScopeTriggerHoldoff", "1e300"),
         Float("ScopeMeasureLow", "-nan"), Float("ScopeMeasureHigh", "250"), Int("ScopeViewMode", "9"),
         Int("ScopeTriggerMethod", "-4"), Int("ScopeShowMeasureTool", "7")});
  const ScopeWindowSettings read = ReadBack();
  EXPECT_EQ(read.axesBrightness, 1.0f);
  EXPECT_EQ(read.triggerLevel, 0.0f);
  EXPECT_EQ(read.triggerHoldoff, 0.0f);
  // Unlike the axis limits, the measure values are judged one by one: the low one falls back to
  // its default while the high one is taken.
  EXPECT_EQ(read.measureLow, -1000.0f);
  EXPECT_EQ(read.measureHigh, 250.0f);
  EXPECT_EQ(read.viewMode, 9);
  EXPECT_EQ(read.triggerMethod, -4);
  EXPECT_TRUE(read.showRulers);
  for (const char* key : {"ScopeAxesBrightness", "ScopeTriggerValue", "ScopeTriggerHoldoff", "ScopeMeasureLow"}) {
    EXPECT_NE(errors_.find(std::string("\"") + key + "\""), std::string::npos) << key << ": " << errors_;
  }
  // A key that was accepted must not be mentioned beside the refused ones.
  EXPECT_EQ(errors_.find("ScopeMeasureHigh"), std::string::npos) << errors_;
}

}  // namespace
