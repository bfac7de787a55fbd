/*
 * Renders an error as text in two forms, one for users and one showing its structure. Both visit
 * the same stored variant with one lambda for each kind and change nothing, so they can be called
 * in any order. A kind added to the variant needs a lambda in both, or std::visit does not
 * compile.
 */
#include "tymbra/error/tymbra_error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/text/debug_text.hpp"

namespace tymbra::error {

using common::text::debug_quoted;

std::string TymbraError::message() const {
  using common::Overloaded;
  // Payload text goes in unquoted and unescaped. The lambdas must agree on std::string, which is
  // why the kind without a payload builds one explicitly instead of returning a literal.
  return std::visit(
      Overloaded{
          [](const AudioFile& e) { return fmt::format("Audio file error: {}", e.text); },
          [](const UnsupportedFormat& e) { return fmt::format("Unsupported audio format: {}", e.text); },
          [](const Decode& e) { return fmt::format("Audio decoding error: {}", e.text); },
          [](const InvalidParameter& e) { return fmt::format("Invalid parameter `{}`: {}", e.param, e.reason); },
          [](const ShapeMismatch& e) { return fmt::format("Shape mismatch: expected {}, got {}", e.expected, e.got); },
          [](const InvalidAudio& e) { return fmt::format("Audio validation failed: {}", e.text); },
          [](const Fft& e) { return fmt::format("FFT error: {}", e.text); },
          [](const ConvergenceFailed& e) { return fmt::format("Convergence failed after {} iterations", e.iterations); },
          [](const Numerical& e) { return fmt::format("Numerical error: {}", e.text); },
          [](const ModelError& e) { return fmt::format("Genre model error: {}", e.text); },
          [](const NoPitchDetected&) { return std::string("No pitch detected in signal"); },
          [](const InsufficientData& e) {
            // Raising sites fill this kind by position, the needed count first: {2048, 512} reads
            // "need at least 2048 samples, got 512".
            return fmt::format("Insufficient data: need at least {} samples, got {}", e.needed, e.got);
          }},
      kind_);
}

std::string TymbraError::debug() const {
  using common::Overloaded;
  // Text payloads pass through debug_quoted, while counts are printed bare.
  return std::visit(
      Overloaded{
          [](const AudioFile& e) { return "AudioFile(" + debug_quoted(e.text) + ")"; },
          [](const UnsupportedFormat& e) { return "UnsupportedFormat(" + debug_quoted(e.text) + ")"; },
          [](const Decode& e) { return "Decode(" + debug_quoted(e.text) + ")"; },
          [](const InvalidParameter& e) {
            // Doubled braces are fmt's escape for a literal brace; the single pairs are the
            // placeholders.
            return fmt::format("InvalidParameter {{ param: {}, reason: {} }}", debug_quoted(e.param), debug_quoted(e.reason));
          },
          [](const ShapeMismatch& e) {
            // Both sides are strings, so even lengths, as get_window reports them, are quoted
            // here.
            return fmt::format("ShapeMismatch {{ expected: {}, got: {} }}", debug_quoted(e.expected), debug_quoted(e.got));
          },
          [](const InvalidAudio& e) { return "InvalidAudio(" + debug_quoted(e.text) + ")"; },
          [](const Fft& e) { return "Fft(" + debug_quoted(e.text) + ")"; },
          [](const ConvergenceFailed& e) {
            // For 50 iterations this gives ConvergenceFailed { iterations: 50 }.
            return fmt::format("ConvergenceFailed {{ iterations: {} }}", e.iterations);
          },
          [](const Numerical& e) { return "Numerical(" + debug_quoted(e.text) + ")"; },
          [](const ModelError& e) { return "ModelError(" + debug_quoted(e.text) + ")"; },
          [](const NoPitchDetected&) { return std::string("NoPitchDetected"); },
          [](const InsufficientData& e) {
            return fmt::format("InsufficientData {{ needed: {}, got: {} }}", e.needed, e.got);
          }},
      kind_);
}

}  // namespace tymbra::error
