/*
 * Picks a form parser from the content type, then feeds it the body piece by piece while counting
 * down the bytes still due. The verdict starts out good, and once it turns bad later pieces are
 * only counted.
 */
#include "HTTP/FormBody.h"

#include "HTTP/AsciiCase.h"

namespace HTTP {
namespace {

constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";
constexpr std::string_view kBoundaryKey = "boundary=";

}  // namespace

FormBodyReader::FormBodyReader(const std::string& contentType, RequestBodyHandler& handler, size_t length)
    : left_(length) {
  handler.ExpectBody(length);
  if (length == 0) {
    return;
  }
  // A prefix test, so parameters such as "; charset=utf-8" may follow the type.
  if (StartsWithIgnoringCase(contentType, kUrlEncoded)) {
    parser_.emplace<UrlEncodedFormParser>(handler);
    return;
  }
  // Assumed bad until a usable boundary is found, so each early return below leaves the body
  // refused.
  understood_ = false;
  if (!StartsWithIgnoringCase(contentType, kMultipart)) {
    return;
  }
  const size_t key = contentType.find(kBoundaryKey, kMultipart.size());
  if (key == std::string::npos) {
    return;
  }
  std::string boundary = contentType.substr(key + kBoundaryKey.size());
  // The shortest body holds the opening and the closing boundary.
  if (boundary.empty() || length < 2 * boundary.size() + 2) {
    return;
  }
  understood_ = true;
  parser_.emplace<MultipartFormParser>(handler, std::move(boundary));
}

void FormBodyReader::Feed(std::string_view piece) {
  piece = piece.substr(0, left_);
  left_ -= piece.size();
  if (!understood_ || piece.empty()) {
    return;
  }
  if (auto* form = std::get_if<UrlEncodedFormParser>(&parser_)) {
    // Finish runs only with the piece that brings `left_` to 0, and not if that piece already
    // failed.
    understood_ = form->Feed(piece) != 0 && (left_ > 0 || form->Finish() != 0);
  } else if (auto* form = std::get_if<MultipartFormParser>(&parser_)) {
    understood_ = form->Feed(piece, left_ == 0) != 0;
  }
}

}  // namespace HTTP
