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
    current_ = nullptr;
    fields_.clear();
    keptBytes_ = 0;
    return;
  }
  std::string& kept = fields_.try_emplace(std::move(name)).first->second;
  if (&kept != current_) {
    EndValue();
    current_ = &kept;
  } else if (!roomGiven_ && bodyLength_ > keptBytes_) {
    // A value that comes in more than one piece may be the body's large one
    // (an image): it gets room for all the body may still bring at once,
    // rather than doubling as it grows, which would hold up to twice its size
    // and briefly three times. A body's fields never outgrow the body, so this
    // room is never more than the body's length.
    kept.reserve(kept.size() + std::min(bodyLength_, limit_) - keptBytes_);
    roomGiven_ = true;
  }
  keptBytes_ += added;
  kept += value;
}

// Each value in pieces is given the rest of the body as its room, though the
// values after it may bring most of that. A finished value keeps at most as
// much spare room as it holds; more goes back (by a copy smaller than the room
// given back), so however many values come in pieces, their rooms together
// stay within a few times the body.
void CachingRequestBodyHandler::EndValue() {
  if (current_ && roomGiven_ && current_->capacity() - current_->size() > current_->size()) {
    current_->shrink_to_fit();
  }
  current_ = nullptr;
  roomGiven_ = false;
}

Response CachingRequestBodyHandler::Finish() {
  if (overflowed_) {
    return MakeErrorResponse(413, {}, "Request body too large");
  }
  return finish_(std::exchange(fields_, {}));
}

}  // namespace HTTP
