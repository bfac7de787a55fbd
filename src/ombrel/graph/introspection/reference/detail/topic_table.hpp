#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::introspection::reference::detail {

// Appends one stored topic block.
using BlockWriter = void (*)(std::string& out);

// One accepted spelling of a topic, already case-folded, and the writer of its block.
struct TopicName {
  std::string_view name;
  BlockWriter write;
};

// A reference's topics: its overview, the root element, the accepted names sorted by byte
// order, the case folding applied to a requested name before the lookup, and the unknown-topic
// message (a format taking the requested name, then `available`).
struct TopicCatalogue {
  void (*overview)(std::string& out, describe::HintStyle style);
  std::string_view root;
  std::span<const TopicName> names;
  std::string (*fold)(std::string_view name);
  std::string_view unknown_format;
  std::string_view available;
};

// Appends the overview in `style` for an empty list; otherwise <root>, the block of each name
// of `topics` in order (repeats written again), then </root>. Fails with the catalogue's
// message at the first name that is no topic, leaving what was appended before it.
[[nodiscard]] std::expected<void, std::string> write_topic_list(std::string& out,
                                                                std::span<const std::string> topics,
                                                                describe::HintStyle style,
                                                                const TopicCatalogue& catalogue);

// Whether `names` is sorted strictly by byte order, as the lookup's binary search needs.
constexpr bool strictly_sorted(std::span<const TopicName> names) {
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (!(names[i - 1].name < names[i].name)) return false;
  }
  return true;
}

}  // namespace ombrel::graph::introspection::reference::detail
