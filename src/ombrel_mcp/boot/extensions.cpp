/*
 * Merges the manifest's `extensions` with the command line into one ExtensionSettings, through
 * steps that run in a fixed order and fill the same record. The first step to fail ends the read
 * with its BootError, so half-filled settings never get out. A value of the wrong type is such a
 * failure, while settings that are merely unknown, retired or without effect are logged as
 * warnings. The order matters in one place above all: the write scope step looks at whether
 * mutations were enabled by the step before it.
 */
#include "ombrel_mcp/boot/extensions.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/graph/core/parallel/worker_count.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace ombrel_mcp::boot {
namespace {

using common::json::Value;
using ExtensionStep = std::expected<void, BootError>;
using NameList = std::vector<std::string>;

constexpr std::string_view kExtensionsTarget = "ombrel_mcp::server_run";

// The keys of `extensions` this server reads, in the order the unknown-keys warning lists them.
constexpr std::string_view kKnownExtensionKeys[] = {
    "cypher_recipes", "value_codecs", "ontology",        "graph_watch", "parallel",
    "tools_allow",    "write_scope",  "csv_http_server", "embedder",    "writable"};

// Returns the bare unexpected, which converts to any expected with a BootError, so helpers with
// different result types can all return it directly.
std::unexpected<BootError> extension_refusal(std::string text) {
  return std::unexpected(BootError::msg(std::move(text)));
}

// {"Plan", "Task"} becomes "Plan,Task"; an empty list becomes an empty string, which is how an
// empty scope appears in the log.
std::string joined_names(const NameList& names) { return fmt::format("{}", fmt::join(names, ",")); }

bool is_known_extension_key(std::string_view key) {
  for (const auto known : kKnownExtensionKeys) {
    if (known == key) return true;
  }
  return false;
}

// Skills may test keys of their own, so an unknown key only warns.
void warn_unknown_extension_keys(const Value::Object& members) {
  NameList unknown;
  for (const auto& [key, value] : members) {
    if (!is_known_extension_key(key)) unknown.push_back(key);
  }
  if (unknown.empty()) return;
  vireo::log::warn(kExtensionsTarget,
                   "manifest extensions: key(s) this server does not read — check the spelling, or ignore this if a "
                   "skill's `applies_when: extension_enabled:` names them",
                   {{"unknown", joined_names(unknown)},
                    {"known", fmt::format("{}", fmt::join(kKnownExtensionKeys, ","))}});
}

ExtensionStep read_recipe_catalog(const Value& extensions, ExtensionSettings& out) {
  // An absent key is not handled here: the null that find returns for it is passed on to the
  // catalog's own reader.
  auto catalog = recipe_queries::RecipeCatalog::from_manifest_value(extensions.find("cypher_recipes"));
  if (!catalog) return std::unexpected(catalog.error().context("extensions.cypher_recipes parse failed"));
  // Set even when there are no recipes, whereas recipe_counts is filled only when there are some.
  // It is shared as const, so its holders cannot change it under each other.
  out.catalog = std::make_shared<const recipe_queries::RecipeCatalog>(std::move(*catalog));
  if (out.catalog->recipes.empty()) return {};
  std::size_t queries = 0;
  // Two recipes with three queries and one query give the pair {2, 4}.
  for (const auto& [name, recipe] : out.catalog->recipes) queries += recipe.queries.size();
  out.recipe_counts = std::pair{out.catalog->recipes.size(), queries};
  vireo::log::info(kExtensionsTarget, "Cypher recipe catalog validated",
                   {{"recipes", std::to_string(out.catalog->recipes.size())}, {"queries", std::to_string(queries)}});
  return {};
}

// The boolean under `key`, none when absent; `message` for any other value.
std::expected<std::optional<bool>, BootError> optional_flag(const Value& extensions, std::string_view key,
                                                            std::string_view message) {
  const Value* value = extensions.find(key);
  if (value == nullptr) return std::nullopt;
  // There is no coercion: the string "true" or the number 1 stops the boot with the message.
  if (value->as_bool() == nullptr) return extension_refusal(std::string(message));
  return *value->as_bool();
}

ExtensionStep check_graph_watch(const Value& extensions) {
  auto flag = optional_flag(extensions, "graph_watch", "extensions.graph_watch must be a boolean (true or false)");
  if (!flag) return std::unexpected(std::move(flag.error()));
  // Tests whether the key is present, not what it says, so `graph_watch: false` is warned about as
  // well. A value that is no boolean has already been refused above.
  if (*flag) {
    vireo::log::warn(kExtensionsTarget,
                     "extensions.graph_watch is retired — a --graph server now refreshes automatically on every tool "
                     "call; remove the key");
  }
  return {};
}

// The strings of the list under `key`, in order, none when absent. `what` names the list's
// entries in the messages: "must be a list of {what}s", "entries must be {what}s (strings)".
std::expected<std::optional<NameList>, BootError> optional_string_list(const Value& extensions, std::string_view key,
                                                                       std::string_view what) {
  const Value* value = extensions.find(key);
  // None and an empty list are different answers: for write_scope the first means no pin from the
  // manifest and the second a pin that lists no type.
  if (value == nullptr) return std::nullopt;
  const auto* elements = value->as_array();
  if (elements == nullptr) return extension_refusal(fmt::format("extensions.{} must be a list of {}s", key, what));
  NameList names;
  for (const auto& element : *elements) {
    const auto* text = element.as_string();
    if (text == nullptr) {
      // The first bad entry ends the read and is quoted as JSON: ["a", 3] under tools_allow gives
      // "extensions.tools_allow entries must be tool names (strings); found 3".
      return extension_refusal(fmt::format("extensions.{} entries must be {}s (strings); found {}", key, what,
                                           element.to_text(common::json::Layout::kCompact)));
    }
    names.push_back(*text);
  }
  return names;
}

ExtensionStep read_writable(const Value& extensions, const Cli& cli, bool force_read_only, ExtensionSettings& out) {
  // Read before the pin is considered, so a mistyped value is refused even on a server that is
  // read-only anyway.
  auto flag = optional_flag(extensions, "writable", "extensions.writable must be a boolean (true or false)");
  if (!flag) return std::unexpected(std::move(flag.error()));
  const bool manifest_asks = flag->value_or(false);
  if (!force_read_only) {
    // Either side can turn writes on and neither can veto the other: `writable: false` in the
    // manifest does not undo --writable.
    out.mutations_enabled = manifest_asks || cli.writable;
    return {};
  }
  // The pin leaves mutations_enabled as it was and is silent unless somebody asked for writes.
  if (!manifest_asks && !cli.writable) return {};
  // Names exactly the settings that were overridden, so the operator knows where to look.
  const char* overridden = manifest_asks && cli.writable ? "extensions.writable: true and --writable"
                           : manifest_asks               ? "extensions.writable: true"
                                                         : "--writable";
  vireo::log::warn(kExtensionsTarget,
                   "this build pins the server read-only, so the write opt-in is inert; mutations              stay "
                   "refused",
                   {{"overridden", overridden}});
  return {};
}

// The node types of --write-scope: its comma-separated pieces trimmed, empty ones dropped.
NameList write_scope_flag_pieces(std::string_view text) {
  NameList pieces;
  while (true) {
    const auto comma = text.find(',');
    // When no comma is left, substr takes the whole rest, so the last piece is handled before the
    // loop returns. "Plan, ,Task" gives Plan and Task, and an empty text gives an empty list.
    const auto piece = common::text::trim_unicode(text.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

// The flag's pieces that the manifest also lists, in the flag's order, duplicates kept.
NameList scope_intersection(const NameList& manifest, const NameList& flag) {
  NameList effective;
  for (const auto& piece : flag) {
    // Names are compared exactly, case included. A manifest list of Plan and Task with the flag
    // "Task,Note,Task" gives Task twice.
    if (std::find(manifest.begin(), manifest.end(), piece) != manifest.end()) effective.push_back(piece);
  }
  return effective;
}

ExtensionStep read_write_scope(const Value& extensions, const Cli& cli, ExtensionSettings& out) {
  auto manifest = optional_string_list(extensions, "write_scope", "node type");
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  std::optional<NameList> flag;
  // A flag that names no type still yields a list, an empty one, so it counts as a pin and is not
  // mistaken for an absent flag.
  if (cli.write_scope) flag = write_scope_flag_pieces(*cli.write_scope);
  if (*manifest && flag) {
    // Stored even when the two lists have nothing in common. Leaving the scope unset in that case
    // would read as "no restriction", the opposite of what both sides asked for.
    out.write_scope = scope_intersection(**manifest, *flag);
    vireo::log::info(kExtensionsTarget,
                     "write_scope pinned by both --write-scope and extensions.write_scope; the effective scope is "
                     "their intersection",
                     {{"manifest", joined_names(**manifest)},
                      {"flag", joined_names(*flag)},
                      {"effective", joined_names(*out.write_scope)}});
  } else {
    // At most one side is set here, and it is taken over unchanged; with neither, the scope stays
    // unset.
    out.write_scope = *manifest ? std::move(*manifest) : std::move(flag);
  }
  // Relies on read_writable having run already. The scope is kept all the same; only the warning
  // depends on the mode.
  if (out.write_scope && !out.mutations_enabled) {
    vireo::log::warn(kExtensionsTarget,
                     "--write-scope / extensions.write_scope is set on a server whose cypher_query is read-only; every "
                     "mutation is refused already. Add --writable, or extensions.writable: true, to serve scoped "
                     "writes.");
  }
  return {};
}

// Reports the width the engine's read pool takes on first use; the engine sizes it itself.
void log_read_pool_width() {
  namespace parallel = ombrel::graph::core::parallel;
  std::optional<std::string_view> variable;
  const char* text = std::getenv("OMBREL_QUERY_THREADS");
  // Text that is not valid UTF-8 is treated as if the variable were not set.
  if (text != nullptr && common::text::is_valid_utf8(text)) variable = text;
  // With no processors to fall back on, a count of 0 says the variable gave none.
  const std::size_t from_variable = parallel::query_worker_count(variable, std::size_t{0});
  // The same test picks the width and the source named in the log, so the two cannot disagree.
  const std::size_t width = from_variable != 0 ? from_variable : parallel::configured_query_worker_count();
  vireo::log::info(kExtensionsTarget,
                   "parallel runtime enabled for reads (--parallel / extensions.parallel); mutations stay sequential",
                   {{"pool_threads", std::to_string(width)},
                    {"width_source", from_variable != 0 ? "OMBREL_QUERY_THREADS" : "available_parallelism"}});
}

ExtensionStep read_parallel(const Value& extensions, const Cli& cli, ExtensionSettings& out) {
  auto flag = optional_flag(extensions, "parallel", "extensions.parallel must be a boolean (true or false)");
  if (!flag) return std::unexpected(std::move(flag.error()));
  // As with writable, either side is enough, and `parallel: false` in the manifest does not undo
  // --parallel. The manifest value is checked for its type even when the flag already decides.
  out.parallel = cli.parallel || flag->value_or(false);
  if (out.parallel) log_read_pool_width();
  return {};
}

}  // namespace

std::expected<ExtensionSettings, BootError> read_first_extensions(const vireo::server::manifest::Manifest* manifest,
                                                                  const Cli& cli, bool force_read_only) {
  // Stands in when there is no manifest, so each step sees an object without keys and falls back
  // to the command line. Being static, it lets the reference below bind to either source without a
  // copy.
  static const Value kNoExtensions = Value::object();
  const Value& extensions = manifest != nullptr ? manifest->extensions : kNoExtensions;
  // Runs before the steps that can fail, so a misspelled key is still reported when another one
  // stops the boot.
  if (const auto* members = extensions.as_object()) warn_unknown_extension_keys(*members);
  ExtensionSettings out;
  if (auto step = read_recipe_catalog(extensions, out); !step) return std::unexpected(std::move(step.error()));
  if (auto step = check_graph_watch(extensions); !step) return std::unexpected(std::move(step.error()));
  auto tools_allow = optional_string_list(extensions, "tools_allow", "tool name");
  if (!tools_allow) return std::unexpected(std::move(tools_allow.error()));
  out.tools_allow = std::move(*tools_allow);
  // Has to come before read_write_scope, which uses mutations_enabled to decide on its warning.
  if (auto step = read_writable(extensions, cli, force_read_only, out); !step) {
    return std::unexpected(std::move(step.error()));
  }
  if (auto step = read_write_scope(extensions, cli, out); !step) return std::unexpected(std::move(step.error()));
  if (auto step = read_parallel(extensions, cli, out); !step) return std::unexpected(std::move(step.error()));
  return out;
}

}  // namespace ombrel_mcp::boot
