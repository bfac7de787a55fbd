/*
 * Turns the reason an artifact was refused into the text shown to users, choosing by the kind held
 * in the variant and adding the payload values where there are any.
 */
#include "veltrano/artifact/error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace veltrano::artifact::error {

std::string ArtifactError::message() const {
  using common::Overloaded;
  // std::visit needs one return type from all handlers, so those returning a literal state
  // std::string. A new kind needs its own handler here or this does not compile. Flags print as
  // four hex digits with a prefix, as the width of 6 includes "0x": 1 becomes 0x0001.
  return std::visit(
      Overloaded{
          [](const Truncated&) -> std::string { return "model artifact is truncated"; },
          [](const InvalidMagic&) -> std::string { return "model artifact has invalid magic"; },
          [](const UnsupportedArtifactVersion& e) {
            return fmt::format("unsupported model artifact version {}", e.version);
          },
          [](const UnsupportedPayloadVersion& e) {
            return fmt::format("unsupported model payload version {}", e.version);
          },
          [](const UnsupportedFlags& e) { return fmt::format("unsupported required artifact flags {:#06x}", e.flags); },
          [](const UnsupportedKind& e) { return fmt::format("unsupported model artifact kind {}", e.kind); },
          [](const ChecksumMismatch&) -> std::string { return "model artifact checksum mismatch"; },
          [](const FeatureSchemaMismatch&) -> std::string { return "model artifact feature schema mismatch"; },
          [](const InvalidPayload&) -> std::string { return "model artifact payload is invalid"; },
          [](const TrailingBytes&) -> std::string { return "model artifact contains trailing bytes"; },
          [](const TooLarge& e) { return fmt::format("model artifact size {} exceeds limit {}", e.size, e.limit); }},
      kind_);
}

}  // namespace veltrano::artifact::error
