/*
 * Turns a stored zstd section into payload bytes on demand, refusing one that is damaged, cut
 * short or over its limit. fill_input moves stored bytes into pending_ and the running CRC-32,
 * read feeds pending_ to zstd, and digest_check runs whatever is left through the same CRC. The
 * digest is compared only in finish and refusal, so a reader has to end with one of them to learn
 * whether the stored bytes match.
 */
#include "ombrel/graph/io/section_stream.hpp"

#include <fmt/format.h>

#include <zstd.h>

#include <algorithm>
#include <utility>

namespace ombrel::graph::io {
namespace {

constexpr std::size_t kStoredPiece = 256 * 1024;
// A zstd block gives at most 128 KiB and takes at least four stored bytes (its header and one).
// zstd holds back at most two blocks' worth: one decoded and not yet given out, or one whose
// stored bytes it has taken in but not yet decoded.
constexpr std::uint64_t kBlockMax = 128 * 1024;
constexpr std::uint64_t kHeldBack = 2 * kBlockMax;
// 131072 / 4 = 32768 payload bytes for each stored byte.
constexpr std::uint64_t kExpansionPerByte = kBlockMax / 4;

ZSTD_DCtx* dctx(const std::unique_ptr<void, ZstdStreamFree>& ctx) { return static_cast<ZSTD_DCtx*>(ctx.get()); }

}  // namespace

void ZstdStreamFree::operator()(void* ctx) const { ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(ctx)); }

SectionStream::SectionStream(FileSource file, std::uint64_t offset, std::uint64_t size, std::string name,
                             std::optional<std::uint32_t> digest, std::uint64_t limit)
    : file_(file),
      next_(offset),
      stored_left_(size),
      name_(std::move(name)),
      digest_(digest),
      limit_(limit),
      ctx_(ZSTD_createDCtx()) {}

// Call this only once pending_ is used up or given up: it may point into input_, which is
// overwritten here. A file that can lend its bytes hands over the whole rest without a copy;
// otherwise at most 256 KiB is read.
std::expected<void, IoError> SectionStream::fill_input() {
  if (const auto borrowed = file_.view(next_, stored_left_)) {
    pending_ = *borrowed;
  } else {
    input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(stored_left_, kStoredPiece)));
    if (auto read = file_.read_at(next_, input_); !read) return std::unexpected(std::move(read.error()));
    pending_ = input_;
  }
  crc_ = crc32_ieee(pending_, crc_);
  next_ += pending_.size();
  stored_left_ -= pending_.size();
  return {};
}

std::expected<std::size_t, IoError> SectionStream::read(std::span<std::uint8_t> out) {
  if (!ctx_) return std::unexpected(io_error(IoKind::InvalidData, "invalid zstd section: Allocation error : not enough memory"));
  std::size_t got = 0;
  while (got < out.size()) {
    if (pending_.empty() && stored_left_ > 0) {
      if (auto filled = fill_input(); !filled) return std::unexpected(std::move(filled.error()));
    }
    // zstd may still hold decoded output after the last stored byte, so it is called with empty
    // input until the hint is 0. The hint starts at 1, so a section of zero stored bytes meets the
    // truncation check below.
    const bool last_input = pending_.empty() && stored_left_ == 0;
    if (last_input && frame_hint_ == 0) break;
    ZSTD_inBuffer in{pending_.data(), pending_.size(), 0};
    ZSTD_outBuffer buffer{out.data() + got, out.size() - got, 0};
    frame_hint_ = ZSTD_decompressStream(dctx(ctx_), &buffer, &in);
    if (ZSTD_isError(frame_hint_)) return std::unexpected(zstd_invalid(frame_hint_));
    pending_ = pending_.subspan(in.pos);
    got += buffer.pos;
    produced_ += buffer.pos;
    if (produced_ > limit_) return std::unexpected(section_exceeds(limit_));
    // No input and no output means further calls cannot progress; without this the loop would not
    // end.
    if (last_input && buffer.pos == 0 && frame_hint_ != 0) {
      return std::unexpected(io_error(IoKind::InvalidData, "invalid zstd section: the frame is truncated"));
    }
  }
  return got;
}

std::expected<void, IoError> PayloadSource::read_exact(std::span<std::uint8_t> out) {
  auto got = read(out);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got < out.size()) {
    return std::unexpected(io_error(IoKind::UnexpectedEof,
                                    fmt::format("the payload ends {} bytes short of its next field", out.size() - *got)));
  }
  return {};
}

std::uint64_t SectionStream::most_left() const {
  if (produced_ >= limit_) return 0;
  const std::uint64_t room = limit_ - produced_;
  const std::uint64_t stored = pending_.size() + stored_left_;
  // With room for 1048576 bytes, 10 stored bytes are below 1048576 / 32768 = 32 and give 262144 +
  // 327680 = 589824. From 32 on the room is the answer, and returning before the multiplication
  // keeps a huge stored size from overflowing it.
  if (stored >= room / kExpansionPerByte) return room;
  return std::min(room, kHeldBack + stored * kExpansionPerByte);
}

std::expected<void, IoError> SectionStream::digest_check() {
  // Bytes still pending entered the CRC when they were fetched, so they can be dropped undecoded.
  pending_ = {};
  while (stored_left_ > 0) {
    if (auto filled = fill_input(); !filled) return filled;
  }
  if (digest_ && crc_ != *digest_) return std::unexpected(section_digest_refusal(name_, *digest_, crc_));
  return {};
}

std::expected<void, IoError> SectionStream::finish() { return digest_check(); }

IoError SectionStream::refusal(IoError error) {
  auto checked = digest_check();
  // A digest mismatch or failed read outranks the decoding error, which may be only its
  // consequence.
  if (!checked) return std::move(checked.error());
  // Bytes that match their digest but do not decode are named by the section they are in; a
  // refusal for want of memory speaks of the whole load and keeps its text.
  if (!has_kind(error, IoKind::InvalidData) && !has_kind(error, IoKind::UnexpectedEof)) return error;
  const std::string named = fmt::format("the '{}' section of this .omb file", name_);
  std::string message = error.message();
  if (message.starts_with(named)) return error;
  return IoError{error.code, fmt::format("{} cannot be decoded: {}", named, message), error.source};
}

std::expected<SectionStream, IoError> SectionCursor::open(std::uint64_t size, std::string_view name,
                                                          std::uint64_t limit) {
  const auto end = end_of(size, name);
  if (!end) return std::unexpected(std::move(end.error()));
  SectionStream stream(file_, offset_, size, std::string(name), digest_of(name), limit);
  // The cursor moves past the section at once, whether or not the stream is ever read; a refused
  // size leaves it in place.
  offset_ = *end;
  return stream;
}

}  // namespace ombrel::graph::io
