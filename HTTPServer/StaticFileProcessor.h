#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "HTTP/Processor.h"
#include "platform/base/FileDescriptor.h"

// The canonical absolute form of `path` (dots resolved, symbolic links
// followed), or empty when it does not exist or cannot be resolved.
std::string CanonicalPath(const std::string& path);

// Serves the control pages' files from a root folder, preferring a
// precompressed copy (the name plus ".gz") sent with "Content-Encoding: gzip".
// Every file it opens, plain or compressed, must resolve to a place inside the
// root folder: "..", symbolic links and sibling folders that merely begin like
// the root's name lead nowhere.
class StaticFileProcessor : public HTTP::Processor {
 public:
  // `root` need not be canonical or exist yet.
  explicit StaticFileProcessor(std::string root);

  // True when the path (or its ".gz" copy) exists inside the root.
  bool CanHandle(const HTTP::Request& request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

 private:
  struct ServedFile {
    // Not valid when the name lies inside but cannot be opened.
    platform::FileDescriptor file;
    bool packed;
  };

  // The request's file opened when it lies inside the root: the plain one
  // (which may be a folder), else the ".gz" copy when that is a regular file.
  // Nothing when neither is inside.
  std::optional<ServedFile> Resolve(const std::string& requestPath) const;
  // Swaps a plain file found for its ".gz" copy when that is a regular file inside the root.
  void PreferPacked(ServedFile& found, const std::string& requestPath) const;
  // The file CanHandle opened for this request on this thread, else a new lookup.
  std::optional<ServedFile> TakeLookup(const std::string& requestPath) const;
  static std::optional<ServedFile> ResolveUnder(const std::string& canonicalRoot, const std::string& requestPath);
  // Resolved once, and again when a lookup under the known one fails.
  std::string CanonicalRoot(bool refresh) const;

  const std::string root_;
  mutable std::mutex rootMutex_;
  mutable std::string canonicalRoot_;  // empty until resolved
};
