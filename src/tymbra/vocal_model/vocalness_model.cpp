/*
 * Loads a two-label network and reads from it the probability of the label "vocal". Loading checks
 * the model's id and labels and remembers which output belongs to that label, so a prediction only
 * runs the network and picks that index. One form of the prediction passes errors on, and the
 * other wraps it and turns them into 0.
 */
#include "tymbra/vocal_model/vocalness_model.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>

namespace tymbra::vocal_model {
namespace {

// The spaces beyond ASCII. Zero-width characters such as U+200B are not listed, so an id made of
// them counts as visible.
constexpr char32_t kUnicodeSpaces[] = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
                                       0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                       0x3000};

bool is_unicode_space(char32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D)) return true;
  for (const char32_t space : kUnicodeSpaces) {
    if (cp == space) return true;
  }
  return false;
}

// The code point of the well-formed UTF-8 sequence `s` (1 to 4 bytes).
char32_t decode(std::string_view s) {
  // Goes through unsigned char so that bytes from 0x80 up are not sign-extended.
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  if (s.size() == 1) return b(0);
  // The shift leaves the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For C2 A0 this gives 2, and the next step makes (2 << 6) | 0x20 = 0xA0.
  char32_t cp = b(0) & (0x7F >> s.size());
  for (std::size_t i = 1; i < s.size(); ++i) cp = (cp << 6) | (b(i) & 0x3F);
  return cp;
}

// Whether `text` holds anything but Unicode white space.
bool has_visible_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone sets the length, which relies on well-formed UTF-8.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (!is_unicode_space(decode(text.substr(i, length)))) return true;
    i += length;
  }
  return false;
}

// Folds ASCII letters by hand, so the result does not depend on the locale.
bool is_vocal(const std::string& label) {
  if (label.size() != 5) return false;
  constexpr std::string_view kVocal = "vocal";
  for (std::size_t i = 0; i < 5; ++i) {
    const char c = label[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kVocal[i]) return false;
  }
  return true;
}

error::TymbraError vocalness_error(std::string_view text) {
  return genre::err(fmt::format("vocalness model: {}", text));
}

}  // namespace

std::expected<VocalnessModel, error::TymbraError> VocalnessModel::from_json(std::string_view text) {
  auto network = genre::build_model(text);
  if (!network) return std::unexpected(network.error());
  // The presence test must come first, as the second operand dereferences the id.
  if (!network->id || !has_visible_text(*network->id)) {
    return std::unexpected(
        vocalness_error("`id` is required (non-empty) \u2014 it identifies the model in analysis provenance"));
  }
  if (network->labels.size() != 2) {
    return std::unexpected(vocalness_error("exactly two labels required (vocal + instrumental)"));
  }
  std::size_t vocal_index = 0;
  // If both labels match, the first one wins.
  if (is_vocal(network->labels[0])) {
    vocal_index = 0;
  } else if (is_vocal(network->labels[1])) {
    vocal_index = 1;
  } else {
    return std::unexpected(vocalness_error("one label must be \"vocal\""));
  }
  return VocalnessModel(std::move(*network), vocal_index);
}

std::expected<float, error::TymbraError> VocalnessModel::try_predict_vocalness(std::span<const float> embedding) const {
  auto probs = network_.try_predict_probs(embedding);
  if (!probs) return std::unexpected(probs.error());
  // Guards the index against the actual output size, not the label count seen at loading.
  if (vocal_index_ >= probs->size()) return std::unexpected(genre::err("vocalness output is missing"));
  const float p = (*probs)[vocal_index_];
  // NaN needs the isfinite test, because both range comparisons are false for it.
  if (!std::isfinite(p) || p < 0.0f || p > 1.0f) {
    return std::unexpected(genre::err("vocalness probability must be finite and in [0,1]"));
  }
  return p;
}

// A returned 0 can mean a failure or a real probability of 0; callers that must tell them apart
// use try_predict_vocalness.
float VocalnessModel::predict_vocalness(std::span<const float> embedding) const {
  auto p = try_predict_vocalness(embedding);
  return p ? *p : 0.0f;
}

}  // namespace tymbra::vocal_model
