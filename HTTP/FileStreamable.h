#pragma once

#include <cstddef>

#include "HTTP/Streamable.h"
#include "platform/base/FileDescriptor.h"

namespace quvo {

// An open file of a known length from its start, read piece by piece or
// handed to a sender as a file range. Once that length is delivered the body
// ends without asking the file again, so a small file costs one read; a file
// that shrank meanwhile ends early, one that grew is sent as long as it was.
class FileStreamable : public Streamable {
 public:
  FileStreamable(platform::FileDescriptor file, size_t length);
  ReadResult Read(char* buffer, size_t offset, size_t max) override;
  std::optional<FileRange> RemainingFile() const override;

 private:
  platform::FileDescriptor file_;
  size_t length_;
  size_t delivered_ = 0;
};

}  // namespace quvo
