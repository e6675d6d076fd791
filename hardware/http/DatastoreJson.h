#pragma once
// The datastore's JSON: the whole tree as one flat object of full paths, and
// the {"value": ...} object a host writes.

#include <string>

#include "hardware/http/Datastore.h"

namespace hardware::http {

// Compact, members in path order; every string is escaped.
std::string DatastoreToJson(const Datastore::Entries& entries);

// The "value" member of a written object, as a value of `current`'s type.
// Hosts send every value as a JSON string, so a string holding a whole number
// (or a number) sets an integer entry and a string holding a number sets a
// real one. Nothing when the text is not such an object or the value does not
// fit the type (`value` is then left as it was).
bool ParseWrittenValue(const std::string& json, const DatastoreValue& current, DatastoreValue& value);

}  // namespace hardware::http
