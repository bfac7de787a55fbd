#pragma once
#include <string>
#include <variant>
#include <vector>

namespace tymbra::types {

// A window chosen by name, with the default parameter of the parametric families.
struct NamedWindow { std::string name; };
// A window supplied by the caller.
struct CustomWindow { std::vector<float> values; };
// A parametric family ("tukey", "kaiser", "gaussian") with an explicit parameter.
struct ParameterizedWindow { std::string name; float parameter; };

using WindowSpec = std::variant<NamedWindow, CustomWindow, ParameterizedWindow>;

}  // namespace tymbra::types
