#pragma once
// Three settings of the graph state read once at boot: the manifest ontology, the writer-lease
// label and the text embedder.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "ombrel_mcp/boot/boot_error.hpp"
#include "ombrel_mcp/boot/cli.hpp"
#include "ombrel_mcp/boot/server_extensions.hpp"

namespace vireo::server::manifest {
struct Manifest;
}
namespace ombrel_mcp::tools {
class GraphState;
struct BoundOntology;
}  // namespace ombrel_mcp::tools

namespace ombrel_mcp::boot {

// The ontology that `extensions` (may be null) names under `ontology`, its `file` read from
// `base_dir` unless absolute, with its `materialize` switch; none without the key. Fails on a
// wrong form, an unreadable file, invalid JSON or an invalid ontology, each message naming the
// file. Logs the store's counts.
[[nodiscard]] std::expected<std::optional<tools::BoundOntology>, BootError> boot_ontology(
    const common::json::Value* extensions, const std::filesystem::path& base_dir);

// The whole text of a file; none when it cannot be read.
using TextFileReader = std::function<std::optional<std::string>(const std::filesystem::path& path)>;

// The owner recorded in the writer leases this server takes: the first that is not blank of
// --lease-label, OMBREL_LEASE_LABEL (when UTF-8), the parent process's name (read with
// `read_text` from /proc, after its last "/"), each trimmed; else "ombrel-mcp-server". Never
// fails.
std::string boot_lease_label(const Cli& cli, const TextFileReader& read_text);
// boot_lease_label reading the real /proc.
std::string boot_lease_label(const Cli& cli);

// Builds the embedder that `manifest`'s (may be null) `extensions.embedder` configures with
// `factory` (may be empty) and binds it to `state`; nothing without the key. Fails unless the
// manifest trusts embedders, on a wrong form, for the native library this build lacks, without
// a factory, or with the factory's own error.
[[nodiscard]] std::expected<void, BootError> build_embedder_from_manifest(
    const vireo::server::manifest::Manifest* manifest, const EmbedderFactory& factory, const tools::GraphState& state);

}  // namespace ombrel_mcp::boot
