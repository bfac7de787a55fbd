#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::record {
struct AnalysisRecord;
}

namespace cadentia::enrich {
struct EnrichmentData;
}

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::graph {

// One library source as the caller loaded it; the records are borrowed for the build.
struct SourceInput {
  std::string root;  // the source folder; also its Source node's id
  std::optional<std::string> scan_fingerprint;
  std::span<const record::AnalysisRecord> records;
};

// The graph schema version recorded on the Library node.
inline constexpr std::int64_t kGraphSchemaVersion = 3;

// Asked between the steps of a build; true stops it.
using BuildCancelled = std::function<bool()>;
// The error of a build stopped through its BuildCancelled.
inline constexpr std::string_view kBuildCancelled = "build cancelled";

// A fresh music graph of the sources' tracks (one per content hash; the source whose root sorts
// first wins a repeated one), with the optional Last.fm data, named `name` (or "multi-source" for
// several sources). Deterministic: every order comes from the bytes of the inputs. When
// `cancelled` says so between two steps, the build stops with a Graph error kBuildCancelled.
[[nodiscard]] std::expected<std::shared_ptr<ombrel::graph::dir_graph::DirGraph>, error::CadentiaError>
build_graph_from_sources(const std::vector<SourceInput>& sources, const enrich::EnrichmentData* enrichment,
                         std::string_view name, const BuildCancelled& cancelled = {});

// The library name of a root as typed: its last component (trailing separators aside), else
// the whole text; invalid UTF-8 replaced.
std::string library_name(std::string_view root);

// Writes the graph as one graph file at `path` (raw bytes, UTF-8 required). `may_publish`,
// when given, is asked once before the file takes its name: false stops the save with nothing
// published and the Graph error kBuildCancelled.
[[nodiscard]] std::expected<void, error::CadentiaError> save(
    std::shared_ptr<ombrel::graph::dir_graph::DirGraph>& graph, std::string_view path,
    const std::function<bool()>& may_publish = {});

}  // namespace cadentia::graph
