/*
 * Turns a value into text by switching on its kind, with one entry point for a whole cell and one
 * for values inside a container. Both settle the five kinds whose text depends on nesting
 * themselves and pass the others to one shared switch. Lists and maps there call back into the
 * nested entry point for their elements, so the two are mutually recursive and top-level rules
 * apply to the outermost value only.
 */
#include "ombrel/param/csv_text.hpp"

#include <span>

#include <fmt/format.h>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/number_text.hpp"
#include "ombrel/datatypes/value_text.hpp"

namespace ombrel::param {
namespace {

using datatypes::Kind;
using datatypes::Value;

std::string quoted(std::string text) { return "\"" + text + "\""; }

std::string list_text(std::span<const Value> items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    // Elements take the nested form even when the list is the whole cell: 1, the string a and Null
    // give [1, "a", NULL].
    text += ombrel_nested_value_to_csv_text(items[i]);
  }
  return text + "]";
}

std::string map_text(const datatypes::PropMap& map) {
  std::string text = "{";
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) text += ", ";
    first = false;
    // Keys are written bare; only values go through the nested form, so a string value is quoted
    // and its key is not.
    text += name + ": " + ombrel_nested_value_to_csv_text(value);
  }
  return text + "}";
}

std::string node_text(const datatypes::NodeValue& node) {
  // Doubled braces are literal braces to fmt: labels A and B with id 7 give (:A:B {id: 7}).
  // Properties are left out.
  return fmt::format("(:{} {{id: {}}})", fmt::join(node.labels, ":"), node.id);
}

std::string timestamp_text(const Value& value) {
  return datatypes::format_timestamp(value.as_timestamp(), datatypes::kFractionTimestampPattern);
}

// The texts that nesting leaves unchanged.
std::string shared_text(const Value& value) {
  // Callers must handle String, DateTime, Null, NodeRef and Timestamp first, because the default
  // branch reads whatever is left as a map.
  switch (value.kind()) {
    case Kind::UniqueId: return std::to_string(value.as_unique_id());
    case Kind::Int64: return std::to_string(value.as_int64());
    case Kind::Float64: return datatypes::shortest_float_text(value.as_float64());
    case Kind::Boolean: return value.as_boolean() ? "true" : "false";
    case Kind::Point:
      // Longitude comes before latitude.
      return fmt::format("POINT({} {})", datatypes::shortest_float_text(value.as_point().lon),
                         datatypes::shortest_float_text(value.as_point().lat));
    case Kind::Duration: {
      const auto& d = value.as_duration();
      return fmt::format("duration(M={}, D={}, S={})", d.months, d.days, d.seconds);
    }
    case Kind::Node: return node_text(value.as_node());
    case Kind::Relationship: {
      const auto& r = value.as_relationship();
      return fmt::format("[:{} {{id: {}, start: {}, end: {}}}]", r.rel_type, r.id, r.start_id,
                         r.end_id);
    }
    case Kind::Path:
      // Only the sizes are written, not the nodes or relationships themselves.
      return fmt::format("path(nodes={}, rels={})", value.as_path().nodes.size(),
                         value.as_path().rels.size());
    case Kind::List: return list_text(value.as_list());
    default: return map_text(value.as_map());
  }
}

}  // namespace

std::string ombrel_value_to_csv_text(const Value& value) {
  switch (value.kind()) {
    case Kind::String: return std::string(value.as_string());
    case Kind::DateTime: return datatypes::format_date(value.as_date_time());
    case Kind::Null: return "";
    case Kind::NodeRef: return std::to_string(value.as_node_ref());
    case Kind::Timestamp: return timestamp_text(value);
    default: return shared_text(value);
  }
}

std::string ombrel_nested_value_to_csv_text(const Value& value) {
  switch (value.kind()) {
    case Kind::String: return quoted(std::string(value.as_string()));
    case Kind::DateTime: return quoted(datatypes::format_date(value.as_date_time()));
    case Kind::Null: return "NULL";
    // The prefix tells a reference from a plain integer among its neighbours: index 5 is node#5
    // here but 5 as a whole cell.
    case Kind::NodeRef: return fmt::format("node#{}", value.as_node_ref());
    case Kind::Timestamp: return quoted(timestamp_text(value));
    default: return shared_text(value);
  }
}

}  // namespace ombrel::param
