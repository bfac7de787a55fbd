/*
 * Finds which screened owners have a manifest naming a package, and quotes the line as evidence.
 * For each manifest file name, one code search yields results; each is reduced to a candidate, its
 * raw file is downloaded, and the first line that names the package as a whole word is kept. The
 * evidence map is both the result and the filter that stops further downloads for an owner already
 * proven.
 */
#include "vireo/screening/detail/adopters.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/text/utf8.hpp"
#include "vireo/github/client.hpp"
#include "vireo/github/json_read.hpp"
#include "vireo/github/url_text.hpp"
#include "vireo/screening/detail/requests.hpp"
#include "vireo/screening/detail/scalars.hpp"
#include "vireo/screening/detail/text_lines.hpp"
#include "vireo/screening/raw_content.hpp"

namespace vireo::screening::detail {
namespace {

constexpr std::array<std::string_view, 4> kManifests{"Cargo.toml", "pyproject.toml", "requirements.txt", "package.json"};
constexpr std::size_t kEvidenceScalars = 80;
constexpr std::size_t kMaxSequence = 4;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Whether the scalar value at the front of `text` joins a word: a letter, a decimal digit, "-"
// or "_". `text` is well-formed UTF-8 (it comes from to_lower).
bool joins_word(std::string_view text) {
  // Four bytes hold the longest UTF-8 sequence, so the front scalar is whole even when the one
  // after it is cut; only the front is read. The text must not be empty, which names_package
  // ensures for both neighbours.
  const std::u32string front = common::text::to_code_points(text.substr(0, kMaxSequence));
  const char32_t c = front.front();
  if (c == U'-' || c == U'_') return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0;
}

// Only the first occurrence decides. For "serde", the line "serde = 1" passes, but "serde_json,
// serde" does not, because "_" follows the first hit.
bool names_package(std::string_view lowered_line, std::string_view name) {
  const std::size_t at = lowered_line.find(name);
  if (at == std::string_view::npos) return false;
  if (at > 0) {
    // Steps back over continuation bytes to the lead byte of the scalar before the name. With "é"
    // (2 bytes) in front and the name at 2, `before` goes from 1 to 0 and both bytes are tested
    // together.
    std::size_t before = at - 1;
    while (before > 0 && is_continuation(lowered_line[before])) --before;
    if (joins_word(lowered_line.substr(before, at - before))) return false;
  }
  const std::size_t after = at + name.size();
  return after == lowered_line.size() || !joins_word(lowered_line.substr(after));
}

// The raw manifest of one search result, when it is in the repository of a screened owner
// without evidence yet.
struct Candidate {
  std::string owner;  // lower-cased
  std::string full_name;
  std::string path;
};

std::optional<Candidate> candidate_of(const nlohmann::json& item, const std::set<std::string>& logins,
                                      const std::map<std::string, std::string>& evidence) {
  const nlohmann::json* repository = github::member_of(item, "repository");
  Candidate candidate{.owner = {},
                      .full_name = repository != nullptr ? github::text_or(*repository, "full_name", "") : "",
                      .path = github::text_or(item, "path", "")};
  // Without a "/" the whole text counts as the owner; a missing name gives an empty owner,
  // rejected below.
  candidate.owner = common::text::to_lower(std::string_view(candidate.full_name).substr(0, candidate.full_name.find('/')));
  // An owner who already has evidence is refused here, which saves the download.
  if (candidate.owner.empty() || !logins.contains(candidate.owner) || evidence.contains(candidate.owner)) {
    return std::nullopt;
  }
  return candidate;
}

std::optional<std::string> evidence_of(const Candidate& candidate, std::string_view name) {
  const auto url = raw_file_url(raw_content_base(), candidate.full_name, candidate.path);
  if (!url) return std::nullopt;
  const auto body = download(*url);
  // The UTF-8 check must come before naming_line, whose word test relies on well-formed text.
  if (!body || !common::text::is_valid_utf8(*body)) return std::nullopt;
  const auto line = naming_line(*body, name);
  if (!line) return std::nullopt;
  return fmt::format("{}/{}: {}", candidate.full_name, candidate.path, *line);
}

}  // namespace

std::optional<std::string> naming_line(std::string_view body, std::string_view name) {
  const std::string lowered_name = common::text::to_lower(name);
  for (const std::string_view line : text_lines(body)) {
    if (!names_package(common::text::to_lower(line), lowered_name)) continue;
    // Matching used the lowered copy, but the quote comes from the original line. The cut precedes
    // the trim, so indentation counts against the 80 scalars.
    return std::string(common::text::trim_unicode(first_scalars(line, kEvidenceScalars)));
  }
  return std::nullopt;
}

std::map<std::string, std::string> find_adopters(std::string_view name, const std::set<std::string>& logins) {
  std::map<std::string, std::string> evidence;
  const std::string query_name = github::encode_path_segment(name);
  for (const std::string_view manifest : kManifests) {
    const auto reply = github::gh_get(fmt::format("search/code?q={}+filename:{}&per_page=30", query_name, manifest));
    const nlohmann::json* items = reply ? github::member_of(*reply, "items") : nullptr;
    // A failed or malformed reply loses this manifest's results only; the other searches still
    // run.
    if (items == nullptr || !items->is_array()) continue;
    for (const auto& item : *items) {
      auto candidate = candidate_of(item, logins, evidence);
      if (!candidate) continue;
      // An owner is recorded only once a line was found, so after a failed download a later result
      // of the same owner gets another try. Earlier manifests win: evidence from Cargo.toml is
      // never replaced by package.json.
      if (auto found = evidence_of(*candidate, name)) evidence.emplace(std::move(candidate->owner), std::move(*found));
    }
  }
  return evidence;
}

}  // namespace vireo::screening::detail
