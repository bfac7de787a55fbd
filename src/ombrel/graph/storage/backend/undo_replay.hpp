#pragma once
#include <vector>

#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/undo/undo_journal.hpp"

namespace ombrel::graph::storage::backend {

// Reverses a statement: replays the journal's entries newest first on `backend` (whose own
// journal the caller has already taken off), a writer's step by calling its reversal with
// `backend` and `graph` (the container owning `backend`; null for a bare storage). Gives the
// node types the storage's entries touched, each once, so that derived indexes can be
// rebuilt. A node or edge put back under another index than it had is noted on standard error.
std::vector<InternedKey> replay_undo(GraphBackend& backend, undo::UndoJournal journal,
                                     dir_graph::DirGraph* graph = nullptr);

}  // namespace ombrel::graph::storage::backend
