#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace veltrano::artifact::error {

// The ways a model artifact can be refused.
struct Truncated {};
struct InvalidMagic {};
struct UnsupportedArtifactVersion { std::uint16_t version; };
struct UnsupportedPayloadVersion { std::uint16_t version; };
struct UnsupportedFlags { std::uint16_t flags; };
struct UnsupportedKind { std::uint16_t kind; };
struct ChecksumMismatch {};
struct FeatureSchemaMismatch {};
struct InvalidPayload {};
struct TrailingBytes {};
struct TooLarge { std::size_t size; std::size_t limit; };

// Why an artifact could not be loaded: one kind with its payload and one display text.
class ArtifactError {
 public:
  using Kind = std::variant<Truncated, InvalidMagic, UnsupportedArtifactVersion, UnsupportedPayloadVersion,
                            UnsupportedFlags, UnsupportedKind, ChecksumMismatch, FeatureSchemaMismatch,
                            InvalidPayload, TrailingBytes, TooLarge>;
  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  ArtifactError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)
  const Kind& kind() const { return kind_; }
  // The text users see, e.g. "model artifact checksum mismatch".
  std::string message() const;

 private:
  Kind kind_;
};

}  // namespace veltrano::artifact::error
