/*
 * Checks how a change-stream cursor is written as text and read back against a log's status.
 * decode_cursor gives either the position to read after or an error text, which the tests compare
 * word for word. They go from the text form, to positions within the log's own epoch, to cursors
 * from another epoch.
 */
#include "ombrel/graph/cdc/cdc_cursor.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::cdc {
namespace {

// Epoch 5, capacity 4, 4 events held, oldest 7, newest 10; the numbers agree, as 10 - 4 + 1 = 7.
const CdcStatus kLog{5, 4, 4, 7, 10, Enrichment::Full};

TEST(CdcCursor, EncodesAsPaddedLowerCaseHexAndDecodesEitherCase) {
  EXPECT_EQ(encode_cursor(1, 0), "cdc:0000000000000001:0000000000000000");
  EXPECT_EQ(encode_cursor(3, 1207), "cdc:0000000000000003:00000000000004b7");
  // Epoch and current position must match the cursor (0x4b7 is 1207), or the decode would fail on
  // those instead of testing letter case.
  const CdcStatus log{0xAB, 4, 0, 1, 0x4b7, Enrichment::Off};
  EXPECT_EQ(decode_cursor("cdc:00000000000000AB:00000000000004B7", log, std::nullopt), 0x4b7u);
}

TEST(CdcCursor, PositionsAreCheckedAgainstTheLog) {
  const std::string not_cursor =
      "' is not a change-stream cursor. A cursor is the opaque string db.cdc.current() or db.cdc.earliest() returns — "
      "pass one of those back unmodified rather than building one.";
  // Fields too short, one digit too many, a letter that is no hex digit, and no fields at all.
  for (std::string text : {std::string("cdc:1:2"), encode_cursor(5, 7) + "0", std::string("cdc:000000000000000g:0000000000000007"),
                           std::string("cdc")}) {
    EXPECT_EQ(decode_cursor(text, kLog, std::nullopt).error(), "db.cdc.query: '" + text + not_cursor);
  }
  // A cursor names the last change consumed, so 5 asks for the lost 6, while 6 asks for 7, the
  // oldest still held.
  EXPECT_EQ(decode_cursor(encode_cursor(5, 5), kLog, std::nullopt).error(),
            "db.cdc.query: this cursor is too old — it asks for change 6 but the oldest change still retained is 7. "
            "The log is a bounded ring, so a consumer that falls further behind than its capacity loses the gap for "
            "good. Resync with db.cdc.earliest() and accept the gap, or raise the retention with CALL "
            "db.cdc.enable({capacity: <larger>}).");
  EXPECT_EQ(decode_cursor(encode_cursor(5, 6), kLog, std::nullopt), 6u);
  EXPECT_EQ(decode_cursor(encode_cursor(5, 10), kLog, std::nullopt), 10u);
  EXPECT_EQ(decode_cursor(encode_cursor(5, 11), kLog, std::nullopt).error(),
            "db.cdc.query: this cursor addresses change 11, and this log has published only up to change 10. A cursor "
            "is the opaque string db.cdc.current() or db.cdc.earliest() returns, and neither can name a change that "
            "does not exist — so this one was built, edited, or carried over from somewhere else. Pass back a cursor "
            "this log gave you.");
}

TEST(CdcCursor, AForeignEpochIsExplainedByTheHandOff) {
  const std::string base =
      "db.cdc.query: this cursor belongs to change-stream epoch 2, and this graph is serving epoch 5. The log is "
      "in-process runtime state, so a new epoch means a different log: capture was restarted, the graph was loaded "
      "from a file, or this is an independent copy.";
  const std::string ended = " That epoch ended at change 12, recorded when this graph was last saved.";
  const std::string resync =
      " Resync with db.cdc.earliest() to read what this log holds, or db.cdc.current() to take only what happens next.";
  // The count comes from the recorded end: 12 - 9 = 3 undelivered, 12 - 11 = 1, 12 - 12 = none.
  // Position 13 lies past that end, so no detail is given.
  const std::optional<CdcHandoff> handoff = CdcHandoff{2, 12};
  struct Case {
    std::uint64_t seq;
    std::string detail;
  };
  const Case cases[] = {
      {9, " You had consumed up to change 9, so 3 changes published before the save were never delivered — and are "
          "not recoverable, because the log is not persisted."},
      {11, " You had consumed up to change 11, so 1 change published before the save were never delivered — and are "
           "not recoverable, because the log is not persisted."},
      {12, " You were caught up at that point, so nothing published before the save was missed."},
      {13, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seq);
    EXPECT_EQ(decode_cursor(encode_cursor(2, c.seq), kLog, handoff).error(), base + ended + c.detail + resync);
  }
  // This hand-off is for epoch 3, so it says nothing about a cursor of epoch 2. Position 9 would
  // be valid in epoch 5, which shows that a foreign epoch is refused whatever the position.
  EXPECT_EQ(decode_cursor(encode_cursor(2, 9), kLog, CdcHandoff{3, 12}).error(),
            base + " Resync with db.cdc.earliest() — the changes the old cursor addressed are not in this log.");
}

}  // namespace
}  // namespace ombrel::graph::cdc
