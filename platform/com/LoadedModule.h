#pragma once
// Finding a shared library loaded into this process by its file name, as a
// server does to register the file it was loaded from.

#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

// The full path of the loaded library whose file name is `fileName`
// ("libTessaroASIO.so"); nothing when no such library is loaded.
std::optional<std::string> LoadedModulePath(std::string_view fileName);

}  // namespace platform::com
