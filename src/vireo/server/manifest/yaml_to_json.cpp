/*
 * Converts a tree of YAML nodes to a JSON value by recursion. convert deals with a node's tag and
 * leaves its data to convert_untagged, which comes back to convert for the children of sequences
 * and mappings. The first failure ends the walk and travels up as bare text, and yaml_to_json adds
 * the prefix once at the top. Sorting also waits until the whole tree is built.
 */
#include "vireo/server/manifest/yaml_to_json.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/json/float_text.hpp"
#include "common/overloaded.hpp"
#include "vireo/server/manifest/yaml_node.hpp"

namespace vireo::server::manifest {
namespace {

using common::json::Value;
using Converted = std::expected<Value, std::string>;  // a failure's text before its prefix

// Declared ahead because the sequence and mapping helpers call it and it reaches them in turn.
Converted convert(const YamlNode& node);

// Scalars that differ in YAML can end up as one JSON key: the number 1 and the string "1" both
// give "1". Null, sequence and mapping keys fall to the last arm and are refused.
std::expected<std::string, std::string> key_text(const YamlNode& key) {
  if (key.has_tag()) return std::unexpected("key must be a string");
  return std::visit(common::Overloaded{
                        [](const std::string& s) -> std::expected<std::string, std::string> { return s; },
                        [](bool b) -> std::expected<std::string, std::string> { return b ? "true" : "false"; },
                        [](std::int64_t n) -> std::expected<std::string, std::string> { return fmt::format("{}", n); },
                        [](std::uint64_t n) -> std::expected<std::string, std::string> { return fmt::format("{}", n); },
                        [](double x) -> std::expected<std::string, std::string> {
                          if (!std::isfinite(x)) return std::unexpected("float key must be finite (got NaN or +/-inf)");
                          return common::json::float_text(x);
                        },
                        [](const auto&) -> std::expected<std::string, std::string> {
                          return std::unexpected("key must be a string");
                        }},
                    key.data);
}

// An item that several aliases share is converted again at each place, so the result can be much
// larger than the node graph.
Converted convert_sequence(const YamlNode::Sequence& items) {
  Value::Array out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto value = convert(*item);
    if (!value) return value;
    out.push_back(*std::move(value));
  }
  return Value::array(std::move(out));
}

// Members stay in file order here; sorting at the end keeps the later of two equal keys.
Converted convert_mapping(const YamlNode::Mapping& entries) {
  Value::Object out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    // The key goes first, so a bad key is reported ahead of a fault inside its value. Its error
    // has to be wrapped anew because key_text returns another expected type.
    auto key = key_text(*entry.key);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = convert(*entry.value);
    if (!value) return value;
    out.emplace_back(*std::move(key), *std::move(value));
  }
  return Value::object(std::move(out));
}

// std::visit needs one return type, so the scalar arms name Converted explicitly to match the two
// helper calls. A new alternative in YamlNode::Data must get an arm here.
Converted convert_untagged(const YamlNode& node) {
  return std::visit(common::Overloaded{
                        [](const YamlNode::Null&) -> Converted { return Value(); },
                        [](bool b) -> Converted { return Value::boolean(b); },
                        [](std::int64_t n) -> Converted { return Value::from_i64(n); },
                        [](std::uint64_t n) -> Converted { return Value::from_u64(n); },
                        [](double x) -> Converted { return Value::from_f64(x); },
                        [](const std::string& s) -> Converted { return Value::string(s); },
                        [](const YamlNode::Sequence& items) { return convert_sequence(items); },
                        [](const YamlNode::Mapping& entries) { return convert_mapping(entries); }},
                    node.data);
}

// Each tagged node adds one object level around its own value: `!t 5` becomes {"t": 5}. A tag
// without a leading "!", such as "tag:yaml.org,2002:str", is kept whole as the key.
Converted convert(const YamlNode& node) {
  auto value = convert_untagged(node);
  if (!value || !node.has_tag()) return value;
  const std::string_view tag = node.tag;
  Value::Object tagged;
  tagged.emplace_back(std::string(tag.starts_with('!') ? tag.substr(1) : tag), *std::move(value));
  return Value::object(std::move(tagged));
}

}  // namespace

std::expected<Value, ManifestError> yaml_to_json(const YamlNode& node) {
  auto value = convert(node);
  if (!value) return std::unexpected(ManifestError("<manifest>", "yaml→json conversion failed: " + value.error()));
  // File order has to last until this point, since it decides which of two equal keys is the
  // later: {1: a, "1": b} becomes {"1": "b"}.
  return value->sorted();
}

}  // namespace vireo::server::manifest
