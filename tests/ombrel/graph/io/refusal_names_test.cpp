// Every refusal of a stored file names the file and the section it found at fault.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "omb_fixture.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Value;
using storage::testing::TempDir;
using testing::OmbFixture;

// Each call builds the same two nodes and one edge from scratch, so one part can be damaged while
// the rest stays sound.
OmbFixture small_graph() {
  OmbFixture f;
  const auto a = f.node("Track", Value::int64(1), Value::string("One"), {{f.key("bpm"), Value::int64(120)}});
  const auto b = f.node("Artist", Value::int64(7), Value::string("Ana"), {{f.key("country"), Value::string("PT")}});
  f.edge(a, b, "BY", {{f.key("role"), Value::string("main")}});
  f.metadata.node_type_metadata = {{"Track", {{"bpm", "int64"}}}, {"Artist", {{"country", "string"}}}};
  return f;
}

// Success comes back as the bare word "loaded", which cannot be mistaken for a refusal text that
// starts with "cannot load".
std::string refusal_of(const std::filesystem::path& path) {
  auto loaded = load_file(path);
  return loaded ? std::string("loaded") : load_refusal_text(path, loaded.error());
}

TEST(RefusalNames, EveryDamagedTopologyNamesTheFileAndTheSection) {
  TempDir dir;
  OmbFixture sound = small_graph();
  storage::SerializeInternerScope names(sound.interner);
  const auto payload = *encode_topology(sound.tables);
  std::set<std::string> texts;
  // The position runs one past the last byte. There only the -1 variant is used, and it keeps the
  // payload whole.
  for (std::size_t cut = 0; cut <= payload.size(); ++cut) {
    // -1 truncates the payload to `cut` bytes; the others are XOR masks for the byte at `cut`. A
    // byte 0x05 becomes 0x04, 0x85 or 0xfa.
    for (const int flip : {-1, 0x01, 0x80, 0xff}) {
      if (flip >= 0 && cut == payload.size()) continue;
      OmbFixture f = small_graph();
      auto bytes = payload;
      if (flip < 0) {
        bytes.resize(cut);
      } else {
        bytes[cut] ^= static_cast<std::uint8_t>(flip);
      }
      f.raw_topology = bytes;
      const auto path = f.write(dir / "g.omb");
      const std::string text = refusal_of(path);
      // A flipped bit may only turn one valid value into another, so a load that succeeds has no
      // refusal to check.
      if (text == "loaded") continue;
      texts.insert(text);
      // A damaged node record may still decode, and a column section then finds it at fault.
      const bool named = text.starts_with(fmt::format("cannot load '{}': the 'topology' section of this .omb file", path.string())) ||
                         text.starts_with(fmt::format("cannot load '{}': column section ", path.string()));
      EXPECT_TRUE(named) << "cut " << cut << " flip " << flip << ": " << text;
    }
  }
  // Without this the test could pass with every load succeeding, or with one refusal hiding all
  // the others.
  EXPECT_GT(texts.size(), 5u);
}

TEST(RefusalNames, AFolderAnEmptyFileAndAnEmptyColumnSectionAreNamed) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  std::ofstream(dir / "empty.omb").flush();
  OmbFixture f = small_graph();
  // With no bytes at all, the first 4-byte field is already missing, hence "4 bytes short" in the
  // expected text.
  f.raw_payloads["Track"] = {};
  const auto empty_column = f.write(dir / "g.omb");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir / "folder", fmt::format("directory '{}' does not hold a disk graph: it has no disk_graph_meta.json file",
                                   (dir / "folder").string())},
      {dir / "empty.omb",
       fmt::format("'{}' is too small to be a valid ombrel file: it holds 0 bytes", (dir / "empty.omb").string())},
      {empty_column, "column section 1 for 'Track': the payload ends 4 bytes short of its next field"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path.string());
    auto loaded = load_file(path);
    ASSERT_FALSE(loaded.has_value());
    // This is the error's own message, without load_refusal_text around it: the first two carry
    // the path themselves, the third only the section.
    EXPECT_EQ(loaded.error().message(), text);
  }
}

}  // namespace
}  // namespace ombrel::graph::io
