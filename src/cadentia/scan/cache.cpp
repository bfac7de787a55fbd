/*
 * Stores a library's analysis results as JSON files: one record per content hash in the analysis
 * folder, plus an index that maps each relative path to its size, time and hash. Saving builds the
 * complete text in memory and passes it to atomic_write, so a reader meets either the old file or
 * the new one. Loading first asks whether the file exists, then goes through read_cache_text and a
 * parser, so absence is a normal result and damage is an error. Hashes are checked before they
 * become file names. The temporary names draw on one process-wide counter, which the sweep for
 * leftovers does not need.
 */
#include "cadentia/scan/cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/text/utf8.hpp"
#include "common/fs/dead_writer_temps.hpp"
#include "common/fs/pending_file.hpp"
#include "common/fs/read_file.hpp"
#include "common/hash/blake3.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::scan::cache {
namespace json = common::json;
using error::CadentiaError;

// Declared ahead because read_index calls it before its definition further down.
json::Status read_value(json::Reader& in, IndexEntry& entry);
void write_value(json::Writer& out, const IndexEntry& entry);

namespace {

// Makes every temporary name of this process unique across threads.
std::atomic<std::uint64_t> ATOMIC_WRITE_SEQUENCE{0};

CadentiaError cache_error(std::string text) { return CadentiaError{error::Cache{std::move(text)}}; }

// Uses lstat, so a symbolic link counts as existing even when its target is gone. The read that
// follows then refuses the link and reports an error, instead of the file being taken for absent.
bool exists_by_metadata(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Creates missing parents too, so making the analysis folder also makes the cache folder above it.
// A folder that already exists is not an error, which is why only `ec` is tested and the returned
// bool is ignored.
std::expected<void, CadentiaError> create_analysis_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(error::path_io_error("create folder", dir, ec));
  return {};
}

// The index is one flat object in which "scan_fingerprint" is reserved and every other key is a
// file's path, so the keys cannot be listed beforehand and are read in a loop. Failures inside the
// loop land in `result` and break, so that all of them pass through fix_in_object at one place
// below.
json::Status read_index(json::Reader& in, IndexFile& file) {
  if (auto begun = in.begin_object("struct IndexFile"); !begun) return begun;
  bool fingerprint_seen = false;
  json::Status result;
  for (;;) {
    auto key = in.next_key();
    if (!key) {
      result = std::unexpected(std::move(key.error()));
      break;
    }
    // A successful read without a key marks the end of the object; `result` is still a success
    // then.
    if (!*key) break;
    std::string name(**key);
    if (result = in.read_colon(); !result) break;
    if (name == "scan_fingerprint") {
      // A repeated fingerprint is an error, while a repeated path is not: if "a.flac" appears with
      // size 10 and then with size 20, the entry with 20 is kept.
      if (fingerprint_seen) {
        result = std::unexpected(json::JsonError{json::DuplicateField{name}});
        break;
      }
      fingerprint_seen = true;
      if (result = json::read_value(in, file.scan_fingerprint); !result) break;
      continue;
    }
    IndexEntry entry;
    if (result = read_value(in, entry); !result) break;
    file.entries.insert_or_assign(std::move(name), std::move(entry));  // a later duplicate wins
  }
  if (!result) return std::unexpected(in.fix_in_object(std::move(result.error())));
  if (auto end = in.end_object(); !end) return std::unexpected(in.fix(std::move(end.error())));
  return {};
}

}  // namespace

std::expected<std::string, CadentiaError> read_cache_text(const std::filesystem::path& path,
                                                          common::fs::Links links) {
  auto content = common::fs::read_file(path, links);
  if (!content) return std::unexpected(error::path_io_error("read", path, content.error()));
  if (!text::is_valid_utf8(*content))
    return std::unexpected(error::path_io_error("read", path, std::make_error_code(std::errc::illegal_byte_sequence),
                                                "stream did not contain valid UTF-8"));
  // `content` is a named object, so without the move the whole text would be copied into the
  // result.
  return std::move(*content);
}

// All three members are required, so a single incomplete entry makes load_index_file fail for the
// whole index. The names must stay equal to those in write_value, or a saved index could not be
// loaded again.
json::Status read_value(json::Reader& in, IndexEntry& entry) {
  return json::Fields("IndexEntry")
      .required("size", entry.size)
      .required("mtime_unix", entry.mtime_unix)
      .required("content_hash", entry.content_hash)
      .read(in);
}

void write_value(json::Writer& out, const IndexEntry& entry) {
  out.begin_object();
  out.member("size", entry.size);
  out.member("mtime_unix", entry.mtime_unix);
  out.member("content_hash", entry.content_hash);
  out.end_object();
}

// The permitted characters include neither a slash nor a dot, so a hash that passes names a file
// directly inside the analysis folder. Upper-case digits are refused, which leaves one spelling
// per digest.
bool is_content_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The map is sorted, so the order of insertion does not affect the digest. An entry for "a/b.flac"
// of size 10 and time 5 contributes "a/b.flac|10|5" and a newline. The content hash is left out: a
// change of that alone keeps the fingerprint the same.
std::string scan_fingerprint(const IndexEntries& entries) {
  common::hash::Blake3 hasher;
  for (const auto& [path, entry] : entries) {
    const std::string line = fmt::format("{}|{}|{}\n", path, entry.size, entry.mtime_unix);
    hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  }
  return common::hash::to_hex(hasher.finalize());
}

std::expected<void, CadentiaError> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  if (path.empty() || path == path.root_path())
    return std::unexpected(cache_error(fmt::format("no parent dir for {}", text::display_path(path))));
  // A path ending in a slash has an empty file name and is refused here, as are "." and "..",
  // since none of them names a file to replace.
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name.native()))
    return std::unexpected(cache_error(fmt::format("bad file name {}", text::display_path(path))));
  const std::string prefix = fmt::format(".{}.tmp.{}.", name.native(), ::getpid());
  // The attempt number is ignored. Each call takes a new value from the shared counter, so a retry
  // and a parallel write both get fresh names. For index.json in process 4321 with counter value 7
  // the name is ".index.json.tmp.4321.7".
  const auto names = [&prefix](unsigned) { return prefix + std::to_string(ATOMIC_WRITE_SEQUENCE.fetch_add(1)); };
  auto replaced = common::fs::replace_file(path, bytes, names, common::fs::Durability::kDurable);
  if (!replaced) return std::unexpected(error::path_io_error("write", path, replaced.error().code));
  return {};
}

// Does no checking itself; load_record and save_record test the hash with is_content_hash before
// they call it.
std::filesystem::path Cache::record_path(std::string_view content_hash) const {
  return analysis_dir() / (std::string(content_hash) + ".json");
}

std::expected<std::optional<record::AnalysisRecord>, CadentiaError> Cache::load_record(
    std::string_view content_hash) const {
  if (!is_content_hash(content_hash))
    return std::unexpected(cache_error(fmt::format("invalid content hash `{}`", text::lossy_utf8(content_hash))));
  const std::filesystem::path path = record_path(content_hash);
  // Answers a missing record before the read, which would report it as an Io error. A file that
  // vanishes between the two steps still gives that error.
  if (!exists_by_metadata(path)) return std::nullopt;
  auto text = read_cache_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto record = record::parse_analysis_record(*text);
  if (!record) {
    return std::unexpected(cache_error(fmt::format("analysis record {} is damaged ({}); run `cadentia scan` to "
                                                   "analyse its track again",
                                                   text::display_path(path), record.error().message())));
  }
  return std::move(*record);
}

std::expected<void, CadentiaError> Cache::save_record(const record::AnalysisRecord& record) const {
  if (auto created = create_analysis_dir(analysis_dir()); !created) return created;
  const std::string& hash = record.source.content_hash;
  if (!is_content_hash(hash))
    return std::unexpected(cache_error(fmt::format("invalid content hash `{}`", text::lossy_utf8(hash))));
  // The text is complete before anything is written, so a record that cannot be serialised leaves
  // an earlier file of the same hash untouched.
  auto text = record.to_json_pretty();
  if (!text) return std::unexpected(std::move(text.error()));
  return atomic_write(record_path(hash), *text);
}

// The fingerprint is computed from the very entries written after it, so the two agree within one
// file. An empty map still produces an index, holding only the fingerprint.
std::expected<void, CadentiaError> Cache::save_index(const IndexEntries& entries) const {
  if (auto created = create_analysis_dir(analysis_dir()); !created) return created;
  json::Writer out(json::Layout::kPretty);
  out.begin_object();
  out.member("scan_fingerprint", scan_fingerprint(entries));
  for (const auto& [path, entry] : entries) out.member(path, entry);
  out.end_object();
  return atomic_write(index_path(), out.take());
}

std::expected<void, CadentiaError> Cache::check_writable() const {
  if (auto created = create_analysis_dir(analysis_dir()); !created) return created;
  // The process id keeps probes of different processes apart, and the attempt number gives another
  // name after a clash, such as ".write-check.4321.2".
  const auto probe_names = [](unsigned attempt) { return fmt::format(".write-check.{}.{}", ::getpid(), attempt); };
  for (const std::filesystem::path& dir : {dir_, analysis_dir()}) {
    // Created and removed again at once: only whether it can be created matters.
    auto probe = common::fs::PendingFile::create(dir, probe_names);
    if (!probe) return std::unexpected(error::path_io_error("write in", dir, probe.error()));
  }
  return {};
}

void Cache::sweep_dead_writer_temps() const {
  // atomic_write names its temporary files ".<name>.tmp.<pid>.<seq>".
  const auto ours = [](std::string_view stem) { return stem.size() > 1 && stem.front() == '.'; };
  // Both folders need sweeping because atomic_write puts its temporary file beside the target: the
  // index lies in the cache folder, the records in the analysis folder.
  for (const std::filesystem::path& dir : {dir_, analysis_dir()}) common::fs::sweep_dead_writer_temps(dir, ours);
}

std::expected<IndexFile, CadentiaError> Cache::load_index_file() const {
  const std::filesystem::path path = index_path();
  if (!exists_by_metadata(path)) return IndexFile{};
  auto text = read_cache_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  json::Reader in(*text);
  IndexFile file;
  json::Status parsed = read_index(in, file);
  // Checks what follows the closing brace, so extra text after the object counts as damage. It
  // runs only after a successful read, which keeps the first error as the one reported.
  if (parsed) parsed = in.finish();
  if (!parsed) return std::unexpected(cache_error("index.json: " + parsed.error().message()));
  // Runs after parsing, so an ill-formed hash costs only its own entry and not the index. The
  // stored fingerprint is not recomputed and may therefore cover entries that were dropped here.
  std::erase_if(file.entries, [](const auto& item) { return !is_content_hash(item.second.content_hash); });
  return file;
}

// Parses the entire index to get one value, so a damaged entry makes this fail even when the
// fingerprint itself is readable.
std::expected<std::optional<std::string>, CadentiaError> Cache::load_scan_fingerprint() const {
  auto file = load_index_file();
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(file->scan_fingerprint);
}

}  // namespace cadentia::scan::cache
