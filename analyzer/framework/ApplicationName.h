#pragma once
// The running program's name, as its application object gives it. Until one
// registers its source, the resource locator's name stands in.

#include <functional>

#include "analyzer/framework/UString.h"

namespace Grandel {

using ApplicationNameSource = std::function<UString()>;

// An empty source goes back to the resource locator's name.
void SetApplicationNameSource(ApplicationNameSource source);
UString CurrentApplicationName();

}  // namespace Grandel
