/*
 * Turns YAML text into a SkillFrontmatter, checking types and keys by hand on the node tree that
 * load_yaml returns. read_frontmatter loads the tree and read_record walks its top level in
 * document order, handing values to readers for strings, lists, maps and the nested condition
 * records. A reader returns either the finished value or a JsonError, and its caller passes that
 * error up at once, so the first fault met ends the read and no partial record gets out. Absent
 * fields keep the defaults of the struct; parse_skill, not this code, insists on a name and a
 * description.
 */
#include "vireo/server/skills/frontmatter.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/json/float_text.hpp"
#include "common/overloaded.hpp"
#include "common/text/debug_text.hpp"
#include "vireo/server/manifest/yaml_node.hpp"

namespace vireo::server::skills {
namespace {

namespace json = common::json;
using manifest::YamlNode;
using json::JsonError;
// A value or the fault that stopped its reading; Status is the same for readers that write into a
// record they are given.
template <class T>
using Read = std::expected<T, JsonError>;
using Status = std::expected<void, JsonError>;

// Shown in the UnknownField fault, so it must change together with the keys read_clause accepts.
constexpr std::string_view kAppliesWhenFields =
    "one of `graph_has_node_type`, `graph_has_property`, `tool_registered`, `extension_enabled`";
constexpr std::string_view kPropertyCheckFields = "`node_type` or `prop_name`";

// How a fault names the value it met: "string \"x\"", "integer `5`", "map", ...
std::string unexpected_text(const YamlNode& node) {
  return std::visit(common::Overloaded{
                        [](const YamlNode::Null&) -> std::string { return "unit value"; },
                        [](bool b) { return fmt::format("boolean `{}`", b); },
                        [](std::int64_t n) { return fmt::format("integer `{}`", n); },
                        [](std::uint64_t n) { return fmt::format("integer `{}`", n); },
                        [](double x) { return fmt::format("floating point `{}`", json::float_text(x)); },
                        [](const std::string& s) { return "string " + common::text::debug_quoted(s); },
                        [](const YamlNode::Sequence&) -> std::string { return "sequence"; },
                        [](const YamlNode::Mapping&) -> std::string { return "map"; }},
                    node.data);
}

// Yields a bare unexpected rather than an expected, so the same helper serves functions returning
// Status and those returning Read of various types.
std::unexpected<JsonError> invalid_type(const YamlNode& node, std::string_view expected) {
  return std::unexpected(JsonError{json::InvalidType{unexpected_text(node), std::string(expected)}});
}

// Accepts string nodes alone and converts nothing: a value the loader made an integer, such as 5,
// fails as "integer `5`" where a string was expected.
Read<std::string> read_string(const YamlNode& value) {
  if (const auto* text = value.as_string()) return *text;
  return invalid_type(value, "a string");
}

// An empty sequence gives an empty vector, while null is a type fault; one element that is no
// string fails the whole list.
Read<std::vector<std::string>> read_strings(const YamlNode& value) {
  const auto* items = value.as_sequence();
  if (items == nullptr) return invalid_type(value, "a sequence");
  std::vector<std::string> texts;
  for (const auto& item : *items) {
    auto text = read_string(*item);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(*std::move(text));
  }
  return texts;
}

Read<std::map<std::string, std::string>> read_string_map(const YamlNode& value) {
  const auto* entries = value.as_mapping();
  if (entries == nullptr) return invalid_type(value, "a map");
  std::map<std::string, std::string> map;
  for (const auto& entry : *entries) {
    auto key = read_string(*entry.key);
    if (!key) return std::unexpected(std::move(key.error()));
    auto text = read_string(*entry.value);
    if (!text) return std::unexpected(std::move(text.error()));
    // Duplicates are allowed here, unlike in the records: the last one wins, so `a: "1"` followed
    // by `a: "2"` leaves "2".
    map.insert_or_assign(*std::move(key), *std::move(text));
  }
  return map;
}

// The text of a record's key, failing when the record has seen it already.
Read<std::string> record_key(const YamlNode& key, std::set<std::string>& seen) {
  const auto* text = key.as_string();
  if (text == nullptr) return invalid_type(key, "field identifier");
  // insert reports whether the text was new, so a second `node_type` in one mapping fails here
  // before its value is looked at. Each mapping needs its own `seen` set; sharing one would make
  // equal keys of separate mappings collide.
  if (!seen.insert(*text).second) return std::unexpected(JsonError{json::DuplicateField{*text}});
  return *text;
}

Read<GraphPropertyCheck> read_property_check(const YamlNode& value) {
  const auto* entries = value.as_mapping();
  if (entries == nullptr) return invalid_type(value, "struct GraphPropertyCheck");
  GraphPropertyCheck check;
  std::set<std::string> seen;
  for (const auto& entry : *entries) {
    auto key = record_key(*entry.key, seen);
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key != "node_type" && *key != "prop_name") {
      return std::unexpected(JsonError{json::UnknownField{*key, std::string(kPropertyCheckFields)}});
    }
    auto text = read_string(*entry.value);
    if (!text) return std::unexpected(std::move(text.error()));
    (*key == "node_type" ? check.node_type : check.prop_name) = *std::move(text);
  }
  // Presence is judged by `seen`, not by the text, so `node_type: ""` counts as given. An empty
  // mapping reports node_type, the first one tested.
  for (const char* field : {"node_type", "prop_name"}) {
    if (!seen.contains(field)) return std::unexpected(JsonError{json::MissingField{field}});
  }
  return check;
}

// Moves a value read into `field`, or passes the fault on.
template <class T, class Field>
Status store(Read<T> read, Field& field) {
  if (!read) return std::unexpected(std::move(read.error()));
  // The field may be a T or an optional of T; assigning engages an optional, so an empty list read
  // here still counts as a stated condition.
  field = *std::move(read);
  return {};
}

// One clause of `applies_when`; a null value leaves it absent.
Status read_clause(const std::string& key, const YamlNode& value, AppliesWhen& when) {
  if (value.is_null()) return {};
  if (key == "graph_has_node_type") return store(read_strings(value), when.graph_has_node_type);
  if (key == "graph_has_property") return store(read_property_check(value), when.graph_has_property);
  if (key == "tool_registered") return store(read_string(value), when.tool_registered);
  if (key == "extension_enabled") return store(read_string(value), when.extension_enabled);
  return std::unexpected(JsonError{json::UnknownField{key, std::string(kAppliesWhenFields)}});
}

// An empty mapping gives a record with its clauses absent, which differs from a null
// `applies_when`: there read_field leaves the whole optional empty.
Read<AppliesWhen> read_applies_when(const YamlNode& value) {
  const auto* entries = value.as_mapping();
  if (entries == nullptr) return invalid_type(value, "struct AppliesWhen");
  AppliesWhen when;
  std::set<std::string> seen;
  for (const auto& entry : *entries) {
    auto key = record_key(*entry.key, seen);
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto read = read_clause(*key, *entry.value, when); !read) return std::unexpected(std::move(read.error()));
  }
  return when;
}

// One top-level key of the record.
Status read_field(const std::string& key, const YamlNode& value, SkillFrontmatter& out) {
  if (key == "name") return store(read_string(value), out.name);
  if (key == "description") return store(read_string(value), out.description);
  if (key == "references_tools") return store(read_strings(value), out.references_tools);
  if (key == "references_arguments") return store(read_strings(value), out.references_arguments);
  if (key == "references_properties") return store(read_strings(value), out.references_properties);
  // The default of true stays only when the key is left out: null is no boolean and fails, as it
  // does for the fields above.
  if (key == "auto_inject_hint") {
    const auto* flag = value.as_bool();
    if (flag == nullptr) return invalid_type(value, "a boolean");
    out.auto_inject_hint = *flag;
    return {};
  }
  if (value.is_null()) return {};  // the two optional fields
  if (key == "applies_to") return store(read_string_map(value), out.applies_to);
  // No test of the key is left to make: is_field has let only its eight names through, so this is
  // `applies_when`. A new field needs its own branch above, or its value would be read as an
  // AppliesWhen.
  return store(read_applies_when(value), out.applies_when);
}

// The top-level keys that read_record hands on to read_field.
constexpr std::string_view kFields[] = {"name",
                                        "description",
                                        "applies_to",
                                        "references_tools",
                                        "references_arguments",
                                        "references_properties",
                                        "auto_inject_hint",
                                        "applies_when"};

bool is_field(std::string_view key) {
  for (const auto field : kFields) {
    if (field == key) return true;
  }
  return false;
}

Read<SkillFrontmatter> read_record(const YamlNode& root) {
  const auto* entries = root.as_mapping();
  if (entries == nullptr) return invalid_type(root, "struct SkillFrontmatter");
  SkillFrontmatter out;
  std::set<std::string> seen;
  for (const auto& entry : *entries) {
    // The filter runs before record_key, so a foreign key may be repeated, or be no string at all,
    // without causing a fault.
    const auto* text = entry.key->as_string();
    if (text == nullptr || !is_field(*text)) continue;  // keys outside the record are ignored
    auto key = record_key(*entry.key, seen);
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto read = read_field(*key, *entry.value, out); !read) return std::unexpected(std::move(read.error()));
  }
  return out;
}

}  // namespace

std::expected<SkillFrontmatter, JsonError> read_frontmatter(std::string_view yaml) {
  // Duplicate keys must reach the readers: record_key turns them into DuplicateField, and
  // read_string_map settles them itself.
  const auto root = manifest::load_yaml(yaml, {.keep_duplicate_keys = true});
  if (!root) return std::unexpected(JsonError{json::Custom{root.error().message()}});
  // A successful load can still hold a null pointer, so the expected and the pointer are tested in
  // turn before the double dereference below.
  if (*root == nullptr) return std::unexpected(JsonError{json::Syntax{json::SyntaxCode::kEofWhileParsingValue}});
  return read_record(**root);
}

}  // namespace vireo::server::skills
