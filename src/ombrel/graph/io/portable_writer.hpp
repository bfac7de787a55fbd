#pragma once
// Saving a graph as one portable .omb file: header, metadata head, then the compressed
// sections, written to "<name>.tmp.<pid>.<n>" beside the target, synchronised and renamed
// over it.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::io {

// The save's error: an I/O or encoding failure, or a refusal that protects committed
// write-ahead-log work. Its display text is the message alone.
struct SaveError {
  enum class Kind { Io, Refused };
  Kind kind = Kind::Io;
  std::string message;

  // `Io("…")` or `Refused("…")`.
  std::string debug() const;
  friend bool operator==(const SaveError&, const SaveError&) = default;
};
// The save's error as an I/O error of kind Other.
IoError save_io_error(const SaveError& error);

// "<last component>.tmp." ("graph.omb.tmp." for a path without a normal last component).
std::string save_temp_prefix(const std::filesystem::path& path);

// What a save keeps of what it replaces.
struct SaveOptions {
  // A disk graph directory keeps its newest generations up to this many (at least one); older
  // ones that no reader holds are removed after the save.
  std::size_t keep_generations = 2;
  // Asked once, right before a portable file is published under its name: false stops the
  // save there, its temporary file removed and the target as it was, with a Refused error
  // kSaveCancelled. A caller decides a cancel at this point, so that a save is either not
  // published or finished.
  std::function<bool()> may_publish = {};
  // The caller holds the path's writer lease already (a write ownership publishing); otherwise
  // a portable save takes it for the time it writes.
  bool lease_held = false;
};
inline constexpr std::string_view kSaveCancelled = "save cancelled before the graph was published";
// The refusal of a save over a portable file that changed since the graph was loaded from it
// or last saved to it; its hole is the path.
inline constexpr std::string_view kChangedSinceLoad =
    "{} changed on disk since this graph was loaded from it, so another process wrote it meanwhile; nothing was "
    "saved. Load the file again and repeat the change.";
// How long a portable save waits for another writer of the path to finish.
inline constexpr std::chrono::milliseconds kSaveLeaseWait{250};

// Writes `graph` to `path`. The handle is made private first (a shared graph is copied), and
// the save changes that private graph: its write-ahead-log sidecar record is taken off and
// its column stores may be rebuilt or spilled. A failure leaves no temporary file and the
// target as it was. A memory or mapped graph is refused a `path` that is a directory. A
// portable save holds the path's writer lease while it writes (Refused with the lease's busy
// text, which names the holder, when another writer keeps it past kSaveLeaseWait), refuses
// (Refused, kChangedSinceLoad) a path the graph was loaded from or last saved to whose file
// has changed since, and records the file it wrote in the graph.
[[nodiscard]] std::expected<void, SaveError> save_graph_with(std::shared_ptr<dir_graph::DirGraph>& graph,
                                                             const std::filesystem::path& path,
                                                             const SaveOptions& options = {});

// Test seam: while alive, this thread's portable saves run `action` when their file is written
// and about to be published, or right after it was.
enum class SaveMoment { BeforePublish, AfterPublish };
class ScopedSaveHook {
 public:
  ScopedSaveHook(SaveMoment moment, std::function<void()> action);
  ~ScopedSaveHook();
  ScopedSaveHook(const ScopedSaveHook&) = delete;
  ScopedSaveHook& operator=(const ScopedSaveHook&) = delete;
};

// Test seam: while alive, this thread's saves fail at `stage` with EIO.
enum class SaveStage { Encode, Rename };
class ScopedSaveFault {
 public:
  explicit ScopedSaveFault(SaveStage stage);
  ~ScopedSaveFault();
  ScopedSaveFault(const ScopedSaveFault&) = delete;
  ScopedSaveFault& operator=(const ScopedSaveFault&) = delete;
};

}  // namespace ombrel::graph::io
