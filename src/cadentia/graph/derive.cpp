/*
 * Makes edge specifications, adds them to the graph with a check on their endpoints, and links the
 * Key nodes by Camelot code. add_camelot_adjacent turns each KEY_TABLE row into three edges and
 * passes them to add_checked in one batch. The Key nodes must be in the graph by then, since a
 * skipped edge fails the whole call.
 */
#include "cadentia/graph/derive.hpp"

#include <charconv>
#include <map>

namespace cadentia::graph::derive {

using ombrel::datatypes::Value;

EdgeSpec edge_prop(std::string_view source_type, std::string_view source_id, std::string_view target_type,
                   std::string_view target_id, std::string_view connection_type,
                   std::unordered_map<std::string, Value> properties) {
  EdgeSpec spec = edge(source_type, source_id, target_type, target_id, connection_type);
  spec.properties = std::move(properties);
  return spec;
}

std::vector<Value> str_list(const std::vector<std::string>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(Value::string(item));
  return out;
}

// Succeeds only if no edge was skipped. Nothing is rolled back here, so after an error the graph
// may already hold the other edges.
std::expected<void, error::CadentiaError> add_checked(DirGraph& graph, std::vector<EdgeSpec> specs,
                                                      std::string_view label) {
  auto counts = ombrel::graph::mutation::add_edges_from_specs(graph, std::move(specs));
  if (!counts) return std::unexpected(graph_error(std::move(counts.error())));
  if (counts->skipped == 0) return {};
  std::string text = std::to_string(counts->skipped) + " ";
  // With two skipped edges the text starts "2 CAMELOT_ADJACENT edge(s)", or "2 edge(s)" when the
  // label is empty.
  if (!label.empty()) text += std::string(label) + " ";
  return std::unexpected(graph_error(text + "edge(s) referenced a missing endpoint — a mapping bug"));
}

namespace {

struct Camelot {
  unsigned number;
  char letter;
};

// The last character is the letter and the rest the number, so "8A" gives 8 and 'A'.
std::expected<Camelot, error::CadentiaError> parse_camelot(std::string_view code) {
  if (code.empty()) return std::unexpected(graph_error("empty camelot code"));
  std::string_view digits = code.substr(0, code.size() - 1);
  // from_chars accepts no plus sign, so one is dropped first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  unsigned number = 0;
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Comparing the end rejects leftovers: "8xA" would otherwise read as 8.
  if (digits.empty() || status != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(graph_error("bad camelot number in " + std::string(code)));
  }
  return Camelot{number, code.back()};
}

}  // namespace

std::expected<std::size_t, error::CadentiaError> add_camelot_adjacent(DirGraph& graph) {
  std::map<std::string, std::string_view> key_of_code;
  for (const auto& key : KEY_TABLE) key_of_code.emplace(key.camelot, key.name);
  std::vector<EdgeSpec> specs;
  for (const auto& key : KEY_TABLE) {
    const auto code = parse_camelot(key.camelot);
    if (!code) return std::unexpected(code.error());
    const std::string letter(1, code->letter);
    // The numbers form a ring of 12: 12A goes up to 1A, and 1A goes down to 12A. The mode switch
    // keeps the number, so 8A leads to 8B.
    const std::pair<std::string, std::string_view> neighbours[] = {
        {std::to_string(code->number == 12 ? 1 : code->number + 1) + letter, "energy_up"},
        {std::to_string(code->number == 1 ? 12 : code->number - 1) + letter, "energy_down"},
        {std::to_string(code->number) + (code->letter == 'A' ? "B" : "A"), "mode_switch"},
    };
    for (const auto& [neighbour, transition] : neighbours) {
      const auto found = key_of_code.find(neighbour);
      if (found == key_of_code.end()) {
        return std::unexpected(graph_error("camelot code " + neighbour + " has no Key node"));
      }
      specs.push_back(edge_prop("Key", key.name, "Key", found->second, "CAMELOT_ADJACENT",
                                {{"transition", Value::string(transition)}}));
    }
  }
  // Counted before the move below empties the list.
  const std::size_t submitted = specs.size();
  if (auto added = add_checked(graph, std::move(specs), "CAMELOT_ADJACENT"); !added) {
    return std::unexpected(added.error());
  }
  return submitted;
}

}  // namespace cadentia::graph::derive
