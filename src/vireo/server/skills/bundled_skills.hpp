#pragma once
// The toolkit's own skills, compiled in: one for each source tool and workspace tool it offers.
#include "vireo/server/skills/registry.hpp"

namespace vireo::server::skills {

// Key and text of `grep`, `read_source`, `list_source`, `github_issues` and
// `repo_management`, in that order; a host appends them after its own.
Registry::Bundled toolkit_bundled_skills();

}  // namespace vireo::server::skills
