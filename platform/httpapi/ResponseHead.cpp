/*
 * Builds a response head as one string: the status line, the known headers in slot order, the
 * unknown headers, then the framing fields and the empty line. The response's own fields pass
 * through AppendField, and the first one it refuses discards the whole head, so a caller gets a
 * complete head or none.
 */
#include "platform/httpapi/ResponseHead.h"

#include <strings.h>
#include <ostream>  // Beast's status header needs it complete
#include <string_view>

#include <boost/beast/http/status.hpp>

#include "platform/httpapi/KnownHeaders.h"

namespace platform::httpapi {

namespace {

bool IsTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenCharacter(c)) return false;
  }
  return true;
}

bool IsSafeValue(std::string_view text) {
  // The explicit length 3 keeps the zero byte in the searched set; a plain literal would end
  // before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsFramingHeader(std::string_view name) {
  for (std::string_view framing : {"Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive"}) {
    if (name.size() == framing.size() && strncasecmp(name.data(), framing.data(), name.size()) == 0) return true;
  }
  return false;
}

// A null pointer counts as empty text whatever length comes with it.
std::string_view Text(PCSTR text, USHORT length) { return text ? std::string_view(text, length) : std::string_view(); }

bool AppendField(std::string& head, std::string_view name, std::string_view value) {
  // Checked before the framing test, so a Content-Length whose value holds CR or LF refuses the
  // response instead of being dropped quietly.
  if (!IsToken(name) || !IsSafeValue(value)) return false;
  // True without writing: the field is skipped and the head goes on.
  if (IsFramingHeader(name)) return true;
  head.append(name).append(": ").append(value).append("\r\n");
  return true;
}

}  // namespace

bool StatusAllowsBody(USHORT status) { return status >= 200 && status != 204 && status != 304; }

std::optional<std::string> MakeResponseHead(const HTTP_RESPONSE& response, const ResponseFraming& framing) {
  if (response.StatusCode < 100 || response.StatusCode > 999) return std::nullopt;
  std::string_view reason = Text(response.pReason, response.ReasonLength);
  if (!IsSafeValue(reason)) return std::nullopt;
  // An absent reason is filled in from Beast's table, so 404 gives "Not Found".
  if (reason.empty()) {
    const auto standard = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(response.StatusCode));
    reason = std::string_view(standard.data(), standard.size());
  }
  std::string head;
  head.reserve(256);
  head.append("HTTP/1.1 ").append(std::to_string(response.StatusCode)).append(" ").append(reason).append("\r\n");
  for (int slot = 0; slot < HttpHeaderResponseMaximum; ++slot) {
    const HTTP_KNOWN_HEADER& known = response.Headers.KnownHeaders[slot];
    // The slots are a fixed array, so a zero length marks a header that is not set; an unknown
    // header with an empty value is still written.
    if (known.RawValueLength != 0 &&
        !AppendField(head, ResponseHeaderName(slot), Text(known.pRawValue, known.RawValueLength)))
      return std::nullopt;
  }
  for (USHORT i = 0; i < response.Headers.UnknownHeaderCount; ++i) {
    const HTTP_UNKNOWN_HEADER& unknown = response.Headers.pUnknownHeaders[i];
    if (!AppendField(head, Text(unknown.pName, unknown.NameLength), Text(unknown.pRawValue, unknown.RawValueLength)))
      return std::nullopt;
  }
  // An empty body still gets "Content-Length: 0", which tells the client not to wait for more.
  if (framing.hasBody) head.append("Content-Length: ").append(std::to_string(framing.bodyLength)).append("\r\n");
  // HTTP/1.1 connections persist by default, so only closing has to be announced.
  if (!framing.keepAlive) head.append("Connection: close\r\n");
  head.append("\r\n");
  return head;
}

}  // namespace platform::httpapi
