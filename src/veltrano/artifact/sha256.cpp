#include "veltrano/artifact/sha256.hpp"

#include <openssl/evp.h>

#include <cassert>

namespace veltrano::artifact {

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest digest{};
  unsigned int length = 0;
  // The one-shot EVP digest cannot fail for SHA-256 short of memory exhaustion.
  [[maybe_unused]] const int ok =
      EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  assert(ok == 1 && length == digest.size());
  return digest;
}

}  // namespace veltrano::artifact
