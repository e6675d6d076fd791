#pragma once

#include <string>

#include "hardware/http/Datastore.h"

namespace hardware::http {

// What a freshly started interface holds: its clock and rate, the host's
// buffer settings, an analog and a computer bank each way with their
// channels, an AVB stream bank, the footswitch and the time-code reader.
Datastore::Entries DefaultDatastoreEntries(const std::string& uid);

}  // namespace hardware::http
