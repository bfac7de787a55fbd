/*
 * Pins the message text of the artifact errors and spot-checks the SHA-256 function against the
 * standard digests of the empty input and of "abc".
 */
#include "veltrano/artifact/error.hpp"

#include <gtest/gtest.h>

#include "veltrano/artifact/sha256.hpp"

namespace veltrano::artifact {
namespace {

using namespace error;

TEST(ArtifactError, DisplayTexts) {
  struct Case { ArtifactError error; const char* text; };
  // Versions, kinds and sizes are shown in decimal, while flags are in lower-case hexadecimal
  // padded to four digits: 4 becomes 0x0004. A message with numbers carries the values held by its
  // error.
  const Case cases[] = {
      {Truncated{}, "model artifact is truncated"},
      {InvalidMagic{}, "model artifact has invalid magic"},
      {UnsupportedArtifactVersion{3}, "unsupported model artifact version 3"},
      {UnsupportedPayloadVersion{65535}, "unsupported model payload version 65535"},
      {UnsupportedFlags{4}, "unsupported required artifact flags 0x0004"},
      {UnsupportedFlags{0xbeef}, "unsupported required artifact flags 0xbeef"},
      {UnsupportedKind{7}, "unsupported model artifact kind 7"},
      {ChecksumMismatch{}, "model artifact checksum mismatch"},
      {FeatureSchemaMismatch{}, "model artifact feature schema mismatch"},
      {InvalidPayload{}, "model artifact payload is invalid"},
      {TrailingBytes{}, "model artifact contains trailing bytes"},
      {TooLarge{2048, 1024}, "model artifact size 2048 exceeds limit 1024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(Sha256, KnownDigests) {
  // Empty input is valid and has a digest of its own. Checking the first and last bytes also
  // catches a reversed byte order.
  const auto empty = sha256({});
  EXPECT_EQ(empty[0], 0xe3);
  EXPECT_EQ(empty[31], 0x55);
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  const auto digest = sha256(abc);
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[1], 0x78);
  EXPECT_EQ(digest[31], 0xad);
}

}  // namespace
}  // namespace veltrano::artifact
