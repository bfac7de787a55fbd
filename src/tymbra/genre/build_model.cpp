// Strict validation of a JSON model text into a GenreModel.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "tymbra/genre/genre_model.hpp"
#include "tymbra/genre/json.hpp"

namespace tymbra::genre {
namespace {

constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kEmbeddingDimensions = 48;

using json::Array;
using json::Object;
using json::Value;
using Failure = std::unexpected<error::TymbraError>;

// Accepts whole values from 0 to 4294967295: 3.0 gives 3, while 3.5, -1 and a null pointer give
// nothing, so a lookup result can be passed in directly. The negated comparison also refuses NaN,
// and the range is tested before the cast because converting an out-of-range double is undefined.
std::optional<std::uint32_t> as_integer(const Value* value) {
  const double* number = value ? value->as_number() : nullptr;
  if (!number || !(*number >= 0.0) || *number > 4294967295.0 || std::floor(*number) != *number) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// The number as a finite single-precision value, when it is one both before and after narrowing.
std::optional<float> as_finite_float(const Value& value) {
  const double* number = value.as_number();
  if (!number || !std::isfinite(*number)) return std::nullopt;
  // A double such as 1e39 is finite but too large for a float, hence the second test; a tiny one
  // such as 1e-50 becomes 0 and is accepted.
  const auto narrowed = static_cast<float>(*number);
  if (!std::isfinite(narrowed)) return std::nullopt;
  return narrowed;
}

// Requires the text to hold one JSON value and nothing after it but white space, so `{} x` is
// refused although `{}` parses. Both kinds of failure are kept in `value` as text, which lets one
// return add the common prefix.
std::expected<json::Value, error::TymbraError> parse_whole(std::string_view text) {
  json::Parser parser(text);
  auto value = parser.parse_value();
  if (value) {
    parser.skip_white_space();
    if (!parser.at_end()) {
      value = std::unexpected(fmt::format("trailing characters after JSON value at byte {}", parser.position()));
    }
  }
  if (!value) return Failure(err(fmt::format("invalid model JSON: {}", value.error())));
  return std::move(*value);
}

// Keeps the labels in file order and accepts duplicates and empty strings. Their number is
// compared with the last layer's outputs later, in check_shapes.
std::expected<std::vector<std::string>, error::TymbraError> read_labels(const Object& root) {
  const Value* value = json::lookup(root, "labels");
  if (!value) return Failure(err("missing `labels`"));
  const Array* entries = value->as_array();
  if (!entries) return Failure(err("`labels` must be an array"));
  if (entries->empty()) return Failure(err("`labels` must be non-empty"));
  std::vector<std::string> labels;
  for (const auto& entry : *entries) {
    const std::string* label = entry.as_string();
    if (!label) return Failure(err("every `labels` entry must be a string"));
    labels.push_back(*label);
  }
  return labels;
}

// Each JSON row becomes one inner vector, so the number of rows is the layer's out_dim and their
// length its in_dim. Success means at least one row and equal, non-zero lengths, which
// check_shapes relies on when it reads weights[0].
std::expected<std::vector<std::vector<float>>, error::TymbraError> read_weights(const Object& layer, std::size_t i) {
  const Value* value = json::lookup(layer, "weights");
  if (!value) return Failure(err(fmt::format("layer {} missing `weights`", i)));
  const Array* rows = value->as_array();
  if (!rows) return Failure(err(fmt::format("layer {} `weights` must be an array", i)));
  if (rows->empty()) return Failure(err(fmt::format("layer {} `weights` must be non-empty", i)));
  std::vector<std::vector<float>> weights;
  for (std::size_t j = 0; j < rows->size(); ++j) {
    const Array* row = (*rows)[j].as_array();
    if (!row) return Failure(err(fmt::format("layer {} weights row {} must be an array", i, j)));
    if (row->empty()) return Failure(err(fmt::format("layer {} weights row {} must be non-empty", i, j)));
    // Row 0 sets the width. It is already stored when j > 0, since a row that fails ends the
    // function.
    if (j > 0 && row->size() != weights[0].size()) {
      return Failure(err(fmt::format("layer {} weight rows are ragged: row {} has {} cols, expected {}", i, j,
                                     row->size(), weights[0].size())));
    }
    std::vector<float> values;
    for (const auto& entry : *row) {
      const auto weight = as_finite_float(entry);
      if (!weight) return Failure(err(fmt::format("layer {} weights must be finite numbers", i)));
      values.push_back(*weight);
    }
    weights.push_back(std::move(values));
  }
  return weights;
}

// Entries are converted before they are counted, so a bad entry is reported ahead of a wrong
// length. An empty array needs no test of its own: out_dim is at least 1, so the length check
// refuses it.
std::expected<std::vector<float>, error::TymbraError> read_bias(const Object& layer, std::size_t i, std::size_t out_dim) {
  const Value* value = json::lookup(layer, "bias");
  if (!value) return Failure(err(fmt::format("layer {} missing `bias`", i)));
  const Array* entries = value->as_array();
  if (!entries) return Failure(err(fmt::format("layer {} `bias` must be an array", i)));
  std::vector<float> bias;
  for (const auto& entry : *entries) {
    const auto b = as_finite_float(entry);
    if (!b) return Failure(err(fmt::format("layer {} bias must be finite numbers", i)));
    bias.push_back(*b);
  }
  if (bias.size() != out_dim) {
    return Failure(err(fmt::format("layer {} bias length {} must equal out_dim {} (number of weight rows)", i,
                                   bias.size(), out_dim)));
  }
  return bias;
}

// The weights come first because their row count is the length the bias must have. Errors from
// both readers are passed on unchanged; `i` serves only to name the layer in messages.
std::expected<Layer, error::TymbraError> read_layer(const Value& value, std::size_t i) {
  const Object* layer = value.as_object();
  if (!layer) return Failure(err(fmt::format("layer {} must be an object", i)));
  auto weights = read_weights(*layer, i);
  if (!weights) return Failure(weights.error());
  auto bias = read_bias(*layer, i, weights->size());
  if (!bias) return Failure(bias.error());
  const Value* activation_value = json::lookup(*layer, "activation");
  // A missing key and a value that is not a string both end as a null name and share one message.
  const std::string* name = activation_value ? activation_value->as_string() : nullptr;
  if (!name) return Failure(err(fmt::format("layer {} missing/invalid `activation` (expected string)", i)));
  const auto activation = activation_from_str(*name);
  if (!activation) {
    return Failure(err(fmt::format("layer {} unsupported activation '{}' (use relu/softmax/identity)", i, *name)));
  }
  return Layer{std::move(*weights), std::move(*bias), *activation};
}

// Stops at the first layer that fails, so with several bad layers the lowest index is reported. A
// successful result is never empty, which check_shapes needs for layers[0] and back().
std::expected<std::vector<Layer>, error::TymbraError> read_layers(const Object& root) {
  const Value* value = json::lookup(root, "layers");
  if (!value) return Failure(err("missing `layers`"));
  const Array* entries = value->as_array();
  if (!entries) return Failure(err("`layers` must be an array"));
  if (entries->empty()) return Failure(err("`layers` must be non-empty"));
  std::vector<Layer> layers;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto layer = read_layer((*entries)[i], i);
    if (!layer) return Failure(layer.error());
    layers.push_back(std::move(*layer));
  }
  return layers;
}

// Checks that the layers chain together, once each has passed on its own. For example, a 48 to 16
// layer followed by a 16 to 5 layer needs five labels. The list and each layer's weights must be
// non-empty, as they are indexed here without a test.
std::expected<void, error::TymbraError> check_shapes(const std::vector<Layer>& layers, std::size_t label_count) {
  const std::size_t first_in = layers[0].weights[0].size();
  if (first_in != kEmbeddingDimensions) {
    return Failure(err(fmt::format("first layer in_dim {} must equal the embedding dimensionality {}", first_in,
                                   kEmbeddingDimensions)));
  }
  for (std::size_t k = 1; k < layers.size(); ++k) {
    // Rows of the earlier layer are its outputs; columns of the later one are its inputs.
    const std::size_t out = layers[k - 1].weights.size();
    const std::size_t in = layers[k].weights[0].size();
    if (out != in) {
      return Failure(err(fmt::format("layer {} out_dim {} does not match layer {} in_dim {}", k - 1, out, k, in)));
    }
  }
  if (layers.back().activation != Activation::kSoftmax) return Failure(err("last layer activation must be `softmax`"));
  if (layers.back().weights.size() != label_count) {
    return Failure(err(
        fmt::format("last layer out_dim {} must equal labels.len() {}", layers.back().weights.size(), label_count)));
  }
  return {};
}

// An absent `id` and a JSON null both succeed with an empty optional; only a value of another type
// is an error. An empty string counts as an id.
std::expected<std::optional<std::string>, error::TymbraError> read_id(const Object& root) {
  const Value* value = json::lookup(root, "id");
  if (!value || value->is_null()) return std::optional<std::string>{};
  const std::string* id = value->as_string();
  if (!id) return Failure(err("`id` must be a string when present"));
  return std::optional<std::string>{*id};
}

}  // namespace

// Runs the readers in a fixed order and returns the first failure, so a caller gets either a
// complete model or one error. `root` points into `parsed`, which therefore has to stay alive and
// unmoved until the last field is read.
std::expected<GenreModel, error::TymbraError> build_model(std::string_view text) {
  auto parsed = parse_whole(text);
  if (!parsed) return Failure(parsed.error());
  const Object* root = parsed->as_object();
  if (!root) return Failure(err("model root must be a JSON object"));
  const auto format_version = as_integer(json::lookup(*root, "format_version"));
  if (!format_version) return Failure(err("missing/invalid `format_version` (expected integer)"));
  // Tested before labels and layers are read, so a text of another format version is reported as
  // such and not by some detail of its contents.
  if (*format_version != kFormatVersion) {
    return Failure(err(fmt::format("unsupported model format_version {}; this build understands version {}",
                                   *format_version, kFormatVersion)));
  }
  // Any integer in range passes; the value is not compared with anything here, only handed on in
  // the model.
  const auto embedding_version = as_integer(json::lookup(*root, "embedding_version"));
  if (!embedding_version) return Failure(err("missing/invalid `embedding_version` (expected integer)"));
  auto labels = read_labels(*root);
  if (!labels) return Failure(labels.error());
  auto layers = read_layers(*root);
  if (!layers) return Failure(layers.error());
  // Has to wait for both lists, since it compares the last layer's outputs with the number of
  // labels.
  if (auto shapes = check_shapes(*layers, labels->size()); !shapes) return Failure(shapes.error());
  auto id = read_id(*root);
  if (!id) return Failure(id.error());
  // The readers copied their strings and numbers out of the JSON tree, so these parts can be moved
  // into the model and outlive `parsed`.
  return GenreModel{std::move(*layers), std::move(*labels), std::move(*id), *embedding_version};
}

}  // namespace tymbra::genre
