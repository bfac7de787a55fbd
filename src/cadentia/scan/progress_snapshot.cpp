/*
 * Turns a running scan's counters into a progress record and carries that record to and from JSON
 * text. take_scan_snapshot copies the counters and stamps the process id and time, snapshot_text
 * renders the result, and load_scan_progress reads it back. Writing and reading both pass through
 * `describe`, so the two cannot drift apart in names or order.
 */
#include "cadentia/scan/progress_snapshot.hpp"

#include <unistd.h>

#include <chrono>

#include "cadentia/text/utf8.hpp"
#include "common/fs/read_file.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::scan {
namespace json = common::json;

json::Status read_value(json::Reader& in, ScanProgressSnapshot& s);

namespace {

// One member table for both directions: the reader's Fields or a member-writing adapter.
template <class V, class S>
void describe(V&& v, S& s) {
  // The order here is the order in the written text. A field added to the struct is neither
  // written nor read until it is listed here. S deduces as const when writing and as mutable when
  // reading.
  v.required("pid", s.pid)
      .required("stage", s.stage)
      .required("done", s.done)
      .required("total", s.total)
      .required("analyze_done", s.analyze_done)
      .required("analyze_total", s.analyze_total)
      .required("analyzed", s.analyzed)
      .required("reused_stat", s.reused_stat)
      .required("reused_hash", s.reused_hash)
      .required("failed", s.failed)
      .defaulted("damaged_files", s.damaged_files)  // a file written before damage was counted lacks both
      .defaulted("skipped_frames", s.skipped_frames)
      .required("started_unix", s.started_unix)
      .required("updated_unix", s.updated_unix);
}

// Offers the calls `describe` makes on json::Fields, but writes at once. It holds a reference, so
// the Writer must outlive it.
struct MemberWriter {
  json::Writer& out;
  template <class T>
  MemberWriter& required(std::string_view name, const T& value) {
    out.member(name, value);
    return *this;
  }
  template <class T>
  MemberWriter& defaulted(std::string_view name, const T& value) {
    // Writing has no default case: a count of 0 is still written out.
    return required(name, value);
  }
};

}  // namespace

json::Status read_value(json::Reader& in, ScanProgressSnapshot& s) {
  json::Fields fields("ScanProgressSnapshot");
  // The members have to be described before read runs, as `fields` knows none until then.
  describe(fields, s);
  return fields.read(in);
}

std::int64_t unix_now() {
  // This clock can be set back or forward, so durations are measured elsewhere with a monotonic
  // clock.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();  // truncates toward zero
}

ScanProgressSnapshot take_scan_snapshot(const ScanCounters& counters, std::size_t total,
                                        std::int64_t started_unix, bool walk_finished) {
  // Only "hash" and "analyze" arise here; the scan engine passes "walk" and "done" by name. With
  // 40 of 100 files done and the walk unfinished, the stage is "hash".
  return ScanProgressSnapshot{
      .pid = static_cast<std::uint32_t>(::getpid()),
      .stage = walk_finished ? "analyze" : "hash",
      .done = counters.done,
      .total = total,
      .analyze_done = counters.analyze_done,
      .analyze_total = counters.analyze_total,
      .analyzed = counters.analyzed,
      .reused_stat = counters.reused_stat,
      .reused_hash = counters.reused_hash,
      .failed = counters.failures,
      .damaged_files = counters.damaged_files,
      .skipped_frames = counters.skipped_frames,
      .started_unix = started_unix,
      .updated_unix = unix_now(),
  };
}

void write_members(json::Writer& out, const ScanProgressSnapshot& snapshot) {
  describe(MemberWriter{out}, snapshot);
}

std::string snapshot_text(const ScanProgressSnapshot& snapshot) {
  json::Writer out(json::Layout::kPretty);
  out.begin_object();
  write_members(out, snapshot);
  out.end_object();
  return out.take();
}

std::optional<ScanProgressSnapshot> load_scan_progress(const std::filesystem::path& library_root) {
  auto text = common::fs::read_file(library_root / ".cadentia" / "scan_progress.json", common::fs::Links::kRefuse);
  // The variable `text` does not hide the namespace in text::is_valid_utf8, because lookup before
  // :: ignores variables.
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto snapshot = json::decode<ScanProgressSnapshot>(*text);
  if (!snapshot) return std::nullopt;
  return std::move(*snapshot);
}

}  // namespace cadentia::scan
