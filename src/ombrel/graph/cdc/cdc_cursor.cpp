/*
 * Turns a change-stream position into the text consumers hold and turns that text back into a
 * position a log can serve. Decoding runs from syntax, through the epoch, to the range the log
 * retains, and each refusal carries its own message. The order matters: a sequence number means
 * something only within its own epoch, so it is compared with the log's bounds only once the
 * epochs agree. Nothing here keeps state; the log arrives as a CdcStatus snapshot.
 */
#include "ombrel/graph/cdc/cdc_cursor.hpp"

#include <limits>

#include <fmt/format.h>

namespace ombrel::graph::cdc {
namespace {

constexpr std::string_view kPrefix = "cdc:";
constexpr std::size_t kHexDigits = 16;
// 4 + 2 * 16 + 1 = 37 characters, the last 1 being the colon between the two numbers.
constexpr std::size_t kCursorSize = kPrefix.size() + 2 * kHexDigits + 1;

// Upper-case digits are accepted too, though encode_cursor() writes lower case. Overflow is not
// checked: the callers pass exactly 16 digits, which fill the 64 bits.
std::optional<std::uint64_t> parse_hex(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

struct Position {
  std::uint64_t epoch;
  std::uint64_t seq;
};

std::optional<Position> parse_cursor(std::string_view text) {
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = text.substr(kPrefix.size());
  // The first colon after the prefix must stand at index 16, which fixes the epoch's width, and
  // the total size then fixes the sequence's. A further colon among the sequence digits is refused
  // by parse_hex().
  if (rest.find(':') != kHexDigits || text.size() != kCursorSize) return std::nullopt;
  const auto epoch = parse_hex(rest.substr(0, kHexDigits));
  const auto seq = parse_hex(rest.substr(kHexDigits + 1));
  if (!epoch || !seq) return std::nullopt;
  return Position{*epoch, *seq};
}

std::string handoff_detail(std::uint64_t seq, std::uint64_t last) {
  if (seq > last) return "";
  if (seq == last) return " You were caught up at that point, so nothing published before the save was missed.";
  // Cannot wrap, since seq is below last here. With seq 9 and last 12 the 3 undelivered changes
  // are 10, 11 and 12.
  const std::uint64_t missed = last - seq;
  return fmt::format(
      " You had consumed up to change {}, so {} {} published before the save were never delivered — and are not "
      "recoverable, because the log is not persisted.",
      seq, missed, missed == 1 ? "change" : "changes");
}

std::string foreign_epoch(const Position& cursor, const CdcStatus& log, const std::optional<CdcHandoff>& handoff) {
  const std::string base = fmt::format(
      "db.cdc.query: this cursor belongs to change-stream epoch {}, and this graph is serving epoch {}. The log is "
      "in-process runtime state, so a new epoch means a different log: capture was restarted, the graph was loaded "
      "from a file, or this is an independent copy.",
      cursor.epoch, log.epoch);
  // The hand-off describes a single ended log, so its last number is used only when the cursor
  // comes from that same epoch.
  if (handoff && handoff->epoch == cursor.epoch) {
    return fmt::format(
        "{} That epoch ended at change {}, recorded when this graph was last saved.{} Resync with db.cdc.earliest() "
        "to read what this log holds, or db.cdc.current() to take only what happens next.",
        base, handoff->last_seq, handoff_detail(cursor.seq, handoff->last_seq));
  }
  return base + " Resync with db.cdc.earliest() — the changes the old cursor addressed are not in this log.";
}

}  // namespace

// Zero padding gives both numbers the fixed width parse_cursor() demands: epoch 1 and sequence 255
// give cdc:0000000000000001:00000000000000ff.
std::string encode_cursor(std::uint64_t epoch, std::uint64_t seq) { return fmt::format("cdc:{:016x}:{:016x}", epoch, seq); }

std::expected<std::uint64_t, std::string> decode_cursor(std::string_view text, const CdcStatus& log,
                                                        const std::optional<CdcHandoff>& handoff) {
  const auto cursor = parse_cursor(text);
  if (!cursor) {
    return std::unexpected(fmt::format(
        "db.cdc.query: '{}' is not a change-stream cursor. A cursor is the opaque string db.cdc.current() or "
        "db.cdc.earliest() returns — pass one of those back unmodified rather than building one.",
        text));
  }
  if (cursor->epoch != log.epoch) return std::unexpected(foreign_epoch(*cursor, log, handoff));
  if (cursor->seq > log.current) {
    return std::unexpected(fmt::format(
        "db.cdc.query: this cursor addresses change {}, and this log has published only up to change {}. A cursor is "
        "the opaque string db.cdc.current() or db.cdc.earliest() returns, and neither can name a change that does not "
        "exist — so this one was built, edited, or carried over from somewhere else. Pass back a cursor this log gave "
        "you.",
        cursor->seq, log.current));
  }
  // The next change the consumer needs. Without the guard the largest sequence would wrap to 0 and
  // be reported as too old.
  const std::uint64_t wanted =
      cursor->seq == std::numeric_limits<std::uint64_t>::max() ? cursor->seq : cursor->seq + 1;
  // With earliest 5, cursor 4 passes because it asks for 5, while cursor 3 is refused because 4
  // has been evicted. On an empty log earliest is current + 1, so a caught-up cursor still passes.
  if (wanted < log.earliest) {
    return std::unexpected(fmt::format(
        "db.cdc.query: this cursor is too old — it asks for change {} but the oldest change still retained is {}. The "
        "log is a bounded ring, so a consumer that falls further behind than its capacity loses the gap for good. "
        "Resync with db.cdc.earliest() and accept the gap, or raise the retention with CALL db.cdc.enable({{capacity: "
        "<larger>}}).",
        wanted, log.earliest));
  }
  // The cursor's own number, not `wanted`: CdcLog::read() takes an exclusive lower bound.
  return cursor->seq;
}

}  // namespace ombrel::graph::cdc
