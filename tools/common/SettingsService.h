#pragma once
// Whether the settings service runs beside a tool. While it does, it sets
// every interface's engine from the interface's datastore, once for each
// change there (a new sample rate among them), dropping the engine's clients
// as any new properties do: a tool that changes the rate leaves the engine's
// rate to it, and starts its take only after its answer.

namespace tools {

// Whether TessaroService runs in this session: it holds its name while it runs.
bool SettingsServiceRuns();

}  // namespace tools
