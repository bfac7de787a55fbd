#include "tymbra/error/tymbra_error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace tymbra::error {
namespace {

// A text in double quotes with the conventional escapes.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string TymbraError::message() const {
  using common::Overloaded;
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
            return fmt::format("Insufficient data: need at least {} samples, got {}", e.needed, e.got);
          }},
      kind_);
}

std::string TymbraError::debug() const {
  using common::Overloaded;
  return std::visit(
      Overloaded{
          [](const AudioFile& e) { return "AudioFile(" + quoted(e.text) + ")"; },
          [](const UnsupportedFormat& e) { return "UnsupportedFormat(" + quoted(e.text) + ")"; },
          [](const Decode& e) { return "Decode(" + quoted(e.text) + ")"; },
          [](const InvalidParameter& e) {
            return fmt::format("InvalidParameter {{ param: {}, reason: {} }}", quoted(e.param), quoted(e.reason));
          },
          [](const ShapeMismatch& e) {
            return fmt::format("ShapeMismatch {{ expected: {}, got: {} }}", quoted(e.expected), quoted(e.got));
          },
          [](const InvalidAudio& e) { return "InvalidAudio(" + quoted(e.text) + ")"; },
          [](const Fft& e) { return "Fft(" + quoted(e.text) + ")"; },
          [](const ConvergenceFailed& e) {
            return fmt::format("ConvergenceFailed {{ iterations: {} }}", e.iterations);
          },
          [](const Numerical& e) { return "Numerical(" + quoted(e.text) + ")"; },
          [](const ModelError& e) { return "ModelError(" + quoted(e.text) + ")"; },
          [](const NoPitchDetected&) { return std::string("NoPitchDetected"); },
          [](const InsufficientData& e) {
            return fmt::format("InsufficientData {{ needed: {}, got: {} }}", e.needed, e.got);
          }},
      kind_);
}

}  // namespace tymbra::error
