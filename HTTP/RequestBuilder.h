#pragma once
// From the HTTP Server API's request record to an HTTP::Request.

#include <map>
#include <string>

#include "HTTP/Request.h"
#include "platform/httpapi/HttpApi.h"

namespace HTTP {

// Known-request-header slot to the name under which the header enters a
// request; the API's Keep-Alive and Translate slots have none.
const std::map<int, std::string>& RequestHeaderNames();

// The method text of an API verb; an unknown verb keeps the request's own text.
std::string MethodName(const HTTP_REQUEST& request);

// Method, path (cooked, without the query), decoded query and headers.
void BuildRequest(const HTTP_REQUEST& source, Request& request);

// A copy of the header's value (any case of the name), or "" when absent.
std::string GetHeader(const Request& request, const std::string& name);

}  // namespace HTTP
