#include "ombrel/graph/core/budget/caller_advice.hpp"

#include "ombrel/graph/core/budget/ceiling_message.hpp"

namespace ombrel::graph::core::budget {
namespace {

// What the ceiling text says after its last hole: when it applies and how to set max_work_units.
constexpr std::string_view kCeilingAdvice = kCeilingTemplate.substr(kCeilingTemplate.rfind("{}") + 2);

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string with_caller_advice(std::string message, std::string_view advice) {
  replace_all(message, kCeilingAdvice, std::string(". ").append(advice));
  if (advice != kNarrowAdvice) replace_all(message, kNarrowAdvice, advice);
  return message;
}

}  // namespace ombrel::graph::core::budget
