#pragma once
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace re2 {
class RE2;
}

namespace ombrel::graph::languages::cypher::executor {

// A compiled expression; holders keep it after the cache evicts it.
using SharedRegex = std::shared_ptr<const re2::RE2>;
// The compiled expression, or the engine's description of why the text does not compile.
using RegexResult = std::expected<SharedRegex, std::string>;

// Compiles `pattern` as every query expression is compiled: RE2 (linear time, so no pattern
// can make a match run away), UTF-8, case-sensitive, at most 2 MiB of compiled program.
[[nodiscard]] RegexResult compile_regex(std::string_view pattern);

// Compiled expressions by their exact text, at most 128, evicted oldest inserted first (a hit
// does not refresh an entry). Thread-safe: hits share a read lock, compiling takes no lock,
// and of two threads that compile one text the first to insert wins.
class RegexCache {
 public:
  static constexpr std::size_t kCapacity = 128;

  // The expression of `pattern`, compiled on a miss; a compile error is returned and not kept.
  [[nodiscard]] RegexResult get_or_compile(std::string_view pattern);

  // For tests: whether `pattern` is held, and how many entries are.
  bool contains(std::string_view pattern) const;
  std::size_t size() const;

 private:
  SharedRegex find(std::string_view pattern) const;  // null on a miss; needs a lock held

  // guarded by mutex_
  mutable std::shared_mutex mutex_;
  std::deque<std::string> order_;  // texts in insertion order, oldest first
  std::unordered_map<std::string_view, SharedRegex> entries_;  // keys view the texts of order_
};

namespace regex_cache {
// get_or_compile on the process-wide cache, made on first use.
[[nodiscard]] RegexResult get_or_compile(std::string_view pattern);
}  // namespace regex_cache

}  // namespace ombrel::graph::languages::cypher::executor
