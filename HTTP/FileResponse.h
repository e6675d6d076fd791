#pragma once

#include <istream>
#include <memory>
#include <string>

#include "HTTP/HeaderMap.h"
#include "HTTP/Response.h"
#include "HTTP/Streamable.h"

namespace HTTP {

// The media type of a file by the extension after the path's last ".";
// "application/octet-stream" when there is none or it is unknown.
std::string MimeTypeForExtension(const std::string& path);

// A response that streams the file. Without a stream the path is opened here; a
// file that cannot be opened gives the 404 error response.
Response MakeFileResponse(std::string path, const HeaderMap& requestHeaders, bool cacheable, int status,
                          std::unique_ptr<std::istream> stream);
// The same for a body opened already; its media type still comes from `path`.
Response MakeFileResponse(const std::string& path, bool cacheable, int status, std::unique_ptr<quvo::Streamable> body);

}  // namespace HTTP
