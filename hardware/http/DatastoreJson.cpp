/*
 * Writes datastore entries out as one JSON object and reads a host's written value back, both
 * through jansson. When reading, the type the entry holds now picks the converter, so a host
 * cannot change an entry's type by the JSON it sends. The converters fill the output only on
 * success.
 */
#include "hardware/http/DatastoreJson.h"

#include <jansson.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

namespace hardware::http {
namespace {

struct JsonRelease {
  void operator()(json_t* json) const { json_decref(json); }
};
using Json = std::unique_ptr<json_t, JsonRelease>;

json_t* ToJson(const DatastoreValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return json_stringn(text->data(), text->size());
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return json_integer(*integer);
  }
  return json_real(std::get<double>(value));
}

// The number must fill the whole text: "48000" gives 48000, while "48000.0", " 1", "+1", an empty
// text or a number beyond 64 bits gives nothing.
std::optional<std::int64_t> WholeNumber(const char* text) {
  std::int64_t number = 0;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [last, error] = std::from_chars(text, end, number);
  if (error != std::errc() || last != end || last == text) {
    return std::nullopt;
  }
  return number;
}

std::optional<double> RealNumber(const char* text) {
  // For an empty text strtod stops at the terminator at once, which would pass the check below as
  // 0.
  if (*text == '\0') {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const double number = std::strtod(text, &end);
  // strtod also reads "inf" and "nan", hence the test for a finite number; "1e400" fails by
  // ERANGE.
  if (*end != '\0' || errno == ERANGE || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

bool AsInteger(const json_t* value, DatastoreValue& out) {
  // A JSON real is not rounded: 3.0 is refused for an integer entry, 3 and "3" are taken.
  if (json_is_integer(value)) {
    out = static_cast<std::int64_t>(json_integer_value(value));
    return true;
  }
  if (json_is_string(value)) {
    if (auto number = WholeNumber(json_string_value(value))) {
      out = *number;
      return true;
    }
  }
  return false;
}

bool AsReal(const json_t* value, DatastoreValue& out) {
  if (json_is_number(value)) {
    out = json_number_value(value);
    return true;
  }
  if (json_is_string(value)) {
    if (auto number = RealNumber(json_string_value(value))) {
      out = *number;
      return true;
    }
  }
  return false;
}

bool AsString(const json_t* value, DatastoreValue& out) {
  if (!json_is_string(value)) {
    return false;
  }
  out = std::string(json_string_value(value), json_string_length(value));
  return true;
}

}  // namespace

std::string DatastoreToJson(const Datastore::Entries& entries) {
  Json object(json_object());
  for (const auto& [path, value] : entries) {
    // The object takes over the reference ToJson returns, so it is not released here.
    json_object_setn_new_nocheck(object.get(), path.data(), path.size(), ToJson(value));
  }
  std::unique_ptr<char, decltype(&std::free)> text(json_dumps(object.get(), JSON_COMPACT | JSON_PRESERVE_ORDER),
                                                   &std::free);
  return text ? std::string(text.get()) : std::string("{}");
}

bool ParseWrittenValue(const std::string& json, const DatastoreValue& current, DatastoreValue& value) {
  json_error_t error;
  Json parsed(json_loadb(json.data(), json.size(), JSON_REJECT_DUPLICATES, &error));
  if (!parsed || !json_is_object(parsed.get())) {
    return false;
  }
  // Borrowed from `parsed`, which must outlive its use.
  const json_t* written = json_object_get(parsed.get(), "value");
  if (!written) {
    return false;
  }
  if (std::holds_alternative<std::string>(current)) {
    return AsString(written, value);
  }
  if (std::holds_alternative<std::int64_t>(current)) {
    return AsInteger(written, value);
  }
  return AsReal(written, value);
}

}  // namespace hardware::http
