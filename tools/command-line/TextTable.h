#pragma once
// The one way the tools print a listing: a heading, then a line a row, each
// column as wide as its widest word and two spaces from the next.

#include <string>
#include <vector>

namespace tools {

using TableRow = std::vector<std::string>;

// The heading and the rows in aligned columns; `none` on a line of its own
// in place of the rows when there are none ("(no interface is plugged in)").
std::string AlignedTable(const TableRow& heading, const std::vector<TableRow>& rows, const std::string& none);

// The rows of an answer of lines of tab-separated words, up to its "end" line.
std::vector<TableRow> TabSeparatedRows(const std::string& answer);

}  // namespace tools
