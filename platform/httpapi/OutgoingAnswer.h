#pragma once
// An answer on its way to a client: its head, its bytes in memory and ranges
// of open files, sent as far as the socket takes them at a time. A file's
// bytes go from the file to the socket in the kernel, never through memory of
// ours. At first the answer refers to the caller's memory and files; when the
// caller is to return before all has gone, Keep copies what is left of the
// memory and takes descriptors of its own for the files, so the layer can send
// the rest alone.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/FileDescriptor.h"

namespace platform::httpapi {

class OutgoingAnswer {
 public:
  enum class Progress { kAll, kWouldBlock, kFailed };

  OutgoingAnswer() = default;
  // Its pieces point into it.
  OutgoingAnswer(const OutgoingAnswer&) = delete;
  OutgoingAnswer& operator=(const OutgoingAnswer&) = delete;

  void AddBytes(const void* bytes, size_t length);
  // `length` bytes of the open file from `offset`.
  void AddFile(int descriptor, uint64_t offset, uint64_t length);

  // What has gone since the answer was made.
  uint64_t Moved() const { return moved_; }
  // Sends what the socket takes now, without waiting. kFailed also when a
  // file has fewer bytes than its range promised: the client's answer would
  // be cut, and the connection must end.
  Progress SendWhatFits(int socket);
  // Makes the rest independent of the caller's memory and descriptors, once
  // per answer; false when a file could not be taken.
  bool Keep();

 private:
  struct Piece {
    const char* bytes = nullptr;  // memory, or
    int file = -1;                // a file's range from offset
    uint64_t offset = 0;
    uint64_t length = 0;          // what is left of it
  };
  // Sends the memory pieces from next_ on that follow one another in one call.
  ssize_t SendMemory(int socket);
  ssize_t SendFile(int socket, Piece& piece);
  void Advance(size_t sent);

  std::vector<Piece> pieces_;
  size_t next_ = 0;  // the first piece not wholly sent
  uint64_t moved_ = 0;
  std::string keptBytes_;
  std::vector<FileDescriptor> keptFiles_;
};

}  // namespace platform::httpapi
