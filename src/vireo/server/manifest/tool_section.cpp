// The `tools` section: Cypher tools, Python tools and overrides of bundled tools.
#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "vireo/server/manifest/detail/section_reads.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/manifest/sections.hpp"
#include "vireo/server/manifest/yaml_node.hpp"

namespace vireo::server::manifest {
namespace {

using common::text::debug_quoted;
using detail::fail;
using Path = std::filesystem::path;

// This is the union of the keys of all three kinds, so passing the check does not mean that a key
// suits its entry. The builder for the kind refuses misplaced ones, such as `hidden` on a Cypher
// tool.
constexpr std::array<std::string_view, 9> kToolKeys = {"name",   "description", "parameters", "cypher", "python",
                                                       "function", "bundled",   "hidden",     "rename"};
// `build_tool` compares against these names, and its messages list them in this order.
constexpr std::array<std::string_view, 3> kKinds = {"cypher", "python", "bundled"};
constexpr std::array<std::string_view, 3> kRefusedOnOverrides = {"name", "parameters", "function"};

// A missing key, a non-string and an invalid identifier all come back as null, so each caller has
// one message for the three cases. The pointer is borrowed from the node; callers copy the text
// into their result.
const std::string* identifier_at(const YamlNode& entry, std::string_view key) {
  const YamlNode* value = entry.find(key);
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  return text != nullptr && valid_identifier(*text) ? text : nullptr;
}

// Fails with "{prefix}.description must be a string" unless absent, null or an untagged string.
std::expected<std::optional<std::string>, ManifestError> description_of(const YamlNode& entry,
                                                                        std::string_view prefix, const Path& path) {
  const YamlNode* value = entry.find("description");
  if (detail::is_absent(value)) return std::nullopt;
  if (const auto* text = detail::untagged_string(*value)) return *text;
  return fail(path, fmt::format("{}.description must be a string", prefix));
}

// A non-string and a bad identifier fail separately so that the second message can quote the text.
// An empty `rename` is refused as well, since it is no identifier, while null means no rename.
std::expected<std::optional<std::string>, ManifestError> override_rename(const YamlNode& entry, std::string_view prefix,
                                                                         const Path& path) {
  const YamlNode* value = entry.find("rename");
  if (detail::is_absent(value)) return std::nullopt;
  const auto* text = detail::untagged_string(*value);
  if (text == nullptr) return fail(path, fmt::format("{}.rename must be a string", prefix));
  if (!valid_identifier(*text)) {
    return fail(path, fmt::format("{}.rename must be a valid identifier (^[a-zA-Z_][a-zA-Z0-9_]*$), got {}", prefix,
                                  debug_quoted(*text)));
  }
  return *text;
}

std::expected<ToolSpec, ManifestError> build_override(const YamlNode& entry, std::size_t index, const Path& path) {
  const auto* bundled = identifier_at(entry, "bundled");
  if (bundled == nullptr) {
    return fail(path, fmt::format("tools[{}] `bundled:` must be a string naming a bundled tool (must match "
                                  "^[a-zA-Z_][a-zA-Z0-9_]*$)", index));
  }
  // Made only once the name is known to be valid, this opens the later messages, for example:
  // tools[2] bundled override "search".
  const std::string prefix = fmt::format("tools[{}] bundled override {}", index, debug_quoted(*bundled));
  // `cypher` and `python` need no place in this list, because `build_tool` has already refused
  // them beside `bundled` as multiple kinds. Presence alone is enough to fail, so `name:` with a
  // null value is refused too.
  for (const auto key : kRefusedOnOverrides) {
    if (entry.find(key) != nullptr) {
      return fail(path, fmt::format("{} cannot set `{}:` (only `description:`, `hidden:`, and `rename:` are "
                                    "permitted on overrides)", prefix, key));
    }
  }
  BundledOverride tool;
  tool.bundled = *bundled;
  auto description = description_of(entry, prefix, path);
  if (!description) return std::unexpected(std::move(description.error()));
  tool.description = *std::move(description);
  // A null `hidden` is treated like an absent one and leaves the flag false.
  if (const YamlNode* hidden = entry.find("hidden"); !detail::is_absent(hidden)) {
    const auto* flag = detail::untagged_bool(*hidden);
    if (flag == nullptr) return fail(path, prefix + ".hidden must be a bool");
    tool.hidden = *flag;
  }
  auto rename = override_rename(entry, prefix, path);
  if (!rename) return std::unexpected(std::move(rename.error()));
  tool.rename = *std::move(rename);
  return tool;
}

// `entry` must have a `cypher` key, as `value` is used without a null test. `build_tool` ensures
// this by choosing the kind from the keys present. The name and the other shared fields are still
// empty on return and are set by `finish`.
std::expected<CypherTool, ManifestError> cypher_body(const YamlNode& entry, const std::string& prefix,
                                                     const Path& path) {
  const YamlNode* value = entry.find("cypher");
  const auto* query = value->as_string();
  // The trimmed text serves only this test. A query of blanks is refused, while one with blanks
  // around it is stored with them.
  if (query == nullptr || common::text::trim_unicode(*query).empty()) {
    return fail(path, prefix + ".cypher must be a non-empty string");
  }
  CypherTool tool;
  tool.cypher = *query;
  return tool;
}

// As with `cypher_body`, the caller guarantees that the key exists, here `python`. The module text
// is tested for length only, without trimming.
std::expected<PythonTool, ManifestError> python_body(const YamlNode& entry, const std::string& prefix,
                                                     const Path& path) {
  const auto* module = entry.find("python")->as_string();
  if (module == nullptr || module->empty()) return fail(path, prefix + ".python must be a non-empty path string");
  const auto* function = identifier_at(entry, "function");
  if (function == nullptr) return fail(path, prefix + " python tools need `function:` set to a valid Python identifier");
  PythonTool tool;
  tool.python = *module;
  tool.function = *function;
  return tool;
}

// A Cypher or Python tool. `rename`, and `function` on a Cypher tool, are accepted and unused.
std::expected<ToolSpec, ManifestError> build_runnable(const YamlNode& entry, std::size_t index, bool cypher,
                                                      const Path& path) {
  const auto* name = identifier_at(entry, "name");
  if (name == nullptr) {
    return fail(path, fmt::format("tools[{}] needs a string `name:` matching ^[a-zA-Z_][a-zA-Z0-9_]*$", index));
  }
  // For the first entry, named find, messages start with: tools[0] ("find").
  const std::string prefix = fmt::format("tools[{}] ({})", index, debug_quoted(*name));
  if (entry.find("hidden") != nullptr) {
    return fail(path, prefix + " `hidden:` is only valid on `bundled:` override entries");
  }
  auto description = description_of(entry, prefix, path);
  if (!description) return std::unexpected(std::move(description.error()));
  auto parameters = detail::optional_json_object(entry.find("parameters"), prefix + ".parameters must be a mapping", path);
  if (!parameters) return std::unexpected(std::move(parameters.error()));
  // Generic so that it can fill the fields CypherTool and PythonTool have in common. It moves out
  // of the captured `description` and `parameters`, so it may run only once per call; each branch
  // below returns straight after it.
  const auto finish = [&](auto tool) -> ToolSpec {
    tool.name = *name;
    tool.description = *std::move(description);
    tool.parameters = *std::move(parameters);
    return tool;
  };
  if (cypher) {
    auto tool = cypher_body(entry, prefix, path);
    if (!tool) return std::unexpected(std::move(tool.error()));
    return finish(*std::move(tool));
  }
  auto tool = python_body(entry, prefix, path);
  if (!tool) return std::unexpected(std::move(tool.error()));
  return finish(*std::move(tool));
}

// Gives the name under which `build_tools` looks for duplicates. An override counts under the
// bundled tool it changes, not under its `rename`, so two overrides of the same tool clash. The
// explicit return types keep both lambdas returning references into `tool` instead of copies.
const std::string& tool_name(const ToolSpec& tool) {
  return std::visit(common::Overloaded{[](const BundledOverride& t) -> const std::string& { return t.bundled; },
                                       [](const auto& t) -> const std::string& { return t.name; }},
                    tool);
}

}  // namespace

// The kind is chosen by which of the three keys is present, whatever its value: `cypher: null`
// selects the Cypher branch and fails there with a message about the query.
std::expected<ToolSpec, ManifestError> build_tool(const YamlNode& entry, std::size_t index, const Path& path) {
  if (entry.as_mapping() == nullptr) return fail(path, fmt::format("tools[{}] must be a mapping", index));
  if (auto checked = check_keys(entry, kToolKeys, "tool keys", path); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // All kinds found are collected so that the message can list them: an entry with both `python`
  // and `cypher` reports ["cypher", "python"], in the order of `kKinds`.
  std::vector<std::string_view> kinds;
  for (const auto kind : kKinds) {
    if (entry.find(kind) != nullptr) kinds.push_back(kind);
  }
  if (kinds.size() > 1) {
    return fail(path, fmt::format("tools[{}] has multiple kinds set ({}); pick exactly one", index, quoted_list(kinds)));
  }
  if (kinds.empty()) return fail(path, fmt::format("tools[{}] needs exactly one of: {}", index, quoted_list(kKinds)));
  if (kinds.front() == "bundled") return build_override(entry, index, path);
  // `bundled` was handled above, so a kind other than "cypher" can only be "python" here.
  return build_runnable(entry, index, kinds.front() == "cypher", path);
}

// An absent key gives no tools, but a null `tools:` fails as a non-list. An empty list is
// accepted.
std::expected<std::vector<ToolSpec>, ManifestError> build_tools(const YamlNode* value, const Path& path) {
  if (value == nullptr) return std::vector<ToolSpec>{};
  const auto* entries = value->as_sequence();
  if (entries == nullptr) return fail(path, "tools must be a list");
  std::vector<ToolSpec> tools;
  // The set owns copies of the names, so they stay valid when the tools are moved into the vector
  // and when it grows.
  std::unordered_set<std::string> names;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto tool = build_tool(*(*entries)[i], i, path);
    if (!tool) return std::unexpected(std::move(tool.error()));
    // The check has to come before the move below, which would leave `tool` without its name.
    // Names are compared exactly, so "Find" and "find" can both exist.
    if (!names.insert(tool_name(*tool)).second) {
      return fail(path, "duplicate tool name: " + debug_quoted(tool_name(*tool)));
    }
    tools.push_back(*std::move(tool));
  }
  return tools;
}

}  // namespace vireo::server::manifest
