/*
 * Checks how a genre model is built from JSON text and how it then predicts. build_model either
 * returns a model with labels, an optional id, an embedding version and dense layers, or an error
 * naming the first fault it meets. try_predict_probs runs the layers over 48 inputs and returns
 * one probability per label, and try_predict returns the best label with its probability.
 * Inference repeats the shape and finiteness checks, because a model's fields can be edited after
 * it is built.
 */
#include "tymbra/genre/genre_model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tymbra/genre/model_text.hpp"

namespace tymbra::genre {
namespace {

using testing::layer;
using testing::matrix;
using testing::model_text;
using testing::row;

// Returns a marker when the model builds, so a case that is wrongly accepted fails as a readable
// text mismatch instead of reading an error that is not there.
std::string build_error(const std::string& text) {
  auto model = build_model(text);
  return model ? std::string("<built>") : model.error().message();
}

// Pastes both arguments in as raw JSON under valid version fields, so a fault can lie only in the
// labels or the layers. The doubled braces are fmt's escape for literal ones. The id is left out,
// which the builder accepts.
std::string with_layers(const std::string& layers, const std::string& labels = R"(["a","b"])") {
  return fmt::format(R"({{"format_version":1,"embedding_version":2,"labels":{},"layers":{}}})", labels, layers);
}

TEST(BuildModel, BuildsAValidModel) {
  auto model = build_model(model_text());
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_EQ(model->labels, (std::vector<std::string>{"instrumental", "vocal"}));
  EXPECT_EQ(model->id, "m-1");
  EXPECT_EQ(model->embedding_version, 2u);
  ASSERT_EQ(model->layers.size(), 2u);
  // The outer index is the output unit: four rows for the four hidden units, each holding 48 input
  // weights.
  EXPECT_EQ(model->layers[0].weights.size(), 4u);
  EXPECT_EQ(model->layers[0].activation, Activation::kRelu);
  // A JSON null counts as no id, whereas a number is refused, as the last case of the next test
  // shows.
  EXPECT_FALSE(build_model(model_text(R"(["a","b"])", "null"))->id.has_value());
}

TEST(BuildModel, RefusesMalformedModels) {
  // Valid as the only layer of a two-label model: 48 columns match the embedding and two rows
  // match the labels. Cases that use it get their error from what surrounds it.
  const std::string good_last = layer(matrix(2, 48, 0.1), row(2, 0), "softmax");
  struct Case { const char* name; std::string text; std::string error; };
  // The texts also fix the order of the checks, since many hold several faults and expect the
  // first. Version 2 is refused before the absent labels are noticed, and a 1x1 weight matrix
  // reports its missing bias before its wrong input width. With a repeated key the first value
  // counts, so format_version 1 then 2 passes on to embedding_version. 4294967296 is 2^32, one
  // more than 32 bits hold. 1e39 is finite as a double but exceeds the float maximum of about
  // 3.4e38, while 1e400 overflows even a double; both give the same message.
  const Case cases[] = {
      {"empty", "", "Genre model error: invalid model JSON: unexpected end of input"},
      {"trailing", "{} x", "Genre model error: invalid model JSON: trailing characters after JSON value at byte 3"},
      {"root", "[]", "Genre model error: model root must be a JSON object"},
      {"format fraction", R"({"format_version":1.5})", "Genre model error: missing/invalid `format_version` (expected integer)"},
      {"format negative", R"({"format_version":-1})", "Genre model error: missing/invalid `format_version` (expected integer)"},
      {"format string", R"({"format_version":"1"})", "Genre model error: missing/invalid `format_version` (expected integer)"},
      {"format 2", R"({"format_version":2})",
       "Genre model error: unsupported model format_version 2; this build understands version 1"},
      {"format first wins", R"({"format_version":1,"format_version":2})",
       "Genre model error: missing/invalid `embedding_version` (expected integer)"},
      {"embedding", R"({"format_version":1,"embedding_version":4294967296})",
       "Genre model error: missing/invalid `embedding_version` (expected integer)"},
      {"no labels", R"({"format_version":1,"embedding_version":2})", "Genre model error: missing `labels`"},
      {"labels object", R"({"format_version":1,"embedding_version":2,"labels":{}})",
       "Genre model error: `labels` must be an array"},
      {"labels empty", R"({"format_version":1,"embedding_version":2,"labels":[]})",
       "Genre model error: `labels` must be non-empty"},
      {"label number", R"({"format_version":1,"embedding_version":2,"labels":["a",3]})",
       "Genre model error: every `labels` entry must be a string"},
      {"no layers", R"({"format_version":1,"embedding_version":2,"labels":["a"]})", "Genre model error: missing `layers`"},
      {"layers object", with_layers("{}"), "Genre model error: `layers` must be an array"},
      {"layers empty", with_layers("[]"), "Genre model error: `layers` must be non-empty"},
      {"layer not object", with_layers("[3]"), "Genre model error: layer 0 must be an object"},
      {"no weights", with_layers("[{}]"), "Genre model error: layer 0 missing `weights`"},
      {"weights object", with_layers(R"([{"weights":{}}])"), "Genre model error: layer 0 `weights` must be an array"},
      {"weights empty", with_layers(R"([{"weights":[]}])"), "Genre model error: layer 0 `weights` must be non-empty"},
      {"row number", with_layers(R"([{"weights":[[1],2]}])"), "Genre model error: layer 0 weights row 1 must be an array"},
      {"row empty", with_layers(R"([{"weights":[[]]}])"), "Genre model error: layer 0 weights row 0 must be non-empty"},
      {"ragged", with_layers(fmt::format("[{}]", layer(fmt::format("[{},{}]", row(48, 1), row(47, 1)), "[0,0]", "relu"))),
       "Genre model error: layer 0 weight rows are ragged: row 1 has 47 cols, expected 48"},
      {"weight string", with_layers(R"([{"weights":[["x"]]}])"), "Genre model error: layer 0 weights must be finite numbers"},
      {"weight beyond float", with_layers(R"([{"weights":[[1e39]]}])"),
       "Genre model error: layer 0 weights must be finite numbers"},
      {"weight infinite", with_layers(R"([{"weights":[[1e400]]}])"),
       "Genre model error: layer 0 weights must be finite numbers"},
      {"no bias", with_layers(R"([{"weights":[[1]]}])"), "Genre model error: layer 0 missing `bias`"},
      {"bias object", with_layers(R"([{"weights":[[1]],"bias":{}}])"), "Genre model error: layer 0 `bias` must be an array"},
      {"bias null", with_layers(R"([{"weights":[[1]],"bias":[null]}])"), "Genre model error: layer 0 bias must be finite numbers"},
      {"bias length", with_layers(R"([{"weights":[[1]],"bias":[0,0]}])"),
       "Genre model error: layer 0 bias length 2 must equal out_dim 1 (number of weight rows)"},
      {"no activation", with_layers(R"([{"weights":[[1]],"bias":[0]}])"),
       "Genre model error: layer 0 missing/invalid `activation` (expected string)"},
      {"activation case", with_layers(R"([{"weights":[[1]],"bias":[0],"activation":"ReLU"}])"),
       "Genre model error: layer 0 unsupported activation 'ReLU' (use relu/softmax/identity)"},
      {"second layer fault", with_layers(fmt::format("[{},3]", good_last)), "Genre model error: layer 1 must be an object"},
      {"in_dim", with_layers(fmt::format("[{}]", layer(matrix(2, 47, 0.1), row(2, 0), "softmax"))),
       "Genre model error: first layer in_dim 47 must equal the embedding dimensionality 48"},
      {"chain", with_layers(fmt::format("[{},{}]", layer(matrix(3, 48, 0.1), row(3, 0), "relu"), good_last)),
       "Genre model error: layer 0 out_dim 3 does not match layer 1 in_dim 48"},
      {"last identity", with_layers(fmt::format("[{}]", layer(matrix(2, 48, 0.1), row(2, 0), "identity"))),
       "Genre model error: last layer activation must be `softmax`"},
      {"labels count", with_layers(fmt::format("[{}]", good_last), R"(["a","b","c"])"),
       "Genre model error: last layer out_dim 2 must equal labels.len() 3"},
      {"id number", model_text(R"(["a","b"])", "7"), "Genre model error: `id` must be a string when present"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole message, prefix included, so rewording an error in the builder means
    // changing its case here.
    EXPECT_EQ(build_error(c.text), c.error);
  }
}

TEST(GenreModel, PredictsWithPaddedAndCleanedInput) {
  auto model = build_model(model_text());
  ASSERT_TRUE(model.has_value());
  // Hidden units are 0.01 * sum(inputs) each; the softmax logits differ by the biases only when
  // the hidden layer is zero.
  auto zero = model->try_predict_probs(std::vector<float>(48, 0.0f));
  ASSERT_TRUE(zero.has_value());
  // With a zero hidden layer the logits are the biases 0.25 and -0.25, so the second probability
  // is e^-0.25 / (e^0.25 + e^-0.25) = 1 / (1 + e^0.5), about 0.378.
  const float expected_vocal = 1.0f / (1.0f + std::exp(0.5f));
  EXPECT_NEAR((*zero)[1], expected_vocal, 1e-6f);
  std::vector<float> short_input(40, 1.0f);
  std::vector<float> padded(48, 0.0f);
  std::fill(padded.begin(), padded.begin() + 40, 1.0f);
  // An input of 40 values is accepted and must give exactly the result of the same values followed
  // by eight zeros.
  EXPECT_EQ(*model->try_predict_probs(short_input), *model->try_predict_probs(padded));
  std::vector<float> with_nan(48, 0.0f);
  with_nan[3] = std::nanf("");
  // NaN compares unequal even to itself, so this equality can hold only if no NaN reaches the
  // probabilities.
  EXPECT_EQ(*model->try_predict_probs(with_nan), *zero);
  std::vector<float> long_input(60, 0.0f);
  // Index 55 lies beyond the 48 inputs; the longer vector is accepted and the result must stay the
  // same.
  long_input[55] = 100.0f;
  EXPECT_EQ(*model->try_predict_probs(long_input), *zero);
  auto top = model->try_predict(std::vector<float>(48, 0.0f));
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->first, "instrumental");
}

TEST(GenreModel, EqualProbabilitiesPickTheFirstLabel) {
  // Zero weights and biases make both logits 0 whatever the input, so each probability is 0.5,
  // which a float holds exactly and the test can compare without a tolerance.
  const auto text = with_layers(fmt::format("[{}]", layer(matrix(2, 48, 0.0), row(2, 0), "softmax")), R"(["first","second"])");
  auto model = build_model(text);
  ASSERT_TRUE(model.has_value());
  auto top = model->try_predict(std::vector<float>(48, 1.0f));
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->first, "first");
  EXPECT_EQ(top->second, 0.5f);
}

TEST(GenreModel, InferenceFaultsOfHandMadeModels) {
  auto model = *build_model(model_text());
  struct Case { const char* name; GenreModel model; std::string error; };
  // Edits a copy, so every case starts from the same valid model and differs from it by its own
  // edit alone.
  auto edited = [&](auto edit) {
    GenreModel m = model;
    edit(m);
    return m;
  };
  // Each edit breaks one rule that build_model would have enforced, except the overflow, whose
  // parameters are all finite. There the first hidden unit sums 3e38 + 3e38 * 1 = 6e38, beyond the
  // float range. The chain case lengthens both softmax rows, so they stay equal in length and
  // expect five inputs while the hidden layer gives four.
  const Case cases[] = {
      {"no layers", edited([](GenreModel& m) { m.layers.clear(); }), "model has no usable inference layers"},
      {"chain", edited([](GenreModel& m) { m.layers[1].weights[0].push_back(1.0f); m.layers[1].weights[1].push_back(1.0f); }),
       "inference input length 4 does not match layer in_dim 5"},
      {"bias", edited([](GenreModel& m) { m.layers[0].bias.pop_back(); }), "inference layer bias/output dimensions do not match"},
      {"nan weight", edited([](GenreModel& m) { m.layers[0].weights[1][2] = std::nanf(""); }),
       "inference layer contains a non-finite parameter"},
      {"overflow", edited([](GenreModel& m) { m.layers[0].bias[0] = 3e38f; m.layers[0].weights[0][0] = 3e38f; }),
       "inference produced a non-finite layer output"},
      {"labels", edited([](GenreModel& m) { m.labels.push_back("x"); }), "model probability/label dimensions do not match"},
  };
  // Ones rather than zeros, because the overflow case needs its large weight multiplied by a
  // nonzero input; with zeros the sum would stay at a finite 3e38.
  std::vector<float> input(48, 1.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probs = c.model.try_predict_probs(input);
    ASSERT_FALSE(probs.has_value());
    EXPECT_EQ(probs.error().message(), "Genre model error: " + c.error);
  }
}

}  // namespace
}  // namespace tymbra::genre
