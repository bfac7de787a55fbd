#pragma once
// Vocalness model texts of the built-in shape (48 inputs, 32 hidden "relu" units, a
// two-way "softmax"), with small deterministic weights, for checks and migrations.
#include <fmt/format.h>

#include <string>

namespace cadentia::testing {

inline std::string dense_layer(int outputs, int inputs, const char* activation) {
  std::string rows;
  for (int o = 0; o < outputs; ++o) {
    std::string row;
    for (int i = 0; i < inputs; ++i) row += fmt::format("{}{}", i ? "," : "", ((o * 7 + i * 3) % 11 - 5) / 50.0);
    rows += fmt::format("{}[{}]", o ? "," : "", row);
  }
  std::string bias;
  for (int o = 0; o < outputs; ++o) bias += fmt::format("{}{}", o ? "," : "", (o % 3) / 10.0);
  return fmt::format(R"({{"weights": [{}], "bias": [{}], "activation": "{}"}})", rows, bias, activation);
}

// `id_member` is the whole "id" member with its value, or empty for none.
inline std::string vocalness_model_text(const std::string& id_member = R"("id": "tymbra-vocalness-v2")",
                                        int format_version = 1) {
  return fmt::format(R"({{"format_version": {}, "embedding_version": 2, {}{}"labels": ["instrumental", "vocal"],
                         "layers": [{}, {}]}})",
                     format_version, id_member, id_member.empty() ? "" : ", ", dense_layer(32, 48, "relu"),
                     dense_layer(2, 32, "softmax"));
}

}  // namespace cadentia::testing
