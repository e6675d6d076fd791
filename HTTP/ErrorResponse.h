#pragma once

#include <map>
#include <string>
#include <vector>

#include "HTTP/HeaderMap.h"
#include "HTTP/MediaType.h"
#include "HTTP/Response.h"

namespace HTTP {

std::string StatusText(int status);

// The media types an error body can take, in order of preference, and the body
// template of each ("{{error}}" stands for the error text).
const std::vector<MediaType>& ErrorMediaTypes();
const std::map<std::string, std::string>& ErrorTemplates();

std::string FormatErrorBody(int status, std::string message, const std::string& bodyTemplate);

// Every error answer: the status, a "Content-Type" negotiated from the request's
// "Accept", and the message (or the status's reason phrase when it is empty).
Response MakeErrorResponse(int status, const HeaderMap& requestHeaders, std::string message);

}  // namespace HTTP
