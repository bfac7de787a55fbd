#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/error/cadentia_error.hpp"
#include "ombrel/graph/io/portable_load.hpp"
#include "common/json/writer.hpp"
#include "python/boundary.hpp"
#include "python/conversions.hpp"
#include "python/json_arguments.hpp"

namespace cadentia::python {

// The graph saved at `path`, loaded with the options of the environment. Fails with Graph
// "non-UTF-8 path: {path}" or "load {path}: {reason}".
[[nodiscard]] std::expected<ombrel::graph::io::SharedGraph, error::CadentiaError> load_saved_graph(
    const std::filesystem::path& path);

// The policy a brief runs under: the given one when it is of the brief's preset and of
// version 1, else the brief preset's own. Fails with "brief preset {} does not match policy
// preset {}", then with policy_version_error's text.
[[nodiscard]] std::expected<curation::types::PlaylistPolicy, std::string> resolve_curation_policy(
    const curation::types::PlaylistBrief& brief, std::optional<curation::types::PlaylistPolicy> policy);

// "unsupported policy version {v}; expected 1" for a policy of another version than 1.
std::optional<std::string> policy_version_error(const curation::types::PlaylistPolicy& policy);

// Loads the graph at `path` and runs `work` on it with the interpreter lock released; the
// graph is dropped before the lock is taken back. `work` gives an expected of CadentiaError
// and must not touch Python objects.
template <class Work>
auto on_saved_graph(const std::filesystem::path& path, Work&& work) {
  using Result = std::invoke_result_t<Work&, const ombrel::graph::dir_graph::DirGraph&>;
  return without_gil([&]() -> Result {
    auto graph = load_saved_graph(path);
    if (!graph) return std::unexpected(std::move(graph.error()));
    return work(std::as_const(**graph));
  });
}

// The compact JSON text of an engine result.
template <class Record>
std::expected<std::string, error::CadentiaError> compact(std::expected<Record, error::CadentiaError> record) {
  if (!record) return std::unexpected(std::move(record.error()));
  return common::json::encode(*record, common::json::Layout::kCompact);
}

// json.loads of the text `work` makes from the graph at `path`, or the raised error.
template <class Work>
PyObject* result_from_saved_graph(const std::filesystem::path& path, Work&& work) {
  const auto text = on_saved_graph(path, std::forward<Work>(work));
  if (!text) return raise_cadentia_error(text.error());
  return from_json_text(*text);
}

}  // namespace cadentia::python
