// The `workspace` section and its applies-to patterns.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "vireo/server/manifest/detail/section_reads.hpp"
#include "vireo/server/manifest/glob.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/manifest/sections.hpp"
#include "vireo/server/manifest/yaml_node.hpp"

namespace vireo::server::manifest {
namespace {

using common::text::debug_quoted;
using detail::fail;
using Path = std::filesystem::path;

// build_workspace hands this list to check_keys before a field is read, so a key that
// read_workspace learns to read belongs here too.
constexpr std::array<std::string_view, 6> kWorkspaceKeys = {"kind",         "root",        "watch",
                                                            "applies_to",   "sandbox_root", "adopt_client_roots"};
// The order carries meaning: kind_of maps entry 0 to kGithub and entry 1 to kLocal by index, so
// swapping the two would swap the kinds without a compile error. The same list supplies the names
// in the error texts.
constexpr std::array<std::string_view, 2> kWorkspaceKinds = {"github", "local"};

// An absent key means kGithub. The comparison is exact, so "Local" is refused and echoed in the
// error, while a value that yields no untagged string gets the shorter error without an echo.
std::expected<WorkspaceKind, ManifestError> kind_of(const YamlNode* value, const Path& path) {
  if (detail::is_absent(value)) return WorkspaceKind::kGithub;
  const auto* text = detail::untagged_string(*value);
  if (text == nullptr) return fail(path, "workspace.kind must be one of " + quoted_list(kWorkspaceKinds));
  if (*text == kWorkspaceKinds[0]) return WorkspaceKind::kGithub;
  if (*text == kWorkspaceKinds[1]) return WorkspaceKind::kLocal;
  return fail(path, fmt::format("workspace.kind must be one of {}, got {}", quoted_list(kWorkspaceKinds), debug_quoted(*text)));
}

// Has three outcomes: an error, nullopt for an absent key, or the text as written, with no path
// resolution. Because an empty string is refused here, check_kind_rules needs to test only whether
// a root is present.
std::expected<std::optional<std::string>, ManifestError> root_of(const YamlNode& workspace, std::string_view key,
                                                                 const Path& path) {
  const YamlNode* value = workspace.find(key);
  if (detail::is_absent(value)) return std::nullopt;
  const auto* text = detail::untagged_string(*value);
  if (text == nullptr || text->empty()) return fail(path, fmt::format("workspace.{} must be a non-empty string", key));
  return *text;
}

// Absent and false give the same result, so check_kind_rules cannot tell them apart: `kind:
// github` with `watch: false` passes, and only `watch: true` is refused.
std::expected<bool, ManifestError> flag_of(const YamlNode& workspace, std::string_view key, const Path& path) {
  const YamlNode* value = workspace.find(key);
  if (detail::is_absent(value)) return false;
  const auto* flag = detail::untagged_bool(*value);
  if (flag == nullptr) return fail(path, fmt::format("workspace.{} must be a bool", key));
  return *flag;
}

// Stops at the first bad item and drops the patterns gathered so far. Indexes in the errors count
// from 0, so a fault in the second item is reported as applies_to[1].
std::expected<AppliesTo, ManifestError> pattern_list(const YamlNode::Sequence& items, const Path& path) {
  if (items.empty()) return fail(path, "workspace.applies_to: list must contain at least one pattern");
  std::vector<std::string> patterns;
  for (std::size_t j = 0; j < items.size(); ++j) {
    const auto* text = items[j]->as_string();
    if (text == nullptr) return fail(path, fmt::format("workspace.applies_to[{}] must be a string", j));
    auto pattern = parse_applies_to_pattern(*text, path);
    // parse_applies_to_pattern does not know the item's position, so its message is wrapped here
    // with the index.
    if (!pattern) return fail(path, fmt::format("workspace.applies_to[{}]: {}", j, pattern.error().message()));
    patterns.push_back(*std::move(pattern));
  }
  return patterns;
}

// Brings both spellings to one shape: a lone string becomes an AppliesTo with one pattern, a list
// one with a pattern per item. nullopt is kept for an absent key; an empty list is an error and
// never stands for it.
std::expected<std::optional<AppliesTo>, ManifestError> applies_to_of(const YamlNode* value, const Path& path) {
  if (detail::is_absent(value)) return std::nullopt;
  if (const auto* text = detail::untagged_string(*value)) {
    auto pattern = parse_applies_to_pattern(*text, path);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    return AppliesTo{*std::move(pattern)};
  }
  // A tagged value gives a null pointer here and falls through to the final error, so a tagged
  // list is refused instead of being read through its tag.
  if (const auto* items = value->has_tag() ? nullptr : value->as_sequence()) {
    auto patterns = pattern_list(*items, path);
    if (!patterns) return std::unexpected(std::move(patterns.error()));
    return *std::move(patterns);
  }
  return fail(path, "workspace.applies_to must be a non-empty string (a pattern) or a list of patterns");
}

// These rules span several fields, so they can run only once read_workspace has filled the whole
// config. They test what the fields hold, not which keys were written.
std::expected<void, ManifestError> check_kind_rules(const WorkspaceConfig& config, const Path& path) {
  if (config.kind == WorkspaceKind::kLocal) {
    if (!config.root && !config.adopt_client_roots) {
      return fail(path, "workspace.kind: local requires workspace.root to be set");
    }
    // The test above has already refused a local workspace with neither root nor adoption, so
    // arriving here without a root means adopt_client_roots is set, which is why the message
    // speaks of an adoption-only workspace.
    if (config.watch && !config.root) {
      return fail(path,
                  "workspace.watch requires workspace.root — an adoption-only workspace has nothing to watch at boot");
    }
    return {};
  }
  // From here on the kind is not local. config.root is left untested, so a root is accepted with
  // either kind.
  if (config.watch) return fail(path, "workspace.watch is only valid with workspace.kind: local");
  if (config.sandbox_root) return fail(path, "workspace.sandbox_root is only valid with workspace.kind: local");
  if (config.adopt_client_roots) return fail(path, "workspace.adopt_client_roots is only valid with workspace.kind: local");
  return {};
}

// Reads the fields one after another and returns the first fault, so a section with two bad fields
// reports one of them. Rules between fields are left to check_kind_rules.
std::expected<WorkspaceConfig, ManifestError> read_workspace(const YamlNode& workspace, const Path& path) {
  WorkspaceConfig config;
  auto kind = kind_of(workspace.find("kind"), path);
  if (!kind) return std::unexpected(std::move(kind.error()));
  config.kind = *kind;
  // Each pair ties a key to the config member it fills, so the key in an error text cannot drift
  // from the field. Deduction turns both literals into `const char*`, which gives the pairs the
  // single type a braced list needs despite their different lengths.
  for (const auto& [key, field] : {std::pair{"root", &config.root}, std::pair{"sandbox_root", &config.sandbox_root}}) {
    auto root = root_of(workspace, key, path);
    if (!root) return std::unexpected(std::move(root.error()));
    *field = *std::move(root);
  }
  for (const auto& [key, field] : {std::pair{"watch", &config.watch},
                                   std::pair{"adopt_client_roots", &config.adopt_client_roots}}) {
    auto flag = flag_of(workspace, key, path);
    if (!flag) return std::unexpected(std::move(flag.error()));
    *field = *flag;
  }
  auto applies_to = applies_to_of(workspace.find("applies_to"), path);
  if (!applies_to) return std::unexpected(std::move(applies_to.error()));
  config.applies_to = *std::move(applies_to);
  return config;
}

}  // namespace

// The order of steps matters: shape, then keys, then values, then the rules between values. A bare
// `workspace:` holds null and counts as no section, which differs from an empty mapping.
std::expected<std::optional<WorkspaceConfig>, ManifestError> build_workspace(const YamlNode* value, const Path& path) {
  if (detail::is_absent_or_null(value)) return std::nullopt;
  // YamlNode::find returns null on anything but a mapping, so a scalar let through to
  // read_workspace would look like a section with every field absent.
  if (value->as_mapping() == nullptr) return fail(path, "workspace must be a mapping");
  if (auto checked = check_keys(*value, kWorkspaceKeys, "workspace keys", path); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto config = read_workspace(*value, path);
  if (!config) return std::unexpected(std::move(config.error()));
  if (auto ruled = check_kind_rules(*config, path); !ruled) return std::unexpected(std::move(ruled.error()));
  return *std::move(config);
}

// Returns the trimmed pattern without one leading "./": "  ./app-*  " becomes "app-*". Only one
// prefix is removed, so "././x" leaves "./x" and fails on its slash.
std::expected<std::string, ManifestError> parse_applies_to_pattern(std::string_view pattern, const Path& path) {
  std::string_view rest = common::text::trim_unicode(pattern);
  if (rest.empty()) return fail(path, "workspace.applies_to: pattern must not be empty");
  if (rest.starts_with("./")) rest.remove_prefix(2);
  // The pattern "./" passes the first emptiness test and is empty only now.
  if (rest.empty()) return fail(path, "workspace.applies_to: pattern must not be empty after stripping `./` prefix");
  // Quotes the pattern as it was given, not the trimmed `rest`, so the user can find it in the
  // manifest.
  const std::string quoted = debug_quoted(pattern);
  if (rest.find('/') != std::string_view::npos) {
    return fail(path, fmt::format("workspace.applies_to: pattern {} must be a single path segment (no embedded `/`) — "
                                  "parent-walk discovery is bounded to one level", quoted));
  }
  // Slashes are already ruled out, so a parent step can only be the whole pattern; "a..b" is an
  // ordinary name and passes.
  if (rest == "..") return fail(path, fmt::format("workspace.applies_to: pattern {} must not contain `..`", quoted));
  // The glob is compiled only to prove that it is valid and is then dropped; the caller gets the
  // text.
  if (auto glob = Glob::compile(rest); !glob) {
    return fail(path, fmt::format("workspace.applies_to: invalid glob pattern {}: {}", quoted, glob.error().message()));
  }
  return std::string(rest);
}

}  // namespace vireo::server::manifest
