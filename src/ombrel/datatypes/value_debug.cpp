/*
 * Renders values as structural text for diagnostics. The write_ functions walk a value and send
 * its parts to one DebugWriter, which alone decides on commas, blanks, line breaks and
 * indentation. Each group follows the same protocol: open, then item before each entry, then
 * close. write_value recurses through lists, maps, nodes and paths, so stack use grows with
 * nesting.
 */
#include "ombrel/datatypes/value_debug.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "ombrel/datatypes/number_text.hpp"

namespace ombrel::datatypes {
namespace {

// Writes nested groups such as `Name { a: 1, b: 2 }`, `Name(x)` and `[x, y]`; in pretty mode
// every item goes on its own line, indented four spaces per level, with a trailing comma.
class DebugWriter {
 public:
  explicit DebugWriter(bool pretty) : pretty_(pretty) {}

  // Starts a group; `spaced` groups pad their items with blanks on one line: `Name { a: 1 }`.
  void open(std::string_view opener, bool spaced = false) {
    out_ += opener;
    spaced_.push_back(spaced);
    // One flag serves every level: a new group starts with no items, and close() sets it to false
    // because the closed group was itself an entry of the group around it.
    first_ = true;
  }
  // Writes what separates this entry from the one before, so it must come before the entry's text
  // and inside an open group. With one group open, pretty mode puts a line break and four blanks
  // before the first entry, and a comma, line break and four blanks before the second.
  void item(std::string_view field = {}) {
    if (pretty_) {
      out_ += first_ ? "\n" : ",\n";
      out_.append(spaced_.size() * 4, ' ');
    } else if (!first_) {
      out_ += ", ";
    } else if (spaced_.back()) {
      out_ += ' ';
    }
    first_ = false;
    if (!field.empty()) fmt::format_to(std::back_inserter(out_), "{}: ", field);
  }
  // An empty group still has first_ set, so its closer follows the opener directly, as in `[]`, in
  // both modes.
  void close(std::string_view closer) {
    const bool spaced = spaced_.back();
    // Popped before the indent is computed, so the closer lines up with the line that opened the
    // group and not with its items.
    spaced_.pop_back();
    if (pretty_ && !first_) {
      out_ += ",\n";
      out_.append(spaced_.size() * 4, ' ');
    } else if (spaced && !first_) {
      out_ += ' ';
    }
    out_ += closer;
    first_ = false;
  }
  void text(std::string_view t) { out_ += t; }
  std::string take() { return std::move(out_); }

 private:
  bool pretty_;
  std::vector<bool> spaced_;  // one entry per open group
  bool first_ = true;
  std::string out_;
};

// The isfinite test matters because trunc(infinity) equals infinity, which would otherwise count
// as a whole number. Whole floats get one decimal, which keeps them distinct from integers.
std::string float_debug(double f) {
  const bool whole = std::isfinite(f) && std::trunc(f) == f;
  return whole ? fixed_float_text(f, 1) : shortest_float_text(f);
}

// Declared early because write_props and write_list call it, and it calls them.
void write_value(DebugWriter& w, const Value& v);

void write_props(DebugWriter& w, const PropMap& map) {
  w.open("PropMap([");
  for (const auto& [name, value] : map) {
    w.item();
    // Each pair is a group of its own with two items, so pretty mode gives the name and the value
    // separate lines one level deeper.
    w.open("(");
    w.item();
    w.text(quoted_literal(name));
    w.item();
    write_value(w, value);
    w.close(")");
  }
  w.close("])");
}

void write_labels(DebugWriter& w, const std::vector<std::string>& labels) {
  w.open("[");
  for (const std::string& label : labels) {
    w.item();
    w.text(quoted_literal(label));
  }
  w.close("]");
}

void write_node(DebugWriter& w, const NodeValue& n) {
  w.open("NodeValue {", true);
  w.item("id");
  w.text(fmt::format("{}", n.id));
  w.item("labels");
  write_labels(w, n.labels);
  w.item("properties");
  write_props(w, n.properties);
  w.close("}");
}

void write_rel(DebugWriter& w, const RelValue& r) {
  w.open("RelValue {", true);
  for (const auto& [name, id] : {std::pair{"id", r.id}, {"start_id", r.start_id}, {"end_id", r.end_id}}) {
    w.item(name);
    w.text(fmt::format("{}", id));
  }
  w.item("rel_type");
  w.text(quoted_literal(r.rel_type));
  w.item("properties");
  write_props(w, r.properties);
  w.close("}");
}

void write_path(DebugWriter& w, const PathValue& p) {
  w.open("PathValue {", true);
  w.item("nodes");
  w.open("[");
  for (const NodeValue& n : p.nodes) {
    w.item();
    write_node(w, n);
  }
  w.close("]");
  w.item("rels");
  w.open("[");
  for (const RelValue& r : p.rels) {
    w.item();
    write_rel(w, r);
  }
  w.close("]");
  w.close("}");
}

// Takes texts that are already formatted and writes them unquoted. The doubled brace in the format
// string yields a single one, as in `Point {`.
void write_fields(DebugWriter& w, std::string_view name,
                  std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  w.open(fmt::format("{} {{", name), true);
  for (const auto& [field, text] : fields) {
    w.item(field);
    w.text(text);
  }
  w.close("}");
}

void write_list(DebugWriter& w, std::span<const Value> items) {
  w.open("[");
  for (const Value& item : items) {
    w.item();
    write_value(w, item);
  }
  w.close("]");
}

// The default branch reads a Timestamp, so the caller must first deal with Null, Point, Duration
// and the kinds that hold other values, as write_value does.
std::string scalar_debug(const Value& v) {
  switch (v.kind()) {
    case Kind::UniqueId: return fmt::format("{}", v.as_unique_id());
    case Kind::Int64: return fmt::format("{}", v.as_int64());
    case Kind::Float64: return float_debug(v.as_float64());
    case Kind::String: return quoted_literal(v.as_string());
    case Kind::Boolean: return v.as_boolean() ? "true" : "false";
    case Kind::DateTime: return format_date(v.as_date_time());
    case Kind::NodeRef: return fmt::format("{}", v.as_node_ref());
    default: return format_timestamp(v.as_timestamp(), "%Y-%m-%dT%H:%M:%S%.f");
  }
}

// Scalars go out as one text, so pretty mode keeps them on one line. The five kinds that leave the
// first switch by break open a group instead, and their payload becomes its single item.
void write_value(DebugWriter& w, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return w.text("Null");
    case Kind::Point:
      return write_fields(w, "Point", {{"lat", float_debug(v.as_point().lat)},
                                       {"lon", float_debug(v.as_point().lon)}});
    case Kind::Duration: {
      const Duration& d = v.as_duration();
      return write_fields(w, "Duration", {{"months", fmt::format("{}", d.months)},
                                          {"days", fmt::format("{}", d.days)},
                                          {"seconds", fmt::format("{}", d.seconds)}});
    }
    case Kind::Node:
    case Kind::Relationship:
    case Kind::Path:
    case Kind::List:
    case Kind::Map: break;
    default: return w.text(fmt::format("{}({})", v.type_name(), scalar_debug(v)));
  }
  w.open(fmt::format("{}(", v.type_name()));
  w.item();
  switch (v.kind()) {
    case Kind::Node: write_node(w, v.as_node()); break;
    case Kind::Relationship: write_rel(w, v.as_relationship()); break;
    case Kind::Path: write_path(w, v.as_path()); break;
    case Kind::List: write_list(w, v.as_list()); break;
    default: write_props(w, v.as_map()); break;
  }
  w.close(")");
}

}  // namespace

std::string quoted_literal(std::string_view text) { return common::text::debug_quoted(text); }

std::string debug_string(const Value& value, bool pretty) {
  DebugWriter w(pretty);
  write_value(w, value);
  return w.take();
}

std::string debug_string(const PropMap& map, bool pretty) {
  DebugWriter w(pretty);
  write_props(w, map);
  return w.take();
}

std::string debug_string(const PropPair& pair, bool pretty) {
  DebugWriter w(pretty);
  // Same layout as an entry in write_props, so a pair dumped alone reads like one inside a map.
  w.open("(");
  w.item();
  w.text(quoted_literal(pair.first));
  w.item();
  write_value(w, pair.second);
  w.close(")");
  return w.take();
}

}  // namespace ombrel::datatypes
