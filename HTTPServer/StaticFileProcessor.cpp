#include "HTTPServer/StaticFileProcessor.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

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
  // One call that resolves the whole path, rather than a query per component.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

StaticFileProcessor::StaticFileProcessor(std::string root) : root_(std::move(root)) {}

std::string StaticFileProcessor::CanonicalRoot(bool refresh) const {
  std::lock_guard lock(rootMutex_);
  if (refresh || canonicalRoot_.empty()) {
    canonicalRoot_ = CanonicalPath(root_);
  }
  return canonicalRoot_;
}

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
  const std::string canonicalRoot = CanonicalRoot(false);
  if (std::optional<ServedFile> found = ResolveUnder(canonicalRoot, requestPath)) {
    return found;
  }
  // The root may have been installed or moved since it was resolved.
  const std::string currentRoot = CanonicalRoot(true);
  return currentRoot == canonicalRoot ? std::nullopt : ResolveUnder(currentRoot, requestPath);
}

std::optional<StaticFileProcessor::ServedFile> StaticFileProcessor::ResolveUnder(const std::string& canonicalRoot,
                                                                                 const std::string& requestPath) {
  if (canonicalRoot.empty()) {
    return std::nullopt;
  }
  // Containment is judged on the final, fully resolved path alone.
  const std::string full = canonicalRoot + requestPath;
  // Most files have no packed copy: one cheap look spares resolving a name that is not there.
  if (::access((full + ".gz").c_str(), F_OK) == 0) {
    const std::string packed = CanonicalPath(full + ".gz");
    if (Inside(packed, canonicalRoot) && IsRegularFile(packed)) {
      return ServedFile{packed, true};
    }
  }
  const std::string plain = CanonicalPath(full);
  if (Inside(plain, canonicalRoot)) {
    return ServedFile{plain, false};
  }
  return std::nullopt;
}

namespace {

// What CanHandle found, kept for the Handle that follows on the same server
// thread, so one request resolves its file once.
struct LastLookup {
  const StaticFileProcessor* processor = nullptr;
  std::string path;
  std::optional<std::filesystem::path> canonical;
  bool packed = false;
};
thread_local LastLookup lastLookup;

}  // namespace

bool StaticFileProcessor::CanHandle(const HTTP::Request& request) {
  const std::optional<ServedFile> file = Resolve(request.path);
  lastLookup =
      LastLookup{this, request.path, file ? std::optional(file->canonical) : std::nullopt, file && file->packed};
  return file.has_value();
}

std::optional<StaticFileProcessor::ServedFile> StaticFileProcessor::TakeLookup(const std::string& requestPath) const {
  LastLookup last = std::exchange(lastLookup, LastLookup{});
  if (last.processor == this && last.path == requestPath && last.canonical) {
    return ServedFile{std::move(*last.canonical), last.packed};
  }
  return Resolve(requestPath);
}

std::unique_ptr<HTTP::RequestBodyHandler> StaticFileProcessor::Handle(HTTP::Request request) {
  auto answer = [](HTTP::Response response) {
    return std::make_unique<HTTP::IgnoredRequestBodyHandler>(std::move(response));
  };
  if (request.method != "GET") {
    return answer(HTTP::MakeErrorResponse(405, request.headers, {}));
  }
  // Opened by its canonical name: a file that went since the chain looked is 404.
  const std::optional<ServedFile> file = TakeLookup(request.path);
  if (!file || !IsRegularFile(file->canonical)) {
    return answer(HTTP::MakeErrorResponse(404, request.headers, {}));
  }
  auto stream = std::make_unique<std::ifstream>(file->canonical, std::ios_base::in | std::ios_base::binary);
  if (!stream->good()) {
    return answer(HTTP::MakeErrorResponse(404, request.headers, {}));
  }
  // The media type comes from the name asked for, also for the ".gz" copy.
  HTTP::Response response =
      HTTP::MakeFileResponse(root_ + request.path, request.headers, false, 200, std::move(stream));
  if (file->packed) {
    response.headers.emplace("Content-Encoding", "gzip");
  }
  return answer(std::move(response));
}
