#pragma once
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ombrel::graph::algorithms {

// A text-embedding model, shared by a graph handle and the queries that need it (text_score()).
// A query uses it in one order: ready(), embed(), then release(), which follows embed() whatever
// embed() gave. Several queries may use one model from their own threads at once; each
// implementation makes its operations safe for that.
class Embedder {
 public:
  virtual ~Embedder() = default;

  // Makes the model ready to embed (loading it when needed); fails with the model's message.
  [[nodiscard]] virtual std::expected<void, std::string> ready() = 0;
  // One vector per text, in the texts' order; fails with the model's message.
  [[nodiscard]] virtual std::expected<std::vector<std::vector<float>>, std::string> embed(
      std::span<const std::string> texts) = 0;
  // Lets go of what ready() took up, once the query has its vectors.
  virtual void release() = 0;
};

}  // namespace ombrel::graph::algorithms
