#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::graph::algorithms {

// The similarity metrics of vector retrieval. The order is fixed: it is the value's index
// wherever one is stored or compared.
enum class DistanceMetric : std::uint8_t { Cosine, DotProduct, Euclidean, Poincare };

// "cosine", "dot_product", "euclidean" or "poincare".
std::string_view metric_name(DistanceMetric metric);
// The metric whose name equals `name` byte for byte (no trimming, no aliases), or none.
std::optional<DistanceMetric> from_name(std::string_view name);
// The metric of a stored name (callers pass "cosine" for a store without one); an unknown
// name fails with "Embedding store uses unknown metric '{name}'. Expected cosine,
// dot_product, euclidean, or poincare."
[[nodiscard]] std::expected<DistanceMetric, std::string> parse_stored_metric(std::string_view name);

// The scoring functions over two vectors of equal length; higher is more similar.
float dot_product(std::span<const float> a, std::span<const float> b);
float neg_euclidean_distance(std::span<const float> a, std::span<const float> b);
float neg_poincare_distance(std::span<const float> a, std::span<const float> b);
// The square root of the sum of squares, in single precision.
float l2_norm(std::span<const float> v);

// One query vector prepared for one metric. It does not own the query: callers pass it with
// every score. Scoring allocates nothing; a scorer may be shared by threads.
class Scorer {
 public:
  Scorer(DistanceMetric metric, std::span<const float> query);
  // The score of `candidate`, whose stored norm is `candidate_norm` (read by cosine only;
  // cosine scores 0.0 when the product of the norms is not above 0).
  float score(std::span<const float> query, std::span<const float> candidate, float candidate_norm) const {
    if (function_ != nullptr) return function_(query, candidate);
    const float denominator = candidate_norm * query_norm_;
    if (!(denominator > 0.0f)) return 0.0f;
    return dot_product(query, candidate) / denominator;
  }

 private:
  using Function = float (*)(std::span<const float>, std::span<const float>);
  Function function_ = nullptr;  // null for cosine
  float query_norm_ = 0;        // cosine only
};

}  // namespace ombrel::graph::algorithms
