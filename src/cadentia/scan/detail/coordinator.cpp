/*
 * Decides for each discovered file, one at a time, whether its record can be reused, its failure
 * repeated, or its content must be analysed. Coordinator::settle tries the cheapest answer first:
 * size and time, a failure remembered for the path, then hashing, an earlier claim of the same
 * content, a failure remembered for the content, a cached record, and last a new job for the
 * workers. State shared with the workers is changed under its lock, and a settled file adds one to
 * done. A failure of one file is booked and the scan goes on; a returned error ends it.
 */
#include "cadentia/scan/detail/coordinator.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <variant>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/analysis_conversion.hpp"
#include "cadentia/scan/cached_freshness.hpp"
#include "cadentia/scan/content_hash.hpp"
#include "cadentia/scan/file_identity.hpp"
#include "cadentia/scan/detail/job_channel.hpp"
#include "cadentia/scan/detail/scan_context.hpp"
#include "cadentia/scan/detail/scan_state.hpp"
#include "cadentia/scan/discovery.hpp"
#include "cadentia/scan/freshness.hpp"
#include "common/fs/read_file.hpp"
#include "common/overloaded.hpp"

namespace cadentia::scan::detail {
namespace {

using error::CadentiaError;
using Status = std::expected<void, CadentiaError>;
namespace fs = std::filesystem;

CadentiaError poisoned() { return CadentiaError{error::Cache{"scan state poisoned"}}; }

// One hashed file on its way to a record.
struct HashedFile {
  const fs::path& path;
  record::SourceInfo source;
  cache::IndexEntry entry;
  FileIdentity identity;
};

// The file's content hash, read from one open file that must not change while it is read;
// the failure message otherwise.
std::expected<HashedFile, std::string> hash_file(const fs::path& path, std::string relative) {
  const auto io_failure = [](std::error_code code) { return "hash: " + error::io_error(code).message(); };
  auto file = common::fs::RegularFile::open(path, common::fs::Links::kFollow);
  if (!file) return std::unexpected(io_failure(file.error()));
  auto before = file->info();
  if (!before) return std::unexpected(io_failure(before.error()));
  auto hash = content_hash_of_file(path, *file, static_cast<std::uint64_t>(before->st_size));
  if (!hash) return std::unexpected(io_failure(hash.error()));
  auto after = file->info();
  if (!after) return std::unexpected(io_failure(after.error()));
  const FileIdentity identity = identity_of(*before);
  if (identity_of(*after) != identity) return std::unexpected(std::string(kChangedDuringScan));
  // Copies the hash before the next statement moves it away.
  const cache::IndexEntry entry{static_cast<std::uint64_t>(before->st_size),
                                static_cast<std::int64_t>(before->st_mtim.tv_sec), hash->hash};
  record::SourceInfo source{std::move(hash->hash), std::move(hash->kind), std::move(relative), entry.size,
                            file_format(path)};
  return HashedFile{path, std::move(source), entry, identity};
}

class Coordinator {
 public:
  Coordinator(const fs::path& root, const ScanContext& context, JobChannel& jobs)
      : root_(root), context_(context), jobs_(jobs) {}

  Status settle(const fs::path& file);

 private:
  // The state update step: `change`, one more settled file, snapshot and checkpoint.
  template <class Change>
  Status update(Change&& change) {
    auto state = context_.state.lock();
    if (!state) return std::unexpected(poisoned());
    // Runs with the state locked; callers load and save records before they get here.
    change(**state);
    (*state)->done += 1;
    after_change(context_, **state);
    return {};
  }
  // Books a failure for this scan only: nothing goes into lasting_failures. Returns success unless
  // the state is poisoned, so one bad file does not stop the scan.
  Status fail(const fs::path& file, std::string message) {
    return update([&](ScanState& s) { s.failures.push_back({file, std::move(message)}); });
  }
  // Fails the file again as it failed before, without analysing it, and remembers it under
  // `relative` for the next scan.
  Status fail_again(const fs::path& file, const std::string& relative, FailedFile failed) {
    return update([&](ScanState& s) {
      s.failures.push_back({file, failed.message});
      s.lasting_failures.insert_or_assign(relative, std::move(failed));
    });
  }
  // This and the next two steps share one meaning of their result: true means the file is settled
  // and booked, false means try the next step, an error ends the scan.
  std::expected<bool, CadentiaError> reuse_by_stat(const fs::path& file, const std::string& relative,
                                                   const cache::IndexEntry& seen);
  std::expected<bool, CadentiaError> settle_by_claim(const HashedFile& file);
  std::expected<bool, CadentiaError> reuse_by_hash(const HashedFile& file, bool& damaged);
  Status claim(HashedFile file, bool damaged);
  Status hash_and_settle(const fs::path& file, std::string relative);

  const fs::path& root_;
  const ScanContext& context_;
  JobChannel& jobs_;
  // One memo can serve all files because the features come from the same context throughout.
  FreshnessMemo memo_;
  std::size_t hashed_ = 0;
};

// A damaged file reused is reported with the damage its record keeps, as when it was analysed.
void note_damage(ScanState& s, const fs::path& file, const tymbra::core::audio::DecodeDamage& damage) {
  if (damage.any()) s.damaged_files.push_back({file, damage});
}

// Takes the content hash from the previous index when size and whole-second modification time both
// match, so the file itself is not read. A stale or damaged record gives false, and the file goes
// on to the later steps.
std::expected<bool, CadentiaError> Coordinator::reuse_by_stat(const fs::path& file, const std::string& relative,
                                                              const cache::IndexEntry& seen) {
  const auto previous = context_.previous.find(relative);
  if (previous == context_.previous.end()) return false;
  const cache::IndexEntry& known = previous->second;
  if (known.size != seen.size || known.mtime_unix != seen.mtime_unix) return false;
  auto cached = cached_record(context_.cache, known.content_hash, context_.features, memo_);
  if (!cached) {
    if (!is_damaged_record_error(cached.error())) return std::unexpected(std::move(cached.error()));
    // cached_record memoises nothing on an error, so the damaged record is entered here as not
    // fresh; another file with this hash then skips reading it again.
    memo_.insert_or_assign(known.content_hash, CachedRecord{});
    return false;
  }
  if (!cached->fresh) return false;
  auto booked = update([&](ScanState& s) {
    // Stores the known entry, as the one made from stat has an empty hash.
    s.entries.insert_or_assign(relative, known);
    s.reused_stat += 1;
    note_damage(s, file, cached->damage);
  });
  if (!booked) return std::unexpected(std::move(booked.error()));
  return true;
}

// Settles the file by an earlier claim of its content, in one hold of the lock.
std::expected<bool, CadentiaError> Coordinator::settle_by_claim(const HashedFile& file) {
  // Lookup and change share one hold because a worker takes the followers out and replaces Pending
  // in one hold of its own: a follower added after that would never be booked. update does not
  // fit, as it would also count a file without a claim.
  auto state = context_.state.lock();
  if (!state) return std::unexpected(poisoned());
  const auto claim = (*state)->claims.find(file.entry.content_hash);
  if (claim == (*state)->claims.end()) return false;
  ScanState& s = **state;
  // A follower is only queued here: the worker that finishes the job books its entry or failure
  // and counts the reuse.
  std::visit(common::Overloaded{
                 [&](Pending& p) { p.followers.push_back({file.path, file.source.path, file.entry}); },
                 [&](const Analyzed& analyzed) {
                   s.entries.insert_or_assign(file.source.path, file.entry);
                   s.reused_hash += 1;
                   note_damage(s, file.path, analyzed.damage);
                 },
                 [&](const Failed& f) {
                   std::string message = f.message_for(file.path);
                   if (f.lasting) {
                     s.lasting_failures.insert_or_assign(
                         file.source.path, FailedFile{file.entry.size, file.entry.mtime_unix, file.entry.content_hash, message});
                   }
                   s.failures.push_back({file.path, std::move(message)});
                 },
             },
             claim->second);
  s.done += 1;
  after_change(context_, s);
  return true;
}

// Reuses a fresh record of the file's content, moving its source to this file when needed.
// `damaged` tells whether a record file existed but could not be read as one.
std::expected<bool, CadentiaError> Coordinator::reuse_by_hash(const HashedFile& file, bool& damaged) {
  // Reads the record itself, not the memo, because its source may have to be rewritten and saved.
  auto loaded = context_.cache.load_record(file.entry.content_hash);
  if (!loaded) {
    if (!is_damaged_record_error(loaded.error())) return std::unexpected(std::move(loaded.error()));
    damaged = true;
    return false;
  }
  if (*loaded && (*loaded)->source.content_hash != file.entry.content_hash) {
    damaged = true;  // a record of other content under this name: analysed again and replaced
    return false;
  }
  if (!*loaded || !record_is_fresh_for_features(**loaded, context_.features)) return false;
  record::AnalysisRecord& record = **loaded;
  if (record.source != file.source) {
    record.source = file.source;
    // Saved before the file is booked, so a failed save adds no index entry.
    if (auto saved = context_.cache.save_record(record); !saved) return std::unexpected(std::move(saved.error()));
  }
  auto booked = update([&](ScanState& s) {
    s.entries.insert_or_assign(file.source.path, file.entry);
    s.reused_hash += 1;
    note_damage(s, file.path, recorded_damage(record));
  });
  if (!booked) return std::unexpected(std::move(booked.error()));
  return true;
}

// Registers the content as pending, then queues its job. The order matters: once sent, a job may
// finish at once, and the worker must find the claim to collect its followers and a total that
// already counts the job. The file counts as done here, while analyze_done follows when the worker
// is finished.
Status Coordinator::claim(HashedFile file, bool damaged) {
  auto booked = update([&](ScanState& s) {
    s.analyze_total += 1;
    s.damaged_records += damaged ? 1 : 0;
    s.claims.insert_or_assign(file.entry.content_hash, Pending{});
  });
  if (!booked) return booked;
  // Copied first, since file.source is moved into the job on the next line.
  std::string relative = file.source.path;
  AnalysisJob job{{file.path, std::move(file.source)}, std::move(relative), std::move(file.entry), file.identity};
  if (!jobs_.send(std::move(job))) return std::unexpected(CadentiaError{error::Cache{"analysis workers exited early"}});
  return {};
}

Status Coordinator::hash_and_settle(const fs::path& file, std::string relative) {
  hashed_ += 1;
  context_.report(ScanStage::kHash, hashed_, context_.total);
  auto hashed = hash_file(file, std::move(relative));
  if (!hashed) return fail(file, std::move(hashed.error()));
  // Comes before the cache lookup: content claimed in this scan may have no record yet, and a
  // second job for it would be queued.
  auto settled = settle_by_claim(*hashed);
  if (!settled || *settled) return settled ? Status{} : std::unexpected(std::move(settled.error()));
  // The same bytes failed before under some path: the failure is told for this file.
  if (const auto* known = context_.remembered.of_content(hashed->entry.content_hash)) {
    const Failed before{known->second.message, root_ / known->first};
    return fail_again(file, hashed->source.path,
                      FailedFile{hashed->entry.size, hashed->entry.mtime_unix, hashed->entry.content_hash,
                                 before.message_for(file)});
  }
  bool damaged = false;
  auto reused = reuse_by_hash(*hashed, damaged);
  if (!reused || *reused) return reused ? Status{} : std::unexpected(std::move(reused.error()));
  return claim(std::move(*hashed), damaged);
}

Status Coordinator::settle(const fs::path& file) {
  std::optional<std::string> relative = relative_path(root_, file);
  if (!relative) return fail(file, "path not under library root");
  struct stat info;
  if (::stat(file.c_str(), &info) != 0)
    return fail(file, "stat: " + std::error_code(errno, std::system_category()).message());
  cache::IndexEntry entry{static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec), {}};
  auto reused = reuse_by_stat(file, *relative, entry);
  if (!reused) return std::unexpected(std::move(reused.error()));
  if (*reused) return {};
  // Tried before hashing, so a file that failed lastingly and kept its size and time is not read
  // again.
  if (const FailedFile* known = context_.remembered.unchanged(*relative, entry.size, entry.mtime_unix)) {
    return fail_again(file, *relative, *known);
  }
  return hash_and_settle(file, std::move(*relative));
}

// Also runs after a cancel, since the loop in run_coordinator just breaks; an error returned by
// settle skips it.
Status finish_hashing(const ScanContext& context) {
  auto state = context.state.lock();
  if (!state) return std::unexpected(poisoned());
  (*state)->hashing_finished = true;
  write_stage_snapshot(context, **state, "analyze");
  return {};
}

}  // namespace

Status run_coordinator(std::span<const fs::path> files, const fs::path& root, const ScanContext& context,
                       JobChannel& jobs) {
  // Closes the channel on every return, so workers waiting in receive are not left blocked after
  // an error.
  struct Close {
    JobChannel& jobs;
    ~Close() { jobs.close(); }
  } close{jobs};
  Coordinator coordinator(root, context, jobs);
  for (const fs::path& file : files) {
    if (context.cancelled()) break;
    if (auto settled = coordinator.settle(file); !settled) return settled;
  }
  // Closed before the state is locked for the snapshot, so idle workers can end at once; the
  // guard's second close only sets the same flag again.
  jobs.close();
  return finish_hashing(context);
}

}  // namespace cadentia::scan::detail
