#include "HTTPServer/StaticFileProcessor.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "HTTP/ErrorResponse.h"
#include "HTTP/FileResponse.h"
#include "HTTP/FileStreamable.h"
#include "HTTP/IgnoredRequestBodyHandler.h"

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

bool HasParentStep(std::string_view path) {
  for (size_t begin = 0; begin <= path.size();) {
    const size_t end = std::min(path.find('/', begin), path.size());
    if (path.substr(begin, end - begin) == "..") {
      return true;
    }
    begin = end + 1;
  }
  return false;
}

// Opens for reading without following any symbolic link on the way; a FIFO
// does not hold the caller up. -1 with errno ELOOP when a link is in the way,
// ENOSYS where the system cannot tell.
int OpenFollowingNoLink(const std::string& path) {
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how)));
}

// The file `full` (the canonical root, then the request's path) opened when
// its canonical form lies inside the root; not valid when it lies inside but
// cannot be opened. Nothing when it is missing or outside.
std::optional<platform::FileDescriptor> OpenInside(const std::string& canonicalRoot, const std::string& full) {
  // Below a canonical root, a path without ".." reached without following a
  // link cannot leave it: the common case costs one call and no resolving.
  if (!HasParentStep(std::string_view(full).substr(canonicalRoot.size()))) {
    platform::FileDescriptor file(OpenFollowingNoLink(full));
    if (file.IsValid()) {
      return file;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::nullopt;
    }
  }
  // Links and ".." are judged on the fully resolved path alone.
  const std::string canonical = CanonicalPath(full);
  if (!Inside(canonical, canonicalRoot)) {
    return std::nullopt;
  }
  // A link put in its place since then is not followed.
  platform::FileDescriptor file(OpenFollowingNoLink(canonical));
  if (!file.IsValid() && errno == ENOSYS) {
    file = platform::FileDescriptor(::open(canonical.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  }
  return file;
}

// A file still linked in the file system, and not a folder or a device.
bool IsServableFile(const platform::FileDescriptor& file, struct stat& status) {
  return file.IsValid() && ::fstat(file.Get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 0;
}

// The ".gz" copy of `full` when it is a regular file inside the root.
std::optional<platform::FileDescriptor> OpenPacked(const std::string& canonicalRoot, const std::string& full) {
  std::optional<platform::FileDescriptor> packed = OpenInside(canonicalRoot, full + ".gz");
  struct stat status {};
  if (!packed || !IsServableFile(*packed, status)) {
    return std::nullopt;
  }
  return packed;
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
  // The chain's lookups wait for one another: a plain file found needs no
  // look for its packed copy until the request is handled, outside the chain.
  const std::string full = canonicalRoot + requestPath;
  if (std::optional<platform::FileDescriptor> plain = OpenInside(canonicalRoot, full)) {
    return ServedFile{std::move(*plain), false};
  }
  if (std::optional<platform::FileDescriptor> packed = OpenPacked(canonicalRoot, full)) {
    return ServedFile{std::move(*packed), true};
  }
  return std::nullopt;
}

void StaticFileProcessor::PreferPacked(ServedFile& found, const std::string& requestPath) const {
  if (found.packed) {
    return;
  }
  const std::string canonicalRoot = CanonicalRoot(false);
  if (canonicalRoot.empty()) {
    return;
  }
  if (std::optional<platform::FileDescriptor> packed = OpenPacked(canonicalRoot, canonicalRoot + requestPath)) {
    found = ServedFile{std::move(*packed), true};
  }
}

namespace {

// What CanHandle found, kept for the Handle that follows on the same server
// thread, so one request looks its file up once.
struct LastLookup {
  const StaticFileProcessor* processor = nullptr;
  std::string path;
  platform::FileDescriptor file;
  bool found = false;
  bool packed = false;
};
thread_local LastLookup lastLookup;

}  // namespace

bool StaticFileProcessor::CanHandle(const HTTP::Request& request) {
  std::optional<ServedFile> file = Resolve(request.path);
  const bool found = file.has_value();
  lastLookup = LastLookup{this, request.path, found ? std::move(file->file) : platform::FileDescriptor(), found,
                          found && file->packed};
  return found;
}

std::optional<StaticFileProcessor::ServedFile> StaticFileProcessor::TakeLookup(const std::string& requestPath) const {
  LastLookup last = std::exchange(lastLookup, LastLookup{});
  if (last.processor == this && last.path == requestPath && last.found) {
    return ServedFile{std::move(last.file), last.packed};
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
  // A file removed since the chain looked has no name left: 404 as if it had not been there.
  std::optional<ServedFile> file = TakeLookup(request.path);
  if (file) {
    PreferPacked(*file, request.path);
  }
  struct stat status {};
  if (!file || !IsServableFile(file->file, status)) {
    return answer(HTTP::MakeErrorResponse(404, request.headers, {}));
  }
  // The media type comes from the name asked for, also for the ".gz" copy.
  HTTP::Response response = HTTP::MakeFileResponse(
      root_ + request.path, false, 200,
      std::make_unique<quvo::FileStreamable>(std::move(file->file), static_cast<size_t>(status.st_size)));
  if (file->packed) {
    response.headers.emplace("Content-Encoding", "gzip");
  }
  return answer(std::move(response));
}
