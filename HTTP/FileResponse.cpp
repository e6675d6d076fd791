/*
 * Turns a path, or a stream already opened for it, into a response with a media type and optional
 * caching. Both ways end in the overload that takes a body, so the headers are set in one place.
 */
#include "HTTP/FileResponse.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "HTTP/ErrorResponse.h"
#include "HTTP/FileStreamable.h"
#include "platform/base/FileDescriptor.h"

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
  // For "/site/Logo.PNG" the extension is "PNG", which finds "image/png" because the map ignores
  // case. A dot in a folder name alone, as in "/v1.2/readme", yields "2/readme", which is in no
  // entry and gives the default.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot + 1 == path.size()) {
    return kDefaultMediaType;
  }
  auto found = types.find(std::string_view(path).substr(dot + 1));
  return found == types.end() ? kDefaultMediaType : found->second;
}

Response MakeFileResponse(std::string path, const HeaderMap& requestHeaders, bool cacheable, int status,
                          std::unique_ptr<std::istream> stream) {
  // A given stream is used as it is: the path then serves only to choose the media type, and no
  // 404 can come from here.
  if (stream) {
    return MakeFileResponse(path, cacheable, status,
                            std::make_unique<quvo::IStreamStreamable>(std::move(stream), true));
  }
  // Opened without locking, so the file stays shared with other readers and
  // writers; a folder opens too, but is no file to serve.
  platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat fileStatus {};
  // Asking the open descriptor, not the path, ties the type and size to the very file that will be
  // read, even if the path is replaced meanwhile.
  if (!file.IsValid() || ::fstat(file.Get(), &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode)) {
    return MakeErrorResponse(404, requestHeaders, {});
  }
  const auto length = static_cast<size_t>(fileStatus.st_size);
  return MakeFileResponse(path, cacheable, status, std::make_unique<quvo::FileStreamable>(std::move(file), length));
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
