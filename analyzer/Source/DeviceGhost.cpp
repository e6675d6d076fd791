/*
 * Fills the legacy value table for a device of 96 inputs, 48 buses and 96 outputs, then adds the
 * values that BuildValues does not make. The feature answers and CreateTrimValue below steer
 * BuildValues, which calls back into them during construction.
 */
#include "analyzer/Source/DeviceGhost.h"

#include "analyzer/Source/UndoNames.h"
#include "analyzer/Source/ValueKinds.h"
#include "analyzer/framework/LocalizedStrings.h"

namespace {

constexpr std::int32_t kCountEach = 96;
constexpr std::int32_t kBuses = 48;
// The trim's raw range and what it shows.
constexpr float kTrimLow = 64.0f;
constexpr float kTrimHigh = 255.0f;
constexpr float kTrimMaxDb = 12.0f;

}  // namespace

DeviceGhost::DeviceGhost(const DeviceInfo& info) : DeviceLegacy(info, kCountEach, kBuses, kCountEach, kCountEach) {
  // Has to run in this constructor: in a base constructor the virtual feature calls would not
  // reach this class. It also has to come first, because the SetKind calls below use values it
  // creates without testing for null.
  BuildValues();
  for (std::int32_t i = 0; i < GetInputCount(); ++i) {
    Put(std::make_unique<Value>(this, MakeValueID(kValueInput, i, 0, 29)));
    Put(std::make_unique<ValueString>(this, MakeValueID(kValueInput, i, 0, 14)));
    for (std::int32_t param : {12, 13}) GetInputValue(i, 0, param)->SetKind(Value::kKindNumber);
  }
  for (std::int32_t b = 0; b < GetBusCount(); ++b) {
    for (std::int32_t i = 0; i < GetInputCount(); ++i) {
      // One value of raw 1 for each input on each bus, 4608 in all.
      auto unity = std::make_unique<Value>(this, MakeValueID(kValueMix, b, i, 12));
      unity->SetRawFromDevice(1.0f, 0);
      Put(std::move(unity));
    }
  }
  for (std::int32_t o = 0; o < GetOutputCount(); ++o) {
    // The output's meter sits in the entry of parameter 12.
    *EntryOf(MakeValueID(kValueOutput, o, 0, 12)) =
        std::make_unique<ValueLegacyLevelMeter>(this, MakeValueID(kValueOutput, o, 0, 10));
    for (std::int32_t param : {6, 7}) GetOutputValue(o, 0, param)->SetKind(Value::kKindNumber);
  }
  for (std::int32_t param = 10; param <= 15; ++param) {
    Put(std::make_unique<Value>(this, MakeValueID(kValueToolGlobal, 0, 0, param)));
  }
}

// Every input has a mute and a trim.
bool DeviceGhost::InputHasFeature(std::int32_t, std::int32_t featureBit) { return featureBit == 2 || featureBit == 4; }

// Feature 16 is handed to the legacy pans; the absence of 6 makes BuildValues create globals 16
// and 17.
bool DeviceGhost::HasFeature(std::int32_t feature) {
  return feature == 5 || feature == 13 || feature == 14 || feature == 15 || feature == 16;
}

std::unique_ptr<Value> DeviceGhost::CreateTrimValue(std::int32_t input) {
  auto trim = std::make_unique<ValuePreemptiveScaler>(this, MakeValueID(kValueInput, input, 0, 2), kTrimLow, kTrimHigh);
  trim->SetSecondValue(kTrimLow);
  trim->SetStringDisplay(
      std::make_unique<StringDisplayScalerPrintf>(kTrimLow, kTrimHigh, 0.0f, kTrimMaxDb, UString(u"%0.0f dB")));
  // The label is set here because BuildValues stores the trim without one.
  trim->SetLabel(Grandel::LocalizedStringForKey(UndoNameTable::kAdjustTrim));
  return trim;
}
