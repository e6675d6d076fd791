#include "HTTP/FileResponse.h"

#include <filesystem>
#include <fstream>

#include "HTTP/ErrorResponse.h"

namespace HTTP {
namespace {

constexpr const char* kDefaultMediaType = "application/octet-stream";

}  // namespace

std::string MimeTypeForExtension(const std::string& path) {
  static const std::map<std::string, std::string, CaseInsensitiveLess> types{
      {"html", "text/html"},        {"js", "application/x-javascript"},
      {"css", "text/css"},          {"png", "image/png"},
      {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
      {"json", "application/json"}, {"appcache", "text/cache-manifest"},
  };
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot + 1 == path.size()) {
    return kDefaultMediaType;
  }
  auto found = types.find(std::string_view(path).substr(dot + 1));
  return found == types.end() ? kDefaultMediaType : found->second;
}

Response MakeFileResponse(std::string path, const HeaderMap& requestHeaders, bool cacheable, int status,
                          std::unique_ptr<std::istream> stream) {
  if (!stream) {
    // A folder opens as a stream here but is no file to serve.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
      return MakeErrorResponse(404, requestHeaders, {});
    }
    // A plain file stream shares the file with other readers and writers.
    stream = std::make_unique<std::ifstream>(path, std::ios_base::in | std::ios_base::binary);
    if (stream->fail() || stream->bad()) {
      return MakeErrorResponse(404, requestHeaders, {});
    }
  }
  return MakeFileResponse(path, cacheable, status, std::make_unique<quvo::IStreamStreamable>(std::move(stream), true));
}

Response MakeFileResponse(const std::string& path, bool cacheable, int status, std::unique_ptr<quvo::Streamable> body) {
  Response response(status, {}, std::move(body), {});
  if (cacheable) {
    response.headers.emplace("Cache-Control", "max-age=3600");
  }
  response.headers.emplace("Content-Type", MimeTypeForExtension(path));
  return response;
}

}  // namespace HTTP
