#pragma once

#include <string>

#include "platform/base/WindowsTypes.h"

// Opens the TCP port as "TessaroPort" and admits the program at `path` under
// `name`, each only when it is not already there and enabled. The result is
// that of admitting the program.
HRESULT ConfigureFirewall(const std::string& path, const std::string& name, int port);

// ConfigureFirewall for this program as "TessaroHTTPServer"; whether it succeeded.
bool OpenFirewall(int port);
