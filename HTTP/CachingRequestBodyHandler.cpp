#include "HTTP/CachingRequestBodyHandler.h"

#include <algorithm>
#include <utility>

#include "HTTP/ErrorResponse.h"

namespace HTTP {

CachingRequestBodyHandler::CachingRequestBodyHandler(FinishFunction finish, std::vector<std::string> wantedFields,
                                                     size_t limit)
    : finish_(std::move(finish)), wantedFields_(std::move(wantedFields)), limit_(limit) {}

bool CachingRequestBodyHandler::Wants(const std::string& name) const {
  return wantedFields_.empty() || std::find(wantedFields_.begin(), wantedFields_.end(), name) != wantedFields_.end();
}

void CachingRequestBodyHandler::HandleField(std::string name, std::string value) {
  if (overflowed_ || !Wants(name)) {
    return;
  }
  const size_t added = value.size() + (fields_.count(name) ? 0 : name.size());
  if (added > limit_ - keptBytes_) {
    overflowed_ = true;
    fields_.clear();
    keptBytes_ = 0;
    return;
  }
  auto [entry, inserted] = fields_.try_emplace(std::move(name));
  std::string& kept = entry->second;
  // The first value that comes in more than one piece is taken for the body's
  // large one (an image): it gets room for all the body may still bring at
  // once, rather than doubling as it grows, which would hold up to twice its
  // size and briefly three times. A body's fields never outgrow the body, so
  // this room is never more than the body's length.
  if (!inserted && !roomMade_ && bodyLength_ > keptBytes_) {
    kept.reserve(kept.size() + std::min(bodyLength_, limit_) - keptBytes_);
    roomMade_ = true;
  }
  keptBytes_ += added;
  kept += value;
}

Response CachingRequestBodyHandler::Finish() {
  if (overflowed_) {
    return MakeErrorResponse(413, {}, "Request body too large");
  }
  return finish_(std::exchange(fields_, {}));
}

}  // namespace HTTP
