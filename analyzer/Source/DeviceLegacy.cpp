/*
 * Keeps a device's values in one flat table of owning pointers and finds them by arithmetic on
 * channel, bus and parameter. The small maps turn sparse parameter numbers into dense entries, and
 * the Entry functions add the offset of the block. The getters read through them, sharing some
 * entries between the inputs of a stereo pair, while Put stores through EntryOf, which does not
 * share. A subclass calls BuildValues from its constructor; after that an undo list can be set and
 * ForEachValue can register the values with it.
 */
#include "analyzer/Source/DeviceLegacy.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "analyzer/Source/UndoListManager.h"
#include "analyzer/Source/UndoNames.h"
#include "analyzer/Source/ValueKinds.h"
#include "analyzer/framework/LocalizedStrings.h"

namespace {

using Table = std::int32_t;
constexpr Table kInputsAt = 0;
constexpr Table kBusesAt = kInputsAt + DeviceLegacy::kMaxInputs * DeviceLegacy::kInputEntries;
// Each bus block holds the bus's own entries and then the mix entries of kMaxInputs inputs. The
// strides use the maximum counts, so an entry's position does not depend on how many channels the
// device has.
constexpr Table kBusStride = DeviceLegacy::kBusEntries + DeviceLegacy::kMixEntries * DeviceLegacy::kMaxInputs;
constexpr Table kOutputsAt = kBusesAt + DeviceLegacy::kMaxBuses * kBusStride;
constexpr Table kNamesAt = kOutputsAt + DeviceLegacy::kMaxOutputs * DeviceLegacy::kOutputEntries;
constexpr Table kGlobalsAt = kNamesAt + DeviceLegacy::kMaxNames;
constexpr Table kTableSize = kGlobalsAt + DeviceLegacy::kGlobalEntries;

// Parameter to entry; -1 where a parameter has none.
template <std::size_t N>
constexpr std::int32_t Lookup(const std::int32_t (&map)[N], std::int32_t param) {
  // A parameter past the end of its map is treated like one marked -1, so callers need no range
  // check of their own.
  return param >= 0 && param < static_cast<std::int32_t>(N) ? map[param] : -1;
}
// The position is the parameter and the number is the entry: parameter 21 is kept in entry 7,
// parameter 23 in entry 2.
constexpr std::int32_t kInputMap[] = {-1, 0,  1,  3,  4,  5,  6, 15, 8, 9,  10, 11, 12, 13, 14,
                                      -1, -1, -1, -1, -1, -1, 7, -1, 2, -1, -1, -1, -1, -1, 16};
constexpr std::int32_t kBusMap[] = {-1, 0, 1, 2, 3, 4, -1, -1, 5, 6, 7};
constexpr std::int32_t kMixMap[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, 10};
constexpr std::int32_t kOutputMap[] = {-1, -1, -1, -1, -1, 0, 1, 2, 3, -1, -1, -1, 4};
constexpr std::int32_t kGlobalMap[] = {-1, 0,  -1, 1,  2,  4,  -1, 3,  -1, -1, 5,  6,  7,  8, 9,
                                       10, 18, 19, -1, -1, -1, -1, 11, 12, 13, 14, 15, 16, 17};
constexpr std::int32_t kStereoPairParam = 7;
constexpr std::int32_t kTalkbackSub = 13;

bool Within(std::int32_t index, std::int32_t limit) { return index >= 0 && index < limit; }

}  // namespace

DeviceLegacy::DeviceLegacy(const DeviceInfo& info, std::int32_t inputs, std::int32_t buses, std::int32_t outputs,
                           std::int32_t names)
    : Device(info, inputs, buses, outputs, names), table_(kTableSize) {
  // The table and the mix-bus cache hold no more.
  if (!Within(inputs, kMaxInputs + 1) || !Within(buses, kMaxBuses + 1) || !Within(outputs, kMaxOutputs + 1) ||
      !Within(names, kMaxNames + 1)) {
    // Within excludes its limit, hence the + 1 in the tests: a count equal to the capacity passes,
    // while one more, or a negative count, ends here.
    throw std::invalid_argument("device counts beyond the value table's capacity");
  }
}

// Destroys the values while the members and the Device base still exist, as the values were given
// a pointer to this device. Called from a destructor, ForEachValue is this class's version even if
// a subclass overrides it.
DeviceLegacy::~DeviceLegacy() { ForEachValue(kDeleteValues); }

// The limit is the table's capacity, not the device's count; an input beyond the count finds an
// entry that stays empty unless something is put there.
DeviceLegacy::Entry* DeviceLegacy::InputEntry(std::int32_t input, std::int32_t sub, std::int32_t param, bool shared) {
  if (sub != 0 || !Within(input, kMaxInputs)) return nullptr;
  // A stereo pair has one value, the even input's.
  if (shared && param == kStereoPairParam) input &= ~1;
  const std::int32_t entry = Lookup(kInputMap, param);
  return entry < 0 ? nullptr : &table_[kInputsAt + input * kInputEntries + entry];
}

DeviceLegacy::Entry* DeviceLegacy::BusEntry(std::int32_t bus, std::int32_t sub, std::int32_t param) {
  if (sub != 0 || !Within(bus, GetBusCount())) return nullptr;
  const std::int32_t entry = Lookup(kBusMap, param);
  return entry < 0 ? nullptr : &table_[kBusesAt + bus * kBusStride + entry];
}

DeviceLegacy::Entry* DeviceLegacy::MixEntry(std::int32_t bus, std::int32_t input, std::int32_t param, bool shared) {
  if (!Within(bus, GetBusCount()) || !Within(input, GetInputCount())) return nullptr;
  // Parameters 5 to 7 belong to the pair: a shared lookup for input 5 ends at input 4. BuildValues
  // still stores a value for the odd input, which is found with shared off.
  if (shared && param >= 5 && param <= 7) input &= ~1;
  const std::int32_t entry = Lookup(kMixMap, param);
  return entry < 0 ? nullptr : &table_[kBusesAt + bus * kBusStride + kBusEntries + input * kMixEntries + entry];
}

DeviceLegacy::Entry* DeviceLegacy::OutputEntry(std::int32_t output, std::int32_t sub, std::int32_t param) {
  if (!Within(output, kMaxOutputs)) return nullptr;
  std::int32_t entry = -1;
  if (sub == 0) {
    entry = Lookup(kOutputMap, param);
  } else if (sub == kTalkbackSub && (param == 2 || param == 3)) {
    // The two talkback parameters follow the five entries of kOutputMap: parameter 2 goes to entry
    // 5 and parameter 3 to entry 6.
    entry = 5 + param - 2;
  }
  return entry < 0 ? nullptr : &table_[kOutputsAt + output * kOutputEntries + entry];
}

DeviceLegacy::Entry* DeviceLegacy::NameEntry(std::int32_t index, std::int32_t sub, std::int32_t param) {
  if (sub != 0 || param != 2 || !Within(index, kMaxNames)) return nullptr;
  return &table_[kNamesAt + index];
}

// Mixer and tool globals meet in this one map, so a parameter number used by both types would name
// the same entry.
DeviceLegacy::Entry* DeviceLegacy::GlobalEntry(std::int32_t param) {
  const std::int32_t entry = Lookup(kGlobalMap, param);
  return entry < 0 ? nullptr : &table_[kGlobalsAt + entry];
}

// Gives the entry that belongs to exactly this identifier, with pair sharing off, so that storing
// an odd input's value cannot overwrite the even one's.
DeviceLegacy::Entry* DeviceLegacy::EntryOf(ValueID id) {
  const std::int32_t index = ValueIDIndex(id), sub = ValueIDSub(id), param = ValueIDParam(id);
  switch (ValueIDType(id)) {
    case kValueInput:
      return InputEntry(index, sub, param, false);
    case kValueMix:
      return MixEntry(index, sub, param, false);
    case kValueBus:
      return BusEntry(index, sub, param);
    case kValueOutput:
      return OutputEntry(index, sub, param);
    case kValueMixerGlobal:
    case kValueToolGlobal:
      return GlobalEntry(param);
    case kValueName:
      return NameEntry(index, sub, param);
    default:
      return nullptr;
  }
}

namespace {
// Callers get null both for a parameter without an entry and for an entry with no value in it.
Value* ValueOf(const std::unique_ptr<Value>* entry) { return entry ? entry->get() : nullptr; }
}  // namespace

Value* DeviceLegacy::GetInputValue(std::int32_t input, std::int32_t sub, std::int32_t param) {
  return ValueOf(InputEntry(input, sub, param));
}
Value* DeviceLegacy::GetBusValue(std::int32_t bus, std::int32_t sub, std::int32_t param) {
  return ValueOf(BusEntry(bus, sub, param));
}
Value* DeviceLegacy::GetMixValue(std::int32_t bus, std::int32_t input, std::int32_t param) {
  return ValueOf(MixEntry(bus, input, param));
}
Value* DeviceLegacy::GetOutputValue(std::int32_t output, std::int32_t sub, std::int32_t param) {
  return ValueOf(OutputEntry(output, sub, param));
}
Value* DeviceLegacy::GetNameValue(std::int32_t index, std::int32_t sub, std::int32_t param) {
  return ValueOf(NameEntry(index, sub, param));
}
Value* DeviceLegacy::GetGlobalValue(std::int32_t param) { return ValueOf(GlobalEntry(param)); }

void DeviceLegacy::ForEachValue(std::int32_t mode) {
  // Both modes destroy the values, since the entries own them; the getters return null afterwards,
  // and pointers taken earlier dangle.
  if (mode == kClearEntries || mode == kDeleteValues) {
    for (Entry& entry : table_) entry.reset();
    return;
  }
  // Without an undo list registration does nothing, so SetUndoList has to be called on the device
  // first.
  if (mode != kRegisterWithUndoList || !GetUndoList()) return;
  // In address order each insertion into the sorted registry is an append.
  std::vector<Value*> values;
  values.reserve(table_.size());
  for (Entry& entry : table_) {
    if (entry) values.push_back(entry.get());
  }
  // std::less gives a total order even for pointers to unrelated objects, which the plain <
  // operator does not promise.
  std::sort(values.begin(), values.end(), std::less<Value*>());
  for (Value* value : values) {
    value->SetUndoList(GetUndoList());
    GetUndoList()->Register(value);
  }
}

// Looks a label up once per key and keeps the text, as thousands of mix values share a few labels.
// Keys are compared by address, so the same constant has to be passed each time.
const UString& DeviceLegacy::Label(const StringConstant& key) {
  for (const auto& [known, text] : labels_) {
    if (known == &key) return text;
  }
  labels_.emplace_back(&key, Grandel::LocalizedStringForKey(key));
  return labels_.back().second;
}

void DeviceLegacy::Put(std::unique_ptr<Value> value, const StringConstant* label) {
  // Every value keeps its own entry; lookups of a pair's second share the first's.
  Entry* entry = EntryOf(value->GetID());
  // A value whose parameter has no entry is destroyed on return, without any notice. One that has
  // an entry replaces what was there.
  if (!entry) return;
  // Without a key the value keeps the label it came with, as the trim does.
  if (label) value->SetLabel(Label(*label));
  *entry = std::move(value);
}

// Creates the values for the device's counts and features. It asks virtual functions, so it has to
// be called from the constructor of the class that overrides them, or later.
void DeviceLegacy::BuildValues() {
  namespace Names = UndoNameTable;
  Device* self = this;
  // The first argument is an empty tag that only carries the type to create; anything after the
  // parameter goes on to that type's constructor.
  const auto make = [self]<typename T, typename... Extra>(std::type_identity<T>, std::uint32_t type, std::int32_t index,
                                                          std::int32_t sub, std::int32_t param, Extra... extra) {
    return std::make_unique<T>(self, MakeValueID(type, index, sub, param), extra...);
  };
  constexpr std::type_identity<Value> plain;
  constexpr std::type_identity<ValueTimer> timer;
  constexpr std::type_identity<ValueStringGetFromHW> hardwareText;
  constexpr std::type_identity<ValueLegacyFader> fader;
  constexpr std::type_identity<ValueLegacyLevelMeter> meter;
  constexpr std::type_identity<ValueTimerScaler> timerScaler;

  struct Switch {
    std::int32_t param, feature;
    const StringConstant* label;
  };
  // Each row is a parameter, the input feature bit that it needs and its label; an input without
  // the bit gets no value, and its getter returns null.
  const Switch switches[] = {{3, 64, &Names::kSetPad},
                             {21, 128, &Names::kSetPhantom},
                             {6, 8, &Names::kSetPhase},
                             {4, 16, &Names::kSetBoost},
                             {5, 32, &Names::kSetReferenceLevel}};
  for (std::int32_t i = 0; i < GetInputCount(); ++i) {
    Put(make(hardwareText, kValueInput, i, 0, 8), &Names::kEditChannelName);
    for (std::int32_t param = 9; param <= 12; ++param) Put(make(hardwareText, kValueInput, i, 0, param));
    auto shown = make(plain, kValueInput, i, 0, 13);
    shown->SetDisplayZero(true);
    Put(std::move(shown));
    // Only even inputs get this value, because the getter sends the odd input of a pair to it.
    if (i % 2 == 0) Put(make(timer, kValueInput, i, 0, kStereoPairParam), &Names::kSetStereoPair);
    if (InputHasFeature(i, 2)) Put(make(plain, kValueInput, i, 0, 1), &Names::kSetInputMute);
    for (const Switch& s : switches) {
      if (InputHasFeature(i, s.feature)) Put(make(timer, kValueInput, i, 0, s.param), s.label);
    }
    if (InputHasFeature(i, 4)) {
      // The feature bit alone is not enough: CreateTrimValue may still return null, and Put would
      // dereference that.
      if (auto trim = CreateTrimValue(i)) Put(std::move(trim));
    }
    // The same bit lets an input's trim follow a gang over all channels in Device::PropagateInput.
    if (InputHasFeature(i, 512)) Put(make(std::type_identity<ValuePreemptive>(), kValueInput, i, 0, 23));
  }

  const bool widePan = HasFeature(16);
  // Makes ten values for each input on each bus, so 96 inputs and 48 buses give 46,080. In these
  // identifiers the bus is the index and the input the sub-index.
  for (std::int32_t b = 0; b < GetBusCount(); ++b) {
    for (std::int32_t i = 0; i < GetInputCount(); ++i) {
      Put(make(timer, kValueMix, b, i, 1), &Names::kSetSolo);
      Put(make(timer, kValueMix, b, i, 2), &Names::kSetMute);
      for (std::int32_t param : {3, 5, 6})
        Put(make(timerScaler, kValueMix, b, i, param, 0.0f, 128.0f), &Names::kAdjustPan);
      Put(make(fader, kValueMix, b, i, 4), &Names::kMoveFader);
      Put(make(timer, kValueMix, b, i, 7), &Names::kSetBalanceWidthPreference);
      Put(make(std::type_identity<ValuePanLegacy>(), kValueMix, b, i, 8, widePan), &Names::kAdjustPan);
      Put(make(fader, kValueMix, b, i, 9), &Names::kMoveFader);
      Put(make(meter, kValueMix, b, i, 10));
    }
    Put(make(fader, kValueBus, b, 0, 3), &Names::kMoveBusFader);
    Put(make(timer, kValueBus, b, 0, 2), &Names::kSetBusMute);
    Put(make(meter, kValueBus, b, 0, 4));
    Put(make(meter, kValueBus, b, 0, 5));
    Put(make(hardwareText, kValueBus, b, 0, 8), &Names::kEditBusName);
    Put(make(hardwareText, kValueBus, b, 0, 9));
    Put(make(hardwareText, kValueBus, b, 0, 10));
  }

  for (std::int32_t o = 0; o < GetOutputCount(); ++o) {
    Put(make(hardwareText, kValueOutput, o, 0, 5));
    Put(make(hardwareText, kValueOutput, o, 0, 6));
    auto shown = make(plain, kValueOutput, o, 0, 7);
    shown->SetDisplayZero(true);
    Put(std::move(shown));
    // The first output of its pair.
    Put(make(std::type_identity<ValueSimpleConst>(), kValueOutput, o, 0, 8, static_cast<float>(o & ~1)));
    // These go under sub-index 13, where parameters 2 and 3 have entries of their own; under
    // sub-index 0 Put would drop them.
    Put(make(timer, kValueOutput, o, kTalkbackSub, 2), &Names::kEnableTalkbackOutput);
    Put(make(timer, kValueOutput, o, kTalkbackSub, 3), &Names::kEnableListenbackOutput);
  }

  for (std::int32_t n = 0; n < GetNameCount(); ++n) Put(make(std::type_identity<ValueString>(), kValueName, n, 0, 2));

  for (std::int32_t param : {26, 27, 28}) Put(make(timer, kValueMixerGlobal, 0, 0, param));
  Put(make(timer, kValueMixerGlobal, 0, 0, 22), &Names::kSetTalkbackInput);
  Put(make(timer, kValueMixerGlobal, 0, 0, 23), &Names::kSetListenbackInput);
  const std::pair<std::int32_t, const StringConstant*> attenuations[] = {{24, &Names::kSetTalkbackAttenuationLevel},
                                                                         {25, &Names::kSetListenbackAttenuationLevel}};
  for (const auto& [param, label] : attenuations) {
    // The range starts at 1, not at 0 as for the pans, and the second value is set to its upper
    // end, 128.
    auto level = make(timerScaler, kValueMixerGlobal, 0, 0, param, 1.0f, 128.0f);
    level->SetSecondValue(128.0f);
    Put(std::move(level), label);
  }
  for (std::int32_t param : {1, 3, 5}) Put(make(plain, kValueToolGlobal, 0, 0, param));
  // On a device with feature 6 these two stay empty, so GetGlobalValue returns null for 16 and 17
  // unless the subclass puts them.
  if (!HasFeature(6)) {
    for (std::int32_t param : {16, 17}) {
      Put(make(std::type_identity<ValuePreemptive>(), kValueToolGlobal, 0, 0, param), &Names::kSetScopeInput);
    }
  }
}
