/*
 * Collects a whole body into one string, reading each chunk straight into the string's grown tail
 * and cutting off the part left unfilled.
 */
#include "HTTP/StreamableReader.h"

namespace quvo {

ReadAllResult ReadAll(Streamable& body, size_t chunkSize, size_t limit) {
  ReadAllResult result;
  int emptyReads = 0;
  while (true) {
    const size_t had = result.bytes.size();
    result.bytes.resize(had + chunkSize);
    const auto read = body.Read(result.bytes.data() + had, had, chunkSize);
    const size_t count = read.IsCount() ? read.Count() : 0;
    if (!read.IsCount() || count > chunkSize) {
      result.bytes.resize(had);
      result.failed = !read.IsEnd();
      return result;
    }
    result.bytes.resize(had + count);
    emptyReads = count == 0 ? emptyReads + 1 : 0;
    // The limit is checked after the append: with chunks of 4 and a limit of 10, a long body fails
    // holding 12 bytes.
    if (emptyReads >= kMaxEmptyReadsInARow || result.bytes.size() > limit) {
      result.failed = true;
      return result;
    }
  }
}

}  // namespace quvo
