#pragma once
// The sections after the column sections: embeddings, timeseries and secondary labels (data:
// any fault fails the load), then the vector and text indexes (caches).
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "ombrel/datatypes/codec/record_codecs.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::io {

// The stored sizes of the optional sections, in file order.
struct OptionalSectionSizes {
  std::uint64_t embeddings = 0;
  std::uint64_t timeseries = 0;
  std::uint64_t secondary_labels = 0;
  std::uint64_t vector_index = 0;
  std::uint64_t text_index = 0;
};

// What bounds a decompressed optional section besides its own cap: the load's memory ceiling,
// when it was given one, and the nodes the head declares, by which the sections held per node
// are bounded.
struct SectionLimits {
  std::optional<std::uint64_t> memory_ceiling;
  std::uint64_t nodes = 0;
};

using NormalisedPairs = std::set<dir_graph::TypeProperty>;
using EmbeddingStores = std::map<dir_graph::TypeProperty, std::shared_ptr<schema::EmbeddingStore>>;

// The saved forms of the graph's embedding stores and time series, in key order.
datatypes::codec::EmbeddingStoresMap embedding_records(const dir_graph::DirGraph& graph);
datatypes::codec::TimeseriesMap timeseries_records(const dir_graph::DirGraph& graph);

// Reads each present section in order and installs it in the graph. A section whose payload
// passes its cap, the memory ceiling of `limits` or what the process can reserve is refused
// with a text naming it, before its buffer is reserved.
[[nodiscard]] std::expected<void, IoError> load_portable_optional_sections(std::uint32_t core_data_version,
                                                                           dir_graph::DirGraph& graph,
                                                                           SectionCursor& cursor,
                                                                           const OptionalSectionSizes& sizes,
                                                                           const NormalisedPairs& rewritten,
                                                                           const SectionLimits& limits);

// Checks every saved store (vector count against slots and dimension, node and slot maps
// inverse bijections) and builds the stores with their norms recomputed; the first failed
// check is an InvalidData error.
[[nodiscard]] std::expected<EmbeddingStores, IoError> validate_and_rebuild_embedding_norms(
    datatypes::codec::EmbeddingStoresMap records);

}  // namespace ombrel::graph::io
