// The sections `embedder`, `builtins`, `extensions` and `skills`.
#include "vireo/server/manifest/sections.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "vireo/server/manifest/detail/section_reads.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/manifest/yaml_node.hpp"

namespace vireo::server::manifest {
namespace {

using detail::fail;
using Path = std::filesystem::path;

constexpr std::array<std::string_view, 3> kEmbedderKeys = {"module", "class", "kwargs"};
constexpr std::array<std::string_view, 4> kBuiltinsKeys = {"save_graph", "temp_cleanup", "github", "screen_stargazers"};
// `temp_cleanup_of` maps these by position, the first to kNever and the second to kOnOverview, so
// the order must not change on its own.
constexpr std::array<std::string_view, 2> kTempCleanups = {"never", "on_overview"};

// A key that is absent leaves the default already in `config`, so `screen_stargazers` stays true
// while the other two stay false. A key written with a null value is present and is refused as a
// non-bool.
std::expected<void, ManifestError> read_builtin_flags(const YamlNode& builtins, BuiltinsConfig& config,
                                                      const Path& path) {
  for (const auto& [key, flag] : {std::pair{"save_graph", &config.save_graph}, std::pair{"github", &config.github},
                                  std::pair{"screen_stargazers", &config.screen_stargazers}}) {
    const YamlNode* value = builtins.find(key);
    if (value == nullptr) continue;
    const auto* given = value->as_bool();
    if (given == nullptr) return fail(path, fmt::format("builtins.{} must be a bool", key));
    *flag = *given;
  }
  return {};
}

// The comparison is exact, so "Never" is refused. Only a string is echoed after "got"; a value of
// another type has no text to quote.
std::expected<TempCleanup, ManifestError> temp_cleanup_of(const YamlNode& value, const Path& path) {
  const auto* text = value.as_string();
  if (text == nullptr) return fail(path, "builtins.temp_cleanup must be one of " + quoted_list(kTempCleanups));
  if (*text == kTempCleanups[0]) return TempCleanup::kNever;
  if (*text == kTempCleanups[1]) return TempCleanup::kOnOverview;
  return fail(path, fmt::format("builtins.temp_cleanup must be one of {}, got {}", quoted_list(kTempCleanups),
                                common::text::debug_quoted(*text)));
}

// One element of a `skills` list, at position `k`.
std::expected<SkillsEntry, ManifestError> skills_entry(const YamlNode& item, std::size_t k, const Path& path) {
  // The untagged reads let a tagged value match neither this test nor the next one, so it falls to
  // the general error at the end, as a number or a null does.
  if (const auto* flag = detail::untagged_bool(item)) {
    if (*flag) return BundledMarker{};
    return fail(path, fmt::format("skills[{}]: `false` is not a valid entry in a `skills:` list (only `true` for "
                                  "bundled, or a path string)", k));
  }
  if (const auto* text = detail::untagged_string(item)) {
    if (text->empty()) return fail(path, fmt::format("skills[{}]: path must be a non-empty string", k));
    return *text;
  }
  return fail(path, fmt::format("skills[{}]: each entry must be `true` (for bundled) or a path string", k));
}

// Entries keep their order and duplicates. An empty list is accepted and gives an empty source,
// which `build_skills` returns as a present value, unlike the none of `skills: false`.
std::expected<SkillsSource, ManifestError> skills_list(const YamlNode::Sequence& items, const Path& path) {
  SkillsSource source;
  for (std::size_t k = 0; k < items.size(); ++k) {
    auto entry = skills_entry(*items[k], k, path);
    if (!entry) return std::unexpected(std::move(entry.error()));
    source.push_back(*std::move(entry));
  }
  return source;
}

}  // namespace

// A null section counts as not given, but a mapping must carry both `module` and `class`:
// `embedder: {}` passes the key check and then fails on the module.
std::expected<std::optional<EmbedderConfig>, ManifestError> build_embedder(const YamlNode* value, const Path& path) {
  if (detail::is_absent_or_null(value)) return std::nullopt;
  if (value->as_mapping() == nullptr) return fail(path, "embedder must be a mapping");
  if (auto checked = check_keys(*value, kEmbedderKeys, "embedder keys", path); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const YamlNode* module = value->find("module");
  const auto* module_text = module != nullptr ? module->as_string() : nullptr;
  // A missing key, a non-string and an empty string share one message, which is why the lookup
  // above folds a missing node into a null text.
  if (module_text == nullptr || module_text->empty()) {
    return fail(path, "embedder.module must be a non-empty string (path or dotted name)");
  }
  const YamlNode* class_node = value->find("class");
  const auto* class_name = class_node != nullptr ? class_node->as_string() : nullptr;
  if (class_name == nullptr || !valid_identifier(*class_name)) {
    return fail(path, "embedder.class must be a valid identifier matching ^[a-zA-Z_][a-zA-Z0-9_]*$");
  }
  auto kwargs = detail::optional_json_object(value->find("kwargs"), "embedder.kwargs must be a mapping", path);
  if (!kwargs) return std::unexpected(std::move(kwargs.error()));
  EmbedderConfig config;
  config.module = *module_text;
  config.class_name = *class_name;
  // `kwargs` has two layers, the expected outside and the optional inside, hence the double
  // dereference. With no value inside, `config` keeps its default empty object.
  if (*kwargs) config.kwargs = **std::move(kwargs);
  return config;
}

// An absent or null section yields the defaults of BuiltinsConfig, and a mapping overrides only
// the keys it contains.
std::expected<BuiltinsConfig, ManifestError> build_builtins(const YamlNode* value, const Path& path) {
  if (detail::is_absent_or_null(value)) return BuiltinsConfig{};
  if (value->as_mapping() == nullptr) return fail(path, "builtins must be a mapping");
  if (auto checked = check_keys(*value, kBuiltinsKeys, "builtins keys", path); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  BuiltinsConfig config;
  if (auto flags = read_builtin_flags(*value, config, path); !flags) return std::unexpected(std::move(flags.error()));
  // Only an absent key skips this. A null `temp_cleanup` reaches `temp_cleanup_of` and is refused
  // there.
  if (const YamlNode* cleanup = value->find("temp_cleanup")) {
    auto setting = temp_cleanup_of(*cleanup, path);
    if (!setting) return std::unexpected(std::move(setting.error()));
    config.temp_cleanup = *setting;
  }
  return config;
}

// There is no `check_keys` call here, unlike in the embedder and builtins readers, so unknown
// extension keys are let through for the programs that read them.
std::expected<common::json::Value, ManifestError> build_extensions(const YamlNode* value, const Path& path) {
  auto object =
      detail::optional_json_object(value, "extensions must be a mapping (downstream-binary-specific keys)", path);
  if (!object) return std::unexpected(std::move(object.error()));
  if (!*object) return common::json::Value::object();
  return **std::move(object);
}

// The shapes all reduce to one list: `true` gives a single bundled marker, "dir" gives the single
// path "dir", and a list gives one entry per element. Absent, null and `false` give none, though
// `false` inside a list is an error.
std::expected<std::optional<SkillsSource>, ManifestError> build_skills(const YamlNode* value, const Path& path) {
  if (detail::is_absent(value)) return std::nullopt;
  if (const auto* flag = detail::untagged_bool(*value)) {
    if (!*flag) return std::nullopt;
    return SkillsSource{BundledMarker{}};
  }
  if (const auto* text = detail::untagged_string(*value)) {
    if (text->empty()) return fail(path, "skills: path must be a non-empty string");
    return SkillsSource{*text};
  }
  // A tagged list is treated as no list and falls through to the error, in line with the untagged
  // reads above.
  if (const auto* items = value->has_tag() ? nullptr : value->as_sequence()) {
    auto source = skills_list(*items, path);
    if (!source) return std::unexpected(std::move(source.error()));
    return *std::move(source);
  }
  return fail(path, "skills must be `false`, `true`, a path string, or a list of (true | path string) entries");
}

}  // namespace vireo::server::manifest
