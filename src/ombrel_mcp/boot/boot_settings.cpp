/*
 * Turns three boot settings into ready values or a refusal that boot can report. The ontology goes
 * from the manifest mapping through file text, UTF-8 check, JSON and engine value to a store
 * behind a shared pointer to const. The lease label falls through a chain of sources and ends at a
 * constant, so it has no error path. The embedder setting passes its gates in order before the
 * host's factory runs, and the graph state is touched only once the factory has succeeded.
 */
#include "ombrel_mcp/boot/boot_settings.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "common/json/writer.hpp"
#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/graph/ontology/ontology_document.hpp"
#include "ombrel_mcp/boot/debug_form.hpp"
#include "ombrel_mcp/boot/engine_value.hpp"
#include "ombrel_mcp/boot/path_text.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace ombrel_mcp::boot {
namespace {

using common::json::Value;
namespace fs = std::filesystem;

constexpr std::string_view kSettingsTarget = "ombrel_mcp::server_run";
constexpr std::string_view kEmbedderTarget = "ombrel_mcp::embedder";
constexpr std::string_view kDefaultLeaseLabel = "ombrel-mcp-server";
// How `library` names the embedding library that runs inside the server, without Python.
constexpr std::string_view kNativeLibrary = "native";

// Returns the bare unexpected rather than a full expected, so functions with different value types
// can return it directly.
std::unexpected<BootError> settings_refusal(std::string text) {
  return std::unexpected(BootError::msg(std::move(text)));
}


// The `materialize` switch of an ontology mapping: false when absent.
std::expected<bool, BootError> ontology_materialize(const Value& setting) {
  // A setting that is no mapping counts as false here; boot_ontology then refuses it when it looks
  // for `file`.
  if (setting.as_object() == nullptr) return false;
  const Value* materialize = setting.find("materialize");
  if (materialize == nullptr) return false;
  if (materialize->as_bool() == nullptr) return settings_refusal("extensions.ontology.materialize must be a boolean");
  return *materialize->as_bool();
}

// The ontology document at `path`, read as UTF-8 JSON and validated by the engine.
std::expected<ombrel::graph::ontology::OntologyStore, BootError> read_ontology_document(const fs::path& path) {
  auto text = common::fs::read_file(path);
  // Bad UTF-8 is rewritten as a read error, so both failures leave through the one "cannot read"
  // message with the platform's text as the cause.
  if (text && !common::text::is_valid_utf8(*text)) text = std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  if (!text) {
    return std::unexpected(
        BootError::msg(fmt::format("extensions.ontology: cannot read {}", path_text(path))).caused_by(text.error()));
  }
  // Prefixes the later faults with the path, since the parsers below are given only the content
  // and cannot name the file.
  const auto in_file = [&](const std::string& fault) {
    return settings_refusal(fmt::format("extensions.ontology {}: {}", path_text(path), fault));
  };
  auto json = Value::parse(*text);
  if (!json) return in_file("ontology JSON parse: " + json.error().message());
  auto document = engine_value_of(*json);
  if (!document) return in_file(document.error());
  auto store = ombrel::graph::ontology::ontology_from_value(*document);
  if (!store) return in_file(store.error());
  return std::move(*store);
}

}  // namespace

std::expected<std::optional<tools::BoundOntology>, BootError> boot_ontology(const Value* extensions,
                                                                            const fs::path& base_dir) {
  const Value* setting = extensions != nullptr ? extensions->find("ontology") : nullptr;
  if (setting == nullptr) return std::nullopt;
  // Checked ahead of `file`, so a setting that is wrong in both is reported for `materialize`.
  auto materialize = ontology_materialize(*setting);
  if (!materialize) return std::unexpected(std::move(materialize.error()));
  const Value* file = setting->as_object() != nullptr ? setting->find("file") : nullptr;
  if (file == nullptr || file->as_string() == nullptr) {
    return settings_refusal("extensions.ontology must be a map with a 'file' path (JSON document)");
  }
  const std::string& name = *file->as_string();
  // With base_dir /srv/app, "onto.json" is read from /srv/app/onto.json, while "/etc/onto.json" is
  // taken as written.
  const fs::path path = name.starts_with('/') ? fs::path(name) : base_dir / name;
  auto store = read_ontology_document(path);
  if (!store) return std::unexpected(std::move(store.error()));
  vireo::log::info(kSettingsTarget, "manifest ontology parsed (memory-only; persists only via an explicit save_graph)",
                   {{"classes", std::to_string(store->classes.size())},
                    {"relationships", std::to_string(store->relationships.size())},
                    {"materialize", *materialize ? "true" : "false"}});
  // The store is moved from here, so its counts have to be logged first.
  return tools::BoundOntology{std::make_shared<const ombrel::graph::ontology::OntologyStore>(std::move(*store)),
                              *materialize};
}

std::string boot_lease_label(const Cli& cli, const TextFileReader& read_text) {
  if (cli.lease_label) {
    // The trimmed label is a view into the option's text, hence the copy on return; a blank one
    // falls through to the next source.
    const auto label = common::text::trim_unicode(*cli.lease_label);
    if (!label.empty()) return std::string(label);
  }
  if (const char* variable = std::getenv("OMBREL_LEASE_LABEL");
      variable != nullptr && common::text::is_valid_utf8(variable)) {
    const auto label = common::text::trim_unicode(variable);
    if (!label.empty()) return std::string(label);
  }
  if (const auto comm = read_text(fmt::format("/proc/{}/comm", ::getppid()))) {
    // The kernel ends comm with a newline, which this first trim removes. The second trim is for
    // what the cut at the slash exposes: "bin/ sh" becomes " sh", then "sh". A name ending in "/"
    // leaves nothing and falls to the default.
    auto name = common::text::trim_unicode(*comm);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto label = common::text::trim_unicode(name);
    if (!label.empty()) return std::string(label);
  }
  return std::string(kDefaultLeaseLabel);
}

std::string boot_lease_label(const Cli& cli) {
  return boot_lease_label(cli, [](const fs::path& path) -> std::optional<std::string> {
    auto text = common::fs::read_file(path);
    // Returning none for text that is not UTF-8 keeps raw bytes of a process name out of the
    // label.
    if (!text || !common::text::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
  });
}

namespace {

// The refusal for the native library, which this build does not contain.
BootError native_library_refusal(const Value& setting) {
  // Ends in a refusal either way; a missing or non-string model is just reported ahead of the
  // build's limit. `setting` must already be known to be a mapping.
  const Value* model = setting.find("model");
  if (model == nullptr || model->as_string() == nullptr) {
    return BootError::msg(fmt::format("extensions.embedder.model is required for library \"{}\"", kNativeLibrary));
  }
  return BootError::msg(fmt::format(
      "extensions.embedder library \"{}\" needs a server build that includes it; from the Python package use a "
      "Python embedding library instead",
      kNativeLibrary));
}

// The refusal without a host factory: every other library is a Python one.
BootError python_library_refusal(const std::string* library) {
  return BootError::msg(fmt::format(
      "extensions.embedder library {} is a Python embedding library this server cannot host: run the server from "
      "the Python package (and install that library there), or use library \"{}\" in a build that includes it",
      library != nullptr ? common::text::debug_quoted(*library) : "<a Python library>", kNativeLibrary));
}

}  // namespace

std::expected<void, BootError> build_embedder_from_manifest(const vireo::server::manifest::Manifest* manifest,
                                                            const EmbedderFactory& factory,
                                                            const tools::GraphState& state) {
  const Value* setting = manifest != nullptr ? manifest->extensions.find("embedder") : nullptr;
  if (setting == nullptr) return {};
  // The trust switch is tested before the setting's form, so a manifest without it gets this
  // refusal whatever it wrote under the key, and the factory does not see the setting.
  if (!manifest->trust.allow_embedder) {
    return settings_refusal(
        "extensions.embedder is disabled unless the manifest explicitly sets trust.allow_embedder: true");
  }
  if (setting->as_object() == nullptr) {
    return settings_refusal(fmt::format("extensions.embedder must be a mapping (got: {})", debug_form(*setting)));
  }
  // An absent or non-string library is no error by itself: with a factory present the mapping is
  // still handed over, and the factory decides.
  const Value* library_value = setting->find("library");
  const std::string* library = library_value != nullptr ? library_value->as_string() : nullptr;
  if (library != nullptr && *library == kNativeLibrary) return std::unexpected(native_library_refusal(*setting));
  if (!factory) return std::unexpected(python_library_refusal(library));
  // The whole mapping goes over as JSON text, so the factory also receives the keys that this
  // function does not look at.
  auto embedder = factory(setting->to_text(common::json::Layout::kCompact));
  if (!embedder) return settings_refusal("python embedder construction failed: " + embedder.error());
  std::vector<vireo::log::Field> fields;
  if (library != nullptr) fields.push_back({"library", *library});
  vireo::log::info(kEmbedderTarget, "registered python embedder", std::move(fields));
  state.bind_embedder(std::move(*embedder));
  return {};
}

}  // namespace ombrel_mcp::boot
