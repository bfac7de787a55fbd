/*
 * Turns a manifest file into a validated Manifest or into the first fault met. `load` reads the
 * text, checks its encoding, parses it as YAML and hands the top-level mapping to `build`, which
 * refuses unknown keys before it looks at a value. `build` then runs three steps that fill one
 * shared Manifest in turn, and a step that fails ends the work, so no half-filled manifest is
 * returned. The section readers get the value under their key, or a null pointer, and their errors
 * are passed up unchanged. They also call back into `check_keys` and `valid_identifier` here.
 */
#include "vireo/server/manifest/manifest.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "common/text/utf8.hpp"
#include "vireo/server/manifest/detail/section_reads.hpp"
#include "vireo/server/manifest/yaml_node.hpp"

namespace vireo::server::manifest {
namespace {

using detail::fail;

// `check_keys` prints this array as it stands, so its order is the order users see after
// "Allowed:". A key that one of the steps in `build` reads must be listed here as well, or it is
// refused before the step runs.
constexpr std::array<std::string_view, 13> kTopLevelKeys = {
    "name",     "instructions", "overview_prefix", "source_root", "source_roots", "trust",  "tools",
    "embedder", "builtins",     "env_file",        "workspace",   "extensions",   "skills"};
// `read_trust` pairs these with the fields of TrustConfig by position, so swapping the two would
// swap the permissions.
constexpr std::array<std::string_view, 2> kTrustKeys = {"allow_python_tools", "allow_embedder"};

// The encoding is checked here so that the YAML parser and the messages that quote manifest text
// get valid UTF-8.
std::expected<std::string, ManifestError> read_text(const std::filesystem::path& path) {
  auto bytes = common::fs::read_file(path);
  if (!bytes) return fail(path, "read error: " + bytes.error().message());
  if (!common::text::is_valid_utf8(*bytes)) return fail(path, "read error: stream did not contain valid UTF-8");
  return *std::move(bytes);
}

// Only the length counts: a string of one space passes.
bool is_non_empty_string(const YamlNode& node) {
  const auto* text = node.as_string();
  return text != nullptr && !text->empty();
}

// Both spellings end up as one list: `source_root: src` gives {"src"}, `source_roots: [a, b]`
// gives {"a", "b"}, and neither key gives an empty list. Order and duplicates are kept.
std::expected<std::vector<std::string>, ManifestError> read_source_roots(const YamlNode& mapping,
                                                                         const std::filesystem::path& path) {
  const YamlNode* one = mapping.find("source_root");
  const YamlNode* many = mapping.find("source_roots");
  // Presence decides, not the value, so a null `source_root` beside a filled `source_roots` is
  // refused too.
  if (one != nullptr && many != nullptr) {
    return fail(path, "specify either source_root (str) or source_roots (list), not both");
  }
  if (one != nullptr) {
    if (!is_non_empty_string(*one)) return fail(path, "source_root must be a non-empty string");
    return std::vector<std::string>{*one->as_string()};
  }
  if (many == nullptr) return std::vector<std::string>{};
  const auto* items = many->as_sequence();
  if (items == nullptr) return fail(path, "source_roots must be a list of non-empty strings");
  // Since an empty list is refused, an empty `source_roots` in the Manifest means that neither key
  // was written.
  if (items->empty()) return fail(path, "source_roots must be non-empty when set");
  std::vector<std::string> roots;
  for (const auto& item : *items) {
    if (!is_non_empty_string(*item)) return fail(path, "source_roots must be a list of non-empty strings");
    roots.push_back(*item->as_string());
  }
  return roots;
}

// A trust flag: absent is false; anything but a boolean (null included) is refused.
std::expected<bool, ManifestError> trust_flag(const YamlNode& trust, std::string_view key,
                                              const std::filesystem::path& path) {
  const YamlNode* value = trust.find(key);
  if (value == nullptr) return false;
  if (const auto* flag = value->as_bool()) return *flag;
  return fail(path, fmt::format("trust.{} must be a bool", key));
}

// An absent section leaves both flags false. A `trust:` with nothing after it is not absent: it
// fails as a non-mapping, whereas a null `embedder` or `builtins` counts as not given.
std::expected<TrustConfig, ManifestError> read_trust(const YamlNode* value, const std::filesystem::path& path) {
  if (value == nullptr) return TrustConfig{};
  if (value->as_mapping() == nullptr) return fail(path, "trust must be a mapping");
  if (auto checked = check_keys(*value, kTrustKeys, "trust keys", path); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  TrustConfig trust;
  // Each pair holds a key and a pointer into the local `trust`. A field is written only after its
  // flag was read, and the first bad flag ends the loop.
  for (const auto& [key, flag] : {std::pair{kTrustKeys[0], &trust.allow_python_tools},
                                  std::pair{kTrustKeys[1], &trust.allow_embedder}}) {
    auto read = trust_flag(*value, key, path);
    if (!read) return std::unexpected(std::move(read.error()));
    *flag = *read;
  }
  return trust;
}

// The keys before the sections: source roots and trust.
std::expected<void, ManifestError> read_roots_and_trust(const YamlNode& mapping, const std::filesystem::path& path,
                                                        Manifest& manifest) {
  auto roots = read_source_roots(mapping, path);
  if (!roots) return std::unexpected(std::move(roots.error()));
  manifest.source_roots = *std::move(roots);
  auto trust = read_trust(mapping.find("trust"), path);
  if (!trust) return std::unexpected(std::move(trust.error()));
  manifest.trust = *trust;
  return {};
}

// The order of the calls decides which fault is reported when several sections are bad: one in
// `tools` comes before one in `skills`, wherever they stand in the file.
std::expected<void, ManifestError> read_sections(const YamlNode& mapping, const std::filesystem::path& path,
                                                 Manifest& manifest) {
  auto tools = build_tools(mapping.find("tools"), path);
  if (!tools) return std::unexpected(std::move(tools.error()));
  manifest.tools = *std::move(tools);
  auto embedder = build_embedder(mapping.find("embedder"), path);
  if (!embedder) return std::unexpected(std::move(embedder.error()));
  manifest.embedder = *std::move(embedder);
  auto builtins = build_builtins(mapping.find("builtins"), path);
  if (!builtins) return std::unexpected(std::move(builtins.error()));
  manifest.builtins = *builtins;
  auto workspace = build_workspace(mapping.find("workspace"), path);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  manifest.workspace = *std::move(workspace);
  auto extensions = build_extensions(mapping.find("extensions"), path);
  if (!extensions) return std::unexpected(std::move(extensions.error()));
  manifest.extensions = *std::move(extensions);
  auto skills = build_skills(mapping.find("skills"), path);
  if (!skills) return std::unexpected(std::move(skills.error()));
  manifest.skills = *std::move(skills);
  return {};
}

// The four fields share the type of `optional_str`'s result, so one loop can assign through
// pointers to them. A further optional string needs a pair here and an entry in `kTopLevelKeys`.
std::expected<void, ManifestError> read_optional_strings(const YamlNode& mapping, const std::filesystem::path& path,
                                                         Manifest& manifest) {
  for (const auto& [key, field] : {std::pair{"name", &manifest.name}, std::pair{"instructions", &manifest.instructions},
                                   std::pair{"overview_prefix", &manifest.overview_prefix},
                                   std::pair{"env_file", &manifest.env_file}}) {
    auto text = optional_str(mapping, key, path);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = *std::move(text);
  }
  return {};
}

}  // namespace

// "conf/m.yaml" gives "conf", and a bare "m.yaml" gives "." because its parent path is empty.
std::filesystem::path manifest_dir(const Manifest& manifest) {
  auto dir = manifest.path.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// Faults of reading, parsing and the top-level shape are reported here; faults in the keys and
// values come from `build`.
std::expected<Manifest, ManifestError> load(const std::filesystem::path& path) {
  const auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  const auto root = load_yaml(*text);
  if (!root) return fail(path, "YAML parse error: " + root.error().message());
  // No document, or one that is only an (untagged) null, reads as an empty mapping.
  if (*root == nullptr || (!(*root)->has_tag() && (*root)->is_null())) {
    // Going through `build` gives an empty file the same result as `{}`: the defaults, with `path`
    // filled in.
    YamlNode empty;
    empty.data = YamlNode::Mapping{};
    return build(empty, path);
  }
  // A tagged null also ends here, since the branch above takes only the untagged one.
  if ((*root)->as_mapping() == nullptr) return fail(path, "top-level must be a mapping");
  return build(**root, path);
}

// Nothing is validated, so the answer can be true for a manifest that `load` refuses, for example
// one with an unknown key or with `workspace: 5`.
bool declares_workspace(const std::filesystem::path& path) {
  const auto text = read_text(path);
  if (!text) return false;
  const auto root = load_yaml(*text);
  if (!root || *root == nullptr || (*root)->as_mapping() == nullptr) return false;
  return !detail::is_absent_or_null((*root)->find("workspace"));
}

// Because the key check runs first, a misspelled key is reported ahead of any bad value.
std::expected<Manifest, ManifestError> build(const YamlNode& mapping, const std::filesystem::path& path) {
  if (auto checked = check_keys(mapping, kTopLevelKeys, "top-level keys", path); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  Manifest manifest;
  // The three functions have the same signature, so the list holds plain function pointers, called
  // from left to right.
  for (const auto step : {read_roots_and_trust, read_sections, read_optional_strings}) {
    if (auto done = step(mapping, path, manifest); !done) return std::unexpected(std::move(done.error()));
  }
  manifest.path = path;
  return manifest;
}

// `mapping` must hold a mapping, so callers test `as_mapping()` first. The assert is compiled out
// under NDEBUG, and the loop dereferences the pointer without another test.
std::expected<void, ManifestError> check_keys(const YamlNode& mapping, std::span<const std::string_view> allowed,
                                              std::string_view label, const std::filesystem::path& path) {
  assert(mapping.as_mapping() != nullptr);
  // Unknown keys are gathered rather than refused one by one, so a single message names them all.
  std::vector<std::string> unknown;
  for (const auto& entry : *mapping.as_mapping()) {
    const auto* text = entry.key->as_string();
    std::string key = text != nullptr ? *text : "<non-string-key>";
    if (std::ranges::find(allowed, key) == allowed.end()) unknown.push_back(std::move(key));
  }
  if (unknown.empty()) return {};
  // Sorting makes the message independent of the file's order: `zeta` before `alpha` is still
  // reported as alpha, zeta.
  std::ranges::sort(unknown);
  return fail(path, fmt::format("unknown {}: {}. Allowed: {}", label, quoted_list(unknown), quoted_list(allowed)));
}

// The comparisons are on ASCII bytes and ignore the locale. "_a1" passes; "1a", "" and "é" do not.
bool valid_identifier(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || !letter(text.front())) return false;
  return std::ranges::all_of(text.substr(1), [&](char c) { return letter(c) || digit(c); });
}

// An empty string is a value, not an absence: `name: ""` returns "" rather than none.
std::expected<std::optional<std::string>, ManifestError> optional_str(const YamlNode& mapping, std::string_view key,
                                                                      const std::filesystem::path& path) {
  const YamlNode* value = mapping.find(key);
  if (detail::is_absent(value)) return std::nullopt;
  if (const auto* text = detail::untagged_string(*value)) return *text;
  return detail::fail(path, fmt::format("{} must be a string", key));
}

}  // namespace vireo::server::manifest
