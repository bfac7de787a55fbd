#pragma once
#include <vector>

#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/undo/undo_journal.hpp"

namespace ombrel::graph::storage::backend {

// Undoes one entry on `target.storage` (whose journal is already taken off, so the replay
// records nothing): a storage entry by restoring its pre-image, a writer's step through its
// own reversal. Targets that no longer exist are skipped. Notes in `target.notes` the node
// types whose derived indexes must be repaired; a node or edge that comes back on another
// slot than it had is also reported on standard error.
void replay_entry(undo::UndoEntry& entry, const undo::UndoTarget& target);

// Reverses a statement on a bare storage or a graph's storage: replays the journal's entries
// newest first with replay_entry, `graph` being the container owning `backend` (null for a
// bare storage). Gives the node types the entries noted, each once.
std::vector<InternedKey> replay_undo(GraphBackend& backend, undo::UndoJournal journal,
                                     dir_graph::DirGraph* graph = nullptr);

}  // namespace ombrel::graph::storage::backend
