#pragma once
#include <string>
#include <string_view>

// CALL of a procedure: the name it is looked up and routed by.
namespace ombrel::graph::languages::cypher::executor {

// The written name in lower case, without a leading "ombrel." (the bare prefix gives "").
std::string normalized_procedure_name(std::string_view written);

}  // namespace ombrel::graph::languages::cypher::executor
