/*
 * Cuts one piece out of a separated string by walking from separator to separator; paths and colon
 * fields share the walk and differ for a text without a separator.
 */
#include "DriverCommon/DataStore/DataStorePath.h"

namespace {

std::string Piece(std::string_view text, char separator, int index) {
  if (text.find(separator) == std::string_view::npos) {
    return index == 0 ? std::string(text) : std::string();
  }
  if (index < 0) {
    return {};
  }
  std::size_t start = 0;
  for (int piece = 0; piece < index; ++piece) {
    const std::size_t next = text.find(separator, start);
    if (next == std::string_view::npos) {
      return {};
    }
    // For "0:5" and index 1 the start moves to 2, which leaves "5". Adjoining separators give an
    // empty piece.
    start = next + 1;
  }
  const std::size_t end = text.find(separator, start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace

std::string GetPathComponent(std::string_view path, int index) {
  // Settled here because Piece gives an empty string for any index but 0.
  if (path.find('/') == std::string_view::npos) {
    return std::string(path);
  }
  return Piece(path, '/', index);
}

std::string SplitField(std::string_view text, int index) { return Piece(text, ':', index); }
