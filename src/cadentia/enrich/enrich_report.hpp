#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cadentia::enrich {

// The kind of entity being enriched.
enum class EnrichKind : std::uint8_t { kArtist, kTrack, kAlbum };

// "Artist", "Track" or "Album".
const char* debug_name(EnrichKind kind);

// The outcome of one enrichment run. Per kind: `fetched` counts the entities this run looked
// up, `failed` those of them that got no usable answer, `skipped` the entities left alone
// because the cache already held an attempted entry. Fetched plus skipped is the number of
// the library's entities of that kind.
struct EnrichReport {
  std::uint64_t artists_fetched = 0;
  std::uint64_t artists_skipped = 0;
  std::uint64_t artists_failed = 0;
  std::uint64_t tracks_fetched = 0;
  std::uint64_t tracks_skipped = 0;
  std::uint64_t tracks_failed = 0;
  std::uint64_t albums_fetched = 0;
  std::uint64_t albums_skipped = 0;
  std::uint64_t albums_failed = 0;
  std::chrono::nanoseconds elapsed{0};  // monotonic time from the start of the run to its end
  bool operator==(const EnrichReport&) const = default;
};

// Sent to the progress callback after each entity: its 1-based position `done` in the kind's
// work list of length `total`.
struct EnrichProgress {
  EnrichKind kind = EnrichKind::kArtist;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const EnrichProgress&) const = default;
};

using EnrichProgressFn = std::function<void(const EnrichProgress&)>;

// The options of a plain enrichment and of scan-and-enrich.
struct EnrichOptions {
  std::optional<std::string> api_key;  // explicit key; none: environment and .env files
  EnrichProgressFn progress;           // may be empty
  // Set by the caller (from any thread) to stop the run before its next lookup; null: the
  // run cannot be cancelled.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

}  // namespace cadentia::enrich
