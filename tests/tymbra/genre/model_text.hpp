#pragma once
// Model texts for the dense-network tests: a valid two-layer network and single edits of it.
#include <fmt/format.h>

#include <string>
#include <vector>

namespace tymbra::genre::testing {

// A row of `n` numbers, each `value`.
inline std::string row(std::size_t n, double value) {
  std::vector<std::string> items(n, fmt::format("{}", value));
  return fmt::format("[{}]", fmt::join(items, ","));
}

inline std::string matrix(std::size_t rows, std::size_t cols, double value) {
  std::vector<std::string> items(rows, row(cols, value));
  return fmt::format("[{}]", fmt::join(items, ","));
}

inline std::string layer(const std::string& weights, const std::string& bias, const std::string& activation) {
  return fmt::format(R"({{"weights":{},"bias":{},"activation":"{}"}})", weights, bias, activation);
}

// 48 inputs -> `hidden` relu units -> one softmax unit per label.
inline std::string model_text(const std::string& labels = R"(["instrumental","vocal"])",
                              const std::string& id = R"("m-1")", std::size_t hidden = 4,
                              const std::string& extra = "") {
  const std::string layers = fmt::format("{},{}", layer(matrix(hidden, 48, 0.01), row(hidden, 0.0), "relu"),
                                         layer(matrix(2, hidden, 0.5), "[0.25,-0.25]", "softmax"));
  return fmt::format(R"({{"format_version":1,"embedding_version":2,"id":{},"labels":{},"layers":[{}]{}}})", id, labels,
                     layers, extra);
}

}  // namespace tymbra::genre::testing
