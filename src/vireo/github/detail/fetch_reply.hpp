#pragma once
// The length cap of a github_issues FETCH reply.
#include <cstdint>
#include <string>
#include <string_view>

namespace vireo::github {
struct ElementCache;
}

namespace vireo::github::detail {

// The reply to a FETCH whose compacted thread is `text`: `text` itself when it is at most
// 100,000 bytes; otherwise its first 40,000 bytes at most, cut on a character boundary and
// before its last line break (unless that is its first byte), with a notice of the whole
// text's size, which is added to the thread's elements as "overflow". The caller holds
// `cache.mutex`.
std::string fetch_reply(ElementCache& cache, std::string_view repo, std::uint64_t number, std::string text);

}  // namespace vireo::github::detail
