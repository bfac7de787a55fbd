#pragma once
// Revision resolution: a revision request made into the ordered revision names a build covers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vireo/server/workspace/revs_request.hpp"

namespace vireo::server::workspace {

// One tag read as a version: the text before the version number, its numeric components and
// whether a pre-release marker follows it.
struct ClassifiedTag {
  std::string name;    // the whole tag
  std::string family;  // "v" for v1.2.3, "release-" for release-7.5, "" for 1.0
  std::vector<std::uint64_t> version;
  bool pre_release = false;
  friend bool operator==(const ClassifiedTag&, const ClassifiedTag&) = default;
};

// The first reading of `tag` as a version that ends the tag or is followed (after one "-", "."
// or "_") by rc, alpha, beta, dev or pre in any case; absent when there is none, and for a
// component past 64 bits.
std::optional<ClassifiedTag> classify_tag(std::string_view tag);

// The newest `n` tags of the dominant family among `tags` (git's order, newest first), newest
// first: releases of the family with most releases, or, with no release anywhere, tags of the
// family with most tags; ties go to the family whose text sorts last. When no tag classifies,
// the first `n` tags as given.
std::vector<std::string> select_family_tags(const std::vector<std::string>& tags, std::uint64_t n);

// The revisions `request` names in the git work tree `root`, without duplicates: a list's specs
// as written once each is verified to name a commit, or a count's newest releases oldest first
// followed by "HEAD". Fails with the text of the first check that fails; runs git without a
// shell and never hands it a spec git could read as an option.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> resolve_revs(const std::filesystem::path& root,
                                                                                const RevsRequest& request);

}  // namespace vireo::server::workspace
