/*
 * Finds the edit distance by filling the table of prefix distances row by row, keeping one row
 * sized by `b`.
 */
#include "Common/closest_name.h"

#include <algorithm>
#include <vector>

namespace zelk {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the table at a time.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // `above` and `diagonal` still hold the previous row's distances, while row[j - 1] is
      // already this row's.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace zelk
