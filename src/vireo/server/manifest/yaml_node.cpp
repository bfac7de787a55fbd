/*
 * Loads YAML text into a tree of nodes, looks up mapping entries by key and words the faults of
 * loading. load_yaml lets the yaml-cpp parser drive a TreeBuilder, then returns the builder's root
 * or a YamlError. That error holds the kind of fault, and its text is put together only when
 * message() is called.
 */
#include "vireo/server/manifest/yaml_node.hpp"

#include <sstream>

#include <fmt/format.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include "common/overloaded.hpp"
#include "vireo/server/manifest/detail/tree_builder.hpp"

namespace vireo::server::manifest {

// Scans the entries in file order and skips keys that are not strings, so the number 1 does not
// match "1". When a mapping was loaded with keep_duplicate_keys, the first of two equal keys wins,
// whereas yaml_to_json keeps the later one.
const YamlNode* YamlNode::find(std::string_view key) const {
  const auto* entries = as_mapping();
  if (entries == nullptr) return nullptr;
  for (const auto& entry : *entries) {
    const auto* text = entry.key->as_string();
    if (text != nullptr && *text == key) return entry.value.get();
  }
  return nullptr;
}

// There is no catch-all arm, so a new alternative in Kind does not compile until it has a text
// here.
std::string YamlError::message() const {
  return std::visit(
      common::Overloaded{
          [](const YamlSyntax& e) { return e.text; },
          [](const DuplicateKey& e) { return fmt::format("duplicate key {} at line {} column {}", e.key, e.line, e.column); },
          [](const RecursionLimit& e) { return fmt::format("recursion limit exceeded at line {} column {}", e.line, e.column); },
          [](const MultipleDocuments&) -> std::string {
            return "deserializing from YAML containing more than one document is not supported";
          },
          [](const AliasExpansion&) { return fmt::format("alias expansion exceeds {} nodes", kMaxExpandedNodes); },
          [](const RecursiveAlias& e) {
            return fmt::format("alias inside its own anchored node at line {} column {}", e.line, e.column);
          }},
      kind_);
}

namespace {

std::string syntax_text(const YAML::Exception& e) {
  if (e.mark.is_null()) return e.msg;
  return fmt::format("{} at line {} column {}", e.msg, e.mark.line + 1, e.mark.column + 1);
}

}  // namespace

std::expected<YamlNodePtr, YamlError> load_yaml(std::string_view text, YamlLoadOptions options) {
  // The reader skips a byte order mark without counting it in its positions, so the builder,
  // which reads the text at those positions, must not see it either.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::istringstream stream{std::string(text)};
  detail::TreeBuilder builder(text, options);
  // The parser's handler callbacks return nothing, so the builder reports its faults by throwing
  // TreeFault through the parser. Both kinds of exception become return values here.
  try {
    YAML::Parser parser(stream);
    // Goes on past the first document so that the builder gets to see a second one, which would
    // otherwise be ignored silently.
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const detail::TreeFault& fault) {
    return std::unexpected(fault.error);
  } catch (const YAML::Exception& e) {
    return std::unexpected(YamlError{YamlSyntax{syntax_text(e)}});
  }
  return builder.root();
}

}  // namespace vireo::server::manifest
