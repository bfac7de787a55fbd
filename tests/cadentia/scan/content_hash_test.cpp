/*
 * Builds small MP3-like files in memory from synthetic tags and filler bytes, then checks which of
 * those bytes the content hash covers. The helpers make each part separately and concat joins
 * them, so a test can put different tags around the same audio and expect the same hash. The
 * region tests look at the offsets directly, and the later tests compare the in-memory hash with
 * the streamed one and with an external program. No real MP3 frames are needed, since the expected
 * hashes and regions follow from tag positions alone.
 */
#include "cadentia/scan/content_hash.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "common/fs/read_file.hpp"
#include "common/hash/blake3.hpp"

namespace {

using cadentia::scan::content_hash;
using cadentia::scan::mp3_audio_region;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The bytes repeat with period 251, a prime, so blocks at different power-of-two offsets differ:
// byte 256 holds 5 where byte 0 holds 0. A chunk read twice or out of order therefore changes the
// hash.
Bytes audio_frames(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

// An ID3v2 header whose synchsafe size field says `size`; `footer` sets the footer flag.
Bytes id3v2(std::size_t size, bool footer = false) {
  // The footer's ten bytes come on top of `size`, which does not count them: id3v2(40, true) is 60
  // bytes long while its header says 40.
  Bytes tag(10 + size + (footer ? 10 : 0), 'x');
  // Each size byte carries seven bits, highest first, so 300 is written as 0, 0, 2, 44 (2 * 128 +
  // 44).
  const std::uint8_t header[10] = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0),
                                   static_cast<std::uint8_t>((size >> 21) & 0x7f),
                                   static_cast<std::uint8_t>((size >> 14) & 0x7f),
                                   static_cast<std::uint8_t>((size >> 7) & 0x7f), static_cast<std::uint8_t>(size & 0x7f)};
  for (int i = 0; i < 10; ++i) tag[i] = header[i];
  return tag;
}

Bytes id3v1(char fill) {
  Bytes tag(128, static_cast<std::uint8_t>(fill));
  tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
  return tag;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string hex(const Bytes& b) { return common::hash::blake3_hex(b); }

TEST(ContentHash, TagsDoNotChangeAnMp3sHash) {
  const Bytes audio = audio_frames(5000);
  // An extended tag is 227 bytes, starts with "TAG+" and sits directly before the ID3v1 tag.
  Bytes extended(227, 'e');
  extended[0] = 'T', extended[1] = 'A', extended[2] = 'G', extended[3] = '+';
  const auto plain = content_hash("a.mp3", audio);
  // Of these 5665 bytes (310 + 5000 + 227 + 128) only the 5000 in the middle may reach the hash.
  // The upper-case extension must still select the MP3 rule.
  const auto tagged = content_hash("b.MP3", concat({id3v2(300), audio, extended, id3v1('z')}));
  const auto footer = content_hash("c.mp3", concat({id3v2(40, true), audio, id3v1('y')}));
  EXPECT_EQ(plain.kind, "mp3-audio-v1");
  EXPECT_EQ(plain.hash, hex(audio));
  EXPECT_EQ(tagged.hash, plain.hash);
  EXPECT_EQ(footer.hash, plain.hash);

  // The same leading tag counts as content here, because stripping depends on the file's extension
  // and not on its bytes.
  const auto wav = content_hash("song.wav", concat({id3v2(300), audio}));
  EXPECT_EQ(wav.kind, "whole-file-v0");
  EXPECT_NE(wav.hash, plain.hash);
}

TEST(ContentHash, AudioRegionEdges) {
  struct Case {
    const char* name;
    Bytes file;
    std::size_t start, length;
  };
  const Bytes tiny = bytes_of("ID3abcdef");  // 9 bytes: hashed whole
  Bytes oversized = id3v2(10);
  // Raises the stated size from 10 to 127, so the tag would end at byte 137 of a 20-byte file.
  // Such a header is not skipped and the whole file stays in the region.
  oversized[9] = 0x7f;  // size beyond the file
  const Bytes short_tail = concat({id3v2(4), id3v1('q')});
  // With 127 bytes after the 14-byte tag, the file's last 128 bytes would begin at 13, inside the
  // ID3v2 tag, so no ID3v1 tag can fit.
  const Bytes after_start_short = concat({id3v2(4), Bytes(127, 'a')});
  // ID3v1 starts at 226 here, so an extended tag would have to start one byte before the file
  // does.
  const Bytes plus_too_close = concat({Bytes(226, 'a'), id3v1('q')});
  const Case cases[] = {
      {"nine bytes", tiny, 0, 9},
      {"size beyond the file", oversized, 0, oversized.size()},
      {"ID3v1 only", concat({Bytes(10, 'a'), id3v1('q')}), 0, 10},
      {"exactly a tag after start", short_tail, 14, 0},
      {"fewer than 128 bytes after start", after_start_short, 14, 127},
      {"TAG+ looked for only with 227 bytes before ID3v1", plus_too_close, 0, 226},
      {"empty", Bytes{}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto region = mp3_audio_region(c.file);
    // Subtracting the pointers is valid only because the region is a view into the case's own
    // bytes, not a copy of them.
    EXPECT_EQ(region.data() - c.file.data(), static_cast<std::ptrdiff_t>(c.start));
    EXPECT_EQ(region.size(), c.length);
  }
  EXPECT_EQ(content_hash("x.mp3", Bytes{}).hash, common::hash::blake3_hex(std::string_view{}));
}

// The streamed and in-memory paths must agree on hash and kind for every tag layout, including
// files too short to hold a tag.
TEST(ContentHash, StreamedFromAFileAgreesWithTheHashOfItsBytes) {
  cadentia::testing::TempDir dir;
  Bytes extended(227, 'e');
  extended[0] = 'T', extended[1] = 'A', extended[2] = 'G', extended[3] = '+';
  Bytes oversized = id3v2(10);
  oversized[9] = 0x7f;
  const Bytes big = audio_frames((std::size_t{3} << 20) + 17);  // crosses the read buffer's size
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"empty.mp3", {}},
      {"nine.mp3", bytes_of("ID3abcdef")},
      {"oversized.mp3", oversized},
      {"only-v1.mp3", concat({Bytes(10, 'a'), id3v1('q')})},
      {"tags.mp3", concat({id3v2(300), audio_frames(5000), extended, id3v1('z')})},
      {"plus-too-close.mp3", concat({Bytes(226, 'a'), id3v1('q')})},
      {"big.mp3", concat({id3v2(64), big, id3v1('b')})},
      {"big.flac", concat({id3v2(64), big})},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / name;
    cadentia::testing::write_file(path, std::string(bytes.begin(), bytes.end()));
    auto file = common::fs::RegularFile::open(path, common::fs::Links::kFollow);
    ASSERT_TRUE(file.has_value());
    const auto streamed = cadentia::scan::content_hash_of_file(path, *file, bytes.size());
    ASSERT_TRUE(streamed.has_value());
    const auto whole = content_hash(path, bytes);
    EXPECT_EQ(streamed->hash, whole.hash);
    EXPECT_EQ(streamed->kind, whole.kind);
  }
}

TEST(ContentHash, AgreesWithB3sumOverTheSameBytes) {
  cadentia::testing::TempDir dir;
  const Bytes audio = audio_frames(70000);
  const std::string raw(audio.begin(), audio.end());
  cadentia::testing::write_file(dir.path() / "audio.bin", raw);
  std::string output;
  if (FILE* pipe = popen(("b3sum --no-names " + (dir.path() / "audio.bin").string() + " 2>/dev/null").c_str(), "r")) {
    char buf[128];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    pclose(pipe);
  }
  // Without b3sum the shell's error goes to /dev/null and the output stays empty, which skips the
  // test instead of failing it. A digest is 64 hex characters; the newline after it is cut off
  // below.
  if (output.size() < 64) GTEST_SKIP() << "b3sum is not available";
  EXPECT_EQ(content_hash("a.mp3", concat({id3v2(100), audio, id3v1('t')})).hash, output.substr(0, 64));
  EXPECT_EQ(content_hash("a.flac", audio).hash, output.substr(0, 64));
}

TEST(ContentHash, ExtensionAndFormat) {
  struct Case {
    const char* name;
    bool mp3;
    const char* format;
  };
  // A leading dot alone starts no extension, and only the last one counts. Lower-casing reaches
  // beyond ASCII (É becomes é), while an extension that is not valid UTF-8 gives an empty format.
  const Case cases[] = {
      {"Song.MP3", true, "mp3"}, {"a.b.Mp3", true, "mp3"}, {"song.mp3.part", false, "part"},
      {"song.mp33", false, "mp33"}, {"mp3", false, ""}, {".mp3", false, ""}, {"README", false, ""},
      {"..", false, ""}, {"x.\xC3\x89XT", false, "\xC3\xA9xt"}, {"x.\xff", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cadentia::scan::has_mp3_extension(c.name), c.mp3);
    EXPECT_EQ(cadentia::scan::file_format(c.name), c.format);
  }
}

}  // namespace
