#pragma once
// String values as the registry calls store them: UTF-16 with a terminating zero.

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/RegistryStore.h"

namespace platform::registry {

RegistryValue StringValue(std::u16string_view text);

// The text of a REG_SZ or REG_EXPAND_SZ value up to its first zero; none for other types.
std::optional<std::u16string> StringOf(const RegistryValue& value);

}  // namespace platform::registry
