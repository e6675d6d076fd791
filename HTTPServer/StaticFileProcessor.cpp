#include "HTTPServer/StaticFileProcessor.h"

#include <fstream>
#include <system_error>

#include "HTTP/ErrorResponse.h"
#include "HTTP/FileResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"

namespace {

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return error ? std::string() : canonical.string();
}

StaticFileProcessor::StaticFileProcessor(std::string root) : root_(std::move(root)) {}

namespace {

bool Inside(const std::string& canonical, const std::string& canonicalRoot) {
  if (canonical.empty() || canonicalRoot.empty()) {
    return false;
  }
  if (canonical == canonicalRoot) {
    return true;
  }
  const std::string prefix = canonicalRoot == "/" ? canonicalRoot : canonicalRoot + "/";
  return canonical.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<StaticFileProcessor::ServedFile> StaticFileProcessor::Resolve(const std::string& requestPath) const {
  // A NUL would cut the name short below the checks.
  if (requestPath.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // Resolved on every request, so a root that is installed or moved later is followed.
  const std::string canonicalRoot = CanonicalPath(root_);
  const std::string full = root_ + requestPath;
  const std::string packed = CanonicalPath(full + ".gz");
  if (Inside(packed, canonicalRoot) && IsRegularFile(packed)) {
    return ServedFile{packed, true};
  }
  const std::string plain = CanonicalPath(full);
  if (Inside(plain, canonicalRoot)) {
    return ServedFile{plain, false};
  }
  return std::nullopt;
}

bool StaticFileProcessor::CanHandle(const HTTP::Request& request) { return Resolve(request.path).has_value(); }

std::unique_ptr<HTTP::RequestBodyHandler> StaticFileProcessor::Handle(HTTP::Request request) {
  auto answer = [](HTTP::Response response) {
    return std::make_unique<HTTP::IgnoredRequestBodyHandler>(std::move(response));
  };
  if (request.method != "GET") {
    return answer(HTTP::MakeErrorResponse(405, request.headers, {}));
  }
  // Resolved again: the file may have changed since the chain looked.
  const std::optional<ServedFile> file = Resolve(request.path);
  if (!file || !IsRegularFile(file->canonical)) {
    return answer(HTTP::MakeErrorResponse(404, request.headers, {}));
  }
  auto stream = std::make_unique<std::ifstream>(file->canonical, std::ios_base::in | std::ios_base::binary);
  if (!stream->good()) {
    return answer(HTTP::MakeErrorResponse(404, request.headers, {}));
  }
  // The media type comes from the name asked for, also for the ".gz" copy.
  HTTP::Response response = HTTP::MakeFileResponse(root_ + request.path, request.headers, false, 200, std::move(stream));
  if (file->packed) {
    response.headers.emplace("Content-Encoding", "gzip");
  }
  return answer(std::move(response));
}
