/*
 * Checks how a vocalness model is built from JSON text and how it predicts. Building first has to
 * satisfy the general model rules, then needs an id that isn't blank and a label for the vocal
 * class, whose position decides which network output is returned. Prediction comes in two forms:
 * one reports a failure as an error, the other turns it into 0.
 */
#include "tymbra/vocal_model/vocalness_model.hpp"

#include <gtest/gtest.h>

#include "tymbra/genre/model_text.hpp"

namespace tymbra::vocal_model {
namespace {

using genre::testing::model_text;

std::string from_json_error(const std::string& text) {
  auto model = VocalnessModel::from_json(text);
  // The marker makes a model that was wrongly accepted show up as a text mismatch in the caller's
  // comparison.
  return model ? std::string("<built>") : model.error().message();
}

TEST(VocalnessModel, FindsTheVocalLabel) {
  struct Case { const char* labels; std::size_t index; };
  // The label is matched without regard to case, and the index is its position in the list:
  // "Vocal" in first place gives 0.
  const Case cases[] = {{R"(["instrumental","vocal"])", 1}, {R"(["Vocal","other"])", 0}, {R"(["x","VOCAL"])", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labels);
    auto model = VocalnessModel::from_json(model_text(c.labels));
    ASSERT_TRUE(model.has_value()) << model.error().message();
    EXPECT_EQ(model->vocal_index(), c.index);
  }
}

TEST(VocalnessModel, RefusesModelsItCannotUse) {
  const std::string id_error =
      "Genre model error: vocalness model: `id` is required (non-empty) \u2014 it identifies the model in analysis "
      "provenance";
  struct Case { const char* name; std::string text; std::string error; };
  // Blankness covers Unicode spaces as well as ASCII ones: one id is an ideographic space and a
  // tab. The label must match as a whole, so "vocals" doesn't count. The three-label case does
  // contain "vocal" but fails earlier, on the layer size.
  const Case cases[] = {
      {"blank id", model_text(R"(["instrumental","vocal"])", R"("   ")"), id_error},
      {"unicode blank id", model_text(R"(["instrumental","vocal"])", "\"\u3000\\t\""), id_error},
      {"no id", model_text(R"(["instrumental","vocal"])", "null"), id_error},
      {"vocals", model_text(R"(["vocals","instrumental"])"),
       "Genre model error: vocalness model: one label must be \"vocal\""},
      {"three labels", model_text(R"(["vocal","a","b"])", R"("m")", 4), "Genre model error: last layer out_dim 2 must equal labels.len() 3"},
      {"build error", "[]", "Genre model error: model root must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_json_error(c.text), c.error);
  }
}

TEST(VocalnessModel, PredictionMatchesTheNetworkAndFailsToZero) {
  auto model = VocalnessModel::from_json(model_text());
  ASSERT_TRUE(model.has_value());
  const std::vector<float> zeros(48, 0.0f);
  auto p = model->try_predict_vocalness(zeros);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (*model->network().try_predict_probs(zeros))[1]);
  EXPECT_EQ(model->predict_vocalness(zeros), *p);
  EXPECT_GT(*p, 0.0f);
  EXPECT_LT(*p, 1.0f);
  // Large weights overflow the hidden layer: the prediction fails and predict_vocalness gives 0.
  using genre::testing::layer;
  using genre::testing::matrix;
  using genre::testing::row;
  // 1e30 still fits a float, so this model builds; the failure comes at inference, where an input
  // of 1e10 gives 48 * 1e40, far above the float maximum of about 3.4e38.
  const auto text = fmt::format(R"({{"format_version":1,"embedding_version":2,"id":"v","labels":["instrumental","vocal"],"layers":[{},{}]}})",
                                layer(matrix(4, 48, 1e30), row(4, 0), "relu"), layer(matrix(2, 4, 1), row(2, 0), "softmax"));
  auto overflowing = VocalnessModel::from_json(text);
  ASSERT_TRUE(overflowing.has_value());
  const std::vector<float> large(48, 1e10f);
  auto failed = overflowing->try_predict_vocalness(large);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Genre model error: inference produced a non-finite layer output");
  // This 0 looks like a confident "not vocal"; a caller that must tell the two apart needs
  // try_predict_vocalness.
  EXPECT_EQ(overflowing->predict_vocalness(large), 0.0f);
}

}  // namespace
}  // namespace tymbra::vocal_model
