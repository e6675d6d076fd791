/*
 * Subscribes a listener to the device values behind the input names and remembers each one, so
 * that Detach can undo exactly that. The device must be set before Attach, and each Attach needs
 * its Detach before the next, because it starts its lists afresh.
 */
#include "analyzer/windows/AnalysisToolsChannelNameDependencyList.h"

#include <algorithm>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/Value.h"

namespace {

// Global 2 and the choices of left and right input.
constexpr std::int32_t kWatchedGlobals[] = {2, 16, 17};
constexpr std::int32_t kNameValueType = 8;
constexpr std::int32_t kNameParameter = 1;

}  // namespace

void AnalysisToolsChannelNameDependencyList::Attach(UIControl* listener) {
  if (device_ == nullptr) return;
  globals_.clear();
  for (std::int32_t global : kWatchedGlobals) {
    if (Value* value = device_->GetGlobalValue(global)) {
      value->AddListener(listener);
      globals_.push_back(value);
    }
  }
  // A negative count would turn into a huge size.
  names_.assign(static_cast<std::size_t>(std::max(device_->GetNameCount(), 0)), nullptr);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // A value not found keeps its null slot, so the index stays the input's number.
    names_[i] = device_->FindValue(kNameValueType, static_cast<std::int32_t>(i), 0, kNameParameter);
    if (names_[i] != nullptr) names_[i]->AddListener(listener);
  }
}

void AnalysisToolsChannelNameDependencyList::Detach(UIControl* listener) {
  for (Value* value : globals_) value->RemoveListener(listener);
  for (Value* value : names_) {
    if (value != nullptr) value->RemoveListener(listener);
  }
  globals_.clear();
  names_.clear();
}

bool AnalysisToolsChannelNameDependencyList::Contains(const Value* value) const {
  // Null is ruled out first, since names_ may itself hold nulls.
  return value != nullptr && std::find(names_.begin(), names_.end(), value) != names_.end();
}
