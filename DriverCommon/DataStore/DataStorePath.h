#pragma once
// Pieces of datastore paths ("ext/obank/3/ch/0/src") and of colon-joined
// fields ("0:5").

#include <string>
#include <string_view>

// Piece `index` (from 0) of `path` split at "/"; empty when there are fewer
// pieces; the whole path for any index when it has no "/".
std::string GetPathComponent(std::string_view path, int index);

// Piece `index` of `text` split at ":"; empty when there are fewer pieces; a
// text without ":" is its own piece 0.
std::string SplitField(std::string_view text, int index);
