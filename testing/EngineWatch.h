#pragma once
// Waits for the rig's interface engine to be set up by another process (the
// settings service), on the driver's announcements that the engine's
// properties changed rather than by asking between sleeps.

#include <cstdint>

namespace tessaro_testing {

// Whether the first interface's engine comes to run `frames` a period within
// 10 s: looked at once the watching audio client is open, then again at each
// announcement, so a change made before the watch began is seen too.
bool EngineComesToRun(std::int32_t frames);

}  // namespace tessaro_testing
