#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vireo::server::manifest {

class YamlNode;
// Nodes are shared: an alias points at the node its anchor names instead of copying it.
using YamlNodePtr = std::shared_ptr<const YamlNode>;

// One node of a YAML document: a scalar typed by the YAML 1.2 core schema, a sequence or a
// mapping (entries in file order), with its tag ("" when untagged) and its 1-based position.
// The accessors look through the tag; callers that refuse tagged values test has_tag() first.
class YamlNode {
 public:
  struct Null {};
  using Sequence = std::vector<YamlNodePtr>;
  struct Entry {
    YamlNodePtr key;
    YamlNodePtr value;
  };
  using Mapping = std::vector<Entry>;
  // Integers that are not negative are u64, negative ones i64.
  using Data = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Sequence, Mapping>;

  Data data;
  std::string tag;  // as the reader resolved it: "!t", "tag:yaml.org,2002:str", ...
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_tag() const { return !tag.empty(); }
  bool is_null() const { return std::holds_alternative<Null>(data); }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Sequence* as_sequence() const { return std::get_if<Sequence>(&data); }
  const Mapping* as_mapping() const { return std::get_if<Mapping>(&data); }
  // The value of the first entry whose key is the string `key` (its tag looked through); null
  // pointer when there is none or this is not a mapping. Borrows from this node.
  const YamlNode* find(std::string_view key) const;
};

// Deepest nesting of sequences and mappings that a document may have.
inline constexpr std::size_t kMaxYamlDepth = 128;
// Most nodes that a document with aliases may expand to, each alias counting its whole node.
inline constexpr std::uint64_t kMaxExpandedNodes = 1'000'000;

// A fault of the YAML text (see YamlError::message()).
struct YamlSyntax {
  std::string text;  // the reader's own description, with its position
};
struct DuplicateKey {
  std::string key;  // rendered: a string in quoted form, another scalar as its value
  std::size_t line;
  std::size_t column;
};
struct RecursionLimit {
  std::size_t line;
  std::size_t column;
};
struct MultipleDocuments {};
struct AliasExpansion {};
struct RecursiveAlias {
  std::size_t line;
  std::size_t column;
};

class YamlError {
 public:
  using Kind = std::variant<YamlSyntax, DuplicateKey, RecursionLimit, MultipleDocuments, AliasExpansion,
                            RecursiveAlias>;
  explicit YamlError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  // The fault's text, e.g. "duplicate key \"x\" at line 3 column 1".
  std::string message() const;

 private:
  Kind kind_;
};

struct YamlLoadOptions {
  // Keep every entry of a key that one mapping repeats, instead of refusing the text.
  bool keep_duplicate_keys = false;
};

// Reads the one YAML document of `text`. Returns a null pointer when the text holds no
// document; fails on a syntax error, a repeated key, nesting past kMaxYamlDepth, a second
// document, or aliases that expand past kMaxExpandedNodes. Throws nothing.
[[nodiscard]] std::expected<YamlNodePtr, YamlError> load_yaml(std::string_view text, YamlLoadOptions options = {});

}  // namespace vireo::server::manifest
