#pragma once
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tymbra::error {

// The failure kinds of the audio-analysis library, in their fixed order (the order of the
// variant indices and of the debug listing).
struct AudioFile { std::string text; };
struct UnsupportedFormat { std::string text; };
struct Decode { std::string text; };
// `param` names the offending parameter; it is always a literal fixed at the raising site.
struct InvalidParameter { const char* param; std::string reason; };
struct ShapeMismatch { std::string expected; std::string got; };
struct InvalidAudio { std::string text; };
struct Fft { std::string text; };
struct ConvergenceFailed { std::size_t iterations; };
struct Numerical { std::string text; };
struct ModelError { std::string text; };
struct NoPitchDetected {};
struct InsufficientData { std::size_t needed; std::size_t got; };

// The one error type of the library: a kind with its payload and one display text.
class TymbraError {
 public:
  using Kind = std::variant<AudioFile, UnsupportedFormat, Decode, InvalidParameter, ShapeMismatch,
                            InvalidAudio, Fft, ConvergenceFailed, Numerical, ModelError,
                            NoPitchDetected, InsufficientData>;
  // Implicit from any one kind, so a raising site reads `return std::unexpected(Decode{text});`.
  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  TymbraError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)
  const Kind& kind() const { return kind_; }
  // The text users see, e.g. "Audio decoding error: ...".
  std::string message() const;
  // The structural form, e.g. `InvalidParameter { param: "offset", reason: "..." }`.
  std::string debug() const;

 private:
  Kind kind_;
};

}  // namespace tymbra::error
