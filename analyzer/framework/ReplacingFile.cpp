/*
 * Fills a uniquely named file beside the target through the caller's writer and renames it over
 * the target as the last step. TemporaryFile owns that file, so an exception from an earlier step
 * deletes it while the target is untouched.
 */
#include "analyzer/framework/ReplacingFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

#include "analyzer/framework/FrameworkErrors.h"

namespace Grandel {
namespace {

BeforeReplaceHook& Hook() {
  static BeforeReplaceHook hook;
  return hook;
}

// The temporary file, removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& beside) {
    // mkstemp writes the real name over the six X's, so pattern holds the created path afterwards.
    std::string pattern = beside.string() + ".XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
      ThrowParamErr();
    }
    close(descriptor);
    path_ = pattern;
  }
  ~TemporaryFile() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  void MoveTo(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::rename(path_, file, error);
    if (error) {
      ThrowParamErr();
    }
    // An empty path tells the destructor that nothing is left to remove.
    path_.clear();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

void ReplaceFile(const std::filesystem::path& file, const ContentWriter& writeContent) {
  if (file.empty()) {
    ThrowParamErr();
  }
  TemporaryFile temporary(file);
  {
    std::ofstream stream(temporary.Path(), std::ios::binary | std::ios::trunc);
    if (!stream) {
      ThrowParamErr();
    }
    writeContent(stream);
    // Closed by hand, because the last buffered bytes are written here and the destructor would
    // hide a failure.
    stream.close();
    if (stream.fail()) {
      ThrowParamErr();
    }
  }
  if (Hook() && !Hook()(temporary.Path())) {
    ThrowParamErr();
  }
  temporary.MoveTo(file);
}

void SetBeforeReplaceHook(BeforeReplaceHook hook) { Hook() = std::move(hook); }

}  // namespace Grandel
