/*
 * Copies valid UTF-8 unchanged and otherwise rebuilds the text step by step, putting U+FFFD in
 * place of each faulty step.
 */
#include "ombrel/graph/storage/detail/lossy_utf8.hpp"

#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"

namespace ombrel::graph::storage::detail {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  if (datatypes::codec::is_valid_utf8(bytes.data(), bytes.size())) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string out;
  // Only a starting size: a replacement takes three bytes and may stand for fewer, so the text can
  // outgrow it.
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data()) + i, step.length);
    } else {
      out += kReplacement;
    }
    i += step.length;
  }
  return out;
}

}  // namespace ombrel::graph::storage::detail
