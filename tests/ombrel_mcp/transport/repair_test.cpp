/*
 * Checks that repair_nonfinite_numbers replaces numbers too large for a double with zero, but only
 * below a given path, and refuses text that is not valid JSON. Each row of one table pairs an
 * input and a target path with the expected text, or with nullopt for a refusal. One loop runs the
 * rows and also checks that a repaired text keeps its length.
 */
#include "ombrel_mcp/transport/repair.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrel_mcp::transport {
namespace {

std::string nested_arrays(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(Repair, Table) {
  // An empty path selects the whole document, a bare top-level number included.
  const std::vector<std::string> everywhere;
  const std::vector<std::string> query_params = {"params", "arguments", "params"};
  const std::vector<std::string> member_a = {"a"};
  // "[]" stands for the elements of an array, never for a member of that name, as the "a member is
  // no element" row shows.
  const std::vector<std::string> elements_of_a = {"a", "[]"};
  // Too large for a double as well, yet left alone: without a fraction or exponent it counts as an
  // integer.
  const std::string long_integer(400, '7');
  struct Case {
    const char* name;
    std::string input;
    const std::vector<std::string>& target;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"overflow", "1e400", everywhere, "0    "},
      {"negative overflow", "-1.5e309", everywhere, "0       "},
      {"underflow stays", "1e-400", everywhere, "1e-400"},
      {"finite stays", "1.5", everywhere, "1.5"},
      {"integer stays", long_integer, everywhere, long_integer},
      {"inside the target",
       R"({"params":{"arguments":{"params":{"x":[1E+999,2]},"other":1e999}}})", query_params,
       R"({"params":{"arguments":{"params":{"x":[0     ,2]},"other":1e999}}})"},
      {"the target itself", R"({"params":{"arguments":{"params":-9.9e999}}})", query_params,
       R"({"params":{"arguments":{"params":0       }}})"},
      {"escaped name", R"({"\u0061":1e400, "b":1e400})", member_a, R"({"\u0061":0    , "b":1e400})"},
      {"elements", R"({"a":[1e400,{"b":1e400}]})", elements_of_a, R"({"a":[0    ,{"b":0    }]})"},
      {"a member is no element", R"({"a":{"0":1e400,"[]":1e400}})", elements_of_a,
       R"({"a":{"0":1e400,"[]":1e400}})"},
      {"an element is no member", R"([1e400])", member_a, "[1e400]"},
      {"127 nested arrays", nested_arrays(127, "1e400"), everywhere, nested_arrays(127, "0    ")},
      {"128 nested arrays", nested_arrays(128, "1"), everywhere, std::nullopt},
      {"128 nested objects and arrays", nested_arrays(127, "{}"), everywhere, std::nullopt},
      {"syntax error outside the target", R"({"params":{"arguments":{"params":{}}},"x":tru})", query_params,
       std::nullopt},
      {"trailing text", "1e400 1", everywhere, std::nullopt},
      {"bad escape", R"(["\x"])", everywhere, std::nullopt},
      {"key that does not decode", R"({"\ud800":1})", everywhere, std::nullopt},
      {"sign without digit", "-e5", everywhere, std::nullopt},
      {"fraction without digit", "1.e5", everywhere, std::nullopt},
      {"leading zero", "01", everywhere, std::nullopt},
      {"control byte in string", "\"a\tb\"", everywhere, std::nullopt},
      {"unterminated", R"({"a":1e400)", everywhere, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto output = repair_nonfinite_numbers(c.input, c.target);
    EXPECT_EQ(output, c.output);
    if (output) {
      // Spaces fill what the shorter zero leaves, so "1e400" becomes "0" and four spaces and later
      // bytes keep their offsets.
      EXPECT_EQ(output->size(), c.input.size());
    }
  }
}

}  // namespace
}  // namespace ombrel_mcp::transport
