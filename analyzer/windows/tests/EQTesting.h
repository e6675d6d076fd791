#pragma once
// A device that holds only the EQ band values a test puts there.

#include <map>
#include <memory>
#include <utility>

#include "analyzer/Source/Device.h"

namespace eqtesting {

// A device whose inputs hold only the values a test puts there.
class BandDevice final : public Device {
 public:
  explicit BandDevice(std::int32_t inputs) : Device(DeviceInfo{u"Bands", u"bands", 0, 0}, inputs, 0, 0, 0) {}

  // display == raw for every kind made here.
  template <typename Kind>
  Kind* Put(std::int32_t band, std::int32_t parameter, float raw) {
    auto value = std::make_unique<Kind>(this, MakeValueID(kValueInput, 0, band + 2, parameter));
    value->UpdateFromDevice(raw, 0);
    Kind* held = value.get();
    values_[{band + 2, parameter}] = std::move(value);
    return held;
  }

  Value* GetInputValue(std::int32_t input, std::int32_t sub, std::int32_t param) override {
    if (input != 0) return nullptr;
    const auto found = values_.find({sub, param});
    return found != values_.end() ? found->second.get() : nullptr;
  }
  Value* GetBusValue(std::int32_t, std::int32_t, std::int32_t) override { return nullptr; }
  Value* GetMixValue(std::int32_t, std::int32_t, std::int32_t) override { return nullptr; }
  Value* GetOutputValue(std::int32_t, std::int32_t, std::int32_t) override { return nullptr; }
  Value* GetNameValue(std::int32_t, std::int32_t, std::int32_t) override { return nullptr; }
  Value* GetGlobalValue(std::int32_t) override { return nullptr; }
  void ForEachValue(std::int32_t) override {}

 private:
  std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<Value>> values_;
};

}  // namespace eqtesting
