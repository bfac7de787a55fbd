#pragma once
// The column sections of a portable graph file: one packed column store per node type,
// read after the topology and bound to the type's nodes row by row.
#include <atomic>
#include <exception>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/io/portable_container.hpp"

namespace ombrel::graph::io {

struct ReadColumns;  // the sections as read, before they are installed

// The column sections of one load, read on a thread of their own while the topology before
// them is decoded: reading a section needs nothing of the graph, and what does (the row counts,
// the names' place in the graph's interner) is checked when the stores are installed.
class ColumnSectionsAhead {
 public:
  // Starts reading `sections`, which follow the topology section of `topology_size` bytes at
  // `cursor`, with the property types `declared` for each node type. Where no thread can be
  // started they are read when installed.
  ColumnSectionsAhead(SectionCursor cursor, std::uint64_t topology_size, std::vector<PortableColumnSection> sections,
                      const std::map<std::string, std::map<std::string, std::string>>& declared);
  ColumnSectionsAhead(const ColumnSectionsAhead&) = delete;
  ColumnSectionsAhead& operator=(const ColumnSectionsAhead&) = delete;
  // Stops the reading after the section it is in and waits for it.
  ~ColumnSectionsAhead();

  // Waits for the reading, then installs each type's store in section order (every column on
  // the heap: the open writes no file), refusing a section as reading it after the topology would, and binds row r of a store to
  // the node at position r of its type's list. `cursor` is past the topology; it moves past
  // the column sections.
  [[nodiscard]] std::expected<void, IoError> install(dir_graph::DirGraph& graph, SectionCursor& cursor);

 private:
  std::vector<PortableColumnSection> sections_;
  std::vector<storage::column_store::DeclaredTypes> declared_;  // each section's type's
  std::atomic<bool> stop_{false};
  std::unique_ptr<ReadColumns> read_;
  std::exception_ptr failure_;
  std::thread thread_;  // started last, joined before the rest goes
};

}  // namespace ombrel::graph::io
