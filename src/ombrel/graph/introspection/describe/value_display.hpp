#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ombrel::datatypes {
class Value;  // used by reference only
}  // namespace ombrel::datatypes

// The short, stable text forms in which the description shows property values. The texts are
// plain; the writer escapes them.
namespace ombrel::graph::introspection::describe {

// The compact text of `value`: floats shortest and positional, dates YYYY-MM-DD (signed outside
// years 0..9999), timestamps "{date} HH:MM:SS[.fff|.ffffff|.fffffffff]", points "({lat},{lon})",
// durations "dur(M={},D={},S={})", node references "node#{}", Null empty, and nodes, relationships,
// paths, lists and maps in the general display form, never cut. A String of more than `limit`
// characters (Unicode scalar values) is cut to limit - 3 of them and "...", when limit is at
// least 4; a cut never splits a character.
std::string value_display_compact(const datatypes::Value& value, std::optional<std::size_t> limit);

// The compact text of each value in order, keeping only the first of equal texts.
std::vector<std::string> truncated_value_displays(std::span<const datatypes::Value> values,
                                                  std::optional<std::size_t> limit);

// The shape of a value: "integer", "string", ..., list<{first element}> (list<?> when empty),
// map{key: shape, ...} in key order; four levels of containers, deeper ones shown as "...".
std::string infer_nested_shape(const datatypes::Value& value);

}  // namespace ombrel::graph::introspection::describe
