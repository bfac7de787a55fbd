#include "cadentia/scan/detail/analysis_worker.hpp"

#include <expected>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "cadentia/scan/analysis_conversion.hpp"
#include "cadentia/scan/analyzer.hpp"
#include "cadentia/scan/detail/job_channel.hpp"
#include "cadentia/scan/detail/memory_budget.hpp"
#include "cadentia/scan/detail/scan_context.hpp"
#include "cadentia/scan/detail/scan_state.hpp"
#include "cadentia/scan/file_identity.hpp"
#include "cadentia/text/utf8.hpp"

namespace cadentia::scan::detail {
namespace {

using error::CadentiaError;
using tymbra::core::audio::DecodeDamage;

// Why a job failed, and whether analysing the same bytes again would fail the same way.
struct JobFailure {
  std::string message;
  bool lasting = false;
};

// Analyses the job and saves its record, giving the damage its decoding met; the failure
// otherwise. A file that is no longer the one hashed, before or after its analysis,
// fails: its record would describe other bytes than its content hash names. Running out of
// memory fails the one file.
std::expected<DecodeDamage, JobFailure> analyze_and_save(const AnalysisJob& job, const Analyzer& analyzer,
                                                         const cache::Cache& cache) {
  const auto unchanged = [&] { return identity_at(job.request.path) == job.hashed; };
  const JobFailure changed{std::string(kChangedDuringScan)};
  if (!unchanged()) return std::unexpected(changed);
  try {
    auto track = analyzer.analyze_one(job.request);
    if (!track) {
      const bool lasting = fails_lastingly(track.error());
      return std::unexpected(JobFailure{CadentiaError{std::move(track.error())}.message(), lasting});
    }
    if (!unchanged()) return std::unexpected(changed);
    track->record.decode_damage = damage_record(track->damage);
    if (auto saved = cache.save_record(track->record); !saved) return std::unexpected(JobFailure{saved.error().message()});
    return track->damage;
  } catch (const std::bad_alloc&) {
    return std::unexpected(JobFailure{"out of memory while analysing " + text::display_path(job.request.path)});
  }
}

FailedFile failed_file(const cache::IndexEntry& entry, std::string message) {
  return {entry.size, entry.mtime_unix, entry.content_hash, std::move(message)};
}

// The files that waited for the job's content; the claim is taken out of the state.
std::vector<HashFollower> take_followers(ScanState& state, const std::string& content_hash) {
  const auto claim = state.claims.find(content_hash);
  if (claim == state.claims.end()) return {};
  auto* pending = std::get_if<Pending>(&claim->second);
  return pending ? std::move(pending->followers) : std::vector<HashFollower>{};
}

void book_success(ScanState& state, AnalysisJob& job, std::vector<HashFollower>& followers,
                  const DecodeDamage& damage) {
  if (damage.any()) {
    state.damaged_files.push_back({job.request.path, damage});
    for (const auto& follower : followers) state.damaged_files.push_back({follower.path, damage});
  }
  state.entries.insert_or_assign(job.relative_path, job.entry);
  state.analyzed += 1;
  state.reused_hash += followers.size();
  for (auto& follower : followers) state.entries.insert_or_assign(follower.relative_path, follower.entry);
  state.claims.insert_or_assign(job.entry.content_hash, Analyzed{damage});
}

void book_failure(ScanState& state, AnalysisJob& job, std::vector<HashFollower>& followers,
                  const JobFailure& failure) {
  const std::string& message = failure.message;
  Failed failed{message, job.request.path, failure.lasting};
  for (auto& follower : followers) {
    std::string text = failed.message_for(follower.path);
    if (failure.lasting) state.lasting_failures.insert_or_assign(follower.relative_path, failed_file(follower.entry, text));
    state.failures.push_back({follower.path, std::move(text)});
  }
  if (failure.lasting) state.lasting_failures.insert_or_assign(job.relative_path, failed_file(job.entry, message));
  state.failures.push_back({std::move(job.request.path), message});
  state.claims.insert_or_assign(job.entry.content_hash, std::move(failed));
}

// Books one finished job; false when the state is poisoned.
bool book_outcome(const ScanContext& context, AnalysisJob& job,
                  const std::expected<DecodeDamage, JobFailure>& outcome) {
  auto state = context.state.lock();
  if (!state) return false;
  std::vector<HashFollower> followers = take_followers(**state, job.entry.content_hash);
  if (outcome) {
    book_success(**state, job, followers, *outcome);
  } else {
    book_failure(**state, job, followers, outcome.error());
  }
  (*state)->analyze_done += 1;
  context.report(ScanStage::kAnalyze, (*state)->analyze_done, (*state)->analyze_total);
  after_change(context, **state);
  return true;
}

}  // namespace

void run_analysis_worker(JobChannel& jobs, const Analyzer& analyzer, const ScanContext& context, MemoryBudget& budget) {
  // Leaves on every way out, so a coordinator never queues for workers that are gone.
  struct Leave {
    JobChannel& jobs;
    ~Leave() { jobs.leave(); }
  } leave{jobs};
  while (auto job = jobs.receive()) {
    if (context.cancelled()) continue;  // drain the queue without analysing
    const auto outcome = [&] {
      const MemoryBudget::Share share(budget, analyzer.memory_estimate(job->request));
      return analyze_and_save(*job, analyzer, context.cache);
    }();
    if (!book_outcome(context, *job, outcome)) break;
  }
}

}  // namespace cadentia::scan::detail
