/*
 * Checks the .omb loader by building files with OmbFixture, writing them to a temporary directory
 * and passing them to load_file_with, then reading the loaded graph or comparing the refusal's
 * kind and text. A sound graph from music() is the usual starting point, and a test damages one
 * part of it, so the refusal can be traced to that part. Loads that might end the process, or that
 * need a limit on address space or another user, run in a child process, and the parent judges the
 * exit status. Other tests call the size estimate, the environment options and the embedding
 * checks directly, without a file.
 */
#include "ombrel/graph/io/load_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../storage/temp_dir.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "common/support/child_process.hpp"
#include "omb_fixture.hpp"
#include "ombrel/graph/io/load_estimate.hpp"
#include "ombrel/graph/io/optional_sections.hpp"
#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::io {
namespace {

using ::cadentia::testing::ScopedEnv;
using ::common::testing::exit_status_in_child;
using ::common::testing::kChildThrew;
using ::common::testing::limit_address_space_to_room;
using datatypes::Value;
using storage::StorageMode;
using storage::testing::TempDir;
using testing::OmbFixture;

// Three tracks (the middle slot vacant), two artists, edges, properties, an alias and an
// embedding store.
OmbFixture music() {
  // Node indices follow the order of insertion: a is 0, the later removed node 1, b 2 and c 3.
  // Tests below use these numbers directly, so a node added in front of them shifts their
  // expectations.
  OmbFixture f;
  const auto a = f.node("Track", Value::int64(1), Value::string("One"), {{f.key("bpm"), Value::int64(120)}});
  // Goes straight into the tables instead of through f.node, as this node is only there to leave a
  // hole at index 1.
  const auto gone = *f.tables.add_node(
      storage::NodeData{Value::int64(9), Value::string("Gone"), f.key("Ghost"), storage::PropertyStorage()});
  const auto b = f.node("Track", Value::int64(2), Value::string("Two"),
                        {{f.key("bpm"), Value::int64(90)}, {f.key("genre"), Value::string("jazz")}});
  const auto c = f.node("Artist", Value::int64(7), Value::string("Ana"), {{f.key("country"), Value::string("PT")}});
  f.edge(a, c, "BY", {{f.key("role"), Value::string("main")}});
  f.edge(b, c, "BY");
  f.edge(a, b, "NEXT");
  // The removal comes after b and c have their indices, so they stay at 2 and 3 with the vacancy
  // between live nodes. Removing it earlier could let a later node take slot 1.
  f.tables.remove_node(gone);
  f.metadata.node_type_metadata = {{"Track", {{"bpm", "int64"}, {"genre", "string"}}},
                                   {"Artist", {{"country", "string"}}}};
  f.metadata.title_field_aliases = {{"Track", "name"}};
  f.metadata.checkpoint_lsn = 42;
  datatypes::codec::EmbeddingStoreRecord store;
  store.dimension = 2;
  // Two vectors of dimension 2 laid end to end: slot 0 holds (3, 4) for b and slot 1 holds (1, 0)
  // for a. The slots run against the node order, so code that mixed up slot and node index would
  // return the wrong vector.
  store.data = {3, 4, 1, 0};
  store.slot_to_node = {std::uint64_t{b}, std::uint64_t{a}};
  store.node_to_slot = {{std::uint64_t{b}, 0}, {std::uint64_t{a}, 1}};
  store.extra_text = "model-x";
  f.embeddings = datatypes::codec::EmbeddingStoresMap{{{"Track", "vec"}, store}};
  return f;
}

// An empty mode leaves the choice to the file's metadata, and to memory when that records none
// either, as the first two rows of StorageModeMatrix show.
LoadOptions options_for(std::optional<StorageMode> mode) {
  LoadOptions options;
  options.storage = mode;
  return options;
}

std::string text_of(const storage::backend::GraphBackend& backend, std::uint32_t node, const dir_graph::DirGraph& g,
                    std::string_view property) {
  const auto view = backend.node_view(node);
  if (!view) return "<gone>";
  if (property == "id") return datatypes::debug_string(*view->id());
  if (property == "title") return datatypes::debug_string(*view->title());
  const auto value = view->get_value(storage::InternedKey::from_name(property));
  (void)g;
  return value ? datatypes::debug_string(*value) : "<none>";
}

TEST(PortableLoad, SmallAndMappedFilesInBothModesLoadTheSavedGraph) {
  TempDir dir;
  // The sizes lie on both sides of 64 KiB: 65535 is one byte under it and 70000 is above it. The
  // file size is asserted after the write, so a fixture that outgrew the padding would fail here
  // and not quietly test another size.
  for (const std::size_t pad : {std::size_t{65535}, std::size_t{70000}}) {
    for (const auto mode : {std::optional<StorageMode>(), std::optional(StorageMode::Mapped)}) {
      OmbFixture f = music();
      f.pad_to = pad;
      const auto path = f.write(dir / "g.omb");
      ASSERT_EQ(std::filesystem::file_size(path), pad);
      auto loaded = load_file_with(path, options_for(mode));
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      const dir_graph::DirGraph& g = **loaded;
      // music() records no storage mode, so a load without a requested one must end up in memory.
      EXPECT_EQ(storage::storage_mode_of(g.backend), mode.value_or(StorageMode::Memory));
      EXPECT_EQ(g.backend.node_count(), 3u);
      EXPECT_EQ(g.backend.node_view(1), std::nullopt);  // the vacancy keeps its index
      EXPECT_EQ(g.backend.edge_count(), 3u);
      EXPECT_EQ(text_of(g.backend, 0, g, "id"), "Int64(1)");
      EXPECT_EQ(text_of(g.backend, 2, g, "title"), "String(\"Two\")");
      EXPECT_EQ(text_of(g.backend, 2, g, "genre"), "String(\"jazz\")");
      EXPECT_EQ(text_of(g.backend, 0, g, "bpm"), "Int64(120)");
      EXPECT_EQ(text_of(g.backend, 3, g, "country"), "String(\"PT\")");
      // The type index holds the original node indices, with the gap at 1 kept and the artist at 3
      // left out.
      EXPECT_EQ(g.type_indices.get("Track")->to_vec(), (std::vector<std::uint32_t>{0, 2}));
      EXPECT_EQ(g.type_schemas->at("Track")->size(), 2u);
      EXPECT_EQ(g.title_field_aliases->at("Track"), "name");
      EXPECT_EQ(g.checkpoint_lsn, 42u);
      EXPECT_FALSE(g.index_rebuild_deferred);
      const auto* store = g.embedding_store("Track", "vec");
      ASSERT_NE(store, nullptr);
      // Node 2 sits in slot 0 with the vector (3, 4), whose norm is sqrt(9 + 16) = 5. The fixture
      // sets no norm, so this value has to come from the vector data.
      EXPECT_EQ(store->get_embedding_with_norm(2)->norm, 5.0f);
      EXPECT_EQ(store->model_id(), "model-x");
    }
  }
}

TEST(PortableLoad, TheStoreServesIdAndTitleOverTheNodeRecord) {
  TempDir dir;
  OmbFixture f;
  // The last argument differs from the id 5 on purpose: if both were equal, the test could not
  // tell which of the two the view returns.
  f.node("Track", Value::int64(5), Value::string("Stored"), {}, Value::int64(99));
  auto loaded = load_file_with(f.write(dir / "g.omb"), {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(text_of((*loaded)->backend, 0, **loaded, "id"), "Int64(5)");
  // The node record's own id is null after the load, so the 5 read through the view cannot have
  // come from it.
  EXPECT_EQ((*loaded)->backend.node_weight(0)->id, Value::null());
}

TEST(PortableLoad, EntryFailuresNameTheOperationAndPath) {
  TempDir dir;
  const auto missing = load_file_with(dir / "none.omb", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(missing.error().message().starts_with("opening '" + (dir / "none.omb").string() + "': "));
  // The two contents have 0 and 3 bytes. The message has to state the exact count, so the empty
  // file takes the same path as the short one and is not a special case.
  for (const std::string content : {"", "RGF"}) {
    std::ofstream(dir / "tiny.omb") << content;
    const auto tiny = load_file_with(dir / "tiny.omb", {});
    ASSERT_FALSE(tiny.has_value());
    EXPECT_EQ(tiny.error().message(), fmt::format("'{}' is too small to be a valid ombrel file: it holds {} bytes",
                                                  (dir / "tiny.omb").string(), content.size()));
  }
  // The path is a directory and memory mode is asked for, so the refusal is about the conversion
  // and not about a malformed file.
  const auto directory = load_file_with(dir.path(), options_for(StorageMode::Memory));
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(has_kind(directory.error(), IoKind::InvalidInput));
  EXPECT_TRUE(directory.error().message().starts_with(
      "this graph is a disk-mode directory, which cannot be converted to 'memory': "));
}

// Neither a FIFO nor a device is waited on or read: the load refuses them at once.
TEST(PortableLoad, AnythingButARegularFileIsRefusedWithoutWaiting) {
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end. A
  // loader that opened or read them before looking at the file type would hang this test instead
  // of failing it.
  TempDir dir;
  const auto fifo = dir / "pipe.omb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const auto refused = load_file_with(path, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(has_kind(refused.error(), IoKind::InvalidInput));
    EXPECT_EQ(refused.error().message(), "not a regular file: " + path.string());
  }
}

// A file cut short and written again while loads run gives errors or whole graphs, never a
// signal: the loads run in a child whose end is checked.
TEST(PortableLoad, AFileTruncatedDuringLoadsGivesErrorsNotSignals) {
  TempDir dir;
  const auto path = dir / "g.omb";
  OmbFixture f = music();
  f.pad_to = 8 << 20;  // a file the load maps
  // The bytes are built before the fork, so the child's cutter thread can write the whole file
  // back without running the fixture again.
  const auto whole = f.bytes();
  const auto write = [&](std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(size));
  };
  write(whole.size());
  // Touching a mapped page that lies past the end of a shortened file raises SIGBUS, which would
  // end the whole test program. In a child it becomes a status the parent can report.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<bool> done = false;
    std::thread cutter([&] {
      // Even rounds cut the file to zero bytes and odd rounds write it back whole. The rewrite
      // also truncates on opening, so a load can meet the file empty, partly written or complete.
      for (int round = 0; !done; ++round) {
        if (round % 2 == 0) {
          (void)::truncate(path.c_str(), 0);
        } else {
          write(whole.size());
        }
      }
    });
    // Results are dropped because an error and a loaded graph are both acceptable here; the only
    // thing tested is that the process lives through all 3000 loads.
    for (int k = 0; k < 3000; ++k) (void)load_file_with(path, {});
    // Must be set before the join, since the cutter loops until it sees this flag and the join
    // would otherwise wait forever.
    done = true;
    cutter.join();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "a load ended the process with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A requested mode wins over a recorded one, as in "memory" loaded as mapped. That does not rescue
// a file that records "disk", which is refused even when memory is requested. Recorded names are
// matched exactly, so "Memory" with a capital is unknown.
TEST(PortableLoad, StorageModeMatrix) {
  struct Case {
    std::optional<std::string> recorded;
    std::optional<StorageMode> requested;
    std::optional<StorageMode> loads;  // none: refused
    // Kind and text are only compared for refused rows; rows that load carry IoKind::Other and an
    // empty text as filler.
    IoKind kind;
    std::string text;
  };
  const std::string unknown =
      "graph metadata records storage mode 'Memory', which this build does not recognise (known modes: 'memory', "
      "'mapped', 'disk'). The graph was probably written by a newer ombrel — upgrade ombrel, or rebuild the graph "
      "from its source.";
  const std::string recorded_disk =
      "portable .omb metadata records storage mode 'disk', but a disk-mode graph is a directory, never a portable "
      "file. Refusing to load it as one — open the disk graph's directory instead, or rebuild the file from its "
      "source.";
  const Case cases[] = {
      {std::nullopt, std::nullopt, StorageMode::Memory, IoKind::Other, ""},
      {"mapped", std::nullopt, StorageMode::Mapped, IoKind::Other, ""},
      {"memory", StorageMode::Mapped, StorageMode::Mapped, IoKind::Other, ""},
      {"disk", StorageMode::Memory, std::nullopt, IoKind::InvalidData, recorded_disk},
      {"Memory", std::nullopt, std::nullopt, IoKind::InvalidData, unknown},
      {std::nullopt, StorageMode::Disk, std::nullopt, IoKind::InvalidInput,
       storage::disk_conversion_refusal(false)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    OmbFixture f = music();
    f.metadata.storage_mode = c.recorded;
    auto loaded = load_file_with(f.write(dir / "g.omb"), options_for(c.requested));
    if (c.loads) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      EXPECT_EQ(storage::storage_mode_of((*loaded)->backend), *c.loads);
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_TRUE(has_kind(loaded.error(), c.kind)) << c.text;
      EXPECT_EQ(loaded.error().message(), c.text);
    }
  }
}

TEST(PortableLoad, ACeilingBelowTheEstimateRefusesBeforeDecompressing) {
  TempDir dir;
  OmbFixture f = music();
  // The damaged topology is the proof of order: a load that decoded it before comparing the
  // estimate with the ceiling would report the damage instead of OutOfMemory.
  f.corrupt_topology = true;
  const auto path = f.write(dir / "g.omb");
  LoadOptions options;
  options.max_load_bytes = 10;
  const auto refused = load_file_with(path, options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(has_kind(refused.error(), IoKind::OutOfMemory));
  EXPECT_TRUE(refused.error().message().starts_with("loading this .omb is estimated to peak at "));

  OmbFixture fine = music();
  const auto bytes = fine.bytes();
  const auto head = *read_container_header(bytes, "v6");
  const auto metadata = *decode_metadata_json(head.metadata, "v6");
  // The ceiling is set to exactly the estimated peak, which must still load. One byte less must
  // refuse, so the comparison is "greater than" and the limit itself is allowed.
  options.max_load_bytes = estimate_from_metadata(metadata).peak(false);
  EXPECT_TRUE(load_file_with(fine.write(dir / "fine.omb"), options).has_value());
  --*options.max_load_bytes;
  EXPECT_FALSE(load_file_with(dir / "fine.omb", options).has_value());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLoadAddressSpaceCanBeLimited = false;
#else
// Tests that limit the address space look at this first and skip themselves when it is false.
constexpr bool kLoadAddressSpaceCanBeLimited = true;
#endif

// A file of a few kilobytes whose topology declares 300 million vacant relationship slots: the
// tables it asks for need about 10 GB. With 4 GB of address space past what the process maps, the load refuses it as
// damaged instead of ending the process; the check runs in a child so the limit stays there.
TEST(PortableLoad, TablesFarLargerThanTheMemoryRefuseTheFileWithoutAnAbort) {
  if (!kLoadAddressSpaceCanBeLimited) GTEST_SKIP() << "sanitizers reserve more address space than any limit allows";
  TempDir dir;
  const auto path = dir / "vacant.omb";
  // The exit codes tell which step went wrong: 10 the limit could not be set, 11 the file came out
  // too large, 12 the load succeeded, 13 the wrong error kind, 14 the wrong text. Zero means that
  // the refusal was as expected.
  const int status = exit_status_in_child([&] {
    if (!limit_address_space_to_room(std::uint64_t{4} << 30)) return 10;
    // The last five header bytes below spell this count in groups of seven bits, lowest first:
    // (0x46 << 7) + (0x06 << 14) + (0x0f << 21) + (1 << 28) = 8960 + 98304 + 31457280 + 268435456
    // = 300000000. Change the constant and those bytes together, or the declared count and the
    // bytes that follow no longer agree.
    constexpr std::uint32_t kSlots = 300'000'000;
    // No nodes, no vacancies, directed, then the slot count and one vacant byte per slot.
    std::vector<std::uint8_t> payload = {0x00, 0x00, 0x01, 0x80, 0xc6, 0x86, 0x8f, 0x01};
    payload.resize(payload.size() + kSlots, 0);
    OmbFixture f;
    f.raw_topology = std::move(payload);
    f.write(path);
    // Releases the payload of about 300 MB before the load, so that the room left under the limit
    // is there for the loader and not taken up by the fixture.
    f.raw_topology.reset();
    if (std::filesystem::file_size(path) > 64 * 1024) return 11;
    const auto loaded = load_file_with(path, {});
    if (loaded) return 12;
    if (!has_kind(loaded.error(), IoKind::InvalidData)) return 13;
    const bool named = loaded.error().message().find(
                           "binary deserialization failed: the tables the payload declares do not fit in memory") !=
                       std::string::npos;
    return named ? 0 : 14;
  });
  EXPECT_EQ(status, 0) << "-1: the load ended the process with a signal";
}

// `size` zero bytes as one zstd frame without a declared size: a few bytes per 128 KiB block,
// so a section of a few hundred kilobytes stands for gigabytes.
std::vector<std::uint8_t> zero_bomb(std::uint64_t size) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  // Without the size in the frame header, a reader cannot refuse the section from a declared
  // length and has to watch the output as it grows.
  ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_contentSizeFlag, 0);
  const std::vector<std::uint8_t> zeros(std::size_t{1} << 20, 0);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> piece(ZSTD_CStreamOutSize());
  for (std::uint64_t left = size;;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= take;
    ZSTD_inBuffer in{zeros.data(), take, 0};
    const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    // The two modes finish differently. While continuing, a round is over once the input is
    // consumed; when ending, it is over once the compressor returns 0, meaning that nothing is
    // left to flush. Starting rest at 1 makes the ending loop run at least once.
    for (std::size_t rest = 1; mode == ZSTD_e_end ? rest != 0 : in.pos < in.size;) {
      ZSTD_outBuffer buffer{piece.data(), piece.size(), 0};
      rest = ZSTD_compressStream2(ctx.get(), &buffer, &in, mode);
      out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(buffer.pos));
    }
    if (left == 0) return out;
  }
}

// Each name serves as the section's key in the fixture, as the stem of the file and as the text
// expected in the refusal, so the spelling must match the loader's.
constexpr const char* kOptionalSections[] = {"embeddings", "timeseries", "secondary_labels", "vector_index",
                                             "text_index"};

std::filesystem::path bomb_file(const std::filesystem::path& dir, const std::string& section,
                                const std::vector<std::uint8_t>& bomb) {
  OmbFixture f = music();
  // music() already carries an embedding store, which has to go so that the bomb is the file's
  // only embeddings section.
  if (section == "embeddings") f.embeddings.reset();
  f.stored_optional = {{section, bomb}};
  return f.write(dir / (section + ".omb"));
}

// An optional section of a file with sound digests that decompresses past its cap is refused
// naming the section, without reserving what it declares: with 2 GiB of address space past what the
// process maps, the load ends with an error, never a signal. The loads run in a child, where the limit stays.
TEST(PortableLoad, OptionalSectionBombsAreRefusedNamingTheSection) {
  if (!kLoadAddressSpaceCanBeLimited) GTEST_SKIP() << "sanitizers reserve more address space than any limit allows";
  TempDir dir;
  // One MiB past the codec's limit is enough to cross the cap. The assertion below keeps the
  // stored form under 1 MiB, so the refusal cannot be due to the size of the file itself.
  const auto bomb = zero_bomb(kCodecPayloadLimit + (std::uint64_t{1} << 20));
  ASSERT_LT(bomb.size(), 1u << 20);
  for (const char* section : kOptionalSections) {
    SCOPED_TRACE(section);
    const auto path = bomb_file(dir.path(), section, bomb);
    // The child has its own copy of memory, so its error text comes back to the parent through a
    // file.
    const auto said = dir / "message.txt";
    const int status = exit_status_in_child([&] {
      if (!limit_address_space_to_room(std::uint64_t{2} << 30)) return 10;
      const auto loaded = load_file_with(path, {});
      if (loaded) return 11;
      // Written before the prefix is checked, so the parent can show the text when that check
      // fails. The temporary stream closes at the end of the statement, which flushes it before
      // the child ends.
      std::ofstream(said) << loaded.error().message();
      return loaded.error().message().starts_with(std::string(section) + " section: ") ? 0 : 12;
    });
    std::ifstream text(said);
    const std::string message((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << "-1: the load ended the process with a signal; " << message;
  }
}

// With a memory ceiling, an optional section that decompresses past it is refused with kind
// OutOfMemory naming the section, although the head's estimate let the load start.
TEST(PortableLoad, OptionalSectionsAreHeldToTheLoadCeiling) {
  TempDir dir;
  // The section inflates to 64 MiB against a ceiling of 1 MiB, and its frame declares no size, so
  // the head's metadata gives no warning of it.
  const auto bomb = zero_bomb(std::uint64_t{64} << 20);
  LoadOptions options;
  options.max_load_bytes = std::uint64_t{1} << 20;  // below what the fixture's nodes may hold per section
  for (const char* section : kOptionalSections) {
    SCOPED_TRACE(section);
    const auto refused = load_file_with(bomb_file(dir.path(), section, bomb), options);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(has_kind(refused.error(), IoKind::OutOfMemory));
    // The text is compared in full because it has to name both the section and the ceiling. The
    // ceiling of 1 << 20 bytes is what appears as "1 MB".
    EXPECT_EQ(refused.error().message(),
              fmt::format("the {} section decompresses to more than the 1 MB ceiling this load was given "
                          "(OMBREL_MAX_LOAD_MB, in MiB). Nothing of it was kept: raise the "
                          "ceiling, or restore the file from a backup if it should be smaller.",
                          section));
  }
}

// One zstd frame that declares `size` zero bytes and holds them as RLE blocks of 128 KiB: four
// bytes a block, so a section of about 100 KB stands for 3 GiB.
std::vector<std::uint8_t> declared_zero_bomb(std::uint64_t size) {
  constexpr std::uint32_t kBlock = 128 << 10;
  std::vector<std::uint8_t> out = {0x28, 0xb5, 0x2f, 0xfd, 0xc0, 0x38};  // magic, 8-byte size, 128 KiB window
  // The size goes in lowest byte first, as the zstd format requires: 3 GiB is 0xC0000000 and
  // becomes 00 00 00 c0 00 00 00 00.
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  for (std::uint64_t left = size; left != 0;) {
    const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kBlock));
    left -= take;
    // The length sits above three low bits that hold the block type and the last-block flag. A
    // full block gives (131072 << 3) | 2 = 0x100002, stored as 02 00 10, and the final one gives
    // 0x100003. The fourth byte is the value to repeat, zero.
    const std::uint32_t header = (take << 3) | (1u << 1) | (left == 0 ? 1u : 0u);  // RLE, last
    out.insert(out.end(), {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                           static_cast<std::uint8_t>(header >> 16), 0x00});
  }
  return out;
}

// A small file whose secondary_labels section declares 3 GiB, far more than its few nodes can
// need there, is refused from the declared size before anything is inflated, under the default
// ceiling and 3 GB of address space past what the process maps, naming the section and the file.
TEST(PortableLoad, ASectionPastWhatTheNodesCanNeedIsRefusedBeforeItIsInflated) {
  if (!kLoadAddressSpaceCanBeLimited) GTEST_SKIP() << "sanitizers reserve more address space than any limit allows";
  TempDir dir;
  const auto bomb = declared_zero_bomb(std::uint64_t{3} << 30);
  // Lets the library read back the handmade header. If it were malformed, the load would be
  // refused for that reason and the test would prove nothing about the declared size.
  ASSERT_EQ(ZSTD_getFrameContentSize(bomb.data(), bomb.size()), std::uint64_t{3} << 30);
  const auto path = bomb_file(dir.path(), "secondary_labels", bomb);
  const auto said = dir / "message.txt";
  // Forks by hand because the parent needs to poll the child and give up after a time.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No exception may leave this block, or the child would carry on with the parent's test run.
    // Each path ends in _exit, which skips destructors, so the child does not destroy its copy of
    // dir while the parent still needs the directory.
    try {
      if (!limit_address_space_to_room(std::uint64_t{3} << 30)) ::_exit(10);
      const auto loaded = load_file_with(path, LoadOptions::from_environment());
      if (loaded) ::_exit(11);
      // The text goes through load_refusal_text, so the message checked below also has the "cannot
      // load" prefix with the path.
      std::ofstream(said) << load_refusal_text(path, loaded.error());
      ::_exit(0);
    } catch (...) {
      ::_exit(kChildThrew);
    }
  }
  int status = 0;
  pid_t ended = 0;
  // A bounded wait: a load that inflated the section would take many seconds.
  for (int waited = 0; waited < 600 && ended == 0; ++waited) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Stops a load that is still running, so it does not go on using memory and time beside the
  // tests that follow.
  if (ended == 0) ::kill(child, SIGKILL);
  ASSERT_EQ(ended, child) << "the load did not end within a minute";
  ASSERT_TRUE(WIFEXITED(status)) << "the load ended the process with signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream text(said);
  const std::string message((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  // The count of 3 covers the live nodes only; the vacant slot in music() does not raise what the
  // section may hold.
  EXPECT_EQ(message, fmt::format("cannot load '{}': secondary_labels section: decompresses to more than the 1 MB a "
                                 "graph of 3 nodes can hold in it. Nothing of it was kept: restore the file from a "
                                 "backup or rebuild the graph from its source.",
                                 path.string()));
}

// A column section whose store is followed by bytes it does not account for is refused, as the
// topology refuses trailing bytes, whatever the digest says.
TEST(PortableLoad, BytesAfterAColumnStoreAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> payload;
    std::string error;
  };
  OmbFixture packed = music();
  // This store is unaltered and is loaded again at the end of the test. That shows the extra byte,
  // and not the way the payload is put into the file, causes the second refusal.
  auto store = *storage::column_store::write_packed_with_codec(*packed.stores.at("Track"), packed.interner, false);
  auto longer = store;
  longer.push_back(0);
  // A store starts with a four-byte column count. Sixteen zero bytes therefore read as a complete
  // store of no columns, leaving 16 - 4 = 12 bytes unaccounted for.
  const Case cases[] = {
      {"sixteen zero bytes", std::vector<std::uint8_t>(16, 0), "column section 1 for 'Track': payload has 12 trailing bytes"},
      {"one byte after a sound store", longer, "column section 1 for 'Track': payload has 1 trailing bytes"}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OmbFixture f = music();
    f.raw_payloads["Track"] = c.payload;
    const auto refused = load_file_with(f.write(dir / "columns.omb"), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.error);
  }
  OmbFixture sound = music();
  sound.raw_payloads["Track"] = store;
  EXPECT_TRUE(load_file_with(sound.write(dir / "sound.omb"), {}).has_value());
}

// Small files whose topology declares slot tables of several megabytes: the head's estimate lets
// them past a 4 MiB ceiling, and the decoder refuses them against it before reserving the
// tables. Under a ceiling the tables fit in, each loads.
TEST(PortableLoad, SlotTablesPastTheCeilingAreRefusedBeforeTheyAreReserved) {
  constexpr std::uint32_t kSlots = 200'000;
  // Encodes a count with the codec's own writer, so the payloads below keep to the format whatever
  // number of bytes a count takes.
  const auto count = [](std::uint32_t n) {
    datatypes::codec::Writer out;
    out.length(n);
    return *datatypes::codec::finish_encoding(std::move(out));
  };
  const auto concat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // Lists each index from 0 to kSlots - 1 as vacant, so the entries are distinct and in range and
  // the payload is valid apart from its size.
  std::vector<std::uint8_t> vacancies;
  for (std::uint32_t k = 0; k < kSlots; ++k) {
    const auto index = count(k);
    vacancies.insert(vacancies.end(), index.begin(), index.end());
  }
  std::vector<std::uint8_t> null_nodes;  // id and title null, type "T", no properties
  for (std::uint32_t k = 0; k < kSlots; ++k) null_nodes.insert(null_nodes.end(), {0x07, 0x07, 0x01, 'T', 0x00});
  const std::vector<std::uint8_t> vacant_edges(kSlots, 0);
  // The parts of a topology come in this order: node count and nodes, vacancy count and vacancies,
  // the directed flag, relationship slot count and slots. Each payload makes one of the three
  // tables large and leaves the others empty, so each table's reservation is tested alone.
  const std::pair<const char*, std::vector<std::uint8_t>> payloads[] = {
      {"vacant relationship slots", concat({{0x00, 0x00, 0x01}, count(kSlots), vacant_edges})},
      {"vacant node slots", concat({{0x00}, count(kSlots), vacancies, {0x01, 0x00}})},
      {"live nodes", concat({count(kSlots), null_nodes, {0x00, 0x01, 0x00}})},
  };
  TempDir dir;
  for (const auto& [name, payload] : payloads) {
    OmbFixture f;
    f.raw_topology = payload;
    const auto path = f.write(dir / "slots.omb");
    LoadOptions options;
    options.max_load_bytes = std::uint64_t{4} << 20;
    const auto refused = load_file_with(path, options);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_TRUE(has_kind(refused.error(), IoKind::OutOfMemory)) << name << ": " << refused.error().message();
    // This wording belongs to the decoder. A refusal by the head's estimate is OutOfMemory too, so
    // the kind alone would not tell which of the two checks had acted.
    EXPECT_NE(refused.error().message().find("for its node and relationship tables alone, over the 4 MB ceiling"),
              std::string::npos)
        << name << ": " << refused.error().message();
    // The same file under 256 MiB must load, which shows that the payload is well formed and that
    // the ceiling alone caused the refusal.
    options.max_load_bytes = std::uint64_t{256} << 20;
    const auto loaded = load_file_with(path, options);
    EXPECT_TRUE(loaded.has_value()) << name << ": " << loaded.error().message();
  }
}

TEST(LoadEstimate, TermsAndByteTexts) {
  FileMetadata m;
  m.column_sections = {{"Track", 10, 1000, {{"bpm", "int64"}, {"name", "string"}}}};
  m.unique_constraint_keys = {{"Track", {"bpm"}}};
  // No column section exists for this type, so the index has no rows: it raises the index count to
  // 2 but adds nothing to the index bytes, which come from the 1000 Track rows alone.
  m.property_index_keys = {{"Nowhere", "x"}};
  const auto e = estimate_from_metadata(m);
  EXPECT_EQ(e.graph_bytes, 1000u * (64 + 16 + 40));
  EXPECT_EQ(e.index_bytes, 1000u * 88);
  EXPECT_EQ(e.index_count, 2u);
  EXPECT_EQ(e.node_rows, 1000u);
  EXPECT_EQ(e.transient_bytes, 45u);
  const std::string one[] = {"bpm"}, str[] = {"name"}, two[] = {"name", "name"};
  EXPECT_EQ(equality_index_row_bytes(m.column_sections, "Track", one), 10u);
  EXPECT_EQ(equality_index_row_bytes(m.column_sections, "Track", str), 14u);
  // Two string keys cost 23 bytes, less than twice the 14 of a single one, so a row's cost is not
  // the plain sum of its keys taken alone.
  EXPECT_EQ(equality_index_row_bytes(m.column_sections, "Track", two), 23u);

  // KB and MB are cut down to whole numbers, not rounded: 1048575 bytes are just short of 1024 KB
  // and show as "1023 KB". From 1 GB on there is one decimal, so 1610612736 / 1073741824 gives
  // "1.5 GB".
  const std::pair<std::uint64_t, std::string> table[] = {
      {1023, "1023 B"}, {1024, "1 KB"}, {1048575, "1023 KB"}, {1048576, "1 MB"},
      {1073741823, "1023 MB"}, {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"}};
  for (const auto& [n, text] : table) EXPECT_EQ(human_bytes(n), text);

  const std::string tail =
      "This is an ESTIMATE read from the file's metadata head, not a measurement: it ran 0.56×–1.30× of measured "
      "settled footprint across the calibration fixtures and errs high on the peak, so it can refuse a load that "
      "would have fitted.";
  const auto shown = load_ceiling_refusal(e, 1, false).message();
  // The 88000 index bytes divided by 1024 are 85.9, shown as 85 KB because the fraction is
  // dropped.
  EXPECT_NE(shown.find(", 85 KB to rebuild the 2 declared index(es), and 45 B held transiently"), std::string::npos);
  EXPECT_NE(shown.find("Two ways forward: raise the ceiling"), std::string::npos);
  EXPECT_TRUE(shown.ends_with(tail));
  EXPECT_TRUE(load_ceiling_refusal(e, 1, true).message().ends_with(
      "and 45 B held transiently while the largest section decompresses. The index rebuild is already deferred, so "
      "the way forward is to raise the ceiling — what remains is the graph itself. " + tail));
  EXPECT_TRUE(load_ceiling_refusal(estimate_from_metadata({}), 1, false).message().ends_with(
      "No index is declared, so the way forward is to raise the ceiling — what remains is the graph itself. " + tail));
  // An index is declared here but costs nothing. The advice must then neither claim that there is
  // no index nor suggest that deferring the rebuild would help, so it has its own wording.
  FileMetadata costless;
  costless.property_index_keys = {{"Nowhere", "x"}};
  const auto declared = load_ceiling_refusal(estimate_from_metadata(costless), 1, false).message();
  EXPECT_EQ(declared.find("No index is declared"), std::string::npos) << declared;
  EXPECT_TRUE(declared.ends_with("The declared indexes add nothing to this estimate, so the way forward is to raise "
                                 "the ceiling — what remains is the graph itself. " + tail));
}

TEST(LoadOptions, EnvironmentTable) {
  struct Case {
    const char* defer;
    const char* ceiling;
    bool deferred;
    std::optional<std::uint64_t> bytes;
    std::string warnings;
  };
  // The flag is trimmed and matched without regard to case, as " Yes " shows, and an empty one
  // counts as off without a warning. The ceiling is in MiB: 512 gives 512 * 1048576 = 536870912
  // bytes. "0" is kept as a ceiling of zero bytes. The largest 64-bit number is accepted and its
  // byte count held at UINT64_MAX, while one more no longer parses and falls back to the default
  // with a warning.
  const Case cases[] = {
      {nullptr, nullptr, false, default_load_ceiling_bytes(), ""},
      {" Yes ", "512", true, 536870912, ""},
      {"2", "+512", false, 536870912,
       "ombrel: ignoring OMBREL_DEFER_INDEX_REBUILD=\"2\" — expected one of 1/true/yes/on or 0/false/no/off; loading "
       "with indexes built\n"},
      {"off", "512MB", false, default_load_ceiling_bytes(),
       "ombrel: ignoring OMBREL_MAX_LOAD_MB=\"512MB\" — expected a whole number of megabytes; loading under the "
       "default ceiling\n"},
      {"", "0", false, 0, ""},
      {nullptr, "18446744073709551615", false, UINT64_MAX, ""},
      {nullptr, "18446744073709551616", false, default_load_ceiling_bytes(),
       "ombrel: ignoring OMBREL_MAX_LOAD_MB=\"18446744073709551616\" — expected a whole number of megabytes; loading "
       "under the default ceiling\n"},
      {nullptr, "-1", false, default_load_ceiling_bytes(),
       "ombrel: ignoring OMBREL_MAX_LOAD_MB=\"-1\" — expected a whole number of megabytes; loading under the "
       "default ceiling\n"},
  };
  for (const auto& c : cases) {
    ScopedEnv defer("OMBREL_DEFER_INDEX_REBUILD", c.defer);
    ScopedEnv ceiling("OMBREL_MAX_LOAD_MB", c.ceiling);
    ::testing::internal::CaptureStderr();
    const LoadOptions options = LoadOptions::from_environment();
    // The captured output is compared as a whole, so rows with an empty text also prove that
    // accepted values print nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warnings);
    EXPECT_EQ(options.defer_index_rebuild, c.deferred);
    EXPECT_EQ(options.max_load_bytes, c.bytes);
    EXPECT_EQ(options.storage, std::nullopt);
  }
}

TEST(PortableColumns, RowCountAndPackedHeaderFaults) {
  // Writes the column count as four bytes, lowest first, followed by the given bytes, so a case
  // can stop at any chosen field.
  const auto header = [](std::uint32_t count, std::vector<std::uint8_t> rest) {
    std::vector<std::uint8_t> out;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(count >> shift));
    for (const std::uint8_t byte : rest) out.push_back(byte);
    return out;
  };
  struct Case {
    std::vector<std::uint8_t> payload;
    IoKind kind;
    std::string text;
  };
  // The shortfalls follow from the field widths. Three bytes are one short of the four-byte count,
  // a lone 1 after the count is one short of the two-byte name length, and the three bytes 1, 0, 0
  // near the end are five short of an eight-byte length. The length 9 is complete, but no data
  // follows it, so the column is truncated. The largest length overflows when it is added to the
  // offset.
  const Case cases[] = {
      {{1, 0, 0}, IoKind::UnexpectedEof, "the payload ends 1 bytes short of its next field"},
      {header(1000001, {}), IoKind::InvalidData, "packed column store declares too many columns"},
      {header(1, {1}), IoKind::UnexpectedEof, "the payload ends 1 bytes short of its next field"},
      {header(1, {1, 0, 0xff, 0, 0}), IoKind::InvalidData,
       "invalid column name: invalid utf-8 sequence of 1 bytes from index 0"},
      {header(1, {1, 0, 'a', 0, 0, 1, 0, 0}), IoKind::UnexpectedEof, "the payload ends 5 bytes short of its next field"},
      {header(1, {1, 0, 'a', 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}), IoKind::InvalidData, "packed column 'a' is truncated"},
      {header(1, {1, 0, 'a', 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), IoKind::InvalidData,
       "packed column offset overflow"},
  };
  const std::string section = "column section 0 for 'T': ";
  TempDir dir;
  for (const auto& c : cases) {
    OmbFixture f;
    // Adds the node straight to the tables, so that the raw payload and row count set below supply
    // the column section for 'T'.
    f.tables.add_node(storage::NodeData{Value::int64(1), Value::null(), f.key("T"), storage::PropertyStorage()})
        .value();
    f.raw_payloads["T"] = c.payload;
    // Agrees with the single node, because a wrong row count is reported before the payload is
    // parsed and would hide the fault under test.
    f.row_counts["T"] = 1;
    const auto loaded = load_file_with(f.write(dir / "g.omb"), {});
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(has_kind(loaded.error(), c.kind)) << c.text;
    EXPECT_EQ(loaded.error().message(), section + c.text);
  }
  OmbFixture f = music();
  // Five rows are declared for the two live Track nodes, while the payload itself stays sound.
  f.row_counts["Track"] = 5;
  const auto wrong = load_file_with(f.write(dir / "g.omb"), {});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "column section 1 for 'Track' declares 5 rows; topology has 2");
}

// The column sections are read while the topology is decoded, and checked against it after:
// each refusal is still the one a reading after the topology gives, whichever fault comes first.
TEST(PortableColumns, RefusalsComeInTheOrderOfTheFile) {
  struct Case {
    const char* name;
    std::uint32_t rows;                 // declared for 'T', which has one node
    std::vector<std::uint8_t> payload;  // of 'T'; empty for a sound one
    bool damage_stored = false;         // a byte of the last section's stored bytes flipped
    bool corrupt_topology = false;
    std::string starts;
  };
  const std::vector<std::uint8_t> cut = {1, 0, 0};
  // Together the rows fix the order within a file: a damaged topology comes before any column
  // fault, and for one section damaged stored bytes come before a wrong row count, which comes
  // before a malformed payload. Rows with two faults at once decide which of them is reported.
  const Case cases[] = {
      {"wrong rows and a cut payload", 5, cut, false, false,
       "column section 1 for 'T' declares 5 rows; topology has 1"},
      {"wrong rows and damaged bytes", 5, {}, true, false, "the 'columns:T' section of this .omb file is corrupt"},
      {"a cut payload after a sound section", 1, cut, false, false,
       "column section 1 for 'T': the payload ends 1 bytes short of its next field"},
      {"damaged bytes after a sound section", 1, {}, true, false, "the 'columns:T' section of this .omb file is corrupt"},
      {"a damaged topology before a cut payload", 1, cut, false, true,
       "the 'topology' section of this .omb file cannot be decoded: invalid zstd section"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OmbFixture f;
    // 'A' is a sound section 0, so the faults in 'T' are met at section 1, after one section has
    // already been read successfully.
    f.node("A", Value::int64(1), Value::null(), {{f.key("n"), Value::int64(1)}});
    f.node("T", Value::int64(2), Value::null(), {{f.key("m"), Value::int64(2)}});
    if (!c.payload.empty()) f.raw_payloads["T"] = c.payload;
    f.row_counts["T"] = c.rows;
    f.corrupt_topology = c.corrupt_topology;
    auto bytes = f.bytes();
    // XOR with a nonzero mask always changes the byte, so the stored bytes cannot match their
    // digest by chance.
    if (c.damage_stored) bytes[bytes.size() - 8] ^= 0x5a;
    const auto path = dir / "g.omb";
    // The damage exists only in this copy, so it is written out here directly. The temporary
    // stream closes at the end of the statement, and the load then sees the complete file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const auto loaded = load_file_with(path, {});
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().message().starts_with(c.starts)) << loaded.error().message();
  }
}

// A type's large columns (arrays of 256 KiB) stay on the heap: an open writes nothing into the
// temporary directory, and one that is read-only, missing or a file refuses no open. The opens
// run as an unprivileged user, whom a read-only directory binds.
TEST(PortableColumns, LargeTypesOpenWithoutWritingToTheTemporaryDirectory) {
  namespace fs = std::filesystem;
  TempDir dir;
  OmbFixture f;
  // 32768 values of 8 bytes each make 262144 bytes, the 256 KiB that the comment above speaks of.
  // Fewer nodes would leave the large-column case untested.
  for (std::int64_t i = 0; i < 32768; ++i) f.node("T", Value::int64(i), Value::null(), {{f.key("n"), Value::int64(i)}});
  f.metadata.node_type_metadata = {{"T", {{"n", "int64"}}}};
  const fs::path path = f.write(dir / "g.omb");
  const fs::path writable = dir / "writable";
  const fs::path read_only = dir / "read_only";
  fs::create_directory(writable);
  // Open to everyone, so the unprivileged process could create files here. Without that, finding
  // the directory empty at the end would prove nothing.
  fs::permissions(writable, fs::perms::all);
  fs::create_directory(read_only);
  ::common::testing::open_for_reading(dir.path());
  fs::permissions(read_only, fs::perms::owner_write, fs::perm_options::remove);
  struct Case {
    const char* name;
    fs::path temporary;
  };
  const Case cases[] = {
      {"writable", writable}, {"read-only", read_only}, {"missing", dir / "missing"}, {"a file", path}};
  const ScopedEnv ours("OMBREL_TMPDIR", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv tmp("TMPDIR", c.temporary.c_str());
    // Status 1 means that the load was refused, with the reason on stderr, and 2 that it loaded
    // but gave a wrong value.
    const int status = ::common::testing::exit_status_unprivileged([&] {
      const auto loaded = load_file_with(path, {});
      if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
        return 1;
      }
      // Reads the last row, so the column has to be complete up to its end.
      return text_of((*loaded)->backend, 32767, **loaded, "n") == "Int64(32767)" ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
  }
  // Covers the writable case, where a stray write would have succeeded. In the other three cases
  // the successful load is itself the evidence that no temporary file was needed.
  EXPECT_TRUE(fs::is_empty(writable));
}

TEST(OptionalSections, EmbeddingStoresAreChecked) {
  const auto store = [](std::vector<float> data, std::vector<std::uint64_t> slots,
                        std::unordered_map<std::uint64_t, std::uint64_t> nodes) {
    datatypes::codec::EmbeddingStoreRecord r;
    r.dimension = 4;
    r.data = std::move(data);
    r.slot_to_node = std::move(slots);
    r.node_to_slot = std::move(nodes);
    return datatypes::codec::EmbeddingStoresMap{{{"T", "v"}, r}};
  };
  const auto failure = [](datatypes::codec::EmbeddingStoresMap records) {
    auto checked = validate_and_rebuild_embedding_norms(std::move(records));
    return checked ? std::string() : checked.error().message();
  };
  // Three slots of dimension 4 need 12 floats and 11 are given. The later cases use 8 floats for
  // two slots, which passes this check and lets them reach the map checks.
  EXPECT_EQ(failure(store(std::vector<float>(11), {1, 2, 3}, {{1, 0}, {2, 1}, {3, 2}})),
            "embedding data cardinality does not match its slot count");
  EXPECT_EQ(failure(store(std::vector<float>(8), {1, 2}, {{1, 0}})),
            "embedding node/slot maps have different cardinalities");
  // Both maps have two entries, so the counts agree, but nodes 1 and 2 both point at slot 0 while
  // slot 1 names node 2. Only following the entries both ways reveals it.
  EXPECT_EQ(failure(store(std::vector<float>(8), {1, 2}, {{1, 0}, {2, 0}})),
            "embedding node/slot maps are not a bijection");
  EXPECT_EQ(failure(store(std::vector<float>(8), {1, 2}, {{1, 0}, {2, 1}})), "");

  TempDir dir;
  OmbFixture f = music();
  f.core_data_version = 2;
  const auto old = load_file_with(f.write(dir / "g.omb"), {});
  ASSERT_FALSE(old.has_value());
  EXPECT_TRUE(old.error().message().starts_with("This .omb was saved with an older embedding format"));
  // The same old version loads once the embeddings are gone, so the refusal depends on the two
  // together and old files without embeddings stay readable.
  f.embeddings.reset();
  EXPECT_TRUE(load_file_with(f.write(dir / "g.omb"), {}).has_value());
}

TEST(PortableLoad, TimingLinesAppearExactlyWhenAsked) {
  TempDir dir;
  const auto path = music().write(dir / "g.omb");
  // An empty value is expected to turn the timing lines on, so what counts is that the variable is
  // present and not what it holds.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv timing("OMBREL_LOAD_TIMING", value);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(load_file_with(path, {}).has_value());
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (value == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(err.starts_with("[TIMING] stage=header dur_ms=")) << err;
      EXPECT_NE(err.find("[TIMING] stage=columns dur_ms="), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::io
