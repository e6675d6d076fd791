#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace hardware::http {

// One datastore entry: a string, an integer or a real; an entry keeps its type.
using DatastoreValue = std::variant<std::string, std::int64_t, double>;

}  // namespace hardware::http
