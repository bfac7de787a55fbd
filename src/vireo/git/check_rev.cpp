/*
 * Compares bytes as unsigned, so the bytes of non-ASCII UTF-8 text pass the control-character
 * test.
 */
#include "vireo/git/check_rev.hpp"

namespace vireo::git {

bool check_rev(std::string_view rev) {
  if (rev.empty() || rev.starts_with('-')) return false;
  for (const char c : rev) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace vireo::git
