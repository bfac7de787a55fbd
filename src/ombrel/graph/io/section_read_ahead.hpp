#pragma once
// A section's payload decompressed ahead of its reader on a thread of its own, in pieces of
// 256 KiB: while the reader works through one piece, the next pieces are being decompressed,
// so that a reader slower than zstd no longer adds zstd's time to its own. A reader that finds
// nothing ready while the thread is between pieces decompresses on its own thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "ombrel/graph/io/section_stream.hpp"

namespace ombrel::graph::io {

// The points in the reading of each piece where a test may hold the read-ahead's thread, so a
// reader can arrive between any two of its steps.
enum class ReadAheadPoint { BeforeRead, BeforeHandOver, AfterHandOver };
using ReadAheadHook = void (*)(ReadAheadPoint);

// Installs `hook` for every read-ahead in the process while alive, for tests; hooks do not nest.
class ScopedReadAheadHook {
 public:
  explicit ScopedReadAheadHook(ReadAheadHook hook);
  ~ScopedReadAheadHook();
  ScopedReadAheadHook(const ScopedReadAheadHook&) = delete;
  ScopedReadAheadHook& operator=(const ScopedReadAheadHook&) = delete;
};

class SectionReadAhead final : public PayloadSource {
 public:
  // Starts reading `stream` ahead; `stream` is the read-ahead's until it is stopped or
  // destroyed. Throws std::system_error when no thread can be started.
  // Pieces decompressed and not yet read, by default: enough to cover a reader's uneven pace.
  static constexpr std::size_t kDefaultPiecesAhead = 8;

  explicit SectionReadAhead(SectionStream& stream, std::size_t most_pieces_ahead = kDefaultPiecesAhead);
  ~SectionReadAhead() override;
  SectionReadAhead(const SectionReadAhead&) = delete;
  SectionReadAhead& operator=(const SectionReadAhead&) = delete;

  // What the stream gives, in the same order: its bytes, then its failure if it failed.
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  std::uint64_t most_left() const override;
  // Ends the reading ahead; the stream is its owner's again, read up to where it was stopped.
  void stop();

 private:
  void run();
  void read_ahead();
  // Gives `piece`, as `got` of the stream's read left it, to the reader together with the
  // stream's end or failure; true when the stream ended or failed.
  bool hand_over(std::vector<std::uint8_t>& piece, std::expected<std::size_t, IoError> got, std::uint64_t left);
  // Reads the stream's next piece and hands it over on the reader's thread, `lock` (of mutex_)
  // let go meanwhile, when the read-ahead is not reading; false, reading nothing, while it is.
  bool read_in_place(std::unique_lock<std::mutex>& lock);

  SectionStream& stream_;
  const std::size_t most_pieces_ahead_;
  // Held by whichever thread reads the stream, the read-ahead's or the reader's; taken before
  // mutex_ when both are held.
  std::mutex stream_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> ready_;  // guarded by mutex_, as everything below
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t front_taken_ = 0;  // bytes of ready_.front() already read
  std::uint64_t ready_bytes_ = 0;
  std::uint64_t stream_left_ = 0;
  std::optional<IoError> failure_;
  bool ended_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ombrel::graph::io
