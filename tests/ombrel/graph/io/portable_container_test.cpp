/*
 * Checks the container layer of the portable graph file from the outside in: the first bytes, the
 * fixed header, the section cursor, the compressed frames and the digests. Inputs are mostly built
 * by hand, byte by byte, so that a test can break one rule at a time. Much of the checking is on
 * exact error texts, which makes a changed message fail here too.
 */
#include "ombrel/graph/io/portable_container.hpp"

#include <gtest/gtest.h>
#include <zstd.h>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace ombrel::graph::io {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Builds the 13-byte header: three magic bytes, version, codec tag, then the core data version and
// the metadata length, each as four bytes with the lowest first. A length of 5 ends the header as
// 05 00 00 00.
std::vector<std::uint8_t> header(std::uint8_t version, std::uint8_t codec, std::uint32_t core, std::uint32_t len) {
  std::vector<std::uint8_t> out{'R', 'G', 'F', version, codec};
  for (std::uint32_t v : {core, len}) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  }
  return out;
}

TEST(PortableContainer, FirstBytesMapToTheContainerOrItsRefusal) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string expected;  // the label, or the start of the refusal
  };
  const std::vector<Case> cases = {
      {header(6, 2, 3, 0), "v6"},
      {header(5, 2, 3, 0), "v5"},
      {header(3, 2, 3, 0), "ombrel .omb file format v3 is not supported by this binary. It predates the current RGF "
                           "v5/postcard container;"},
      {header(4, 2, 3, 0), "Unsupported pre-0.14 legacy-record persistence: .omb container v4. This build reads "
                           "postcard persistence only."},
      {header(2, 2, 3, 0), "Unrecognized .omb container version 2 in 'g.omb'."},
      {header(7, 2, 3, 0), "File uses .omb container version 7, but this library only supports up to version 6."},
      {{0x50, 0x4b, 0x03, 0x04}, "'g.omb' is not a ombrel graph: it does not start with the .omb container magic "
                                 "\"RGF\" (first bytes: 50 4b 03 04). Check the path"},
      {bytes_of("{\"ab"), "'g.omb' is not a ombrel graph: it does not start with the .omb container magic \"RGF\" "
                          "(first bytes: 7b 22 61 62 = \"{\"ab\")."},
  };
  for (const Case& c : cases) {
    auto format = portable_container_format(c.bytes, "'g.omb'");
    // Accepted formats are the two-character labels "v5" and "v6", so the length of the expected
    // text tells acceptance from refusal.
    if (c.expected.size() == 2) {
      ASSERT_TRUE(format.has_value());
      EXPECT_EQ(*format, c.expected);
      continue;
    }
    ASSERT_FALSE(format.has_value()) << c.expected;
    EXPECT_TRUE(has_kind(format.error(), IoKind::InvalidData));
    // Only the start of the message is compared, so the table may leave out how a refusal ends.
    EXPECT_EQ(format.error().message().substr(0, c.expected.size()), c.expected);
  }
}

TEST(PortableContainer, HeaderChecksRunInOrder) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string message;  // empty: accepted
  };
  // Appends spaces that stand for metadata bytes after the header.
  auto with_head = [](std::vector<std::uint8_t> h, std::size_t extra) {
    h.resize(h.size() + extra, ' ');
    return h;
  };
  // The inputs show which check comes first. Core version 9 with a length of 67108865 breaks two
  // rules and is reported for its length, so the limit is tested before the core version. A length
  // of exactly 67108864 passes the limit and fails later, because no metadata bytes follow.
  const std::vector<Case> cases = {
      {{'R', 'G', 'F', 6, 2, 0, 0, 0}, "v6 file is truncated — header incomplete"},
      {header(6, 1, 3, 0), "v6 header has an invalid codec tag: unknown binary codec version 1"},
      {header(6, 2, 9, 67108865), "v6 metadata is 67108865 bytes; limit is 67108864"},
      {header(6, 2, 4, 0), "File uses core data version 4 but this library only supports up to version 3. Please "
                           "upgrade ombrel."},
      {header(6, 2, 3, 67108864), "v6 file is truncated — metadata incomplete"},
      {with_head(header(6, 2, 3, 2), 2), ""},
  };
  for (const Case& c : cases) {
    auto read = read_container_header(c.bytes, "v6");
    if (c.message.empty()) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->metadata.size(), 2u);
      EXPECT_EQ(read->core_data_version, 3u);
    } else {
      ASSERT_FALSE(read.has_value()) << c.message;
      EXPECT_EQ(read.error().message(), c.message);
    }
  }
  EXPECT_EQ(encode_container_header(5), header(6, 2, 3, 5));
}

TEST(PortableContainer, Crc32HasTheIeeeCheckValue) { EXPECT_EQ(crc32_ieee(bytes_of("123456789")), 0xCBF43926u); }

TEST(SectionCursor, VerifiesDigestsBeforeHandingOutAndStaysPutOnFailure) {
  const std::vector<std::uint8_t> file = bytes_of("HEADtopologycolumns");
  SectionDigests digests{{"topology", crc32_ieee(bytes_of("topology"))}, {"columns:T", 0x1234}};
  // Starting at offset 4 skips "HEAD", so "topology" covers offsets 4 to 12 and "columns" 12 to
  // 19, the end of the file.
  SectionCursor cursor(file, 4, digests);
  auto topology = cursor.take(8, "topology");
  ASSERT_TRUE(topology.has_value());
  EXPECT_EQ(std::string(topology->begin(), topology->end()), "topology");
  // The seven bytes are there, but their CRC32 is not the recorded 0x1234.
  auto corrupt = cursor.take(7, "columns:T");
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error().message(),
            "the 'columns:T' section of this .omb file is corrupt — it does not match the CRC32 digest recorded when "
            "the file was written (recorded 0x00001234, computed 0x" +
                fmt::format("{:08x}", crc32_ieee(bytes_of("columns"))) +
                "). Restore the file from a backup or rebuild the graph from its source.");
  // The refused take did not advance the cursor, which still stands right after "topology".
  EXPECT_EQ(cursor.offset(), 12u);
  // Eight bytes from offset 12 would end at 20, one past the end of the 19-byte file.
  auto past = cursor.take(8, "embeddings");
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message(), "file is truncated — embeddings section needs 8 bytes at offset 12");
  // Adding the largest 64-bit length to offset 12 wraps around, which has to be caught before the
  // sum is compared with the file size.
  auto overflow = cursor.take(~std::uint64_t{0}, "vector_index");
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().message(), "vector_index section offset overflow");
  // A section with no recorded digest is handed out unchecked. These are the same seven bytes that
  // were refused under the name "columns:T".
  auto undigested = cursor.take(7, "columns:U");
  EXPECT_TRUE(undigested.has_value());
}

TEST(Zstd, SectionsAreChecksummedFramesWithoutDeclaredSize) {
  std::vector<std::uint8_t> payload(100000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 % 251);
  auto frame = zstd_compress(payload);
  ASSERT_TRUE(frame.has_value());
  ASSERT_GT(frame->size(), 5u);
  EXPECT_EQ((*frame)[4] & 0x04, 0x04);  // the frame header descriptor's content checksum flag
  // Since the frame does not state its size, a reader can't size its output from the header, and
  // the cap has to be enforced while decompressing.
  EXPECT_EQ(ZSTD_getFrameContentSize(frame->data(), frame->size()), ZSTD_CONTENTSIZE_UNKNOWN);
  auto back = zstd_decompress(*frame);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, payload);

  // The cap is one byte below the 100000-byte payload, so the limit is tested at its edge.
  auto capped = zstd_decompress(*frame, payload.size() - 1);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().message(), "decompressed section exceeds the 99999 byte load limit");

  auto flipped = *frame;
  // The checksum ends the frame, so the compressed data before it is intact and just the final
  // comparison can fail.
  flipped[flipped.size() - 1] ^= 0xFF;  // the content checksum
  auto bad = zstd_decompress(flipped);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("invalid zstd section: ", 0), 0u);
  // Half a frame must be an error too, not a shorter payload.
  auto cut = zstd_decompress(Bytes(*frame).first(frame->size() / 2));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message().rfind("invalid zstd section: ", 0), 0u);
}

TEST(Zstd, AFrameDeclaringMoreThanItsCapIsRefusedBeforeAllocating) {
  // A 16-byte frame that declares 1 TiB of content (single segment, 8-byte size field), then
  // one empty last raw block: refused from its header alone.
  std::vector<std::uint8_t> frame{0x28, 0xB5, 0x2F, 0xFD, 0xE0};
  // Writes 2^40 with the lowest byte first, so the sixth of the eight bytes is 1 and the others
  // are 0.
  for (int s = 0; s < 64; s += 8) frame.push_back(static_cast<std::uint8_t>((std::uint64_t{1} << 40) >> s));
  frame.insert(frame.end(), {0x01, 0x00, 0x00});
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), std::uint64_t{1} << 40);
  // The cap for an argument of 0 is 2147483649 bytes, or 2^31 + 1, far below the declared 2^40.
  auto refused = zstd_decompress(frame, codec_section_cap(0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "decompressed section exceeds the 2147483649 byte load limit");
}

TEST(SectionDigests, OneDigestPerStoredSectionUnderItsName) {
  const std::vector<StoredSection> sections = {{"topology", bytes_of("a")}, {"columns:Track", bytes_of("b")}};
  const SectionDigests digests = build_section_digests(sections);
  // Each digest is the CRC32 of the section's bytes as stored, so a section can be checked before
  // it is decompressed.
  EXPECT_EQ(digests, (SectionDigests{{"topology", crc32_ieee(bytes_of("a"))}, {"columns:Track", crc32_ieee(bytes_of("b"))}}));
}

}  // namespace
}  // namespace ombrel::graph::io
