/*
 * Writes the requested topics by folding each name, finding its writer by binary search in the
 * sorted table and letting that writer append its block between the root tags.
 */
#include "ombrel/graph/introspection/reference/detail/topic_table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace ombrel::graph::introspection::reference::detail {
namespace {

// The writer of the topic spelled `folded`, or null when no topic has that name.
BlockWriter find_topic(std::span<const TopicName> names, std::string_view folded) {
  const auto found = std::ranges::lower_bound(names, folded, {}, &TopicName::name);
  // lower_bound gives the first name not less than the request, so equality must still be checked:
  // with names "export" and "loading", asking for "indexes" lands on "loading" and yields null.
  if (found == names.end() || found->name != folded) return nullptr;
  return found->write;
}

}  // namespace

std::expected<void, std::string> write_topic_list(std::string& out, std::span<const std::string> topics,
                                                  describe::HintStyle style, const TopicCatalogue& catalogue) {
  if (topics.empty()) {
    catalogue.overview(out, style);
    return {};
  }
  out += fmt::format("<{}>\n", catalogue.root);
  for (const std::string& topic : topics) {
    const BlockWriter write = find_topic(catalogue.names, catalogue.fold(topic));
    if (write == nullptr) {
      // The format is known only at run time, hence fmt::runtime. The message quotes the name as
      // the caller typed it, not its folded form.
      return std::unexpected(fmt::format(fmt::runtime(catalogue.unknown_format), topic, catalogue.available));
    }
    write(out);
  }
  out += fmt::format("</{}>\n", catalogue.root);
  return {};
}

}  // namespace ombrel::graph::introspection::reference::detail
