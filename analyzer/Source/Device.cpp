/*
 * Routes value lookups, bus copying and linked changes for a device whose values are held by a
 * subclass. A lookup splits a ValueID into type, index, sub-index and parameter and ends in one of
 * the virtual getters, which may return null. SelectMixBus takes a snapshot of a bus that
 * PasteMixBus later writes to another, so the selection has to come first. PropagateGang picks the
 * linked values from the gang flags, and Reach sets them, leaving out the one where the change
 * began.
 */
#include "analyzer/Source/Device.h"

#include <algorithm>

#include "analyzer/framework/LocalizedStrings.h"

namespace {

// These are bits of one flags word and can be combined: 3 is every channel plus the stereo
// partner, which for mix pans means that the other side is mirrored.
constexpr std::int32_t kGangAll = 1;     // the parameter on every channel
constexpr std::int32_t kGangPair = 2;    // the stereo partner
constexpr std::int32_t kGangAcross = 4;  // every bus, or the sub-values

// The trim number applies to inputs and the pan numbers to mix values; a parameter number has a
// meaning only together with its value type.
constexpr std::int32_t kTrimParam = 2;
constexpr std::int32_t kPanParam = 3;
constexpr std::int32_t kPanLegacyParam = 8;
// A mirrored pan is 128 minus the raw value: 32 becomes 96, and the centre, 64, stays where it is.
constexpr float kPanRange = 128.0f;

bool Has(std::int32_t flags, std::int32_t bit) { return (flags & bit) != 0; }

// 0 or 1 for the first or second channel of a stereo pair; -1 for values of no channel.
int PairPosition(ValueID id) {
  switch (ValueIDType(id)) {
    case kValueInput:
    case kValueOutput:
      return static_cast<int>(ValueIDIndex(id) % 2);
    // A mix value has its bus in the index and its input in the sub-index, so the side comes from
    // the sub-index.
    case kValueMix:
      return static_cast<int>(ValueIDSub(id) % 2);
    default:
      return -1;
  }
}

}  // namespace

Device::Device(const DeviceInfo& info, std::int32_t inputs, std::int32_t buses, std::int32_t outputs,
               std::int32_t names)
    : inputCount_(inputs), busCount_(buses), outputCount_(outputs), nameCount_(names), info_(info) {}

Value* Device::FindValue(std::int32_t type, std::int32_t index, std::int32_t sub, std::int32_t param) {
  switch (type) {
    case kValueInput:
      return GetInputValue(index, sub, param);
    case kValueMix:
      return GetMixValue(index, sub, param);
    case kValueBus:
      return GetBusValue(index, sub, param);
    case kValueOutput:
      return GetOutputValue(index, sub, param);
    // Both global types share one set of parameter numbers; index and sub-index are ignored.
    case kValueMixerGlobal:
    case kValueToolGlobal:
      return GetGlobalValue(param);
    case kValueName:
      return GetNameValue(index, sub, param);
    default:
      return nullptr;  // device records: none in this program
  }
}

Value* Device::FindValueByID(ValueID id) {
  return FindValue(ValueIDType(id), ValueIDIndex(id), ValueIDSub(id), ValueIDParam(id));
}

// Only upper bounds are tested here. A negative index, or the input of a mix value, is left to the
// getter.
Value* Device::FindValueChecked(std::int32_t type, std::int32_t index, std::int32_t sub, std::int32_t param) {
  const bool beyond = (type == kValueInput && index >= inputCount_) ||
                      ((type == kValueMix || type == kValueBus) && index >= busCount_) ||
                      (type == kValueOutput && index >= outputCount_) ||
                      (type == kValueName && index >= GetNameCount());
  return beyond ? nullptr : FindValue(type, index, sub, param);
}

Value* Device::FindValueCheckedByID(ValueID id) {
  return FindValueChecked(ValueIDType(id), ValueIDIndex(id), ValueIDSub(id), ValueIDParam(id));
}

bool Device::IsFirstOfPair(ValueID id) { return PairPosition(id) == 0; }

bool Device::IsSecondOfPair(ValueID id) { return PairPosition(id) == 1; }

// The value must not be null, since its text is read first.
UString Device::GetChannelLabel(Value* value) {
  const UString text = value->GetText();
  switch (ValueIDType(value->GetID())) {
    case kValueInput:
    case kValueMix:
      return Grandel::LocalizedString("In") + u" " + text;
    case kValueOutput:
      return Grandel::LocalizedString("Out") + u" " + text;
    default:
      return text;
  }
}

bool Device::InputHasFeature(std::int32_t, std::int32_t) { return false; }

bool Device::HasFeature(std::int32_t) { return false; }

// Null stands for "no trim"; DeviceLegacy::BuildValues tests for it before storing the result.
std::unique_ptr<Value> Device::CreateTrimValue(std::int32_t) { return nullptr; }

// The values are copied at the moment of the call, so later changes to the bus do not reach the
// cache. kNoMixBus drops the selection; another bus out of range leaves selection and cache as
// they were.
void Device::SelectMixBus(std::int32_t bus) {
  if (bus == kNoMixBus) {
    selectedMixBus_ = kNoMixBus;
    return;
  }
  if (bus < 0 || bus >= busCount_) return;
  selectedMixBus_ = bus;
  const auto displayOf = [](Value* value) { return value ? value->GetDisplay() : 0.0f; };
  // The cap keeps the index inside mixCache_; inputs from 96 up are not copied.
  for (std::int32_t input = 0; input < std::min(inputCount_, kMaxCachedInputs); ++input) {
    for (std::int32_t param = 1; param <= 7; ++param)
      mixCache_[input][param - 1] = displayOf(GetMixValue(bus, input, param));
  }
  busCache_ = {displayOf(GetBusValue(bus, 0, 2)), displayOf(GetBusValue(bus, 0, 3)), displayOf(GetBusValue(bus, 1, 1)),
               displayOf(GetBusValue(bus, 1, 2))};
}

void Device::PasteMixBus(std::int32_t bus) {
  if (selectedMixBus_ == kNoMixBus || bus == kNoMixBus || bus < 0 || bus >= busCount_) return;
  // A value the target bus lacks is skipped, whereas one the source bus lacked was cached as 0 and
  // is pasted as 0.
  const auto paste = [](Value* value, float display) {
    if (value) value->SetFromControl(display, 0, nullptr);
  };
  for (std::int32_t input = 0; input < std::min(inputCount_, kMaxCachedInputs); ++input) {
    for (std::int32_t param = 1; param <= 7; ++param)
      paste(GetMixValue(bus, input, param), mixCache_[input][param - 1]);
  }
  paste(GetBusValue(bus, 0, 2), busCache_[0]);
  paste(GetBusValue(bus, 0, 3), busCache_[1]);
  paste(GetBusValue(bus, 1, 1), busCache_[2]);
  paste(GetBusValue(bus, 1, 2), busCache_[3]);
}

// The loops that call this do not leave out the source themselves, so the comparison with origin
// is what keeps it from being set again.
void Device::Reach(Value* value, Value* origin, float raw, std::int32_t flags) {
  if (value && value != origin) value->SetWithUndo(raw, flags, nullptr);
}

void Device::PropagateGang(ValueID id, float raw, std::int32_t flags, Value* origin) {
  const std::int32_t index = ValueIDIndex(id), sub = ValueIDSub(id), param = ValueIDParam(id);
  switch (ValueIDType(id)) {
    // With kGangAll a trim changed to raw 10 stops here, even if kGangPair is set too; with
    // kGangPair alone any amount passes.
    case kValueInput:
      // A ganged trim moves the others only when it is reset.
      if (sub == 0 && param == kTrimParam && Has(flags, kGangAll) && raw != 0.0f) return;
      PropagateInput(id, raw, flags, origin);
      return;
    case kValueMix:
      PropagateMix(id, raw, flags, origin);
      return;
    case kValueBus:
      if (Has(flags, kGangAcross)) {
        for (std::int32_t bus = 0; bus < busCount_; ++bus) Reach(GetBusValue(bus, sub, param), origin, raw, flags);
      }
      return;
    case kValueOutput:
      // Here kGangAcross links sub-values 2 to 8 of the same output, in parameter 4 alone, and
      // takes precedence over kGangAll.
      if (Has(flags, kGangAcross) && sub >= 2 && sub <= 8) {
        if (param != 4) return;
        for (std::int32_t s = 2; s <= 8; ++s) Reach(GetOutputValue(index, s, 4), origin, raw, flags);
      } else if (Has(flags, kGangAll)) {
        // The step of two reaches the even output of each pair: of six outputs, 0, 2 and 4.
        for (std::int32_t output = 0; output < outputCount_; output += 2) {
          Reach(GetOutputValue(output, sub, param), origin, raw, flags);
        }
      }
      return;
    default:
      return;
  }
}

void Device::PropagateInput(ValueID id, float raw, std::int32_t flags, Value* origin) {
  const std::int32_t index = ValueIDIndex(id), sub = ValueIDSub(id), param = ValueIDParam(id);
  if (Has(flags, kGangAcross) && sub >= 2 && sub <= 8) {
    if (param != 4) return;
    for (std::int32_t s = 2; s <= 8; ++s) Reach(GetInputValue(index, s, 4), origin, raw, flags);
  } else if (Has(flags, kGangAll)) {
    // Of the switchable parameters, only the inputs that can switch them.
    std::int32_t feature = 0;
    // Zero means that no feature is needed. Otherwise an input without the bit is passed over in
    // the loop.
    if (sub == 0) feature = param == 2 ? 512 : param == 3 ? 1024 : param == 21 ? 2048 : 0;
    for (std::int32_t input = 0; input < inputCount_; ++input) {
      if (feature != 0 && !InputHasFeature(input, feature)) continue;
      Reach(GetInputValue(input, sub, param), origin, raw, flags);
    }
  } else if (Has(flags, kGangPair)) {
    // Flipping the lowest bit gives the partner in both directions: 6 becomes 7 and 7 becomes 6.
    Reach(GetInputValue(index ^ 1, sub, param), origin, raw, flags);
  }
}

void Device::PropagateMix(ValueID id, float raw, std::int32_t flags, Value* origin) {
  const std::int32_t bus = ValueIDIndex(id), input = ValueIDSub(id), param = ValueIDParam(id);
  if (Has(flags, kGangAcross)) {
    for (std::int32_t b = 0; b < busCount_; ++b) {
      // Sets the same input on the other buses. PropagateMixOnBus leaves that input out unless
      // kGangAll is set, so kGangAcross alone would otherwise change nothing.
      Reach(GetMixValue(b, input, param), origin, raw, flags);
      PropagateMixOnBus(b, input, param, raw, flags, origin);
    }
  } else {
    PropagateMixOnBus(bus, input, param, raw, flags, origin);
  }
}

void Device::PropagateMixOnBus(std::int32_t bus, std::int32_t input, std::int32_t param, float raw, std::int32_t flags,
                               Value* origin) {
  // Pans of the other side of a pair mirror the source's.
  const bool mirrors = param == kPanParam || param == kPanLegacyParam;
  // With both flags, a pan of raw 32 on input 4 gives 32 to the even inputs and 96 to the odd
  // ones; with kGangAll alone all get 32.
  if (Has(flags, kGangAll)) {
    for (std::int32_t i = 0; i < inputCount_; ++i) {
      const bool otherSide = (i % 2) != (input % 2);
      Reach(GetMixValue(bus, i, param), origin, mirrors && otherSide && Has(flags, kGangPair) ? kPanRange - raw : raw,
            flags);
    }
  } else if (Has(flags, kGangPair)) {
    Reach(GetMixValue(bus, input ^ 1, param), origin, mirrors ? kPanRange - raw : raw, flags);
  }
}
