#pragma once
// A port of the loopback address that no program listened on a moment ago:
// the rig's own 1280 may be another rig's on a shared machine.

namespace tessaro_testing {

int FreePort();

}  // namespace tessaro_testing
