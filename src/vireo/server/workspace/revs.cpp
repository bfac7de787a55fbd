/*
 * Turns a revision request into git revision names by running git and reading its output. A list
 * goes through one `git rev-parse` per spec; a count goes through `git tag`, then
 * select_family_tags, which classifies the tags, groups them by the text before the version and
 * keeps one group. That selection works newest first, so the count path reverses it before adding
 * "HEAD". Both paths end in without_repeats and hand failures back as text. The functions share no
 * state, and classification and selection run no git, so they can be exercised on plain strings.
 */
#include "vireo/server/workspace/revs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <unordered_set>

#include "common/text/utf8.hpp"
#include "vireo/git/check_rev.hpp"
#include "vireo/git/run.hpp"

namespace vireo::server::workspace {
namespace {

// `git rev-parse` prints one id; `git tag` one line per tag, which a repository keeps in the
// thousands at most. The caps only bound memory against a runaway git.
constexpr std::size_t kRevParseOutputLimit = 4096;
constexpr std::size_t kTagOutputLimit = std::size_t{64} << 20;

// Kept in lower case because marks_pre_release lowers only the tag's side. They match as
// beginnings of the text, so "pre" also covers "preview" and "rc" covers "rc1".
constexpr std::array<std::string_view, 5> kPreReleaseMarkers{"rc", "alpha", "beta", "dev", "pre"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the dotted version starting at `at` into `version`; the position after it, or absent
// when a component does not fit in 64 bits.
std::optional<std::size_t> read_version(std::string_view tag, std::size_t at, std::vector<std::uint64_t>& version) {
  // `at` must stand on a digit: an empty run would make from_chars fail. Leading zeros vanish, so
  // "1.01" and "1.1" both give {1, 1}.
  for (;;) {
    std::size_t end = at;
    while (end < tag.size() && is_digit(tag[end])) ++end;
    std::uint64_t component = 0;
    if (std::from_chars(tag.data() + at, tag.data() + end, component).ec != std::errc{}) return std::nullopt;
    version.push_back(component);
    // A dot belongs to the version only when a digit follows. "1.2.x" gives {1, 2} and returns 3,
    // leaving ".x" for the caller to judge.
    if (end + 1 >= tag.size() || tag[end] != '.' || !is_digit(tag[end + 1])) return end;
    at = end + 1;
  }
}

// Whether `rest`, the text after a version, marks a pre-release.
bool marks_pre_release(std::string_view rest) {
  // At most one separator is dropped: "-rc1" and "rc1" both match, "--rc1" does not.
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '.' || rest.front() == '_')) rest.remove_prefix(1);
  return std::ranges::any_of(kPreReleaseMarkers, [rest](std::string_view marker) {
    if (rest.size() < marker.size()) return false;
    for (std::size_t i = 0; i < marker.size(); ++i) {
      const char c = rest[i];
      // Lowers ASCII letters by hand, so the result does not depend on the locale.
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != marker[i]) return false;
    }
    return true;
  });
}

// The tag read as a version starting at `at`, when that reading classifies.
std::optional<ClassifiedTag> classify_at(std::string_view tag, std::size_t at) {
  // The family is everything before `at`, so the same tag gets another family when it is read from
  // a later digit.
  ClassifiedTag classified{std::string(tag), std::string(tag.substr(0, at)), {}, false};
  const auto end = read_version(tag, at, classified.version);
  if (!end) return std::nullopt;
  if (*end == tag.size()) return classified;
  // Any other text after the version rejects this reading, not the whole tag; classify_tag then
  // tries the next run of digits.
  if (!marks_pre_release(tag.substr(*end))) return std::nullopt;
  classified.pre_release = true;
  return classified;
}

// Newest first: higher versions (a longer version beats its own beginning), then the greater
// tag text.
bool newer(const ClassifiedTag& a, const ClassifiedTag& b) {
  // Vectors compare component by component as numbers, so {1, 10} beats {1, 9} and {1, 2, 0} beats
  // {1, 2}.
  if (a.version != b.version) return a.version > b.version;
  return a.name > b.name;
}

// The candidates of the dominant family in `families`.
std::vector<ClassifiedTag> dominant_candidates(const std::map<std::string, std::vector<ClassifiedTag>>& families) {
  // `families` must not be empty, or `chosen` would still be null when it is read below;
  // select_family_tags returns early in that case.
  const auto is_release = [](const ClassifiedTag& tag) { return !tag.pre_release; };
  bool any_release = false;
  // Decided over all families at once: a single release anywhere makes pre-releases count for
  // nothing everywhere. Five release candidates under "v" lose to one release under "release-".
  for (const auto& [family, tags] : families) any_release = any_release || std::ranges::any_of(tags, is_release);
  const std::vector<ClassifiedTag>* chosen = nullptr;
  std::size_t chosen_count = 0;
  for (const auto& [family, tags] : families) {
    const auto count = any_release ? static_cast<std::size_t>(std::ranges::count_if(tags, is_release)) : tags.size();
    // The map iterates in ascending order of family text, so `>=` lets the later family take a
    // tie: with three releases each, "v" wins over "release-".
    if (chosen == nullptr || count >= chosen_count) {
      chosen = &tags;
      chosen_count = count;
    }
  }
  std::vector<ClassifiedTag> candidates;
  // The chosen family may still hold pre-releases that its count left out, so they are filtered
  // here as well.
  for (const auto& tag : *chosen) {
    if (!any_release || is_release(tag)) candidates.push_back(tag);
  }
  return candidates;
}

// Compares before narrowing, so a huge `n` becomes `size` rather than a truncated value.
std::size_t capped(std::uint64_t n, std::size_t size) { return n < size ? static_cast<std::size_t>(n) : size; }

// `names` with every repeat after the first left out, in order.
std::vector<std::string> without_repeats(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  // The views point into `names`, which outlives the set. Views into `kept` could dangle when that
  // vector grows and moves its strings.
  std::unordered_set<std::string_view> seen;
  for (const auto& name : names) {
    if (seen.insert(name).second) kept.push_back(name);
  }
  return kept;
}

// Checks the specs in order and stops at the first failure. Git's output is not used, only its
// exit status, which is why the specs come back as written and two spellings of one commit both
// stay.
std::expected<std::vector<std::string>, std::string> resolve_list(const std::filesystem::path& root,
                                                                  const std::vector<std::string>& specs) {
  if (specs.empty()) return std::unexpected(std::string("revs list is empty — pass at least one revision"));
  for (const auto& spec : specs) {
    const auto missing = [&] { return fmt::format("revision '{}' does not exist in '{}'", spec, root.string()); };
    if (!git::check_rev(spec)) return std::unexpected(missing());
    // "^{commit}" peels an annotated tag to its commit and makes a tree or blob fail;
    // "--end-of-options" keeps a spec with a leading dash from being read as an option.
    const std::array<std::string, 5> args{"rev-parse", "--verify", "--quiet", "--end-of-options", spec + "^{commit}"};
    const auto ran = git::run_captured(args, root, kRevParseOutputLimit);
    if (!ran) return std::unexpected("failed to spawn `git rev-parse`: " + ran.error());
    if (ran->exit_status != 0) return std::unexpected(missing());
  }
  return without_repeats(specs);
}

// The tags of the repository at `root`, newest version first.
std::expected<std::vector<std::string>, std::string> list_tags(const std::filesystem::path& root) {
  const std::array<std::string, 2> args{"tag", "--sort=-v:refname"};
  const auto ran = git::run_captured(args, root, kTagOutputLimit);
  if (!ran) return std::unexpected("failed to spawn `git tag`: " + ran.error());
  if (ran->exit_status != 0) {
    const std::string error = common::text::lossy_utf8(ran->standard_error);
    return std::unexpected(fmt::format("cannot resolve revs: `git tag` failed in {} (is it a git repo?): {}",
                                       root.string(), common::text::trim_unicode(error)));
  }
  std::vector<std::string> tags;
  // `rest` is a view into this string, so it has to stay a named local for the whole loop.
  const std::string listing = common::text::lossy_utf8(ran->standard_output);
  std::string_view rest = listing;
  while (!rest.empty()) {
    // Without a final newline `find` gives npos; both `min` calls keep the last line and the step
    // past it within bounds.
    const auto line_end = std::min(rest.find('\n'), rest.size());
    const auto tag = common::text::trim_unicode(rest.substr(0, line_end));
    if (!tag.empty()) tags.emplace_back(tag);
    rest.remove_prefix(std::min(line_end + 1, rest.size()));
  }
  return tags;
}

// With tags v1.2, v1.1 and v1.0, a count of 2 gives v1.1, v1.2, HEAD. A count of 0 gives HEAD
// alone, yet still fails when the repository has no tags.
std::expected<std::vector<std::string>, std::string> resolve_count(const std::filesystem::path& root,
                                                                   std::uint64_t n) {
  const auto tags = list_tags(root);
  if (!tags) return std::unexpected(tags.error());
  if (tags->empty()) {
    return std::unexpected(fmt::format("revs={} requested but '{}' has no tags to resolve", n, root.string()));
  }
  auto revisions = select_family_tags(*tags, n);
  std::ranges::reverse(revisions);
  revisions.emplace_back("HEAD");
  return without_repeats(revisions);
}

}  // namespace

std::optional<ClassifiedTag> classify_tag(std::string_view tag) {
  for (std::size_t at = 0; at < tag.size(); ++at) {
    // Starts only at the first digit of a run; otherwise "v12-foo", rejected at the 1, would be
    // tried again from the 2. "py3-v1.2" fails at the 3, then classifies with family "py3-v" and
    // version {1, 2}.
    if (!is_digit(tag[at]) || (at > 0 && is_digit(tag[at - 1]))) continue;
    if (auto classified = classify_at(tag, at)) return classified;
  }
  return std::nullopt;
}

std::vector<std::string> select_family_tags(const std::vector<std::string>& tags, std::uint64_t n) {
  std::map<std::string, std::vector<ClassifiedTag>> families;
  for (const auto& tag : tags) {
    // The family is looked up, and copied as the key, before push_back moves the tag away.
    if (auto classified = classify_tag(tag)) families[classified->family].push_back(std::move(*classified));
  }
  // Here the caller's order decides, which for resolve_count is git's own descending version sort.
  if (families.empty()) return {tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(capped(n, tags.size()))};
  auto candidates = dominant_candidates(families);
  std::ranges::stable_sort(candidates, newer);
  std::vector<std::string> selected;
  // The names can be moved out because `candidates` is a local copy.
  for (std::size_t i = 0; i < capped(n, candidates.size()); ++i) selected.push_back(std::move(candidates[i].name));
  return selected;
}

std::expected<std::vector<std::string>, std::string> resolve_revs(const std::filesystem::path& root,
                                                                  const RevsRequest& request) {
  if (const auto* list = std::get_if<RevsList>(&request)) return resolve_list(root, list->revisions);
  // The variant has just two forms, so with the list ruled out `std::get` finds the count.
  return resolve_count(root, std::get<RevsCount>(request).count);
}

}  // namespace vireo::server::workspace
