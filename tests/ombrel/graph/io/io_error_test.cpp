/*
 * Checks how an IoError is made from lower-level errors and what it keeps of them. A codec error
 * or an interner collision goes in, and the tests read back the kind, the message and the typed
 * source. They then wrap the result, once in an engine error and once in a path context, to see
 * that the cause can still be reached.
 */
#include "ombrel/graph/io/io_error.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::io {
namespace {

using datatypes::InternerCollision;
using datatypes::OmError;
using datatypes::codec::CodecError;
using datatypes::codec::TrailingBytes;

TEST(IoError, MadeFromACodecErrorShowsItAndKeepsItAsSource) {
  const CodecError codec{TrailingBytes{3}};
  const IoError plain = codec_io_error(IoKind::Other, codec);
  EXPECT_EQ(plain.message(), codec.message());
  EXPECT_TRUE(has_kind(plain, IoKind::Other));
  ASSERT_TRUE(plain.source.has_value());
  EXPECT_EQ(std::get<CodecError>(*plain.source), codec);

  // The optional third argument replaces the message text, while the source stays the untouched
  // codec error.
  const IoError worded = codec_io_error(IoKind::InvalidData, codec, "column codec error: " + codec.message());
  EXPECT_EQ(worded.message(), "column codec error: " + codec.message());
  EXPECT_EQ(std::get<CodecError>(*worded.source), codec);

  // The engine error shows the I/O text; its debug form shows the code and the codec error.
  const OmError engine{OmError::FileIo{plain}};
  EXPECT_EQ(engine.message(), "File I/O error: " + codec.message());
  // The codec text appears twice in the debug form, once as the I/O message and once inside the
  // source.
  EXPECT_EQ(engine.debug(), "FileIo(IoError { code: 4, message: \"" + codec.message() +
                                "\", source: CodecError(\"" + codec.message() + "\") })");
  // The engine error yields the IoError as its source, so the codec error sits one level deeper.
  const IoError* cause = std::get<const IoError*>(engine.source());
  EXPECT_EQ(std::get<CodecError>(*cause->source), codec);
}

TEST(IoError, CollisionIsInvalidDataWithTheCollisionAsSource) {
  const InternerCollision collision{7, "Artist", "Band"};
  const IoError error = collision_io_error(collision);
  EXPECT_TRUE(has_kind(error, IoKind::InvalidData));
  // The message reverses the field order: the third field, "Band", is named first as conflicting
  // with the second, "Artist".
  EXPECT_EQ(error.message(), "InternedKey hash collision at 7: 'Band' conflicts with 'Artist'");
  ASSERT_TRUE(error.source.has_value());
  EXPECT_EQ(std::get<InternerCollision>(*error.source), collision);
}

TEST(IoError, ContextKeepsKindAndSource) {
  const IoError inner = collision_io_error({7, "Artist", "Band"});
  const IoError outer = io_context("loading", "/g/interner.bin", inner);
  EXPECT_EQ(outer.message(),
            "loading '/g/interner.bin': InternedKey hash collision at 7: 'Band' conflicts with 'Artist'");
  EXPECT_TRUE(has_kind(outer, IoKind::InvalidData));
  EXPECT_TRUE(outer.source.has_value());
  // An error made from a system error number has no typed source, unlike the two conversions
  // above.
  EXPECT_FALSE(os_error(2).source.has_value());
}

}  // namespace
}  // namespace ombrel::graph::io
