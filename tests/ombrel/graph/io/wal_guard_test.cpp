/*
 * Plants write-ahead log bytes beside a saved or missing graph, then checks whether a save or an
 * open goes through. The deciding comparison is a frame's LSN against a checkpoint LSN: a frame at
 * or below the checkpoint counts as contained, and a higher one stands for commits that exist only
 * in the log. A save normally takes the destination's checkpoint for this, but takes the graph's
 * own when the graph records that sidecar as the one it was opened with. A refusal must leave the
 * sidecar byte for byte as it was, so the tests keep the planted bytes to compare with afterwards.
 */
#include "ombrel/graph/io/wal_guard.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel/graph/wal/frame_writer.hpp"
#include "ombrel/graph/wal/wal_sidecar.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::io {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_bytes;
using storage::testing::write_bytes;
using ByteVector = std::vector<std::uint8_t>;
using dir_graph::DirGraph;
using storage::testing::TempDir;
using wal::WalFrame;
using wal::testing::framed;
using wal::testing::sidecar_bytes;

// Only the checkpoint differs from a default graph, since that is the number the guard weighs
// against frame LSNs. It survives a save: the load tests below read the same value back from the
// file.
std::shared_ptr<DirGraph> graph_at(std::uint64_t checkpoint) {
  auto graph = std::make_shared<DirGraph>();
  graph->checkpoint_lsn = checkpoint;
  return graph;
}

// Closing words of the refusal message, shared by a test that compares the whole message and one
// that checks only its ending.
constexpr std::string_view kClause = "or move the sidecar aside first to deliberately discard those commits.";

// The member order matters: both paths are built from `dir`, so it has to be declared, and
// therefore initialised, before them.
struct Paths {
  TempDir dir;
  fs::path target = dir / "music.omb";
  fs::path sidecar = dir / "music.omb-wal";
};

TEST(WalSaveGuard, ANewerFrameThanAMissingDestinationRefusesAndKeepsEveryByte) {
  Paths p;
  const ByteVector log = sidecar_bytes({framed(WalFrame{1, {}})});
  write_bytes(p.sidecar, log);
  // The graph's checkpoint of 9 lies above the frame's LSN of 1, yet the save is refused. This
  // graph does not record the sidecar as its own, so only the destination counts, and a missing
  // destination contains no commits at all.
  auto graph = graph_at(9);
  auto saved = save_graph_with(graph, p.target);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            (SaveError{SaveError::Kind::Refused,
                       "the write-ahead log at '" + p.sidecar.string() +
                           "' holds commits its destination checkpoint does not contain; open that destination at "
                           "level 'full' or 'normal' to recover them before save-as, " + std::string(kClause)}));
  EXPECT_EQ(read_bytes(p.sidecar), log);
  EXPECT_FALSE(fs::exists(p.target));
}

TEST(WalSaveGuard, ASidecarHoldingOnlyOlderFramesIsResetToABareHeader) {
  Paths p;
  auto first = graph_at(5);
  ASSERT_TRUE(save_graph_with(first, p.target));
  // The frame at 5 equals the destination's checkpoint, which pins the boundary: equal counts as
  // contained, so both frames may be dropped.
  write_bytes(p.sidecar, sidecar_bytes({framed(WalFrame{3, {}}), framed(WalFrame{5, {}})}, 4));
  // A checkpoint of 0 shows which side is compared. Measured against this graph, frames 3 and 5
  // would both be newer and the save would be refused.
  auto second = graph_at(0);
  ASSERT_TRUE(save_graph_with(second, p.target));
  EXPECT_EQ(read_bytes(p.sidecar), sidecar_bytes({}));
}

// A disk graph directory keeps its checkpoint in its current generation, not at its top.
TEST(WalSaveGuard, ADirectoryDestinationIsComparedWithItsCurrentGenerationsCheckpoint) {
  const TempDir dir;
  const fs::path target = dir / "graph";
  const fs::path sidecar = wal::wal_path(target);
  auto disk = storage::disk::DiskGraph::new_at_path(dir / "work");
  ASSERT_TRUE(disk && disk->prepare_mutation());
  auto graph = graph_at(5);
  // The disk graph is moved into the backend here, so `disk` must not be used after this line.
  graph->backend = storage::backend::GraphBackend::disk(std::move(*disk));
  auto saved = save_graph_with(graph, target);
  ASSERT_TRUE(saved) << saved.error().message;
  // Without metadata at the top of the directory, the checkpoint of 5 has to be found through the
  // current generation for the two saves below to be judged correctly.
  ASSERT_FALSE(fs::exists(target / "metadata.json"));

  write_bytes(sidecar, sidecar_bytes({framed(WalFrame{3, {}})}));
  saved = save_graph_with(graph, target);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(read_bytes(sidecar), sidecar_bytes({}));

  // 7 is above the directory's checkpoint of 5, so the same graph and destination that passed with
  // frame 3 are now refused.
  const ByteVector newer = sidecar_bytes({framed(WalFrame{7, {}})});
  write_bytes(sidecar, newer);
  saved = save_graph_with(graph, target);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, SaveError::Kind::Refused);
  EXPECT_TRUE(saved.error().message.starts_with("the write-ahead log at '" + sidecar.string() +
                                                "' holds commits its destination checkpoint does not contain"))
      << saved.error().message;
  EXPECT_EQ(read_bytes(sidecar), newer);
}

TEST(WalSaveGuard, TheSidecarAGraphWasOpenedWithIsComparedWithTheGraphsCheckpoint) {
  Paths p;
  auto first = graph_at(5);
  ASSERT_TRUE(save_graph_with(first, p.target));
  const ByteVector log = sidecar_bytes({framed(WalFrame{5, {}})});
  write_bytes(p.sidecar, log);

  auto reopened = graph_at(5);
  // Recording the sidecar on the graph switches the comparison to the graph's own checkpoint. Here
  // 5 covers frame 5, so the save passes.
  reopened->wal_sidecar = p.sidecar;
  ASSERT_TRUE(save_graph_with(reopened, p.target));
  // A successful save detaches the sidecar from the graph but keeps the log's bytes, unlike the
  // reset to a bare header that an unrelated sidecar gets.
  EXPECT_FALSE(reopened->wal_sidecar.has_value());
  EXPECT_EQ(read_bytes(p.sidecar), log);

  // The destination file still has checkpoint 5 and would cover frame 5. The refusal can therefore
  // only come from comparing with this graph's 4.
  auto behind = graph_at(4);
  behind->wal_sidecar = p.sidecar;
  auto refused = save_graph_with(behind, p.target);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SaveError::Kind::Refused);
  // `rfind` with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(refused.error().message.rfind("the write-ahead log at '" + p.sidecar.string() +
                                              "' holds commits the graph being saved does not contain, and saving "
                                              "here would strand them: ",
                                          0),
            0u);
  EXPECT_TRUE(refused.error().message.ends_with(kClause));
  EXPECT_EQ(read_bytes(p.sidecar), log);
}

// A frame whose length field is replaced by `length`.
ByteVector guard_with_length(ByteVector frame, std::uint32_t length) {
  // Writes the length little-endian over the frame's first four bytes, so 1u << 30 becomes 00 00
  // 00 40. The frame must hold at least four bytes. It is taken by value, which leaves the
  // caller's copy alone.
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  return frame;
}

TEST(WalSaveGuard, DamageFollowedByIntactFramesRefusesTheSaveAndKeepsTheSidecar) {
  const auto frame = [](std::uint64_t lsn) { return framed(WalFrame{lsn, {}}); };
  struct Case {
    const char* name;
    ByteVector third;
  };
  const Case cases[] = {
      {"flipped length", guard_with_length(frame(3), 1u << 30)},
      {"zero length", guard_with_length(frame(3), 0)},
      {"flipped checksum", framed(WalFrame{3, {}}, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paths p;
    auto first = graph_at(2);
    ASSERT_TRUE(save_graph_with(first, p.target));
    // Only the third frame is damaged. Frames 4 and 5 behind it still decode, which gives the
    // count of 2 in the expected message and tells this damage apart from a torn tail.
    const ByteVector log = sidecar_bytes({frame(1), frame(2), c.third, frame(4), frame(5)});
    write_bytes(p.sidecar, log);
    auto graph = graph_at(2);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around this call alone and released before the assertions, because
    // GoogleTest allows one stderr capturer at a time and an early return would leave it active
    // for the next case.
    auto saved = save_graph_with(graph, p.target);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(saved.has_value());
    // The reported offset is where the damaged frame starts: the 5 header bytes plus frames 1 and
    // 2. Doubling the size of frame 1 relies on both empty frames having the same length.
    EXPECT_EQ(saved.error(),
              (SaveError{SaveError::Kind::Refused,
                         fmt::format("the write-ahead log at '{}' is damaged at byte offset {} and 2 intact frame(s) "
                                     "after it still decode; refusing to append or truncate non-tail damage, which "
                                     "would discard them. Recover the sidecar or move it aside explicitly.",
                                     p.sidecar.string(), 5 + 2 * frame(1).size())}));
    EXPECT_EQ(read_bytes(p.sidecar), log);
  }
}

TEST(WalSaveGuard, AnUnreadableSidecarFailsTheSaveAsIo) {
  Paths p;
  // The header has its full five bytes, but its last one, the codec byte, is a value the reader
  // rejects. The save then reports a read failure instead of a refusal.
  write_bytes(p.sidecar, ByteVector{'O', 'W', 'A', 'L', 9});
  auto graph = graph_at(0);
  auto saved = save_graph_with(graph, p.target);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, SaveError::Kind::Io);
  EXPECT_EQ(saved.error().message.rfind("failed to read the write-ahead log at '" + p.sidecar.string() + "': ", 0), 0u);
}

TEST(UnrecoveredSidecarCheck, LaterFramesRefuseAnOpenAndAnUnreadableSidecarIsOther) {
  Paths p;
  auto graph = graph_at(2);
  ASSERT_TRUE(save_graph_with(graph, p.target));
  auto loaded = load_file(p.target);
  ASSERT_TRUE(loaded.has_value());
  const std::uint64_t checkpoint = (*loaded)->checkpoint_lsn;
  EXPECT_EQ(checkpoint, 2u);
  EXPECT_TRUE(unrecovered_sidecar_check(p.target, checkpoint));

  // With the checkpoint at 2, frame 2 passes and frame 3 just below is refused, which fixes the
  // boundary on the open path as well.
  write_bytes(p.sidecar, sidecar_bytes({framed(WalFrame{2, {}})}));
  EXPECT_TRUE(unrecovered_sidecar_check(p.target, checkpoint));
  write_bytes(p.sidecar, sidecar_bytes({framed(WalFrame{3, {}})}));
  auto later = unrecovered_sidecar_check(p.target, checkpoint);
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(has_kind(later.error(), IoKind::InvalidData));
  EXPECT_EQ(later.error().message().rfind("the write-ahead log at '" + p.sidecar.string() +
                                              "' holds commits this checkpoint does not contain, and this open "
                                              "attaches no log — ",
                                          0),
            0u);

  // Cutting the header off before its codec byte makes the log unreadable. That must be reported
  // as Other, so callers can tell it from the InvalidData given for newer commits.
  write_bytes(p.sidecar, ByteVector{'O', 'W', 'A', 'L'});
  auto unreadable = unrecovered_sidecar_check(p.target, checkpoint);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(has_kind(unreadable.error(), IoKind::Other));
  EXPECT_EQ(unreadable.error().message().rfind("failed to read the write-ahead log at '", 0), 0u);
}

TEST(UnrecoveredSidecarCheck, AnOpenWithoutALogLoadsOnlyWhileTheSidecarHoldsNothingNewer) {
  Paths p;
  auto graph = graph_at(2);
  ASSERT_TRUE(save_graph_with(graph, p.target));
  // An empty `sidecar` means no file is planted, and an empty `refused` means the load must
  // succeed, in which case `message_start` is not looked at.
  struct Case {
    const char* name;
    std::optional<ByteVector> sidecar;
    std::optional<IoKind> refused;
    std::string message_start;
  };
  // Two rows put a damaged frame 2 in the middle of the log. With frame 3 behind it the open is
  // refused, so the scan has to look past the damage; with another frame 2 behind it the open
  // succeeds, so damage alone does not block an open.
  const Case cases[] = {
      {"no sidecar", std::nullopt, std::nullopt, ""},
      {"a bare header", sidecar_bytes({}), std::nullopt, ""},
      {"frames up to the checkpoint", sidecar_bytes({framed(WalFrame{1, {}}), framed(WalFrame{2, {}})}), std::nullopt,
       ""},
      {"a later frame", sidecar_bytes({framed(WalFrame{2, {}}), framed(WalFrame{3, {}})}), IoKind::InvalidData,
       "the write-ahead log at '" + p.sidecar.string() + "' holds commits this checkpoint does not contain"},
      {"a later frame past a damaged checksum",
       sidecar_bytes({framed(WalFrame{1, {}}), framed(WalFrame{2, {}}, 1), framed(WalFrame{3, {}})}),
       IoKind::InvalidData,
       "the write-ahead log at '" + p.sidecar.string() + "' holds commits this checkpoint does not contain"},
      {"only older frames past damage",
       sidecar_bytes({framed(WalFrame{1, {}}), framed(WalFrame{2, {}}, 1), framed(WalFrame{2, {}})}), std::nullopt,
       ""},
      {"a header without its codec byte", ByteVector{'O', 'W', 'A', 'L'}, IoKind::Other,
       "failed to read the write-ahead log at '" + p.sidecar.string() + "': "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so the sidecar of the previous case has to go first. Removing
    // a file that does not exist is not an error.
    fs::remove(p.sidecar);
    if (c.sidecar) write_bytes(p.sidecar, *c.sidecar);
    ::testing::internal::CaptureStderr();
    auto loaded = load_file_without_log(p.target, LoadOptions{});
    ::testing::internal::GetCapturedStderr();
    if (!c.refused) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      EXPECT_EQ((*loaded)->checkpoint_lsn, 2u);
      continue;
    }
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(has_kind(loaded.error(), *c.refused));
    EXPECT_EQ(loaded.error().message().rfind(c.message_start, 0), 0u) << loaded.error().message();
    EXPECT_EQ(read_bytes(p.sidecar), c.sidecar.value_or(ByteVector{}));
  }
}

}  // namespace
}  // namespace ombrel::graph::io
