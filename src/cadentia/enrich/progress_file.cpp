#include "cadentia/enrich/progress_file.hpp"

#include <unistd.h>

#include "cadentia/enrich/detail/file_io.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::enrich {

namespace json = common::json;

json::Status read_value(json::Reader& in, EnrichProgressSnapshot& s) {
  return json::Fields("EnrichProgressSnapshot")
      .required("pid", s.pid)
      .required("kind", s.kind)
      .required("done", s.done)
      .required("total", s.total)
      .required("artists_fetched", s.artists_fetched)
      .required("artists_failed", s.artists_failed)
      .required("artists_skipped", s.artists_skipped)
      .required("tracks_fetched", s.tracks_fetched)
      .required("tracks_failed", s.tracks_failed)
      .required("tracks_skipped", s.tracks_skipped)
      .required("albums_fetched", s.albums_fetched)
      .required("albums_failed", s.albums_failed)
      .required("albums_skipped", s.albums_skipped)
      .required("started_unix", s.started_unix)
      .required("updated_unix", s.updated_unix)
      .read(in);
}

void write_members(json::Writer& out, const EnrichProgressSnapshot& s) {
  out.member("pid", s.pid);
  out.member("kind", s.kind);
  out.member("done", s.done);
  out.member("total", s.total);
  out.member("artists_fetched", s.artists_fetched);
  out.member("artists_failed", s.artists_failed);
  out.member("artists_skipped", s.artists_skipped);
  out.member("tracks_fetched", s.tracks_fetched);
  out.member("tracks_failed", s.tracks_failed);
  out.member("tracks_skipped", s.tracks_skipped);
  out.member("albums_fetched", s.albums_fetched);
  out.member("albums_failed", s.albums_failed);
  out.member("albums_skipped", s.albums_skipped);
  out.member("started_unix", s.started_unix);
  out.member("updated_unix", s.updated_unix);
}

void write_value(json::Writer& out, const EnrichProgressSnapshot& s) {
  out.begin_object();
  write_members(out, s);
  out.end_object();
}

namespace {

EnrichProgressSnapshot snapshot_of(const EnrichReport& c, std::string_view kind, std::uint64_t done,
                                   std::uint64_t total) {
  EnrichProgressSnapshot s;
  s.pid = static_cast<std::uint32_t>(::getpid());
  s.kind = std::string(kind);
  s.done = done;
  s.total = total;
  s.artists_fetched = c.artists_fetched;
  s.artists_failed = c.artists_failed;
  s.artists_skipped = c.artists_skipped;
  s.tracks_fetched = c.tracks_fetched;
  s.tracks_failed = c.tracks_failed;
  s.tracks_skipped = c.tracks_skipped;
  s.albums_fetched = c.albums_fetched;
  s.albums_failed = c.albums_failed;
  s.albums_skipped = c.albums_skipped;
  return s;
}

}  // namespace

std::filesystem::path enrich_progress_path(const std::filesystem::path& library_root) {
  return library_root / ".cadentia" / "enrich_progress.json";
}

EnrichProgressWriter::EnrichProgressWriter(std::filesystem::path path, ProgressClocks clocks)
    : unix_seconds_(std::move(clocks.unix_seconds)),
      writer_(std::move(path), kMinInterval,
              clocks.monotonic ? std::move(clocks.monotonic) : progress::ProgressWriter::Clock(&std::chrono::steady_clock::now)) {}

std::int64_t EnrichProgressWriter::now_unix() const { return unix_seconds_ ? unix_seconds_() : scan::unix_now(); }

void EnrichProgressWriter::write(std::int64_t started_unix, const EnrichReport& counters, std::string_view kind,
                                 std::uint64_t done, std::uint64_t total, bool force) {
  writer_.write_text(
      [&] {
        EnrichProgressSnapshot snapshot = snapshot_of(counters, kind, done, total);
        snapshot.started_unix = started_unix;
        snapshot.updated_unix = now_unix();
        return json::encode(snapshot, json::Layout::kPretty);
      },
      force);
}

std::optional<EnrichProgressSnapshot> load_enrich_progress(const std::filesystem::path& library_root) {
  auto text = detail::read_text_file(enrich_progress_path(library_root));
  if (!text || !*text) return std::nullopt;
  auto snapshot = json::decode<EnrichProgressSnapshot>(**text);
  if (!snapshot) return std::nullopt;
  return std::move(*snapshot);
}

}  // namespace cadentia::enrich
