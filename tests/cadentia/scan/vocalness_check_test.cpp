/*
 * Feeds checked_vocalness_model altered model texts and compares each refusal with its full
 * message, then shows that the unaltered text passes. The messages fall into two groups: a
 * readable model with another id, and a text that does not load as a model at all.
 */
#include "cadentia/scan/vocalness_check.hpp"

#include <gtest/gtest.h>

#include "cadentia/scan/vocalness_model_text.hpp"

namespace {

using cadentia::scan::checked_vocalness_model;
using cadentia::testing::vocalness_model_text;

TEST(VocalnessCheck, RefusesAnotherOrBrokenModel) {
  const std::string changed = "cache error: bundled vocalness model id changed: expected `tymbra-vocalness-v2`, got ";
  const std::string model_error = "audio analysis error: Genre model error: ";
  // The id is compared exactly, so a trailing space makes it another id, while one of spaces only
  // counts as empty. The "format 2" row keeps the accepted id, so only its version can be the
  // cause.
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"next version", vocalness_model_text(R"("id": "tymbra-vocalness-v3")"),
       changed + "`tymbra-vocalness-v3`; review the analysis migration before scanning"},
      {"trailing space", vocalness_model_text(R"("id": "tymbra-vocalness-v2 ")"),
       changed + "`tymbra-vocalness-v2 `; review the analysis migration before scanning"},
      {"blank id", vocalness_model_text(R"("id": "   ")"),
       model_error + "vocalness model: `id` is required (non-empty) — it identifies the model in analysis provenance"},
      {"format 2", vocalness_model_text(R"("id": "tymbra-vocalness-v2")", 2),
       model_error + "unsupported model format_version 2; this build understands version 1"},
      {"not JSON", "{", model_error + "invalid model JSON: expected object key string at byte 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto model = checked_vocalness_model(c.text);
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error().message(), c.message);
  }
  // The default text passes, so the refusals above come from the altered member and not from the
  // rest of the text.
  EXPECT_TRUE(checked_vocalness_model(vocalness_model_text()).has_value());
}

}  // namespace
