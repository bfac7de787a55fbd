#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vireo/log/emit.hpp"

namespace vireo::server::runtime {

// Which events the process logger writes: comma-separated directives, each `level` or
// `target=level`, with the levels trace, debug, info, warn, error and off in any ASCII case.
// A target directive covers its own module path and the paths below it; the longest matching
// directive decides and a bare level matches every target. Immutable; safe to share.
class LogFilter {
 public:
  // The directives of `text`, or none when one of them does not parse. The empty text is the
  // empty list, which lets nothing pass.
  [[nodiscard]] static std::optional<LogFilter> parse(std::string_view text);
  // The filter for the variable's value: "info" when it is unset (null), not UTF-8 or does not parse.
  static LogFilter from_variable(const char* value);

  // Whether an event of `level` from `target` passes.
  bool enabled(log::Level level, std::string_view target) const;

 private:
  static constexpr int kOff = static_cast<int>(log::Level::kError) + 1;
  struct Directive {
    std::string target;              // empty for a bare level
    int most;  // the most verbose level let through, as its number; kOff lets none through
  };
  std::vector<Directive> directives_;
};

}  // namespace vireo::server::runtime
