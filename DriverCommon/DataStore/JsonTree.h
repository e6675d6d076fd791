#pragma once
// A jansson value with one owner, released with it.

#include <jansson.h>

#include <memory>
#include <string_view>

struct JsonRelease {
  void operator()(json_t* json) const { json_decref(json); }
};
using JsonTree = std::unique_ptr<json_t, JsonRelease>;

// Null when `text` is not one JSON object or array.
inline JsonTree ParseJson(std::string_view text, json_error_t* error = nullptr) {
  return JsonTree(json_loadb(text.data(), text.size(), 0, error));
}
