#pragma once
// What a repository-seeded run derives from the seed repository when its configuration leaves
// the keywords or the stack empty.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vireo::screening::detail {

// Up to 14 keywords of repository object `repository`: tokens of its topics (3 bytes or more),
// then of its description (4 bytes or more), stop words and repeats dropped. None for a value
// that is not an object.
std::vector<std::string> derived_keywords(const nlohmann::json& repository);

// The first 2 language names of breakdown `languages` by byte count, largest first, ties by
// name in byte order; members whose value is not a non-negative integer are skipped.
std::vector<std::string> derived_stack(const nlohmann::json& languages);

}  // namespace vireo::screening::detail
