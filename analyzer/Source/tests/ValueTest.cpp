// Device values: listeners, conversions, texts, undo records and the
// hold-off of device updates on the test clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/UndoListManager.h"
#include "analyzer/Source/ValueKinds.h"
#include "analyzer/Source/tests/ModelTesting.h"

namespace {

// Remembers what it was told, in order, into a shared log.
class Listener final : public UIControl {
 public:
  // Several listeners share one log, which makes the order between them visible. The log is not
  // owned and must outlive them.
  Listener(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void ValueChanged(Value*, float display) override { log_->push_back(name_ + "=" + std::to_string(display)); }
  // Passes the call on to the base class so that the change still reaches `ValueChanged` and the
  // log.
  void ValueChangedWithFlags(Value* value, float display, std::int32_t flags) override {
    lastFlags = flags;
    UIControl::ValueChangedWithFlags(value, display, flags);
  }
  void TextChanged(Value*, const UString& text) override { log_->push_back(name_ + ":" + text.ToASCII('?')); }
  // -1 means that no flags have been received yet.
  std::int32_t lastFlags = -1;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(ValueIDs, PackFourBytes) {
  EXPECT_EQ(MakeValueID(6, 0, 0, 5), 0x06000005u);
  // Each part is cut to its low eight bits and cannot spill into its neighbour: 0x102 becomes 02,
  // 0x3FF becomes FF, 0x110 becomes 10.
  EXPECT_EQ(MakeValueID(0x102, 0x3FF, 0x110, 0x1FF), 0x02FF10FFu);
  EXPECT_EQ(ValueIDSub(MakeValueID(2, 4, 9, 1)), 9u);
}

TEST(ValueListeners, AreToldInOrderOnceEachAndNeverTheOriginator) {
  std::vector<std::string> log;
  Listener a("a", &log), b("b", &log), c("c", &log);
  Value value(nullptr, MakeValueID(6, 0, 0, 1));
  value.AddListener(&a);
  value.AddListener(&b);
  value.AddListener(&a);
  value.AddListener(&c);
  // The second registration of `a` is ignored, leaving three listeners.
  EXPECT_EQ(value.GetListenerCount(), 3);
  value.SetFromControl(2.0f, 0, &b);
  EXPECT_EQ(log, (std::vector<std::string>{"a=2.000000", "c=2.000000"}));
  EXPECT_EQ(a.lastFlags, 0);
  EXPECT_EQ(value.RemoveListener(&b), 2);
  // Removal returns the number of listeners left; removing one that is already gone changes
  // nothing.
  EXPECT_EQ(value.RemoveListener(&b), 2);
  log.clear();
  value.UpdateFromDeviceAndNotify(3.0f, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"a=3.000000", "c=3.000000"}));
  log.clear();
  // This form stores the value without telling the listeners.
  value.UpdateFromDevice(4.0f, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(value.GetRaw(), 4.0f);
  EXPECT_TRUE(value.HasValue());
}

TEST(ValueConversions, TrimFaderAndScalers) {
  DeviceGhost ghost(DeviceInfo{u"Sonoptic", u"uid", -1, 0});
  Value* trim = ghost.GetInputValue(0, 0, 2);
  ASSERT_NE(trim, nullptr);
  EXPECT_EQ(trim->FormatRaw(64.0f), UString(u"0 dB"));
  EXPECT_EQ(trim->FormatRaw(255.0f), UString(u"12 dB"));
  EXPECT_EQ(trim->RawToDisplay(64.0f), 0.0f);
  trim->SetFromControl(0.5f, 0, nullptr);
  // The display range 0 to 1 covers raw 64 to 255, so one half gives 64 + 0.5 x 191 = 159.5.
  EXPECT_EQ(trim->GetRaw(), 159.5f);
  EXPECT_EQ(trim->GetSecondValue(), 64.0f);

  ValueLegacyFader fader(nullptr, MakeValueID(2, 0, 0, 4));
  EXPECT_EQ(fader.GetRaw(), 32768.0f);
  EXPECT_EQ(fader.FormatRaw(32768.0f), UString(u"0.0 dB"));
  EXPECT_EQ(fader.FormatRaw(0.0f), UString(u"-inf dB"));
  // Half of the full raw value is -12 dB, not -6: the text follows 40 x log10(raw / 32768). For
  // 256 that gives about -84.
  EXPECT_EQ(fader.FormatRaw(16384.0f), UString(u"-12.0 dB"));
  EXPECT_EQ(fader.FormatRaw(256.0f), UString(u"-84 dB"));
  EXPECT_EQ(fader.FormatDisplay(1.0f), UString(u"0.0 dB"));
  // Raw values above 32768 are held at a display of 1.
  EXPECT_EQ(fader.RawToDisplay(40000.0f), 1.0f);
  fader.SetFromControl(0.5f, 0, nullptr);
  EXPECT_EQ(fader.GetRaw(), 16384.0f);
  // 0.50001 x 32768 is about 16384.3, which is brought to the multiple of 256 at 16384.
  EXPECT_EQ(fader.DisplayToRaw(0.50001f), 16384.0f);  // steps of 256

  ValueTimerScaler attenuation(nullptr, MakeValueID(5, 0, 0, 24), 1.0f, 128.0f);
  EXPECT_EQ(attenuation.DisplayToRaw(1.0f), 128.0f);
  // The scaler's range starts at 1, so raw 1 is display 0 and raw 128 is display 1.
  EXPECT_EQ(attenuation.RawToDisplay(1.0f), 0.0f);
  ValueLegacyLevelMeter meter(nullptr, MakeValueID(2, 0, 0, 10));
  EXPECT_EQ(meter.RawToDisplay(16384.0f), 0.5f);
}

TEST(ValueTexts, NumbersPanAndBoundedFormats) {
  Value plain(nullptr, MakeValueID(6, 0, 0, 1));
  EXPECT_EQ(plain.FormatDisplay(48000.0f), UString(u"48000.00"));
  // Past the 16 bytes a number's text takes: cut, never written beyond.
  EXPECT_EQ(plain.FormatRaw(1e30f), UString(u"100000001504746"));
  // A format is accepted only with a single conversion that suits a floating-point number. A
  // string conversion or a second conversion yields an empty text; a doubled percent sign is not
  // counted as one.
  EXPECT_EQ(FormatValueText("%s", 1.0), UString());
  EXPECT_EQ(FormatValueText("%0.0f dB %d", 1.0), UString());
  EXPECT_EQ(FormatValueText("%0.0f%%", 50.0), UString(u"50%"));

  ValuePanLegacy pan(nullptr, MakeValueID(2, 0, 0, 8), false);
  // Until a value arrives the raw value is -1, which lies outside the pan range.
  EXPECT_EQ(pan.GetRaw(), -1.0f);
  EXPECT_EQ(pan.FormatRaw(64.0f), UString(u"0"));
  // In the normal mode the text is the distance from the centre at 64, with its sign: 70 - 64 =
  // +6.
  EXPECT_EQ(pan.FormatRaw(70.0f), UString(u"+6"));
  EXPECT_EQ(pan.FormatRaw(10.0f), UString(u"-54"));
  EXPECT_EQ(pan.GetSecondValue(), 64.0f);
  pan.SetRawFromDevice(100.0f, ValuePanLegacy::kNarrowMode);
  // In narrow mode the raw value itself is the text, and the second value changes from 64 to 128.
  EXPECT_EQ(pan.FormatRaw(100.0f), UString(u"100"));
  EXPECT_EQ(pan.GetSecondValue(), 128.0f);
  float display = 0.0f;
  std::int32_t mode = 0;
  pan.GetDisplayPair(&display, &mode);
  EXPECT_EQ(display, 100.0f / 128.0f);
  EXPECT_EQ(mode, ValuePanLegacy::kNarrowMode);
  ValuePanLegacy wide(nullptr, MakeValueID(2, 0, 0, 8), true);
  wide.SetRawFromDevice(100.0f, ValuePanLegacy::kNarrowMode);
  // Built with `true`, the value keeps 64 as its second value even in narrow mode.
  EXPECT_EQ(wide.GetSecondValue(), 64.0f);
  std::vector<std::string> log;
  Listener listener("l", &log);
  pan.AddListener(&listener);
  pan.SetFromControl(0.25f, 0, nullptr);
  // The control passed flags of 0, yet the listener receives the mode last set by the device. The
  // new raw value is 0.25 x 128 = 32.
  EXPECT_EQ(listener.lastFlags, ValuePanLegacy::kNarrowMode);
  EXPECT_EQ(pan.GetRaw(), 32.0f);
}

TEST(ValueKindsTest, DisplayZeroTextsAndConstants) {
  Value shown(nullptr, MakeValueID(1, 0, 0, 13));
  shown.SetDisplayZero(true);
  shown.SetRawFromDevice(7.0f, 0);
  // The display reads 0 although the device has set the raw value to 7.
  EXPECT_EQ(shown.GetDisplay(), 0.0f);
  ValueStringGetFromHW name(nullptr, MakeValueID(1, 0, 0, 8));
  EXPECT_EQ(name.GetKind(), Value::kKindText);
  EXPECT_FALSE(name.HasValue());
  name.SetText(u"Input 1");
  EXPECT_EQ(name.GetText(), UString(u"Input 1"));
  EXPECT_TRUE(name.HasValue());
  ValueSimpleConst pair(nullptr, MakeValueID(4, 3, 0, 8), 2.0f);
  // Neither a control nor the device can move a constant from its initial 2.
  pair.SetFromControl(9.0f, 0, nullptr);
  pair.UpdateFromDeviceAndNotify(9.0f, 0);
  EXPECT_EQ(pair.GetRaw(), 2.0f);
}

class ValueUndo : public ::testing::Test {
 protected:
  model_testing::OnTestClock clock_;
};

TEST_F(ValueUndo, UndoOfANumberWithAnotherItemIsZeroAndTextsComeBack) {
  std::vector<std::string> log;
  Listener listener("l", &log);
  Value number(nullptr, MakeValueID(6, 0, 0, 1));
  number.SetRawFromDevice(5.0f, 0);
  number.AddListener(&listener);
  const Grandel::SimpleUndoItem<UString> text(u"x");
  // An item of the wrong type is not ignored: a number falls to 0 and a text becomes empty, and
  // the listeners are told in both cases.
  number.ApplyUndoItem(&text);
  EXPECT_EQ(number.GetRaw(), 0.0f);
  const Grandel::SimpleUndoItem<float> seven(7.0f);
  number.ApplyUndoItem(&seven);
  EXPECT_EQ(number.GetRaw(), 7.0f);
  ValueString name(nullptr, MakeValueID(8, 0, 0, 2));
  name.AddListener(&listener);
  name.ApplyUndoItem(&text);
  EXPECT_EQ(name.GetText(), UString(u"x"));
  name.ApplyUndoItem(&seven);
  EXPECT_EQ(name.GetText(), UString());
  EXPECT_EQ(log, (std::vector<std::string>{"l=0.000000", "l=7.000000", "l:x", "l:"}));
}

TEST_F(ValueUndo, ATimerValueHoldsOffDeviceUpdatesForTwoSeconds) {
  // The hold-off must begin in the same way whether the change came from a control or from an
  // undo.
  for (const bool byUndo : {false, true}) {
    ValueTimer value(nullptr, MakeValueID(2, 0, 0, 1));
    // Nothing has been changed by hand yet, so this update is taken at once.
    value.UpdateFromDevice(1.0f, 0);
    EXPECT_EQ(value.GetRaw(), 1.0f);
    if (byUndo) {
      const Grandel::SimpleUndoItem<float> item(5.0f);
      value.ApplyUndoItem(&item);
    } else {
      value.SetFromControl(5.0f, 0, nullptr);
    }
    clock_.AdvanceMilliseconds(1999);
    value.UpdateFromDevice(2.0f, 0);
    value.UpdateFromDeviceAndNotify(2.0f, 0);
    EXPECT_EQ(value.GetRaw(), 5.0f) << byUndo;
    // Completes the 2000 ms. The updates refused at 1999 ms did not start the wait again, or the
    // next one would be refused as well.
    clock_.AdvanceMilliseconds(1);
    value.UpdateFromDevice(3.0f, 0);
    EXPECT_EQ(value.GetRaw(), 3.0f) << byUndo;
  }
}

TEST(ValueControlPoints, AreToldAfterTheValuesListenersButNotTheOriginator) {
  std::vector<std::string> log;
  Listener control("control", &log), first("point1", &log), second("point2", &log);
  ValuePreemptiveWithControlPoints value(nullptr, MakeValueID(6, 0, 0, 1));
  value.AddListener(&control);
  value.AddControlPointListener(&first);
  value.AddControlPointListener(&second);
  value.SetFromControlPoint(0.5f, &first);
  EXPECT_EQ(log, (std::vector<std::string>{"control=0.500000", "point2=0.500000"}));
  value.RemoveControlPointListener(&second);
  log.clear();
  // `control` is named as the originator but is told all the same: in this call only the
  // control-point listeners are checked against the originator.
  value.SetFromControlPoint(0.25f, &control);
  EXPECT_EQ(log, (std::vector<std::string>{"control=0.250000", "point1=0.250000"}));
}

}  // namespace
