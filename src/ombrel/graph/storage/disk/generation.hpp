#pragma once
// Generations of a disk graph directory: every saved snapshot is a numbered folder under
// "generations", and the one-line file "CURRENT" names the folder that loads read. A save
// writes a complete snapshot into a fresh staging folder, then publishes it by renaming the
// folder and replacing CURRENT, so a reader or a crash sees the old or the new snapshot whole.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel/graph/storage/mapped/mapped_file.hpp"

namespace ombrel::graph::storage::disk {

using mapped::IoError;

inline constexpr const char* kCurrentFile = "CURRENT";
inline constexpr const char* kGenerationsDir = "generations";
inline constexpr const char* kStagePrefix = ".stage-";
inline constexpr const char* kSnapshotMetadataFile = "metadata.json";

// One open generation transaction. The caller holds the directory lease (".ombrel.lock")
// from before begin() until the published generation is activated.
struct GenerationTxn {
  std::filesystem::path graph_dir;
  std::filesystem::path generations_dir;  // graph_dir / "generations"
  std::filesystem::path stage_dir;        // where the caller writes the snapshot
  std::filesystem::path target_dir;       // generations_dir / generation_name
  std::string generation_name;            // "gen_" and 20 digits
  std::optional<std::filesystem::path> current_dir;  // the generation CURRENT named at begin()

  // Creates `dir` and its "generations" folder when missing, removes staging folders left by
  // this process or by processes that are gone, numbers the next generation above CURRENT and
  // every well-named generation folder, and creates its empty staging folder.
  [[nodiscard]] static std::expected<GenerationTxn, IoError> begin(const std::filesystem::path& dir);

  // Makes every staged file and folder durable, renames the stage to `target_dir`, then
  // replaces CURRENT in one rename; returns `target_dir`. The stage must hold
  // "metadata.json" and "disk_graph_meta.json". Nothing done before a failure is undone.
  [[nodiscard]] std::expected<std::filesystem::path, IoError> publish() &&;
};

// True when `stage` holds exactly the files of `generation`, byte for byte (symbolic links and
// special files are not compared, and make the answer false): a save that would publish it
// changes nothing.
[[nodiscard]] std::expected<bool, IoError> stage_repeats(const std::filesystem::path& stage,
                                                         const std::filesystem::path& generation);

// A shared lock (flock) on a snapshot folder, taken by every graph that reads it and released
// with the last copy of that graph; prune_generations leaves every folder so held alone.
class GenerationHold {
 public:
  // Waits for the shared lock on `dir`.
  [[nodiscard]] static std::expected<std::shared_ptr<const GenerationHold>, IoError> take(
      const std::filesystem::path& dir);
  ~GenerationHold();
  GenerationHold(const GenerationHold&) = delete;
  GenerationHold& operator=(const GenerationHold&) = delete;

 private:
  explicit GenerationHold(int fd) : fd_(fd) {}
  int fd_;
};

// The generations a save keeps by default: the published one and the one before it.
inline constexpr std::size_t kKeptGenerations = 2;

// Removes from `dir`/generations every generation folder older than the newest `keep` (at
// least the one CURRENT names is kept) that no process holds, each opened without following
// a link and removed under an exclusive lock; gives how many were removed. Fails only when
// the generations folder cannot be listed.
[[nodiscard]] std::expected<std::size_t, IoError> prune_generations(const std::filesystem::path& dir,
                                                                   std::size_t keep = kKeptGenerations);

// The folder a load of a graph directory reads.
struct ResolvedSnapshot {
  std::optional<std::uint64_t> generation;  // none when the directory has no CURRENT
  std::filesystem::path root_dir;
  std::filesystem::path load_dir;  // the selected generation, or root_dir without CURRENT
};

// Follows `dir`'s CURRENT. Only a missing CURRENT means "no generations"; a CURRENT that
// cannot be read, is malformed, or selects an incomplete generation is an error.
[[nodiscard]] std::expected<ResolvedSnapshot, IoError> resolve_snapshot(const std::filesystem::path& dir);

// The number of "gen_" plus exactly 20 decimal digits.
[[nodiscard]] std::expected<std::uint64_t, IoError> parse_generation_name(std::string_view name);
// "gen_" and the number zero-padded to 20 digits.
std::string generation_name(std::uint64_t number);

// Opens `path` read-only, flushes it to stable storage and closes it.
[[nodiscard]] std::expected<void, IoError> sync_directory(const std::filesystem::path& path);
// Flushes the open file `fd` to stable storage, retrying while interrupted.
[[nodiscard]] std::expected<void, IoError> sync_fd(int fd, const std::filesystem::path& path);

}  // namespace ombrel::graph::storage::disk
