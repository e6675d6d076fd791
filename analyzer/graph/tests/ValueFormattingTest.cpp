// The numeric fields' strategies: texts, drags and wheel steps.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

// Characters outside ASCII would come out as '?', so a space in the result was put there by the
// display itself and not by this conversion.
std::string Text(StringDisplay& display, float value) { return display.FormatValue(nullptr, value).ToASCII('?'); }

TEST(StringDisplayTest, FixedFormats) {
  StringDisplayZoom zoom;
  StringDisplayPercentage percentage;
  StringDisplaySignal signal;
  StringDisplaySample sample;
  struct Case {
    // The displays are held by reference, so they must be declared before the table and outlive
    // it.
    StringDisplay& display;
    float value;
    const char* text;
  };
  // From 1 up a zoom shows two decimals. Below 1 it shows the reciprocal with three significant
  // digits: 0.05 becomes 20.0 and 0.005 becomes 200. At 0.0005 the reciprocal would be 2000, and
  // the text is empty, as it is for zero and negative zooms.
  const Case cases[] = {
      {zoom, 1.0f, "1.00x"},      {zoom, 2.5f, "2.50x"},     {zoom, 0.5f, "1 / 2.00x"},  {zoom, 0.05f, "1 / 20.0x"},
      {zoom, 0.005f, "1 / 200x"}, {zoom, 0.01f, "1 / 100x"},  // the float nearest 0.01 lies below the double
      {zoom, 0.0005f, ""},        {zoom, 0.0f, ""},          {zoom, -2.0f, ""},          {percentage, 0.5f, "50%"},
      {signal, 0.25f, "+0.250"},  {signal, 0.0f, "0.000"},   {signal, -0.25f, "-0.250"}, {sample, 1234.4f, "1234"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.display, c.value), c.text) << c.value;
}

TEST(StringDisplayTest, TimesTakeTheLargestUnitThatKeepsTheNumberAboveOne) {
  platform::ScopedTestRoot root;
  const std::filesystem::path strings = Grandel::testing::EnglishResources(root.Path()) / "LocalizableStrings.xml";
  std::filesystem::create_directories(strings.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before Init
  // runs. Only the microsecond has a translation; its two bytes are the UTF-8 form of the U+00B5
  // expected below.
  std::ofstream(strings) << "<?xml version=\"1.0\"?><resource_list><XSET name=\"LocalizableStrings\">"
                            "<TEXT name=\"us\">\xC2\xB5s</TEXT></XSET></resource_list>";
  // The locator and the loaded strings are shared by the whole process. They are cleared here to
  // drop what an earlier test loaded, and again at the end so that later tests do not keep this
  // test's strings.
  Grandel::ResourceLocator::ResetForTesting();
  Grandel::ResetLocalizedStringsForTesting();
  ASSERT_EQ(Grandel::ResourceLocator::Instance().Init(), 0);
  // Four characters without a terminator; a string literal would need a fifth element.
  const char english[4] = {'e', 'n', 'U', 'S'};
  Grandel::ResourceLocator::Instance().SetLanguage(english);

  StringDisplayTimeNumericField time;
  struct Case {
    float value;
    const char16_t* text;  // units without a translation show their key
  };
  // 0.0005 s is only 0.5 ms, so it moves on to 500 microseconds. The unit is chosen by magnitude,
  // which lets -0.002 become -2.00 ms. 1e-12 s is below even one nanosecond and shows as zero
  // seconds.
  const Case cases[] = {
      {2.5f, u"2.50s"}, {0.0005f, u"500.00\u00B5s"}, {-0.002f, u"-2.00ms"},
      {0.0f, u"0.00s"}, {2e-9f, u"2.00ns"},          {1e-12f, u"0.00s"},
  };
  for (const Case& c : cases) EXPECT_EQ(time.FormatValue(nullptr, c.value), UString(c.text)) << c.value;
  Grandel::ResourceLocator::ResetForTesting();
  Grandel::ResetLocalizedStringsForTesting();
}

TEST(StringDisplayTest, AGeneralFormatMustTakeExactlyOneFloatingValue) {
  struct Case {
    const char* format;
    const char* text;  // of 0.5 scaled by 10, suffix " dB"
  };
  // The value printed is 0.5 * 10 = 5. In the second format the width of 8 counts the sign and the
  // point, giving +0005.00, and the doubled percent sign prints one. "%*f" would take an extra int
  // for its width and "%Lf" a long double. A refused format gives an empty text, without even the
  // suffix.
  const Case cases[] = {
      {"%0.1f", "5.0 dB"},
      {"%+08.2lf%%", "+0005.00% dB"},
      {"level %g", "level 5 dB"},
      // Formats that would read arguments that are not there, or write.
      {"%s", ""},
      {"%d", ""},
      {"%n%f", ""},
      {"%f %f", ""},
      {"%*f", ""},
      {"%Lf", ""},
      {"no conversion", ""},
      {"%", ""},
  };
  for (const Case& c : cases) {
    GeneralStringDisplay display(UString(c.format, UString::kLatin1), UString(" dB", UString::kLatin1), 10.0);
    EXPECT_EQ(Text(display, 0.5f), c.text) << c.format;
  }
}

TEST(StringDisplayTest, GeneralTextIsBoundedAndWideCharactersBecomeSpaces) {
  GeneralStringDisplay wide(u"%0.0f\u00B0", UString(), 1.0);
  EXPECT_EQ(Text(wide, 7.0f), "7 ");
  GeneralStringDisplay huge(UString("%0.2f", UString::kLatin1), UString(), 1.0);
  // The largest float has 39 digits before the point; the point and two decimals make 42.
  EXPECT_EQ(Text(huge, std::numeric_limits<float>::max()).size(), 42u);
  // The format asks for 200 characters, of which 127 are kept.
  GeneralStringDisplay padded(UString("%0200.1f", UString::kLatin1), UString(), 1.0);
  EXPECT_EQ(Text(padded, 1.0f).size(), 127u);
}

// Stands in for a window's pane by answering with a fixed scale, so the warpers can be tested
// without any view.
class FixedScale : public SampleScaleView {
 public:
  explicit FixedScale(SampleScale scale) : scale_(scale) {}
  SampleScale FirstPaneSampleScale() override { return scale_; }

 private:
  SampleScale scale_;
};

TEST(MouseTrackWarperTest, MovementRightOrUpRaisesTheValueWithinTheRange) {
  GeneralMouseTrackWarper general(0.5f);
  MouseTrackWarperPercentage percentage;
  MouseTrackWarperZoom zoom;
  MouseTrackWarperLogTime logTime;
  // 1000 samples over 500 pixels are 2 samples a pixel, so 3 pixels move 100 to 106. Without a
  // view or a usable width the sensitivity of 7 applies instead: 100 + 3 * 7 = 121.
  FixedScale samples({0, 1000, 500});
  FixedScale noWidth({0, 1000, 0});
  FixedScale negativeWidth({0, 1000, -10});
  MouseTrackWarperSample sampleWithView(&samples, 7);
  MouseTrackWarperSample sampleWithoutView(nullptr, 7);
  MouseTrackWarperSample sampleWithoutWidth(&noWidth, 7);
  MouseTrackWarperTime timeWithView(&samples);
  MouseTrackWarperTime timeWithoutView(nullptr);
  MouseTrackWarperTime timeWithNegativeWidth(&negativeWidth);
  struct Case {
    const char* what;
    MouseTrackWarper& warper;
    float value;
    Point movement;
    float minimum, maximum;
    float expected;
  };
  // Vertical movement grows downwards, so 2 up is -2 and adds to the 4 right: 6 * 0.5 = 3. A
  // percentage moves by 0.01 a pixel. The logarithmic time takes a step that grows with the value:
  // 0.01 at 0 but 1 at 60.
  const Case cases[] = {
      {"4 right, 2 up at 0.5", general, 0, {4, -2}, -10, 10, 3.0f},
      {"limited above", general, 0, {40, 0}, -10, 10, 10.0f},
      {"limited below", general, 0, {0, 40}, -10, 10, -10.0f},
      {"percentage", percentage, 0.5f, {-10, 0}, 0, 1, 0.4f},
      {"zoom at rest", zoom, 2, {0, 0}, 0, 100, 2.0f},
      {"zoom 100 right", zoom, 2, {100, 0}, 0, 100, 3.0f},
      {"zoom 100 left", zoom, 2, {-100, 0}, 0, 100, 1.0f},
      {"samples per pixel of the pane", sampleWithView, 100, {3, 0}, 0, 1e6f, 106.0f},
      {"sensitivity without a view", sampleWithoutView, 100, {3, 0}, 0, 1e6f, 121.0f},
      {"sensitivity at width 0", sampleWithoutWidth, 100, {3, 0}, 0, 1e6f, 121.0f},
      {"seconds per pixel", timeWithView, 0, {88201, 0}, 0, 1e6f, 2.0f},
      {"time without a view", timeWithoutView, 0, {3, 0}, 0, 100, 6.0f},
      {"time at a negative width", timeWithNegativeWidth, 0, {3, 0}, 0, 100, 6.0f},
      {"log time at 0", logTime, 0, {1, 0}, 0, 100, 0.01f},
      {"log time at 60", logTime, 60, {0, 1}, 0, 100, 59.0f},
  };
  for (const Case& c : cases) {
    // The table is const, so each call gets a copy of the movement that it may change.
    Point movement = c.movement;
    // Compares within a few units of the last place, since results such as 0.4 have no exact
    // float.
    EXPECT_FLOAT_EQ(c.warper.WarpMouseTrack(nullptr, c.value, movement, c.minimum, c.maximum), c.expected) << c.what;
  }
}

TEST(IncrementorTest, TheWheelMovesToTheNextWholeNumber) {
  IncrementorZoom incrementor;
  struct Case {
    float value, up, down;
  };
  // A step up matches floor(value) + 1 and a step down ceil(value) - 1: 2.5 goes to 3 or 2, while
  // the whole number 2 moves a full step to 3 or 1. The negative cases would catch rounding
  // towards zero.
  const Case cases[] = {{2.0f, 3.0f, 1.0f}, {2.5f, 3.0f, 2.0f}, {-0.5f, 0.0f, -1.0f}, {-1.0f, 0.0f, -2.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(incrementor.Increment(c.value), c.up) << c.value;
    EXPECT_EQ(incrementor.Decrement(c.value), c.down) << c.value;
  }
}

}  // namespace
