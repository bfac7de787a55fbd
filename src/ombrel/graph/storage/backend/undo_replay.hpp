#pragma once
#include <vector>

#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/undo/undo_journal.hpp"

namespace ombrel::graph::storage::backend {

// Reverses a statement: replays the journal's entries newest first on `backend` (whose own
// journal the caller has already taken off). Gives the node types the replay touched, each
// once, so that derived indexes can be rebuilt. A node or edge put back under another index
// than it had is noted on standard error.
std::vector<InternedKey> replay_undo(GraphBackend& backend, undo::UndoJournal journal);

}  // namespace ombrel::graph::storage::backend
