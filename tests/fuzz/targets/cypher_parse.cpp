// libFuzzer target: the Cypher tokenizer and parser, through the parse cache twice so that the
// cached copy is handed out as well; both answers agree. The parse runs on a thread with a
// 256 KiB stack, as small as a worker thread's, so a deep walk that escapes the stack guard
// fails here at depths a real query reaches, with or without the sanitizers.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ombrel/graph/languages/cypher/parse_cache.hpp"

namespace cypher = ombrel::graph::languages::cypher;

namespace {

constexpr std::size_t kStackBytes = 256 * 1024;

void* parse_twice(void* argument) {
  const auto text = *static_cast<const std::string_view*>(argument);
  const auto first = cypher::parse_cypher_cached(text);
  const auto second = cypher::parse_cypher_cached(text);
  if (first.has_value() != second.has_value()) std::abort();
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, parse_twice, &text) != 0) std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return 0;
}
