/*
 * Compiles patterns under one set of options and keeps the results in a bounded table. A request
 * looks under the shared lock, releases it to compile, then looks again under the exclusive lock
 * before it inserts. The deque owns the texts that the map's keys point into, so the two must
 * change together.
 */
#include "ombrel/graph/languages/cypher/executor/values/regex_cache.hpp"

#include <cassert>
#include <mutex>

#include <re2/re2.h>

namespace ombrel::graph::languages::cypher::executor {
namespace {

constexpr std::int64_t kMaxCompiledBytes = 2 * 1024 * 1024;

RE2::Options query_regex_options() {
  RE2::Options options;
  options.set_max_mem(kMaxCompiledBytes);
  options.set_log_errors(false);  // a bad pattern is the query's failure, not a line on stderr
  return options;
}

}  // namespace

RegexResult compile_regex(std::string_view pattern) {
  static const RE2::Options options = query_regex_options();
  auto regex = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  // RE2 reports a bad pattern through ok() instead of throwing.
  if (!regex->ok()) return std::unexpected(regex->error());
  return regex;
}

SharedRegex RegexCache::find(std::string_view pattern) const {
  const auto it = entries_.find(pattern);
  return it == entries_.end() ? nullptr : it->second;
}

RegexResult RegexCache::get_or_compile(std::string_view pattern) {
  {
    const std::shared_lock lock(mutex_);
    if (SharedRegex hit = find(pattern)) return hit;
  }
  RegexResult compiled = compile_regex(pattern);
  if (!compiled) return compiled;
  const std::unique_lock lock(mutex_);
  // Without this second look, a text another thread has just added would enter order_ twice but
  // entries_ once.
  if (SharedRegex raced = find(pattern)) return raced;
  while (entries_.size() >= kCapacity) {
    assert(!order_.empty());  // every entry's key views a text of order_
    // Erase before popping: the map's key views the front text, which pop_front destroys.
    entries_.erase(order_.front());
    order_.pop_front();
  }
  // emplace_back returns the stored string, and a deque leaves its other elements in place when
  // its ends change, so existing keys stay valid.
  entries_.emplace(order_.emplace_back(pattern), *compiled);
  return compiled;
}

bool RegexCache::contains(std::string_view pattern) const {
  const std::shared_lock lock(mutex_);
  return find(pattern) != nullptr;
}

std::size_t RegexCache::size() const {
  const std::shared_lock lock(mutex_);
  return entries_.size();
}

namespace regex_cache {

RegexResult get_or_compile(std::string_view pattern) {
  static RegexCache cache;
  return cache.get_or_compile(pattern);
}

}  // namespace regex_cache
}  // namespace ombrel::graph::languages::cypher::executor
