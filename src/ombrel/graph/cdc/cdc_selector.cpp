/*
 * Parses the filters of a change query and applies them to the log's batches. parse_selectors()
 * goes through the list, parse_selector() through each map, and set_entry() sends each key to a
 * setter that checks its value; the first error ends the parse and becomes the query's message.
 * read() then has the log test each change in its batch form, before it is resolved into an event.
 * Selectors are alternatives, while the fields within one must all hold.
 */
#include "ombrel/graph/cdc/cdc_selector.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::cdc {
namespace {

using datatypes::Kind;
using datatypes::debug_string;

// Serves only the message for an unknown key and has to be kept in step with set_entry() by hand.
constexpr std::string_view kAcceptedKeys =
    "elementType, operation, nodeType, relationshipType, srcType, tgtType, nodeId, srcId, tgtId, labels, changesTo";

// The kinds must agree as well, so values of different kinds differ whatever == says of them.
bool same_value(const Value& a, const Value& b) { return a.kind() == b.kind() && a == b; }

bool equal_if_set(const std::optional<std::string>& wanted, std::string_view actual) {
  return !wanted || *wanted == actual;
}
bool equal_if_set(const std::optional<Value>& wanted, const Value& actual) {
  return !wanted || same_value(*wanted, actual);
}

using Parsed = std::expected<void, std::string>;

// Returns the bare error so that functions with different expected types can all return it
// directly.
std::unexpected<std::string> not_a_string(std::string_view key, const Value& value) {
  return std::unexpected(fmt::format("db.cdc.query: selector key '{}' must be a string, got {}.", key, debug_string(value)));
}

// The text is copied into the selector, which therefore does not borrow from the query's value.
Parsed set_text(std::optional<std::string>& field, std::string_view key, const Value& value) {
  if (!value.is(Kind::String)) return not_a_string(key, value);
  field = std::string(value.as_string());
  return {};
}

// Null, lists and maps are refused and every other kind is stored as given. Since same_value()
// compares kinds, an id passed as a string matches only ids that are strings.
Parsed set_id(std::optional<Value>& field, std::string_view key, const Value& value) {
  if (value.is_null() || value.is(Kind::List) || value.is(Kind::Map)) {
    return std::unexpected(
        fmt::format("db.cdc.query: selector key '{}' must be a single id value, got {}.", key, debug_string(value)));
  }
  field = value;
  return {};
}

Parsed set_list(std::vector<std::string>& field, std::string_view key, const Value& value) {
  auto list = string_list_of(key, value);
  if (!list) return std::unexpected(std::move(list.error()));
  // Reached only with a full, valid list, so a refused value leaves the field as it was.
  field = std::move(*list);
  return {};
}

Parsed set_element_type(CdcSelector& s, const Value& value) {
  if (!value.is(Kind::String)) return not_a_string("elementType", value);
  const auto text = value.as_string();
  // The match is exact and case-sensitive: 'Node' is refused.
  if (text == "node") s.element_type = ElementType::Node;
  else if (text == "relationship") s.element_type = ElementType::Relationship;
  else {
    return std::unexpected(fmt::format(
        "db.cdc.query: 'elementType' must be 'node' or 'relationship', got '{}'. These are the values the elementType "
        "column reports.",
        text));
  }
  return {};
}

Parsed set_operation(CdcSelector& s, const Value& value) {
  if (!value.is(Kind::String)) return not_a_string("operation", value);
  const auto text = value.as_string();
  for (const auto op : {CdcOperation::Create, CdcOperation::Update, CdcOperation::Delete}) {
    // Compared with the text that operation_text() gives for events, so the accepted spellings
    // cannot drift from it.
    if (text == operation_text(op)) {
      s.operation = op;
      return {};
    }
  }
  return std::unexpected(fmt::format(
      "db.cdc.query: 'operation' must be 'create', 'update' or 'delete', got '{}'. These are the values the operation "
      "column reports — Ombrel does not use Neo4j's single-letter 'c'/'u'/'d' spelling on either side.",
      text));
}

// Keys are case-sensitive. A new key needs a branch here, a place in kAcceptedKeys and a test in
// the matching functions; without that test it would be accepted but filter nothing.
Parsed set_entry(CdcSelector& s, std::string_view key, const Value& value) {
  if (key == "elementType") return set_element_type(s, value);
  if (key == "operation") return set_operation(s, value);
  if (key == "nodeType") return set_text(s.node_type, key, value);
  if (key == "relationshipType") return set_text(s.relationship_type, key, value);
  if (key == "srcType") return set_text(s.src_type, key, value);
  if (key == "tgtType") return set_text(s.tgt_type, key, value);
  if (key == "nodeId") return set_id(s.node_id, key, value);
  if (key == "srcId") return set_id(s.src_id, key, value);
  if (key == "tgtId") return set_id(s.tgt_id, key, value);
  if (key == "labels") return set_list(s.labels, key, value);
  if (key == "changesTo") return set_list(s.changes_to, key, value);
  return std::unexpected(fmt::format("db.cdc.query: unknown selector key '{}'. Accepted: {}.", key, kAcceptedKeys));
}

std::expected<CdcSelector, std::string> parse_selector(const Value& value) {
  if (!value.is(Kind::Map)) {
    return std::unexpected(
        fmt::format("db.cdc.query: every entry in 'selectors' must be a map of constraints, got {}.", debug_string(value)));
  }
  // Together with the setters, which either store a constraint or fail, this ensures that a parsed
  // selector constrains at least one thing.
  if (value.as_map().empty()) {
    return std::unexpected(std::string(
        "db.cdc.query: an empty selector map constrains nothing, so it would match every change while looking like a "
        "filter — which is what a selector built from an empty set of conditions produces. Omit 'selectors' entirely "
        "to read everything."));
  }
  CdcSelector selector;
  for (const auto& [key, entry] : value.as_map()) {
    if (auto set = set_entry(selector, key, entry); !set) return std::unexpected(std::move(set.error()));
  }
  return selector;
}

bool matches_node(const CdcSelector& s, const EventBatch& batch, const BatchChange& change) {
  // A field that only relationships have rules out nodes, even when elementType is absent:
  // {srcType: 'Person'} selects relationships alone. A selector that sets both nodeType and
  // srcType therefore matches nothing.
  if (s.element_type == ElementType::Relationship || s.relationship_type || s.src_type || s.tgt_type || s.src_id ||
      s.tgt_id) {
    return false;
  }
  if (!equal_if_set(s.node_type, batch.name(change.type)) || !equal_if_set(s.node_id, change.id)) return false;
  if (!s.labels.empty()) {
    // Labels are judged on the state after the change, or on the one before when there is none
    // after, as for a deletion. An update that removes a label is thus not found by that label.
    const StateRun* state = change.has_after ? change.after_state() : change.before_state();
    // A deletion recorded without an image has no state to look in, so a label filter cannot match
    // it.
    if (state == nullptr) return false;
    const auto labels = batch.labels(*state);
    for (const auto& label : s.labels) {
      // Every wanted label must be present: ['A', 'B'] rejects a node that has only A. Names are
      // compared as text because the batch holds interned keys.
      if (std::ranges::none_of(labels, [&](InternedKey key) { return batch.name(key) == label; })) return false;
    }
  }
  return CdcSelector::changes_match(s.changes_to, batch, change.before_state(), change.after_state());
}

bool matches_relationship(const CdcSelector& s, const EventBatch& batch, const BatchChange& change) {
  // The mirror of the check in matches_node(): fields that only nodes have rule out relationships.
  if (s.element_type == ElementType::Node || s.node_type || s.node_id || !s.labels.empty()) return false;
  const ChangeEnds& ends = batch.ends(change);
  // For a relationship, change.type is the relationship's type and change.id the id of its source;
  // the remaining end data comes from `ends`.
  if (!equal_if_set(s.relationship_type, batch.name(change.type)) ||
      !equal_if_set(s.src_type, batch.name(ends.src_type)) || !equal_if_set(s.tgt_type, batch.name(ends.tgt_type)) ||
      !equal_if_set(s.src_id, change.id) || !equal_if_set(s.tgt_id, ends.tgt_id)) {
    return false;
  }
  return CdcSelector::changes_match(s.changes_to, batch, change.before_state(), change.after_state());
}

}  // namespace

bool CdcSelector::changes_match(const std::vector<std::string>& names, const EventBatch& batch,
                                const StateRun* before, const StateRun* after) {
  if (names.empty()) return true;
  // One differing property is enough, unlike labels, which must all be present.
  return std::ranges::any_of(names, [&](const std::string& name) {
    const Value* old_value = batch.find(before, name);
    const Value* new_value = batch.find(after, name);
    // A property present on one side only counts as changed, so creating or deleting an element
    // matches for the properties it has. The same holds for an update without a before image,
    // whose earlier values are unknown.
    if ((old_value == nullptr) != (new_value == nullptr)) return true;
    // Both pointers are null or both set here. A property absent from both states has not changed;
    // age going from 41 to 42 has.
    return old_value != nullptr && !same_value(*old_value, *new_value);
  });
}

bool CdcSelector::matches(const EventBatch& batch, const BatchChange& change) const {
  // Tested first because it applies to both element kinds and needs no lookup in the batch.
  if (operation && *operation != change.operation) return false;
  return change.is_node ? matches_node(*this, batch, change) : matches_relationship(*this, batch, change);
}

std::expected<std::vector<std::string>, std::string> string_list_of(std::string_view key, const Value& value) {
  if (!value.is(Kind::List)) {
    return std::unexpected(
        fmt::format("db.cdc.query: selector key '{}' must be a list of strings, got {}.", key, debug_string(value)));
  }
  // An empty list is an error because matching treats an empty field as no constraint, which would
  // silently widen the filter.
  if (value.as_list().empty()) {
    return std::unexpected(fmt::format(
        "db.cdc.query: selector key '{}' was given an empty list, which constrains nothing. Drop the key instead.", key));
  }
  std::vector<std::string> out;
  for (const Value& item : value.as_list()) {
    // One item of another kind refuses the whole list, and the message shows that item.
    if (!item.is(Kind::String)) return not_a_string(key, item);
    out.emplace_back(item.as_string());
  }
  return out;
}

std::expected<std::vector<CdcSelector>, std::string> parse_selectors(const Value& value) {
  if (!value.is(Kind::List)) {
    return std::unexpected(fmt::format(
        "db.cdc.query: 'selectors' must be a list of maps, got {}. Each map is one filter and an event matches if "
        "*any* of them matches it, so [{{operation: 'delete'}}, {{nodeType: 'Person'}}] reads every delete plus every "
        "change to a Person.",
        debug_string(value)));
  }
  // An empty list is accepted here, unlike an empty map inside it, and leaves no selectors, which
  // read() takes as no filter.
  std::vector<CdcSelector> selectors;
  for (const Value& item : value.as_list()) {
    auto selector = parse_selector(item);
    // A single malformed map discards the selectors parsed so far, so a query never runs with part
    // of its filters.
    if (!selector) return std::unexpected(std::move(selector.error()));
    selectors.push_back(std::move(*selector));
  }
  return selectors;
}

std::optional<std::vector<CdcEvent>> read(const std::shared_ptr<CdcLog>& log, std::uint64_t after,
                                          std::optional<std::size_t> limit, const std::vector<CdcSelector>& selectors) {
  if (!log) return std::nullopt;
  // The log counts only accepted changes towards `limit`, so a limit of 10 means 10 matches, not
  // 10 changes examined. A change that passes several selectors is still returned once. Capturing
  // `selectors` by reference is enough because the log calls the filter before read() returns.
  return log->read(after, limit, [&](const EventBatch& batch, const BatchChange& change) {
    return selectors.empty() ||
           std::ranges::any_of(selectors, [&](const CdcSelector& s) { return s.matches(batch, change); });
  });
}

}  // namespace ombrel::graph::cdc
