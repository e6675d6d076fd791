#pragma once
// The per-user folders the framework keeps its files in.

#include "analyzer/framework/UString.h"

namespace Grandel {

// The local application-data folder (created when missing); empty on failure.
UString GetLocalAppDataFolder();

}  // namespace Grandel
