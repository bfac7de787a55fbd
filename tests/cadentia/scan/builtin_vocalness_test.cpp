/*
 * Loads the built-in vocalness model and pins its shape: 32 rows of 48 weights, then 2 rows of 32,
 * one for each label. The row count of the first layer has to equal the row width of the second.
 */
#include <gtest/gtest.h>

#include "cadentia/scan/vocalness_check.hpp"
#include "tymbra/vocal_model/vocalness_model.hpp"

namespace {

TEST(VocalnessCheck, BuiltInModelIsTheCurrentOne) {
  const auto model = cadentia::scan::builtin_vocalness_model();
  ASSERT_TRUE(model.has_value()) << model.error().message();
  const auto& network = (*model)->network();
  EXPECT_EQ(network.labels, (std::vector<std::string>{"instrumental", "vocal"}));
  EXPECT_EQ((*model)->vocal_index(), 1u);
  EXPECT_EQ(network.embedding_version, 2u);
  ASSERT_EQ(network.layers.size(), 2u);
  EXPECT_EQ(network.layers[0].weights.size(), 32u);
  EXPECT_EQ(network.layers[0].weights[0].size(), 48u);
  EXPECT_EQ(network.layers[1].weights.size(), 2u);
  EXPECT_EQ(network.layers[1].weights[0].size(), 32u);
}

}  // namespace
