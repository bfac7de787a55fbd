#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/undo/undo_journal.hpp"

// Statement all-or-nothing: the checkpoint a writing statement opens, and the replay of the
// undo journal its writes fill. Used on the thread that holds the graph exclusively.
namespace ombrel::graph::dir_graph::rollback {

// What a statement's clauses promise before its first write. kLoneNode: it makes one node and
// changes no other metadata than that node's names, type and labels need (a single-node
// CREATE). kAnyWrite: any other writing statement.
enum class StatementShape { kLoneNode, kAnyWrite };

// What a replay leaves for the repairs after it.
struct ReplayFallout {
  std::set<std::string, std::less<>> id_index_types;      // types whose id-index entries are dropped
  std::set<std::string, std::less<>> unique_index_types;  // types whose unique indexes are rebuilt
  bool reinserted = false;  // a node or edge came back on another slot than it had
};

// Undoes one journal entry on `graph` and notes in `fallout` what needs repair; targets that no
// longer exist are skipped, and so are column entries of a type the graph's interner does not
// hold. Never fails.
void apply(DirGraph& graph, storage::undo::UndoEntry entry, ReplayFallout& fallout);

// Exchanges the data-scale parts of the two graphs (storage, type index, equality, composite,
// range, unique and id indexes, embeddings, text indexes, node timeseries, secondary labels)
// by moving them; nothing else of either graph changes.
void swap_data_scale(DirGraph& a, DirGraph& b);

// The checkpoint of one writing statement, opened before its first write and consumed by
// exactly one of commit or rollback. Dropped unconsumed, it only frees what it holds (a
// journal it installed stays on the storage until the next opening replaces it).
class StatementCheckpoint {
 public:
  // A single-node CREATE on memory or forked storage: the storage records an undo journal
  // meanwhile, and of the metadata only what making one node changes is kept, each part
  // shared until written or small, so that the common write pays no copy of the metadata.
  struct LoneNode {
    std::uint32_t next_auto_id = 0;  // raised before the checks that may refuse the node
    storage::StringInterner interner;
    std::shared_ptr<NodeTypeMetadata> node_type_metadata;
    std::shared_ptr<TypeSchemas> type_schemas;
    bool has_secondary_labels = false;
    std::map<std::string, ManagedLabelState> managed_labels;
  };
  // The recording layer as at opening: its journal's length and its two switches.
  struct RecordingMark {
    std::size_t ops = 0;
    bool journaling = false;
    bool before_images = false;
  };
  // Memory, forked or mapped storage: the graph's metadata as at opening (its data-scale parts
  // empty) and the recording layer when the storage is a recording; the storage records an
  // undo journal meanwhile.
  struct Journaled {
    std::optional<RecordingMark> recording_mark;
    std::unique_ptr<DirGraph> metadata;
  };
  // Disk storage: a whole copy of the graph, with a fresh graph id.
  struct FullCopy {
    std::unique_ptr<DirGraph> copy;
  };
  // What is left once the checkpoint was committed or rolled back.
  struct Consumed {};
  using Kind = std::variant<Consumed, LoneNode, Journaled, FullCopy>;

  // Chooses the kind for a statement of `shape` with the work budget `max_work_units` on the
  // graph's storage and captures it. Fails, with nothing changed, only when a disk graph
  // cannot be copied.
  [[nodiscard]] static std::expected<StatementCheckpoint, datatypes::OmError> open(
      DirGraph& graph, StatementShape shape, std::optional<std::uint64_t> max_work_units);

  // The statement succeeded: stops the undo capture and drops what was captured.
  void commit(DirGraph& graph) &&;
  // The statement failed: puts the graph back as it was at opening (a disk graph as the copy,
  // with its fresh id). When the replay had to put a node or edge on another slot, the
  // generation is raised by one so that no plan cached for the former slots is reused.
  void rollback(DirGraph& graph) &&;

  const Kind& kind() const { return kind_; }

 private:
  explicit StatementCheckpoint(Kind kind) : kind_(std::move(kind)) {}

  Kind kind_;
};

}  // namespace ombrel::graph::dir_graph::rollback
