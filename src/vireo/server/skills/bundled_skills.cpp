/*
 * Pairs the toolkit's skill texts with their keys; when a Registry parses them, each key must
 * equal the name in its text's frontmatter.
 */
#include "vireo/server/skills/bundled_skills.hpp"

#include "vireo/server/skills/bundled_texts.hpp"

namespace vireo::server::skills {

Registry::Bundled toolkit_bundled_skills() {
  return {
      {"grep", std::string(kGrepSkill)},
      {"read_source", std::string(kReadSourceSkill)},
      {"list_source", std::string(kListSourceSkill)},
      {"github_issues", std::string(kGithubIssuesSkill)},
      {"repo_management", std::string(kRepoManagementSkill)},
  };
}

}  // namespace vireo::server::skills
