/*
 * Keeps the state of a scan behind one mutex and refuses it once a holder has failed. The guard
 * from lock owns the mutex until it is destroyed; if an exception destroys it, the poisoned flag
 * is set, and lock and take return nothing from then on.
 */
#include "cadentia/scan/detail/scan_state.hpp"

#include "cadentia/text/utf8.hpp"

namespace cadentia::scan::detail {

std::string Failed::message_for(const std::filesystem::path& file) const {
  const std::string from = text::display_path(analysed);
  const std::string to = text::display_path(file);
  // An empty search text would match without moving start forward, so the loop below would never
  // end.
  if (from.empty() || from == to) return message;
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = message.find(from); at != std::string::npos; at = message.find(from, start)) {
    out.append(message, start, at - start).append(to);
    start = at + from.size();
  }
  return out.append(message, start);
}

ScanCounters ScanState::counters() const {
  std::size_t skipped_frames = 0;
  for (const DamagedFile& file : damaged_files) skipped_frames += file.damage.skipped_frames();
  return {done,        analyze_done,    analyze_total, analyzed, reused_stat, reused_hash, failures.size(),
          damaged_files.size(), skipped_frames};
}

ScanStateGuard::ScanStateGuard(std::unique_lock<std::mutex> lock, ScanState& state, bool& poisoned)
    : lock_(std::move(lock)), state_(&state), poisoned_(&poisoned), exceptions_at_entry_(std::uncaught_exceptions()) {}

ScanStateGuard::~ScanStateGuard() {
  // A moved-from guard owns no lock and marks nothing. Comparing with the count at entry keeps a
  // guard made during another unwinding from poisoning when it ends normally. The mutex is still
  // held here, as lock_ is destroyed after this body.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) *poisoned_ = true;
}

std::optional<ScanStateGuard> SharedScanState::lock() {
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::nullopt;
  return ScanStateGuard(std::move(lock), state_, poisoned_);
}

void SharedScanState::poison() {
  const std::lock_guard lock(mutex_);
  poisoned_ = true;
}

std::optional<ScanState> SharedScanState::take() {
  const std::lock_guard lock(mutex_);
  if (poisoned_) return std::nullopt;
  return std::move(state_);
}

}  // namespace cadentia::scan::detail
