#include "ombrel/datatypes/keyed_text_hash.hpp"

#include <random>

#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::datatypes {
namespace {

std::uint64_t random_key_word() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

}  // namespace

KeyedTextHash::KeyedTextHash() : k0_(random_key_word()), k1_(random_key_word()) {}

std::size_t KeyedTextHash::operator()(std::string_view text) const {
  SipHasher13 hasher(k0_, k1_);
  hasher.write_bytes(text);
  return hasher.finish();
}

}  // namespace ombrel::datatypes
