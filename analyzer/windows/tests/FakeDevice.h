#pragma once
// A device of a few values for the windows' parts: the globals they watch
// and input names under the parameter a window's name list looks them up by,
// with the capture features a test chooses.

#include <map>
#include <memory>
#include <set>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/Value.h"
#include "analyzer/Source/ValueID.h"

namespace windowstesting {

class FakeDevice final : public Device {
 public:
  static constexpr std::int32_t kNames = 2;
  static constexpr std::int32_t kNameParameter = 1;

  FakeDevice() : Device(DeviceInfo{u"Fake", u"fake-device", 0, 0}, 0, 0, 0, kNames) {
    for (std::int32_t param : {2, 3, 5, 16, 17}) {
      globals[param] = std::make_unique<Value>(this, MakeValueID(kValueToolGlobal, 0, 0, param));
    }
    for (std::int32_t i = 0; i < kNames; ++i) {
      names[i] = std::make_unique<Value>(this, MakeValueID(kValueName, i, 0, kNameParameter));
    }
  }

  Value* GetInputValue(std::int32_t, std::int32_t, std::int32_t) override { return nullptr; }
  Value* GetBusValue(std::int32_t, std::int32_t, std::int32_t) override { return nullptr; }
  Value* GetMixValue(std::int32_t, std::int32_t, std::int32_t) override { return nullptr; }
  Value* GetOutputValue(std::int32_t, std::int32_t, std::int32_t) override { return nullptr; }
  Value* GetNameValue(std::int32_t index, std::int32_t, std::int32_t param) override {
    const auto found = names.find(index);
    return found != names.end() && param == kNameParameter ? found->second.get() : nullptr;
  }
  Value* GetGlobalValue(std::int32_t param) override {
    const auto found = globals.find(param);
    return found != globals.end() ? found->second.get() : nullptr;
  }
  void ForEachValue(std::int32_t) override {}
  bool HasFeature(std::int32_t feature) override { return features.count(feature) > 0; }

  std::map<std::int32_t, std::unique_ptr<Value>> globals;
  std::map<std::int32_t, std::unique_ptr<Value>> names;
  std::set<std::int32_t> features;
};

}  // namespace windowstesting
