#pragma once
// One stored section read as a stream of its decompressed payload: the compressed bytes come
// from the file a piece at a time, their CRC-32 is computed as they pass, and zstd gives the
// payload in pieces the size the reader asks for. A section of any size is read with a few
// hundred KiB of buffers.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/io/portable_container.hpp"

namespace ombrel::graph::io {

struct ZstdStreamFree {
  void operator()(void* ctx) const;
};

// Where a reader of a section's payload takes it from, a piece at a time.
class PayloadSource {
 public:
  virtual ~PayloadSource() = default;
  // Up to `out.size()` more bytes of the payload; fewer only at its end, 0 once it has ended.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
  // The most payload bytes that can still come.
  virtual std::uint64_t most_left() const = 0;
  // Exactly `out.size()` more bytes; an UnexpectedEof refusal when the payload ends first.
  [[nodiscard]] std::expected<void, IoError> read_exact(std::span<std::uint8_t> out);
};

class SectionStream final : public PayloadSource {
 public:
  // The `size` bytes at `offset` of `file`, which the caller has checked the file holds.
  SectionStream(FileSource file, std::uint64_t offset, std::uint64_t size, std::string name,
                std::optional<std::uint32_t> digest, std::uint64_t limit);

  // Up to `out.size()` more bytes of the payload; fewer only at its end, 0 once it has ended.
  // A payload past the limit, a damaged or cut frame, or a failed read is refused.
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  // The most payload bytes that can still come: what zstd may hold back and at most a full
  // block for every four stored bytes it has not taken in, within the limit.
  std::uint64_t most_left() const override;
  // The end of a section whose payload was read to its end: the digest check of its bytes.
  [[nodiscard]] std::expected<void, IoError> finish();
  // The refusal of a read of the section that failed with `error`: the digest refusal when the
  // section's bytes (read to their end to know) do not match their digest, else `error`, named
  // "the '{name}' section of this .omb file cannot be decoded: " when it is InvalidData or
  // UnexpectedEof and does not name the section already.
  IoError refusal(IoError error);

 private:
  std::expected<void, IoError> fill_input();
  std::expected<void, IoError> digest_check();

  FileSource file_;
  std::uint64_t next_;  // the file offset of the next stored byte to read
  std::uint64_t stored_left_;
  std::string name_;
  std::optional<std::uint32_t> digest_;
  std::uint64_t limit_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  std::unique_ptr<void, ZstdStreamFree> ctx_;
  std::vector<std::uint8_t> input_;  // stored bytes read but not all decompressed
  Bytes pending_;                     // what zstd has not taken of them
  std::size_t frame_hint_ = 1;        // 0 once a frame ended with everything given out
};

}  // namespace ombrel::graph::io
