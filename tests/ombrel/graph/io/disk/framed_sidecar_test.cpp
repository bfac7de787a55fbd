#include "ombrel/graph/io/disk/framed_sidecar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../storage/temp_dir.hpp"
#include "sidecar_fixture.hpp"
#include "ombrel/datatypes/codec/record_codecs.hpp"
#include "ombrel/graph/io/portable_container.hpp"

namespace ombrel::graph::io::disk {
namespace {

namespace codec = datatypes::codec;
using storage::InternedKey;
using storage::StringInterner;
using storage::testing::TempDir;

Buffer bytes_of(std::string_view text) { return Buffer(text.begin(), text.end()); }

using testing::decompressed;

StringInterner interner_of(const std::vector<std::string>& names) {
  StringInterner interner;
  for (const auto& name : names) EXPECT_TRUE(interner.try_register(InternedKey::from_name(name), name));
  return interner;
}

TEST(FramedSidecar, InternerPayloadIsSortedNamesWhateverTheInterningOrder) {
  const TempDir one, two;
  ASSERT_TRUE(write_interner_bin(one.path(), interner_of({"b", "a", "Track", "ab"})));
  ASSERT_TRUE(write_interner_bin(two.path(), interner_of({"ab", "Track", "a", "b"})));
  const Buffer first = decompressed(one / "interner.bin.zst");
  EXPECT_EQ(first, decompressed(two / "interner.bin.zst"));
  Buffer expected = bytes_of(kFrameMagic);
  expected.push_back(2);
  for (const std::uint8_t b : bytes_of("\x04\x05Track\x01" "a\x02" "ab\x01" "b")) expected.push_back(b);
  EXPECT_EQ(first, expected);

  auto names = decode_disk_frame<InternerNames>(first, first.size());
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(names->names, (std::vector<std::string>{"Track", "a", "ab", "b"}));
}

TEST(FramedSidecar, EmptyInternerWritesTheEmptyList) {
  const TempDir dir;
  ASSERT_TRUE(write_interner_bin(dir.path(), StringInterner{}));
  const Buffer frame = decompressed(dir / "interner.bin.zst");
  ASSERT_EQ(frame.size(), 10u);
  EXPECT_EQ(frame.back(), 0);
}

TEST(FramedSidecar, RecordsRoundTripUnderTheirLabel) {
  const TempDir dir;
  codec::EmbeddingStoresMap stores;
  stores[{"Track", "vec"}] = codec::EmbeddingStoreRecord{2, {1.0f, 2.0f}, {{7, 0}}, {7}, "euclidean", {}, {}};
  ASSERT_TRUE(write_compressed_disk_frame(dir.path(), "embeddings", stores));
  const Buffer frame = decompressed(dir / "embeddings.bin.zst");
  auto back = decode_disk_frame<codec::EmbeddingStoresMap>(frame, frame.size());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, stores);

  codec::TimeseriesMap series;
  series[3].keys = {datatypes::Date::from_civil(2024, 1, 2).value()};
  series[3].channels["v"] = {1.5};
  ASSERT_TRUE(write_compressed_disk_frame(dir.path(), "timeseries", series));
  const Buffer ts = decompressed(dir / "timeseries.bin.zst");
  EXPECT_EQ(decode_disk_frame<codec::TimeseriesMap>(ts, ts.size()).value(), series);
}

TEST(FramedSidecar, WriteFailureNamesTheLabel) {
  const TempDir dir;
  const auto written = write_compressed_disk_frame(dir / "missing", "embeddings", codec::EmbeddingStoresMap{});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Failed to write embeddings: ")) << written.error();
  const auto interner = write_interner_bin(dir / "missing", StringInterner{});
  ASSERT_FALSE(interner);
  EXPECT_TRUE(interner.error().starts_with("Failed to write interner.bin.zst: ")) << interner.error();
}

TEST(FramedSidecar, DecoderRefusals) {
  const Buffer magic = bytes_of(kFrameMagic);
  const auto with = [&](std::vector<std::uint8_t> tail) {
    Buffer out = magic;
    for (const std::uint8_t b : tail) out.push_back(b);
    return out;
  };
  struct Case {
    Buffer bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {bytes_of("[\"a\"]"), pre_014_refusal("unframed disk sidecar")},
      {bytes_of("OMBDSC"), pre_014_refusal("unframed disk sidecar")},
      {magic, "disk codec frame is truncated"},
      {with({3, 0}), "disk sidecar has an invalid codec tag: unknown binary codec version 3"},
      {with({2, 1, 1, 'a', 9}), "disk sidecar payload is undecodable: payload has 1 trailing bytes"},
      {with({2, 2, 1, 'a'}),
       "disk sidecar payload is undecodable: postcard-v1 decode failed: Hit the end of buffer, expected more data"},
  };
  for (const auto& c : cases) {
    const auto result = decode_disk_frame<InternerNames>(c.bytes, c.bytes.size());
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(has_kind(result.error(), IoKind::InvalidData));
  }
}

TEST(FramedSidecar, BufferCapacityPastTheCeilingIsRefused) {
  const Buffer frame = frame_payload(Buffer{0});
  const auto result = decode_disk_frame<InternerNames>(frame, 2147483649ULL);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "disk sidecar payload is undecodable: payload allocation is 2147483649 bytes; limit is 2147483648");
  EXPECT_TRUE(decode_disk_frame<InternerNames>(frame, 2147483648ULL));
}

}  // namespace
}  // namespace ombrel::graph::io::disk
