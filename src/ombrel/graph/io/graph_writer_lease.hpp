#pragma once
// The right of one process at a time to write a graph path: an exclusive advisory lock on
// "<path>.lock", held as long as the lease lives, and an owner record "<path>.lock-owner"
// (pid, since, label) that tells a refused writer who holds it. The operating system drops
// the lock when its process ends, however it ends; the lock file is never deleted.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::io {

// The owner record as a refused writer reads it back.
struct LeaseHolder {
  std::optional<std::uint32_t> pid;
  std::optional<std::string> since;
  std::optional<std::string> label;
  friend bool operator==(const LeaseHolder&, const LeaseHolder&) = default;
};

// Why a lease was not granted: for a held lock the holder (fields possibly all absent) and a
// WouldBlock error with the busy text; for any other failure no holder and that error.
struct LeaseRefusal {
  std::optional<LeaseHolder> holder;
  IoError error;
};

class GraphWriterLease {
 public:
  // Takes the lease of `path`, retrying every 50 ms while another holder has it and `wait`
  // has not elapsed. On success writes the owner record and removes temporary files that
  // dead writers' interrupted saves left beside the graph.
  [[nodiscard]] static std::expected<GraphWriterLease, LeaseRefusal> acquire_labeled(
      const std::filesystem::path& path, std::chrono::milliseconds wait, std::optional<std::string> label);

  GraphWriterLease(GraphWriterLease&& other) noexcept;
  GraphWriterLease& operator=(GraphWriterLease&& other) noexcept;
  GraphWriterLease(const GraphWriterLease&) = delete;
  GraphWriterLease& operator=(const GraphWriterLease&) = delete;
  // Appends "released=<time>" to the owner record and unlocks.
  ~GraphWriterLease();

 private:
  GraphWriterLease(std::filesystem::path owner_path, int fd) : owner_path_(std::move(owner_path)), fd_(fd) {}
  void release();

  std::filesystem::path owner_path_;
  int fd_ = -1;
};

std::filesystem::path writer_lock_path(const std::filesystem::path& path);
std::filesystem::path writer_owner_path(const std::filesystem::path& path);
// The current UTC time as "2026-03-01T09:15:27Z".
std::string record_timestamp();
// The label as recorded: control characters replaced by spaces, outer whitespace trimmed.
std::string clean_label(std::string_view label);
// How the busy text names a holder ("\"label\" (pid 1, since …)", "pid 1", "another process").
std::string describe_holder(const LeaseHolder& holder);
// Removes "<name>.tmp.<pid>.<n>" files beside `path` whose writer process no longer exists.
void sweep_stale_save_temps(const std::filesystem::path& path);

}  // namespace ombrel::graph::io
