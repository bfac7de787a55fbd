#pragma once
// The `reviews` of a pull request's thread record, built from GitHub's reviews and review comments.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github {

// The reply comments of one call, by the id of the comment they answer, in input order; they
// borrow from the input list.
using ReplyTable = std::unordered_map<std::uint64_t, std::vector<const nlohmann::json*>>;

// One record per review that says something (a "COMMENTED" review without body or top-level
// comments says nothing), with its top-level comments nested and their replies under them,
// in the order of `reviews`; then one synthetic "COMMENTED" record per top-level comment of
// no listed review, in the order of each group's first comment.
nlohmann::json build_reviews(const nlohmann::json& reviews, const nlohmann::json& comments);

// The record of one top-level review comment with its replies from `replies`.
nlohmann::json build_inline_comment(const nlohmann::json& comment, const ReplyTable& replies);

}  // namespace vireo::github
