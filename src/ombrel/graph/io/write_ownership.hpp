#pragma once
// A long-lived holder's right to write a loaded graph back to its file, or to throw its
// unpublished changes away.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ombrel/graph/io/graph_file_identity.hpp"
#include "ombrel/graph/io/graph_writer_lease.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace ombrel::graph::io {

// Why a publish wrote nothing, or failed on the way.
struct ChangedOnDisk {
  std::filesystem::path path;
};
using WriteRefusal = std::variant<LeaseRefusal, ChangedOnDisk, IoError>;

struct WriteOwnership {
  std::filesystem::path path;
  std::optional<GraphWriterLease> lease;
  std::optional<std::string> label;
  GraphFileIdentity identity;
  std::uint64_t published_version = 0;
  std::uint64_t highest_version = 0;
  std::shared_ptr<dir_graph::DirGraph> snapshot;
  bool snapshot_on_write = false;
  bool keep_lease = false;

  // Writes the graph back unless the file was replaced since it was loaded or last published.
  [[nodiscard]] std::expected<void, WriteRefusal> publish(std::shared_ptr<dir_graph::DirGraph>& graph);
  // Puts the snapshot back in `graph` under a fresh generation and gives up the lease.
  void discard(std::shared_ptr<dir_graph::DirGraph>& graph);
};

}  // namespace ombrel::graph::io
