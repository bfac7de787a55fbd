// The texts an outcome becomes: the inline table, and the FORMAT CSV body, written to a file the
// side server serves or capped inline.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <expected>
#include <new>
#include <ranges>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "common/fs/pending_file.hpp"
#include "common/overloaded.hpp"
#include "common/text/debug_text.hpp"
#include "common/text/display_path.hpp"
#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/number_text.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/core/budget/counted_text.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"
#include "ombrel/param/csv_text.hpp"
#include "ombrel_mcp/csv_http/result_files.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
using ombrel::datatypes::Kind;
using EngineValue = ombrel::datatypes::Value;
using ombrel::graph::session::ExecuteOutcome;

// Log filters must use this name, which differs from the name of this source file.
constexpr std::string_view kRenderTarget = "ombrel_mcp::tools::cypher_exec";
constexpr std::size_t kInlineRows = 15;
constexpr std::size_t kInlineCsvRows = 200;
// Bounds only the memory reserved up front; the capped text may still grow past it.
constexpr std::size_t kCappedReserve = 65'536;
constexpr std::string_view kCsvLabel = "FORMAT CSV output";

std::string float_text(double value) { return ombrel::datatypes::shortest_float_text(value); }

// One value as the inline table shows it.
std::string inline_value_text(const EngineValue& value) {
  // There is no default case, so a compiler that checks enum switches can point out a new Kind.
  // The kinds that break out, graph entities and containers, share the JSON form after the switch.
  switch (value.kind()) {
    case Kind::UniqueId: return std::to_string(value.as_unique_id());
    case Kind::Int64: return std::to_string(value.as_int64());
    case Kind::Float64: return float_text(value.as_float64());
    case Kind::String: return common::text::debug_quoted(value.as_string());
    case Kind::Boolean: return value.as_boolean() ? "true" : "false";
    case Kind::DateTime: return ombrel::datatypes::format_date(value.as_date_time());
    case Kind::Point:
      // Longitude comes first, as in well-known text: lon 13.4 and lat 52.5 give "POINT(13.4
      // 52.5)".
      return fmt::format("POINT({} {})", float_text(value.as_point().lon), float_text(value.as_point().lat));
    case Kind::Null: return "null";
    case Kind::NodeRef: return fmt::format("node[{}]", value.as_node_ref());
    case Kind::Duration: {
      const auto& d = value.as_duration();
      // The three parts stay separate, since a month has no fixed number of days: 14 months and 3
      // days read "duration(M=14, D=3, S=0)".
      return fmt::format("duration(M={}, D={}, S={})", d.months, d.days, d.seconds);
    }
    case Kind::Timestamp: return ombrel::datatypes::format_timestamp(value.as_timestamp(), "%Y-%m-%dT%H:%M:%S%.f");
    case Kind::Node:
    case Kind::Relationship:
    case Kind::Path:
    case Kind::List:
    case Kind::Map: break;
  }
  return ombrel::param::ombrel_value_to_json(value).dump();
}

// The heading gives the full row count even when fewer rows follow: 40 rows start with "40 row(s)
// (showing first 15):". An empty result gives no column line either.
std::string inline_table(const ExecuteOutcome& outcome) {
  const auto& rows = outcome.result.rows;
  if (rows.empty()) return "No results.";
  std::string text = rows.size() <= kInlineRows ? fmt::format("{} row(s):\n", rows.size())
                                                : fmt::format("{} row(s) (showing first {}):\n", rows.size(), kInlineRows);
  text += fmt::format("{}\n", fmt::join(outcome.result.columns, "\t"));
  for (const auto& row : rows | std::views::take(kInlineRows)) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) text += '\t';
      text += inline_value_text(row[i]);
    }
    text += '\n';
  }
  return text;
}

// Appends one CSV line of `cells`, each through `cell_text` and quoted as a field.
template <class Cells, class CellText>
void append_csv_line(std::string& out, const Cells& cells, CellText cell_text) {
  // The comma goes before every cell but the first, so no line ends in one; a line without cells
  // is a lone line end.
  bool first = true;
  for (const auto& cell : cells) {
    if (!first) out += ',';
    first = false;
    ombrel::graph::languages::cypher::csv_field(out, cell_text(cell));
  }
  out += '\n';
}

// Each row is built in `line` and then added through append_within, which may refuse it. On a
// refusal the partial body is dropped and only the error leaves, so a caller never gets a CSV cut
// short by the budget.
std::expected<std::string, std::string> counted_csv_body(const ExecuteOutcome& outcome) {
  std::string body;
  append_csv_line(body, outcome.result.columns, [](const std::string& column) -> std::string_view { return column; });
  std::string line;
  for (const auto& row : outcome.result.rows) {
    // Clearing the string instead of making a new one lets the rows share one buffer.
    line.clear();
    append_csv_line(line, row, ombrel::param::ombrel_value_to_csv_text);
    if (auto added = ombrel::graph::core::budget::append_within(body, line, outcome.memory.get(), kCsvLabel); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return body;
}

// The CSV body of the outcome's rows, counted against the statement's memory budget as it
// grows (append_within): the budget's refusal when the body would outgrow it, and its
// allocation failure when the process runs out of memory first.
std::expected<std::string, std::string> csv_body(const ExecuteOutcome& outcome) {
  // By the time the handler runs, unwinding has already freed the partial body, which leaves
  // memory for wording the error.
  try {
    return counted_csv_body(outcome);
  } catch (const std::bad_alloc&) {
    // An outcome may come without a budget; then nothing here can word the failure, and the
    // exception goes on to the caller.
    if (!outcome.memory) throw;
    return std::unexpected(outcome.memory->allocation_failed(kCsvLabel));
  }
}

// The records of a CSV text, and where the record numbered `mark` (from 1) ends; npos when the
// text has no line end after that many records.
struct RecordScan {
  std::size_t records = 0;
  // npos also works as a substr length, where it means the whole text.
  std::size_t mark_end = std::string_view::npos;
};

// A single pass that tracks whether it is inside quotes, because a line end within a quoted field
// belongs to the data. The text `a,b\n"x\ny",2\n` holds two records, not three. A `mark` of 0
// never matches, as the count is at least 1 when compared.
RecordScan scan_csv_records(std::string_view text, std::size_t mark) {
  RecordScan scan;
  bool quoted = false;
  std::size_t record_start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      // A doubled quote inside a quoted field stands for one literal quote: both bytes are passed
      // over and the field stays open. Outside quotes, two in a row open and close an empty field.
      const bool escaped = quoted && at + 1 < text.size() && text[at + 1] == '"';
      if (!escaped) quoted = !quoted;
      at += escaped ? 2 : 1;
    } else if (!quoted && (c == '\n' || c == '\r')) {
      // CRLF is passed over as one line end; taken byte by byte it would count an extra record.
      at += (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
      // Taken after `at` has moved past the line end, so the prefix up to mark_end includes it.
      if (++scan.records == mark) scan.mark_end = at;
      record_start = at;
    } else {
      ++at;
    }
  }
  // "a\nb" and "a\nb\n" both give 2. After an unclosed quote, everything left counts as one
  // record.
  if (record_start < text.size()) ++scan.records;  // the last line has no line end
  return scan;
}

// The first record is the header. The zero case is kept apart because the unsigned subtraction
// would wrap.
std::size_t data_rows(std::size_t records) { return records == 0 ? 0 : records - 1; }

// The note an inline CSV carries in each state; none when the side server is not configured.
std::optional<std::string> inline_csv_note(const csv_http::CsvHttpState& state) {
  // An absent note is a signal too: cap_inline_csv then suggests enabling the side server when it
  // truncates. The text for Serving fits because csv_text comes inline in that state only when no
  // file was delivered.
  return std::visit(
      common::Overloaded{
          [](const csv_http::NotConfigured&) { return std::optional<std::string>(); },
          [](const csv_http::Failed& failed) {
            return std::optional<std::string>(fmt::format(
                "extensions.csv_http_server is configured on this server but its listener did not start, so the "
                "fetch URL it would have returned is unavailable ({}). Ask the operator to free that port, or to "
                "drop the pinned `port:` from the manifest so the OS assigns a free one.",
                failed.reason));
          },
          [](const csv_http::Serving&) {
            return std::optional<std::string>(
                "extensions.csv_http_server is running on this server but the CSV file could not be written, so "
                "this result is inline.");
          },
      },
      state);
}

// "ombrel-{nanoseconds since the epoch}-{SipHash-1-3 of the body and 0xFF}.csv", in hex.
std::string csv_file_name(std::string_view body) {
  // Time and content both go into the name, so the same body delivered again later gets a new
  // file, and different bodies made at the same instant still differ by hash.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch would give a negative count and put a minus sign in the name,
  // hence the floor of 0.
  const auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  ombrel::datatypes::SipHasher13 hasher(0, 0);
  hasher.write_bytes(body);
  hasher.write_u8(0xFF);
  return fmt::format("ombrel-{:x}-{:x}.csv", nanos, hasher.finish());
}

// Writes `body` into the side server's directory and gives the text naming its fetch URL, or
// the failure's text. The file appears whole under its name, through one rename of a hidden
// temporary file that is never served.
std::expected<std::string, std::string> deliver_csv_file(std::string_view body, const csv_http::CsvHttpConfig& config) {
  std::error_code ec;
  // The error_code form reports failure as a value, which becomes this function's error text; a
  // directory that already exists is no error.
  fs::create_directories(config.dir, ec);
  if (ec) {
    return std::unexpected(fmt::format("csv_http_server: failed to create directory {}: {}",
                                       common::text::display_path(config.dir), ec.message()));
  }
  const std::string name = csv_file_name(body);
  const fs::path target = config.dir / name;
  // The attempt number is part of the temporary name, so another attempt uses another name.
  const auto written = common::fs::replace_file(
      target, body, [&name](unsigned attempt) { return fmt::format(".{}.{}.part", name, attempt); },
      common::fs::Durability::kBestEffort);
  if (!written) {
    return std::unexpected(fmt::format("csv_http_server: failed to write {}: {}", common::text::display_path(target),
                                       written.error().code.message()));
  }
  // Added only once the file is in place, so a failed write leaves no entry behind.
  if (config.results) config.results->add(target);
  // The loopback address makes the URL usable only from the machine this server runs on.
  const std::string url = fmt::format("http://127.0.0.1:{}/{}", config.port, name);
  const std::size_t rows = data_rows(count_csv_records(body));
  return fmt::format("FORMAT CSV: {} row(s) written to {}\nFetch with: curl {}", rows, url, url);
}

// The body is made before the delivery is chosen, so a budget refusal reads the same with or
// without the side server. A failed file write is not an error for the caller: it is logged and
// the body is shown inline instead.
std::expected<std::string, std::string> csv_text(const ExecuteOutcome& outcome,
                                                 const csv_http::CsvHttpState& csv_state) {
  const auto made = csv_body(outcome);
  if (!made) return made;
  const std::string& body = *made;
  const auto* serving = std::get_if<csv_http::Serving>(&csv_state);
  if (serving == nullptr || !serving->config) return cap_inline_csv(body, csv_state);
  auto delivered = deliver_csv_file(body, *serving->config);
  if (delivered) return std::move(*delivered);
  vireo::log::warn(kRenderTarget, "csv_http write_csv failed; falling back to inline", {{"error", delivered.error()}});
  return cap_inline_csv(body, csv_state);
}

}  // namespace

std::size_t count_csv_records(std::string_view csv_text) {
  return scan_csv_records(csv_text, 0).records;
}

std::string cap_inline_csv(std::string_view csv_text, const csv_http::CsvHttpState& csv_state) {
  // The header is record 1, so data row 200 is record 201, and that is the one to mark.
  const RecordScan scan = scan_csv_records(csv_text, kInlineCsvRows + 1);
  const std::size_t rows = data_rows(scan.records);
  const std::optional<std::string> note = inline_csv_note(csv_state);
  // At exactly 200 rows the text is still given whole.
  if (rows <= kInlineCsvRows) {
    if (!note) return std::string(csv_text);
    return fmt::format("{}\nFORMAT CSV: {}\n", csv_text, *note);
  }
  // More than 200 data rows means at least 202 records, so record 201 has a line end and mark_end
  // is a real position here, not npos.
  std::string capped;
  capped.reserve(std::min(csv_text.size(), kCappedReserve));
  capped += csv_text.substr(0, scan.mark_end);  // the header and the first 200 rows, line end included
  // The hint completes the sentence below: a note starts a new sentence after ". ", while the
  // suggestion carries on after a comma.
  const std::string hint = note ? ". " + *note
                                : std::string(", or ask the operator to enable extensions.csv_http_server in the server "
                                              "manifest, which returns the complete CSV as a fetch URL instead of "
                                              "inline text.");
  // The byte count is that of the full CSV, not of the part shown, so the reader can judge how far
  // to narrow the query.
  capped += fmt::format(
      "\nFORMAT CSV truncated: showing the first {} of {} row(s) ({} bytes in full). Narrow the query (WHERE / "
      "LIMIT / SKIP / aggregate) to fit{}\n",
      kInlineCsvRows, rows, csv_text.size(), hint);
  return capped;
}

// The diagnostics follow either form, so with a served file they appear in the answer and not in
// the CSV. A failed rendering returns its error without them.
std::expected<std::string, std::string> render_cypher_output(const ExecuteOutcome& outcome, bool csv_format,
                                                             const csv_http::CsvHttpState& csv_state) {
  auto text = csv_format ? csv_text(outcome, csv_state) : std::expected<std::string, std::string>(inline_table(outcome));
  if (!text) return text;
  *text += cypher_diagnostics_block(outcome);
  return text;
}

}  // namespace ombrel_mcp::tools
