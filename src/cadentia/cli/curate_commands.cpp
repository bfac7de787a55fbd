/*
 * Runs the three playlist commands: making a playlist from the configured graph, auditing a given
 * order and explaining one. Each reads and checks its arguments first, then loads the graph, calls
 * the curation engine and prints the result as human lines or compact JSON. Curating goes on to
 * store the playlist when a name was given, the result is exportable and no cancel was asked for.
 * Failures travel back as error values, and some come after the result is printed, so output does
 * not by itself mean success. A thread-local hook can run between curating and those last steps.
 */
#include "cadentia/cli/curate_commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cadentia/cli/curation_options.hpp"
#include "cadentia/cli/interrupts.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"
#include "cadentia/curation/audit/explain_playlist.hpp"
#include "cadentia/curation/select/curate_playlist.hpp"
#include "cadentia/curation/types/curated_playlist.hpp"
#include "cadentia/curation/types/json_value_form.hpp"
#include "cadentia/playlist/entries.hpp"
#include "cadentia/playlist/store.hpp"
#include "cadentia/text/utf8.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using curation::types::AuditIssue;
using curation::types::CuratedPlaylist;
using curation::types::PlaylistAudit;
using curation::types::PlaylistBrief;
using curation::types::PlaylistExplanation;
using curation::types::PlaylistPreset;
using error::CadentiaError;
using Result = std::expected<void, CadentiaError>;

// Points into the live hook object of this thread and is null without one. Being thread local, a
// hook set on one thread is not called by a curation that runs on another.
thread_local std::function<void()>* AFTER_CURATION = nullptr;

// What `curate` was asked, as read from its options.
struct CurateRequest {
  // An empty optional means the option was not given, which lets later steps tell a default from a
  // choice.
  std::optional<PlaylistPreset> preset;
  std::optional<std::uint64_t> tracks;
  std::optional<std::uint64_t> duration_sec;
  std::optional<std::vector<std::string>> seed_ids;
  std::optional<std::string> brief_json;
  std::optional<std::string> policy_json;
  std::optional<std::string> name;
  std::optional<std::string> description;
  bool json = false;

  // Tests presence, not content: `--seed-ids ,` gives an empty list and `--duration-sec 0` a zero,
  // yet both count as given and so conflict with --brief-json.
  bool has_brief_options() const { return preset || tracks || duration_sec || seed_ids; }
};

// An unsigned decimal: one optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  // std::from_chars accepts no leading "+", so one is taken off here.
  if (text.starts_with('+')) text.remove_prefix(1);
  // A digit must come first after the sign, which refuses "", "+", "++5" and "+-5".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12a" stops at the "a" and is refused. 18446744073709551616
  // is one more than 64 bits hold and fails as out of range instead of wrapping to 0.
  if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::uint64_t, CadentiaError> count_option(std::string_view option, const std::string& value) {
  const auto count = parse_count(value);
  if (!count) return playlist_error(fmt::format("curate: {} expects an integer, got {}", option, value));
  return *count;
}

// Sets the request member of the valued `option` from `value`, checking the value as it is read.
Result read_curate_option(CurateRequest& request, std::string_view option, std::string value) {
  if (option == "--preset") {
    auto preset = parse_preset(value);
    if (!preset) return std::unexpected(preset.error());
    request.preset = *preset;
  } else if (option == "--tracks" || option == "--duration-sec") {
    auto count = count_option(option, value);
    if (!count) return std::unexpected(count.error());
    // Zero is refused for --tracks alone; `--duration-sec 0` is kept as given.
    if (option == "--tracks" && *count == 0) {
      return playlist_error("curate: --tracks counts the tracks to curate: give 1 or more, or leave it out for 25");
    }
    (option == "--tracks" ? request.tracks : request.duration_sec) = *count;
  } else if (option == "--seed-ids") {
    request.seed_ids = parse_ids(value);
  } else if (option == "--brief-json") {
    request.brief_json = std::move(value);
  } else if (option == "--policy-json") {
    request.policy_json = std::move(value);
  } else if (option == "--name") {
    // Checked while the options are read, so a bad name fails before the graph is loaded and the
    // curation is run.
    if (auto named = playlist::check_playlist_name(value); !named) return std::unexpected(std::move(named.error()));
    request.name = std::move(value);
  } else if (option == "--description") {
    request.description = std::move(value);
  } else {
    // Only --format gets here, because the scan passes on just the names that takes_value lists. A
    // name added to that list needs its own branch above, or its value would be read as an output
    // format.
    auto json = parse_format("curate", value);
    if (!json) return std::unexpected(json.error());
    request.json = *json;
  }
  return {};
}

bool takes_value(std::string_view option) {
  constexpr std::string_view kValued[] = {"--preset",      "--tracks", "--duration-sec", "--seed-ids", "--brief-json",
                                          "--policy-json", "--name",   "--description",  "--format"};
  return std::ranges::find(kValued, option) != std::end(kValued);
}

// Reads from left to right and overwrites, so a repeated option keeps its last value and `--json
// --format human` ends as human.
std::expected<CurateRequest, CadentiaError> scan_curate_options(Args args) {
  CurateRequest request;
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string& option = args[at];
    if (option == "--json") {
      request.json = true;
      continue;
    }
    if (!takes_value(option)) return playlist_error("curate: unexpected argument '" + option + "'");
    // The postfix step hands over the option's own index and leaves `at` on the value, which the
    // loop's increment then passes. In `--tracks 10 --json` the option is at 0, the value is read
    // from 1 and the scan goes on at 2.
    auto value = option_value(args, at++);
    if (!value) return std::unexpected(value.error());
    if (auto read = read_curate_option(request, option, std::move(*value)); !read) return std::unexpected(read.error());
  }
  return request;
}

// The brief comes either from the separate options or wholly from the JSON text. A mix is refused,
// so neither side silently overrides the other.
std::expected<PlaylistBrief, CadentiaError> brief_of(const CurateRequest& request) {
  if (!request.brief_json) {
    PlaylistBrief brief;
    brief.preset = request.preset.value_or(PlaylistPreset::kGeneral);
    // Without --tracks the count keeps the default that a new PlaylistBrief carries.
    brief.target_tracks = request.tracks.value_or(brief.target_tracks);
    brief.target_duration_sec = request.duration_sec;
    brief.seed_ids = request.seed_ids.value_or(std::vector<std::string>{});
    return brief;
  }
  if (request.has_brief_options()) {
    return playlist_error("curate: --brief-json cannot be combined with --preset/--tracks/--duration-sec/--seed-ids");
  }
  auto brief = PlaylistBrief::from_json(*request.brief_json);
  if (!brief) return playlist_error("curate: invalid --brief-json: " + brief.error().message());
  return std::move(*brief);
}

// A missing score prints as "?", which keeps it apart from a measured 0.000.
std::string score_text(const std::optional<double>& score) { return score ? fmt::format("{:.3f}", *score) : "?"; }

std::string issue_lines(std::span<const AuditIssue> issues) {
  std::string out;
  for (const AuditIssue& issue : issues) {
    out += fmt::format("  {} {}: {}\n", curation::types::debug_text(issue.severity), escape_controls(issue.code),
                       escape_controls(issue.message));
  }
  return out;
}

std::string verdict(const PlaylistAudit& audit) { return audit.passed ? "passed" : "failed"; }

// The path as the stored-playlist object holds it.
std::expected<std::string, CadentiaError> stored_path_text(const fs::path& path) {
  // JSON text has to be valid Unicode, while a POSIX file name may hold other bytes, so such a
  // path is refused and not altered.
  if (text::is_valid_utf8(path.native())) return path.native();
  return playlist_error("curate: stored playlist path is not valid UTF-8: " + text::display_path(path));
}

std::expected<Value, CadentiaError> stored_object(const playlist::StoredPlaylist& stored) {
  auto m3u8 = stored_path_text(stored.m3u8_path);
  if (!m3u8) return std::unexpected(m3u8.error());
  auto meta = stored_path_text(stored.meta_path);
  if (!meta) return std::unexpected(meta.error());
  return Value::object({{"m3u8_path", Value::string(std::move(*m3u8))},
                        {"meta_path", Value::string(std::move(*meta))},
                        {"slug", Value::string(stored.slug)}});
}

// `m3u8_path` may be null, which leaves out the "stored:" line.
std::string curate_lines(const CuratedPlaylist& curated, const std::string* m3u8_path) {
  std::string out =
      fmt::format("curated {} tracks; audit {}; mean transition {}; arc error {}\n", curated.track_ids.size(),
                  verdict(curated.audit), score_text(curated.audit.mean_transition_score),
                  score_text(curated.audit.mean_arc_error));
  out += issue_lines(curated.audit.issues);
  if (m3u8_path) out += "stored: " + escape_controls(*m3u8_path) + "\n";
  return out;
}

std::string audit_lines(const PlaylistAudit& audit) {
  return fmt::format("audit {}: {} tracks, {} artists, mean transition {}\n", verdict(audit), audit.track_count,
                     audit.unique_artists, score_text(audit.mean_transition_score)) +
         issue_lines(audit.issues);
}

std::string explanation_lines(const PlaylistExplanation& explanation) {
  std::string out;
  for (const std::string& line : explanation.summary) out += escape_controls(line) + "\n";
  for (const auto& track : explanation.tracks) {
    std::vector<std::string> contributions;
    for (const auto& c : track.contributions) contributions.push_back(fmt::format("{}={:.3f}", c.component, c.value));
    // The position is padded to three places, so 7 and 12 line up as "  7." and " 12."; a missing
    // artist or title shows as "?".
    out += fmt::format("  {:>3}. {} - {} [{}]\n", track.position, escape_controls(track.artist.value_or("?")),
                       escape_controls(track.title.value_or("?")), fmt::join(contributions, ", "));
  }
  return out;
}

// Stores an exportable result under `name` in the configured playlist folder.
std::expected<playlist::StoredPlaylist, CadentiaError> store(const ConfiguredGraph& loaded,
                                                             const CuratedPlaylist& curated, const std::string& name,
                                                             std::optional<std::string> description) {
  // The entries and the folder are both settled before the save starts, so a failure in either
  // means that the save is not attempted.
  const auto entries = playlist::entries_from_graph(*loaded.graph, fs::path(), curated.track_ids);
  if (!entries) return std::unexpected(entries.error());
  const auto dir = loaded.config.resolved_playlists_dir();
  if (!dir) return std::unexpected(dir.error());
  return playlist::save_curated_playlist(*dir, name, std::move(description), curated, *entries, loaded.path);
}

// Shared frame of `audit` and `explain`. The arguments are checked before the graph is loaded, so
// a mistyped option costs no load. `run` receives references to data held by this function's
// locals and must not keep them after it returns.
template <class Run>
Result run_order_command(std::string_view command, Args args, Run&& run) {
  const auto request = parse_order_policy_args(command, args);
  if (!request) return std::unexpected(request.error());
  const auto loaded = load_configured_graph();
  if (!loaded) return std::unexpected(loaded.error());
  return run(*loaded->graph, *request);
}

}  // namespace

ScopedAfterCurationHook::ScopedAfterCurationHook(std::function<void()> hook)
    : hook_(std::move(hook)) {
  // Takes the address of the member, since the parameter ends with the constructor. Copying is
  // deleted, so the address stays good as long as the object lives.
  AFTER_CURATION = &hook_;
}

// Clears the pointer of the thread it runs on, so the object has to be destroyed on the thread
// that made it. It sets null and does not bring back an earlier hook.
ScopedAfterCurationHook::~ScopedAfterCurationHook() { AFTER_CURATION = nullptr; }

std::expected<void, CadentiaError> emit_curate_result(const CuratedPlaylist& curated,
                                                      const playlist::StoredPlaylist* stored, bool json) {
  // Keeps its default value when nothing was stored; the JSON document has a "stored" member in
  // either case.
  Value stored_value;
  if (stored) {
    // Both paths are checked before anything is printed, in human form too. After a save, a
    // failure here therefore means no output although the playlist has been stored.
    auto object = stored_object(*stored);
    if (!object) return std::unexpected(object.error());
    stored_value = std::move(*object);
  }
  if (json) {
    const Value document =
        Value::object({{"result", curation::types::to_json_value(curated)}, {"stored", std::move(stored_value)}});
    print_out(document.to_text(common::json::Layout::kCompact) + "\n");
  } else {
    // The path is taken from the object built above, so the line shows the text that passed the
    // UTF-8 check. With nothing stored there is no path to find, and the line is left out.
    const Value* m3u8 = stored_value.find("m3u8_path");
    print_out(curate_lines(curated, m3u8 ? m3u8->as_string() : nullptr));
  }
  return {};
}

std::expected<void, CadentiaError> cmd_curate(Args args) {
  const auto request = scan_curate_options(args);
  if (!request) return std::unexpected(request.error());
  auto brief = brief_of(*request);
  if (!brief) return std::unexpected(brief.error());
  // A brief given as JSON names a preset just as --preset does. In both cases parse_policy refuses
  // a --policy-json of another preset, such as a party policy with `--preset focus`.
  const bool preset_named = request->preset || request->brief_json;
  const auto policy = parse_policy(request->policy_json, preset_named ? std::optional(brief->preset) : std::nullopt,
                                   "curate");
  if (!policy) return std::unexpected(policy.error());
  // With a policy alone, the policy decides: a party policy moves the brief from its general
  // default to party, so the engine gets two that agree. With neither option, both are general.
  if (request->policy_json && !preset_named) brief->preset = policy->preset;
  const auto loaded = load_configured_graph();
  if (!loaded) return std::unexpected(loaded.error());
  const auto curated = curation::select::curate_playlist(*loaded->graph, *brief, *policy);
  if (!curated) return std::unexpected(curated.error());
  // Called ahead of the interrupt check below, so a cancel raised by the hook is seen before the
  // playlist is stored.
  if (AFTER_CURATION) (*AFTER_CURATION)();
  // The result is printed first so that its audit issues can be read, and the command then fails.
  // This holds with or without --name, and nothing is stored.
  if (!curated->exportable) {
    if (auto printed = emit_curate_result(*curated, nullptr, request->json); !printed) return printed;
    return playlist_error("curate: library audit failed; no playlist was written");
  }
  // Without a name there is nothing to store, so the result is printed even if a cancel was asked
  // for during the run.
  if (!request->name) return emit_curate_result(*curated, nullptr, request->json);
  // The engine does not stop for a signal, so a cancel asked during the run is honoured here.
  if (interrupted()) return playlist_error("curate: cancelled before the playlist was stored");
  // Storing needs the graph for the entries, the configuration for the folder and the graph's
  // path, which is why all three were kept together since loading.
  const auto stored = store(*loaded, *curated, *request->name, request->description);
  if (!stored) return std::unexpected(stored.error());
  return emit_curate_result(*curated, &*stored, request->json);
}

std::expected<void, CadentiaError> cmd_audit(Args args) {
  return run_order_command("audit", args, [](const auto& graph, const OrderPolicyArgs& request) -> Result {
    // With a brief the order is audited against it as well as the policy; parse_order_policy_args
    // has already made sure that the two name the same preset.
    const auto audit = request.brief ? curation::audit::audit_playlist_for_brief(graph, request.ids, *request.brief,
                                                                                  request.policy)
                                     : curation::audit::audit_playlist(graph, request.ids, request.policy);
    if (!audit) return std::unexpected(audit.error());
    // Printed before the verdict is looked at, so a failed audit still shows its issues, in JSON
    // as well, and only then ends in an error.
    print_out(request.json ? common::json::encode(*audit, common::json::Layout::kCompact) + "\n" : audit_lines(*audit));
    if (audit->passed) return {};
    return playlist_error(
        "audit: the order fails its audit, for the issues printed above; `cadentia explain` with the same options "
        "tells each track's part, and `cadentia curate` makes an order that passes");
  });
}

std::expected<void, CadentiaError> cmd_explain(Args args) {
  return run_order_command("explain", args, [](const auto& graph, const OrderPolicyArgs& request) -> Result {
    const auto explanation =
        request.brief
            ? curation::audit::explain_playlist_for_brief(graph, request.ids, *request.brief, request.policy)
            : curation::audit::explain_playlist(graph, request.ids, request.policy);
    // Fails only when no explanation could be made; unlike `audit`, this command does not turn a
    // verdict into an error.
    if (!explanation) return std::unexpected(explanation.error());
    print_out(request.json ? common::json::encode(*explanation, common::json::Layout::kCompact) + "\n"
                           : explanation_lines(*explanation));
    return {};
  });
}

}  // namespace cadentia::cli
