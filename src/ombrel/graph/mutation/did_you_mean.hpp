#pragma once
#include <span>
#include <string>
#include <string_view>

namespace ombrel::graph::mutation {

// " Did you mean '{candidate}'?" (leading space included, for appending to a message) naming
// the candidate nearest to `name`, or the empty text. Nearest is the smallest edit distance
// between the lowercased texts (insertions, deletions, substitutions and adjacent swaps cost
// 1), at most max(c, 3) / 3 for a name of c characters; the earlier candidate wins a tie and
// a candidate equal to `name` is never suggested.
std::string did_you_mean(std::string_view name, std::span<const std::string> candidates);

}  // namespace ombrel::graph::mutation
