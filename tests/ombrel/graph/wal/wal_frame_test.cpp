/*
 * Checks the payload codec for log frames, without the length and checksum that surround a payload
 * in a file. Sample operations are encoded with the test writer and must come back equal, and some
 * payloads are spelled out byte by byte to pin the layout itself. decode_frame_payload builds the
 * operations while check_frame_payload yields the sequence number, and both must refuse the same
 * input with the same error.
 */
#include "ombrel/graph/wal/wal_frame.hpp"

#include <gtest/gtest.h>

#include "frame_writer.hpp"

namespace ombrel::graph::wal {
namespace {

namespace codec = datatypes::codec;
using codec::CodecError;
using codec::WireError;
using testing::encode_frame;
using Bytes = std::vector<std::uint8_t>;

Value str(std::string_view s) { return Value::string(s); }

EdgeEnds ends() { return {"LIKES", "User", Value::int64(1), "Track", str("t-9")}; }

// One operation of every kind, each with its lists, options and enums filled.
std::vector<MutationOp> every_kind() {
  // 29 February 2024 is a real leap day, so the date conversion yields a value and can be
  // dereferenced.
  codec::NodeTimeseries series{{*datatypes::Date::from_civil(2024, 2, 29)}, {{"plays", {1.5, 2.0}}}};
  return {
      AddNode{"Track", str("t-1"), str("Song"), {{"bpm", Value::float64(120.0)}}},
      RemoveNode{"Track", Value::int64(-4)},
      AddEdge{ends(), {{"weight", Value::int64(3)}}},
      RemoveEdge{ends()},
      NodeNameList{"Track", str("t-1"), {"a", "b"}},
      UpdateNode{"Track", str("t-1"), Value(), {{"k", str("v")}}, {"gone"}, true},
      SetEdgePropertySets{ends(), {{{"a", Value::int64(1)}}, {}}},
      DeclareNodeTypeMetadata{"Track", "track_id", std::nullopt},
      NameOptionalName{"x", "y"},
      DefineOntology{R"({"classes":[]})"},
      U32Value{300},
      NamePairA{"p", "q"},
      DeclareIndex{"Track", {"bpm", "key"}, IndexDeclKind::Composite, false},
      DeclareConstraint{"uniq", constraints::EntityKind::Relationship, constraints::ConstraintKind::PropertyType,
                        "LIKES", {"weight"}, constraints::DeclaredType::Point, true},
      SetNodeTimeseries{"Track", str("t-1"), series},
      NamePairB{"r", "s"},
      WriteEmbeddings{"Track", "vec", 2, "cosine", std::nullopt,
                      {{str("t-1"), {0.5f, -1.0f}, 7}, {str("t-2"), {}, std::nullopt}}, EmbeddingWrite::Kind2},
      DeclareVectorIndex{"Track", "vec", std::nullopt, 16, std::nullopt, 64, std::nullopt, false},
  };
}

// A name list whose second name's last byte is 0xFF.
Bytes bad_second_name() {
  // "cd" is the last thing encoded, so the frame's final byte is its 'd'. 0xFF can't occur in
  // UTF-8, and the length stays right, so the text check is what fails.
  Bytes bytes = encode_frame(WalFrame{1, {NodeNameList{"T", Value::int64(1), {"ab", "cd"}}}});
  bytes.back() = 0xFF;
  return bytes;
}

TEST(WalFrame, EmptyFrameIsLsnThenZeroCount) {
  const Bytes bytes = {0x05, 0x00};
  EXPECT_EQ(encode_frame(WalFrame{5, {}}), bytes);
  EXPECT_EQ(decode_frame_payload(bytes), (WalFrame{5, {}}));
}

TEST(WalFrame, EveryOperationKindDecodesAtItsVariantIndex) {
  const auto ops = every_kind();
  // A new alternative in MutationOp fails here until every_kind has a sample for it.
  ASSERT_EQ(ops.size(), std::variant_size_v<MutationOp>);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    // The samples must stand in variant order, or the index byte checked below would be compared
    // with the wrong kind.
    ASSERT_EQ(ops[i].index(), i);
    const WalFrame frame{1000 + i, {ops[i]}};
    const Bytes bytes = encode_frame(frame);
    EXPECT_EQ(bytes[3], i);  // lsn takes two bytes, the count one
    EXPECT_EQ(decode_frame_payload(bytes), frame);
    EXPECT_EQ(check_frame_payload(bytes).value().lsn, frame.lsn);
  }
  // 1 << 40 does not fit in 32 bits, so a sequence number narrowed on the way would not compare
  // equal. Having all kinds in one frame also shows that each operation stops reading where the
  // next begins.
  const WalFrame all{1ULL << 40, ops};
  EXPECT_EQ(decode_frame_payload(encode_frame(all)), all);
}

TEST(WalFrame, DeclareIndexHasTheWireLayout) {
  // Sequence number 7, one operation, index 12, then "T" as a length and a letter, a list of one
  // name "p", index kind 1 and false.
  const Bytes bytes = {0x07, 0x01, 0x0C, 0x01, 'T', 0x01, 0x01, 'p', 0x01, 0x00};
  EXPECT_EQ(decode_frame_payload(bytes), (WalFrame{7, {DeclareIndex{"T", {"p"}, IndexDeclKind::Range, false}}}));
}

TEST(WalFrame, DamagedPayloadsAreRefused) {
  const auto decode_error = [](WireError e) { return CodecError::decode(e); };
  struct Case {
    const char* name;
    Bytes bytes;
    CodecError error;
  };
  // Valid indices run from 0 to 17, so 0x12 is the first one refused, and kind 3 and property type
  // 8 are out of range for their enums too. The two count cases encode 4294967295 in five bytes
  // with almost nothing behind it: the reader has to report the end of input instead of reserving
  // room for that many items.
  const Case cases[] = {
      {"operation index 18", {0x01, 0x01, 0x12}, decode_error(WireError::kDeserialize)},
      {"index kind 3", {0x01, 0x01, 0x0C, 0x01, 'T', 0x00, 0x03, 0x01}, decode_error(WireError::kDeserialize)},
      {"create byte 2", {0x01, 0x01, 0x0C, 0x01, 'T', 0x00, 0x00, 0x02}, decode_error(WireError::kBadBool)},
      {"property type 8",
       {0x01, 0x01, 0x0D, 0x00, 0x00, 0x03, 0x01, 'T', 0x00, 0x01, 0x08, 0x01},
       decode_error(WireError::kDeserialize)},
      {"option byte 2", {0x01, 0x01, 0x0D, 0x02}, decode_error(WireError::kBadOption)},
      {"one trailing byte", {0x05, 0x00, 0x00}, CodecError(codec::TrailingBytes{1})},
      {"ends inside a variant", {0x01, 0x01, 0x0A}, decode_error(WireError::kEndOfInput)},
      {"operation count far above the input", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x0A, 0x01},
       decode_error(WireError::kEndOfInput)},
      {"list count far above the input", {0x01, 0x01, 0x04, 0x01, 'T', 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
       decode_error(WireError::kEndOfInput)},
      {"invalid UTF-8 in a later list element", bad_second_name(), decode_error(WireError::kBadUtf8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_frame_payload(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
    auto checked = check_frame_payload(c.bytes);
    ASSERT_FALSE(checked.has_value());
    // Checking without building must not be more lenient, or a scan that merely checks would stop
    // elsewhere than a full one.
    EXPECT_EQ(checked.error(), c.error);
  }
}

TEST(WalFrame, PropertyTypeSevenIsTheLastAccepted) {
  // The same bytes as the "property type 8" case but for 0x07, so the two tests together fix the
  // upper limit. The 0x01 before it says that the optional type is present.
  const Bytes bytes = {0x01, 0x01, 0x0D, 0x00, 0x00, 0x03, 0x01, 'T', 0x00, 0x01, 0x07, 0x01};
  auto decoded = decode_frame_payload(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<DeclareConstraint>(decoded->ops[0]).property_type, constraints::DeclaredType::Point);
}

}  // namespace
}  // namespace ombrel::graph::wal
