/*
 * Builds aligned text in two passes, first measuring every column and then padding, and splits
 * tab-separated answers into the same row type the table takes. Widths are counted in bytes.
 */
#include "tools/command-line/TextTable.h"

#include <algorithm>
#include <sstream>

namespace tools {

std::string AlignedTable(const TableRow& heading, const std::vector<TableRow>& rows, const std::string& none) {
  std::vector<std::size_t> widths(heading.size());
  for (std::size_t column = 0; column < heading.size(); ++column) {
    widths[column] = heading[column].size();
    for (const TableRow& row : rows) {
      if (column < row.size()) widths[column] = std::max(widths[column], row[column].size());
    }
  }
  auto line = [&](const TableRow& row) {
    std::string text;
    for (std::size_t column = 0; column < row.size(); ++column) {
      text += row[column];
      // The last word of a row gets no padding, so lines do not end in spaces; an empty row is a
      // bare line break.
      if (column + 1 == row.size()) break;
      // A word beyond the heading's columns is as wide as itself.
      const std::size_t width = column < widths.size() ? widths[column] : row[column].size();
      // A measured width is never less than the word, so the subtraction cannot wrap: "1" under
      // "slot" gets 4 + 2 - 1 = 5 spaces.
      text += std::string(width + 2 - row[column].size(), ' ');
    }
    return text + "\n";
  };
  std::string table = line(heading);
  for (const TableRow& row : rows) table += line(row);
  if (rows.empty()) table += none + "\n";
  return table;
}

std::vector<TableRow> TabSeparatedRows(const std::string& answer) {
  std::vector<TableRow> rows;
  std::istringstream lines(answer);
  for (std::string line; std::getline(lines, line) && line != "end";) {
    TableRow row;
    std::istringstream words(line);
    // A tab between two others keeps an empty word, but one that ends the line adds none.
    for (std::string word; std::getline(words, word, '\t');) row.push_back(word);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tools
