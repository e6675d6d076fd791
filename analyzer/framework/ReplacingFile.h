#pragma once
// Writes a file whole or not at all: the new content goes to a temporary file
// in the same folder, every write and the close are checked, and only then is
// it renamed over the old file. On any failure the old file stays as it was
// and the temporary file is removed.

#include <filesystem>
#include <functional>
#include <ostream>

namespace Grandel {

// Writes the content into the stream; may throw, which leaves the old file.
using ContentWriter = std::function<void(std::ostream&)>;

// Throws kParamErr when the file cannot be written.
void ReplaceFile(const std::filesystem::path& file, const ContentWriter& writeContent);

// Tests use this to fail or stall a write: called with the temporary file
// once the content is in it, before it replaces the old file; false fails the
// write. An empty hook restores the normal course.
using BeforeReplaceHook = std::function<bool(const std::filesystem::path& temporary)>;
void SetBeforeReplaceHook(BeforeReplaceHook hook);

}  // namespace Grandel
