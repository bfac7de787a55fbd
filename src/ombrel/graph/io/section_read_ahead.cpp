#include "ombrel/graph/io/section_read_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace ombrel::graph::io {
namespace {

constexpr std::size_t kPieceBytes = 256 * 1024;

std::atomic<ReadAheadHook> installed_hook{nullptr};

void reach(ReadAheadPoint point) {
  if (const ReadAheadHook hook = installed_hook.load(std::memory_order_acquire)) hook(point);
}

}  // namespace

ScopedReadAheadHook::ScopedReadAheadHook(ReadAheadHook hook) { installed_hook.store(hook, std::memory_order_release); }

ScopedReadAheadHook::~ScopedReadAheadHook() { installed_hook.store(nullptr, std::memory_order_release); }

SectionReadAhead::SectionReadAhead(SectionStream& stream, std::size_t most_pieces_ahead)
    : stream_(stream), most_pieces_ahead_(most_pieces_ahead), stream_left_(stream.most_left()) {
  thread_ = std::thread([this] { run(); });
}

SectionReadAhead::~SectionReadAhead() { stop(); }

void SectionReadAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SectionReadAhead::hand_over(std::vector<std::uint8_t>& piece, std::expected<std::size_t, IoError> got,
                                 std::uint64_t left) {
  // The piece and the end travel under one lock: a reader that saw the end before the last
  // piece would take the section for one cut short.
  std::lock_guard lock(mutex_);
  stream_left_ = left;
  if (!got) {
    failure_ = std::move(got.error());
    ended_ = true;
    return true;
  }
  piece.resize(*got);
  ended_ = *got < kPieceBytes;
  if (*got > 0) {
    ready_bytes_ += piece.size();
    ready_.push_back(std::move(piece));
  }
  return ended_;
}

void SectionReadAhead::run() {
  try {
    read_ahead();
  } catch (const std::bad_alloc&) {
    // A piece that cannot be had ends the reading ahead as a failure of the stream would.
    {
      std::lock_guard lock(mutex_);
      failure_ = io_error(IoKind::OutOfMemory, "not enough memory to read the section ahead");
      ended_ = true;
    }
    changed_.notify_all();
  }
}

void SectionReadAhead::read_ahead() {
  for (;;) {
    std::vector<std::uint8_t> piece;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || ended_ || ready_.size() < most_pieces_ahead_; });
      if (stopping_ || ended_) return;
      if (!spare_.empty()) {
        piece = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    reach(ReadAheadPoint::BeforeRead);
    piece.resize(kPieceBytes);
    const std::lock_guard stream(stream_mutex_);
    {
      // The reader may have read the stream to its end meanwhile.
      std::lock_guard lock(mutex_);
      if (ended_) return;
    }
    auto got = stream_.read(piece);
    const std::uint64_t left = stream_.most_left();
    reach(ReadAheadPoint::BeforeHandOver);
    const bool ended = hand_over(piece, std::move(got), left);
    changed_.notify_all();
    reach(ReadAheadPoint::AfterHandOver);
    if (ended) return;
  }
}

bool SectionReadAhead::read_in_place(std::unique_lock<std::mutex>& lock) {
  std::unique_lock stream(stream_mutex_, std::try_to_lock);
  if (!stream.owns_lock()) return false;
  // Nothing is ready and the stream is between pieces: the piece read here is the next, in
  // the size the read-ahead reads, so that where a damaged stream fails does not depend on
  // which thread read it.
  std::vector<std::uint8_t> piece;
  if (!spare_.empty()) {
    piece = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  piece.resize(kPieceBytes);
  auto got = stream_.read(piece);
  const std::uint64_t left = stream_.most_left();
  (void)hand_over(piece, std::move(got), left);
  changed_.notify_all();
  lock.lock();
  return true;
}

std::expected<std::size_t, IoError> SectionReadAhead::read(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  std::unique_lock lock(mutex_);
  while (got < out.size()) {
    // With nothing ready, the stream is read here rather than waited for: on a busy machine
    // the read-ahead's thread may wait long for a processor.
    if (ready_.empty() && !ended_ && read_in_place(lock)) continue;
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    if (ready_.empty()) {
      if (failure_) return std::unexpected(*failure_);
      break;
    }
    std::vector<std::uint8_t>& front = ready_.front();
    const std::size_t n = std::min(out.size() - got, front.size() - front_taken_);
    std::memcpy(out.data() + got, front.data() + front_taken_, n);
    got += n;
    front_taken_ += n;
    ready_bytes_ -= n;
    if (front_taken_ == front.size()) {
      spare_.push_back(std::move(front));
      ready_.pop_front();
      front_taken_ = 0;
      changed_.notify_all();
    }
  }
  return got;
}

std::uint64_t SectionReadAhead::most_left() const {
  std::lock_guard lock(mutex_);
  // A stream that failed still bounds what it might have given, as it did before the failing
  // read: a reader then meets the failure itself rather than a shortfall of bytes.
  return ready_bytes_ + (ended_ && !failure_ ? 0 : stream_left_);
}

}  // namespace ombrel::graph::io
