/*
 * Builds the records that describe a refused write or declaration and turns them into the text
 * users see. The static factories each fill in a violation for a single node property; message()
 * then prepares the phrases common to all cases and lets the active alternative of `failure`
 * choose the sentence. descriptor and render_pairs supply the constraint's target and the
 * offending values. normalize_properties brings a property list into one canonical order, so that
 * lists differing only in order or repeats compare equal.
 */
#include "ombrel/graph/constraints/constraint_violation.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/value_text.hpp"

namespace ombrel::graph::constraints {

namespace {

// The entity is fixed to Node here, so a violation for a relationship must have its `entity` set
// after creation, or message() words it as a node. The views are copied into strings, so the
// result does not depend on the arguments' lifetime.
ConstraintViolation one_property(ConstraintKind kind, std::string_view node_type, std::string_view property,
                                 ConstraintFailure failure) {
  return ConstraintViolation{kind, EntityKind::Node, std::string(node_type), {std::string(property)},
                             std::move(failure)};
}

// How to avoid a duplicate: a node being created is merged instead, a node being updated by SET
// takes another value.
std::string_view duplicate_hint(bool node, bool by_set) {
  // The relationship case is tested first, so `by_set` has no influence on it.
  if (!node) return "MATCH the existing relationship and SET its properties instead of creating a second one.";
  if (by_set) return "SET a value that no other node holds, or update the existing node instead.";
  return "Use MERGE to upsert an existing node instead of CREATE.";
}

}  // namespace

// The property is stored twice: in `properties`, from which message() builds the descriptor, and
// in the failure, from which it names the missing property.
ConstraintViolation ConstraintViolation::missing(ConstraintKind kind, std::string_view node_type,
                                                 std::string_view property) {
  return one_property(kind, node_type, property, Missing{std::string(property)});
}

// `kind` is left to the caller because gaps in the data can block NOT NULL as well as NODE KEY.
// The property name lives only in `properties`; the failure carries just the count.
ConstraintViolation ConstraintViolation::preexisting_missing(ConstraintKind kind, std::string_view node_type,
                                                             std::string_view property, std::uint64_t count) {
  return one_property(kind, node_type, property, PreexistingMissing{count});
}

// `expected` and `supplied` are finished type names, inserted into the message unchanged.
ConstraintViolation ConstraintViolation::type_mismatch(std::string_view node_type, std::string_view property,
                                                       std::string_view expected, std::string_view supplied) {
  return one_property(ConstraintKind::PropertyType, node_type, property,
                      TypeMismatch{std::string(property), std::string(expected), std::string(supplied)});
}

// `example` is printed without added quotes, so the caller passes it already in display form.
ConstraintViolation ConstraintViolation::preexisting_type_mismatch(std::string_view node_type,
                                                                   std::string_view property,
                                                                   std::string_view expected,
                                                                   std::string_view example, std::uint64_t count) {
  return one_property(
      ConstraintKind::PropertyType, node_type, property,
      PreexistingTypeMismatch{std::string(property), std::string(expected), std::string(example), count});
}

// Example: a missing `name` under NOT NULL on Person starts "a node with label 'Person' must have
// the property 'name'" and names the constraint's target as Person.name.
std::string ConstraintViolation::message() const {
  const bool node = entity == EntityKind::Node;
  const std::string subject = node ? fmt::format("a node with label '{}'", node_type)
                                   : fmt::format("a relationship of type '{}'", node_type);
  const std::string_view kind_text = kind_name(kind, entity);
  const std::string desc = descriptor(node_type, properties);
  const std::string_view plural = node ? "nodes" : "relationships";
  // Only a count of exactly 1 takes the singular; 0 reads as "0 nodes".
  const auto noun = [&](std::uint64_t count) -> std::string_view {
    if (count != 1) return plural;
    return node ? "node" : "relationship";
  };
  // Every alternative of ConstraintFailure needs its own lambda here; adding one to the variant
  // without a handler stops this from compiling. Capturing by reference is fine because the visit
  // ends before the local phrases go away.
  return std::visit(
      common::Overloaded{
          [&](const Duplicate& f) {
            // `f.values` must follow the order of `properties`, since render_pairs matches them by
            // position. The word "property" or "properties" is chosen from the property list, not
            // from the number of pairs rendered.
            return fmt::format(
                "{} and {} {} already exists \u2014 the {} constraint on {} rejects the duplicate. {}", subject,
                properties.size() == 1 ? "property" : "properties", render_pairs(properties, f.values), kind_text,
                desc,
                duplicate_hint(node, f.by_set));
          },
          [&](const Missing& f) {
            return fmt::format(
                "{} must have the property '{}' \u2014 the {} constraint on {} rejects the write. Supply a non-null "
                "'{}', {}",
                subject, f.property, kind_text, desc, f.property,
                node ? "or drop the requirement from the node type's schema." : "or drop the constraint.");
          },
          [&](const PreexistingDuplicates& f) {
            // `f.count` is worded as a number of duplicate values, whereas `f.example` holds the
            // values of one such case, one per property.
            return fmt::format(
                "cannot declare a {} constraint on {}: the existing data already has {} duplicate {} (for example "
                "{}). Deduplicate the {} before declaring the constraint.",
                kind_text, desc, f.count, f.count == 1 ? "value" : "values", render_pairs(properties, f.example),
                node ? "node type" : "relationship type");
          },
          [&](const PreexistingMissing& f) {
            // The "it" in the sentence points back to the property in `desc`. With a count of 1
            // the middle reads "1 existing node of type 'Person' has no value for it"; with 3, "3
            // existing nodes of type 'Person' have no value for it".
            return fmt::format(
                "cannot declare a {} constraint on {}: {} existing {} of type '{}' {} no value for it. Populate or "
                "delete those {} before declaring the constraint.",
                kind_text, desc, f.count, noun(f.count), node_type, f.count == 1 ? "has" : "have", plural);
          },
          [&](const TypeMismatch& f) {
            return fmt::format(
                "{} must have a value of type {} for the property '{}', but the write supplies {} \u2014 the {} "
                "constraint on {} rejects it. Supply a value of type {}, or drop the constraint.",
                subject, f.expected, f.property, f.supplied, kind_text, desc, f.expected);
          },
          [&](const PreexistingTypeMismatch& f) {
            return fmt::format(
                "cannot declare a {} constraint on {}: {} existing {} of type '{}' {} a value for '{}' that is not "
                "{} (for example {}). Convert or delete those {} before declaring the constraint.",
                kind_text, desc, f.count, noun(f.count), node_type, f.count == 1 ? "holds" : "hold", f.property,
                f.expected, f.example, plural);
          }},
      failure);
}

// Sorting has to come first, since std::unique drops only neighbouring repeats: {"b", "a", "b"}
// becomes {"a", "b", "b"} and then {"a", "b"}. The input is left untouched. Values listed in the
// original order no longer line up with the result.
std::vector<std::string> normalize_properties(std::span<const std::string> properties) {
  std::vector<std::string> sorted(properties.begin(), properties.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

// Person with first and last gives "Person.(first, last)". An empty list also takes the second
// form and gives "Person.()".
std::string descriptor(std::string_view type_name, std::span<const std::string> properties) {
  if (properties.size() == 1) return fmt::format("{}.{}", type_name, properties[0]);
  return fmt::format("{}.({})", type_name, fmt::join(properties, ", "));
}

std::string render_pairs(std::span<const std::string> properties, std::span<const Value> values) {
  std::string out;
  // The shorter list sets the limit, so a length mismatch drops the surplus instead of reading out
  // of range; if either list is empty the result is an empty string.
  const std::size_t count = std::min(properties.size(), values.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    const Value& v = values[i];
    // The kind is checked before as_string, so only String values reach that accessor.
    out += v.is(datatypes::Kind::String) ? fmt::format("'{}' = '{}'", properties[i], v.as_string())
                                         : fmt::format("'{}' = {}", properties[i], datatypes::to_string(v));
  }
  return out;
}

}  // namespace ombrel::graph::constraints
