/*
 * Loads a saved graph and settles which curation policy a brief runs under, returning each failure
 * as a value, not as a Python exception. No Python object is touched, which lets on_saved_graph
 * call the loader with the interpreter lock released.
 */
#include "python/saved_graph.hpp"

#include <fmt/format.h>

#include "cadentia/curation/types/contract_enums.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/load_options.hpp"

namespace cadentia::python {

namespace types = curation::types;

namespace {

std::unexpected<error::CadentiaError> graph_error(std::string text) {
  return std::unexpected(error::CadentiaError{error::Graph{std::move(text)}});
}

}  // namespace

std::expected<ombrel::graph::io::SharedGraph, error::CadentiaError> load_saved_graph(
    const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // Checked before loading, so the load message below can use `bytes` as it stands, knowing it is
  // valid UTF-8.
  if (!common::text::is_valid_utf8(bytes)) return graph_error("non-UTF-8 path: " + common::text::lossy_utf8(bytes));
  auto loaded = ombrel::graph::io::load_file_with(path, ombrel::graph::io::LoadOptions::from_environment());
  if (!loaded) return graph_error(fmt::format("load {}: {}", bytes, loaded.error().message()));
  return std::move(*loaded);
}

std::optional<std::string> policy_version_error(const types::PlaylistPolicy& policy) {
  if (policy.version == 1) return std::nullopt;
  return fmt::format("unsupported policy version {}; expected 1", policy.version);
}

std::expected<types::PlaylistPolicy, std::string> resolve_curation_policy(const types::PlaylistBrief& brief,
                                                                          std::optional<types::PlaylistPolicy> policy) {
  // The version check further down applies only to a policy the caller gave; the preset's own is
  // returned directly.
  if (!policy) return types::PlaylistPolicy::for_preset(brief.preset);
  // Compared before the version, so a policy wrong in both respects is reported for its preset.
  if (policy->preset != brief.preset) {
    return std::unexpected(fmt::format("brief preset {} does not match policy preset {}",
                                       types::display_name(brief.preset), types::display_name(policy->preset)));
  }
  if (auto refused = policy_version_error(*policy)) return std::unexpected(std::move(*refused));
  return std::move(*policy);
}

}  // namespace cadentia::python
