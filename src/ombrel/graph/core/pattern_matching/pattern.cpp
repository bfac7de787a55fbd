/*
 * Renders patterns, property matchers and edge predicates as nested debug text, and derives an
 * edge's type filter from its type names. Each debug_string builds its text from the overloads for
 * the parts it holds, down to the small helpers in the unnamed namespace, so a change to one
 * helper alters the text of everything that contains it. Rendering only reads its argument and
 * keeps no state between calls. Several enum names are looked up by position, which ties the
 * tables here to the order of the enumerators.
 */
#include "ombrel/graph/core/pattern_matching/pattern.hpp"

#include <array>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/detail/debug_record.hpp"
#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using datatypes::detail::debug_record;
using datatypes::detail::debug_text;
using datatypes::detail::debug_texts;
using datatypes::detail::debug_tuple;

std::string value_text(const Value& value) { return datatypes::debug_string(value); }

// Keeps an absent value apart from an empty one: no text gives None, while an empty string is
// still wrapped in Some.
std::string optional_text(const std::optional<std::string>& text) {
  return text ? debug_tuple("Some", debug_text(*text)) : "None";
}

std::string optional_texts(const std::optional<std::vector<std::string>>& texts) {
  return texts ? debug_tuple("Some", debug_texts(*texts)) : "None";
}

// A present but empty map, as parsed from (n {}), is wrapped in Some; None means that there was no
// property block.
std::string optional_matchers(const std::optional<PropertyMatchers>& matchers) {
  return matchers ? debug_tuple("Some", debug_string(*matchers)) : "None";
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

// Calls render once per item, in list order, and joins the results with ", ". An empty list gives
// [].
template <typename Item, typename Render>
std::string list_text(const std::vector<Item>& items, Render render) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += render(items[i]);
  }
  return out + "]";
}

std::string param_labels_text(const std::vector<ParamLabel>& labels) {
  return list_text(labels, [](const ParamLabel& l) { return debug_string(l); });
}

std::string node_index_text(std::uint32_t node) { return fmt::format("NodeIndex({})", node); }

}  // namespace

// A non-empty connection_types wins over connection_type, which the parser also stores as the
// first entry of that list. The single name is the fallback, and an edge with neither matches Any.
// [A, B, A] gives Many with A and B; [A, A] gives One with A.
ConnTypeFilter EdgePattern::conn_filter() const {
  if (connection_types && !connection_types->empty()) {
    std::vector<InternedKey> keys;
    for (const std::string& name : *connection_types) {
      const InternedKey key = InternedKey::from_name(name);
      // The parser keeps repeated types, so they are dropped here. Searching the kept keys
      // preserves first-seen order: [B, A, B] yields B, A.
      bool seen = false;
      for (const InternedKey kept : keys) seen = seen || kept == key;
      if (!seen) keys.push_back(key);
    }
    // keys cannot be empty here: the list has at least one name and the first is always kept, so
    // front is valid.
    if (keys.size() == 1) return conn::One{keys.front()};
    return conn::Many{std::move(keys)};
  }
  if (connection_type) return conn::One{InternedKey::from_name(*connection_type)};
  return conn::Any{};
}

// The array follows the numeric order of EdgeDirection. An enumerator that is added or moved needs
// the same change here, or the lookup returns a wrong name or runs past the end.
std::string_view debug_name(EdgeDirection direction) {
  static constexpr std::array<std::string_view, 3> kNames = {"Outgoing", "Incoming", "Both"};
  return kNames[static_cast<std::size_t>(direction)];
}

// Any value other than Source reads as Target.
std::string_view debug_name(AnchorSide anchor) {
  return anchor == AnchorSide::Source ? "Source" : "Target";
}

// The value of op is the index, so the nine names must stay in enumerator order.
std::string_view debug_name(PropOp op) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "Eq", "Ne", "Gt", "Ge", "Lt", "Le", "StartsWith", "Contains", "EndsWith"};
  return kNames[static_cast<std::size_t>(op)];
}

std::string debug_string(const ParamLabel& label) {
  return debug_record("ParamLabel",
                      {{"slot", fmt::format("{}", label.slot)}, {"param", debug_text(label.param)}});
}

// There is no catch-all case, so a new matcher alternative needs its own lambda here before this
// compiles. Matchers with one field use the tuple form, those with several a record with field
// names.
std::string debug_string(const PropertyMatcher& m) {
  return std::visit(
      common::Overloaded{
          [](const matcher::Equals& e) { return debug_tuple("Equals", value_text(e.value)); },
          [](const matcher::EqualsParam& e) { return debug_tuple("EqualsParam", debug_text(e.param)); },
          [](const matcher::EqualsVar& e) { return debug_tuple("EqualsVar", debug_text(e.variable)); },
          [](const matcher::EqualsNodeProp& e) {
            return debug_record("EqualsNodeProp",
                                {{"var", debug_text(e.var)}, {"prop", debug_text(e.prop)}});
          },
          [](const matcher::In& e) { return debug_tuple("In", e.set.debug()); },
          [](const matcher::GreaterThan& e) { return debug_tuple("GreaterThan", value_text(e.value)); },
          [](const matcher::GreaterOrEqual& e) {
            return debug_tuple("GreaterOrEqual", value_text(e.value));
          },
          [](const matcher::LessThan& e) { return debug_tuple("LessThan", value_text(e.value)); },
          [](const matcher::LessOrEqual& e) { return debug_tuple("LessOrEqual", value_text(e.value)); },
          [](const matcher::Range& e) {
            return debug_record("Range", {{"lower", value_text(e.lower)},
                                          {"lower_inclusive", bool_text(e.lower_inclusive)},
                                          {"upper", value_text(e.upper)},
                                          {"upper_inclusive", bool_text(e.upper_inclusive)}});
          },
          [](const matcher::StartsWith& e) { return debug_tuple("StartsWith", debug_text(e.text)); },
          [](const matcher::Contains& e) { return debug_tuple("Contains", debug_text(e.text)); },
          [](const matcher::EndsWith& e) { return debug_tuple("EndsWith", debug_text(e.text)); },
          [](const matcher::CaseMappedText& e) {
            // Indexed by the value of e.test, so the order must match that enum.
            constexpr const char* kTests[] = {"StartsWith", "Contains", "EndsWith"};
            // mapping and test pass through debug_text like ordinary strings, whereas op in
            // rel::Property is inserted as a bare name.
            return debug_record("CaseMappedText",
                                {{"mapping", debug_text(e.mapping == matcher::TextCase::Lower ? "Lower" : "Upper")},
                                 {"test", debug_text(kTests[static_cast<std::size_t>(e.test)])},
                                 {"text", debug_text(e.text)}});
          },
      },
      m);
}

// Entries follow the map's own iteration order; an empty map gives {}.
std::string debug_string(const PropertyMatchers& matchers) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, m] : matchers) {
    if (!first) out += ", ";
    first = false;
    out += debug_text(name) + ": " + debug_string(m);
  }
  return out + "}";
}

// Recurses through the lists of And and Or and the child of Not, so call depth follows the nesting
// of the predicate. A Not must hold a child, because it is dereferenced directly.
std::string debug_string(const RelEdgePredicate& predicate) {
  const auto items = [](const std::vector<RelEdgePredicate>& list) {
    return list_text(list, [](const RelEdgePredicate& p) { return debug_string(p); });
  };
  // The cast in the last argument hands visit the predicate as its variant type, and each
  // alternative needs a lambda of its own.
  return std::visit(
      common::Overloaded{
          [](const rel::True&) { return std::string("True"); },
          [](const rel::False&) { return std::string("False"); },
          [](const rel::TypeIn& p) {
            return debug_tuple("TypeIn", list_text(p.types, [](InternedKey k) {
                                 return storage::debug_text(k);
                               }));
          },
          [](const rel::Property& p) {
            return debug_record("Property", {{"prop", debug_text(p.prop)},
                                             {"op", std::string(debug_name(p.op))},
                                             {"value", value_text(p.value)}});
          },
          [](const rel::StartNodeIsPeer&) { return std::string("StartNodeIsPeer"); },
          [](const rel::EndNodeIsPeer&) { return std::string("EndNodeIsPeer"); },
          [](const rel::StartNodeIs& p) { return debug_tuple("StartNodeIs", node_index_text(p.node)); },
          [](const rel::EndNodeIs& p) { return debug_tuple("EndNodeIs", node_index_text(p.node)); },
          [&](const rel::And& p) { return debug_tuple("And", items(p.items)); },
          [&](const rel::Or& p) { return debug_tuple("Or", items(p.items)); },
          [](const rel::Not& p) { return debug_tuple("Not", debug_string(*p.child)); },
      },
      static_cast<const RelEdgePredicate::variant&>(predicate));
}

std::string debug_string(const RelEdgeFilter& filter) {
  return debug_record("RelEdgeFilter", {{"predicate", debug_string(filter.predicate)},
                                        {"anchor", std::string(debug_name(filter.anchor))}});
}

// Labels appear as stored, placeholders included: (n:$a) shows node_type with the text $a, and
// label_params with slot 0 and param a.
std::string debug_string(const NodePattern& node) {
  return debug_record("NodePattern", {{"variable", optional_text(node.variable)},
                                      {"node_type", optional_text(node.node_type)},
                                      {"extra_labels", debug_texts(node.extra_labels)},
                                      {"alt_labels", optional_texts(node.alt_labels)},
                                      {"properties", optional_matchers(node.properties)},
                                      {"label_params", param_labels_text(node.label_params)}});
}

// The parser does not set needs_path_info, skip_target_type_check or edge_filter, so a freshly
// parsed edge shows their defaults.
std::string debug_string(const EdgePattern& edge) {
  // The range is a pair inside Some: *1..3 gives Some((1, 3)), and an edge without '*' gives None.
  const std::string hops =
      edge.var_length
          ? fmt::format("Some(({}, {}))", edge.var_length->first, edge.var_length->second)
          : "None";
  const std::string filter =
      edge.edge_filter ? debug_tuple("Some", debug_string(*edge.edge_filter)) : "None";
  return debug_record("EdgePattern",
                      {{"variable", optional_text(edge.variable)},
                       {"connection_type", optional_text(edge.connection_type)},
                       {"connection_types", optional_texts(edge.connection_types)},
                       {"direction", std::string(debug_name(edge.direction))},
                       {"properties", optional_matchers(edge.properties)},
                       {"var_length", hops},
                       {"needs_path_info", bool_text(edge.needs_path_info)},
                       {"skip_target_type_check", bool_text(edge.skip_target_type_check)},
                       {"edge_filter", filter},
                       {"type_params", param_labels_text(edge.type_params)}});
}

std::string debug_string(const PatternElement& element) {
  return std::visit(common::Overloaded{
                        [](const NodePattern& n) { return debug_tuple("Node", debug_string(n)); },
                        [](const EdgePattern& e) { return debug_tuple("Edge", debug_string(e)); },
                    },
                    element);
}

// Elements keep their path order, so (a)-->(b) lists a Node, an Edge and a Node.
std::string debug_string(const Pattern& pattern) {
  return debug_record("Pattern", {{"elements", list_text(pattern.elements, [](const auto& e) {
                                     return debug_string(e);
                                   })}});
}

}  // namespace ombrel::graph::core::pattern_matching
