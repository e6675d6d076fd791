/*
 * Builds the JSON object in one pass over the text, escaping each byte on its own.
 */
#include "HTTPProxy/DatastoreValueJson.h"

#include <cstdio>

namespace HTTPProxy {

std::string DatastoreValueJson(std::string_view text) {
  std::string json = "{\"value\": \"";
  for (const char character : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character.
    const auto byte = static_cast<unsigned char>(character);
    switch (character) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          json += escaped;
        } else {
          json += character;
        }
    }
  }
  json += "\"}";
  return json;
}

}  // namespace HTTPProxy
