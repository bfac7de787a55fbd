/*
 * Feeds filter strings to LogFilter::from_variable and checks which events the resulting filter
 * lets through. Each table row builds one filter and asks it about several level and target pairs,
 * so a row can pin both sides of a boundary, such as info passing while debug does not.
 */
#include "vireo/server/runtime/log_filter.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vireo::server::runtime {
namespace {

using log::Level;

struct Probe {
  Level level;
  const char* target;
  bool passes;
};

TEST(LogFilter, Table) {
  struct Case {
    const char* name;
    // Unset and empty are different inputs. With the variable unset, info and above pass for the
    // probed targets; with an empty string even an error is refused.
    std::optional<std::string> value;  // none: the variable is unset
    std::vector<Probe> probes;
  };
  // Where two directives match a target, the longer one rules. With vireo::server=warn and
  // vireo::server::watch=trace, a trace event from watch passes, an info event from
  // vireo::server::roots falls back to warn and is refused, and ombrel matches neither, so even
  // its error is refused.
  const Case cases[] = {
      {"unset",
       std::nullopt,
       {{Level::kInfo, "vireo::server", true},
        {Level::kWarn, "other", true},
        {Level::kError, "vireo::server::watch", true},
        {Level::kDebug, "vireo::server", false},
        {Level::kTrace, "vireo::server", false}}},
      {"one target",
       "vireo::server::watch=debug",
       {{Level::kDebug, "vireo::server::watch", true},
        {Level::kTrace, "vireo::server::watch", false},
        {Level::kInfo, "vireo::server::env", false}}},
      {"one bad directive", "info,x=loud", {{Level::kInfo, "x", true}, {Level::kDebug, "x", false}}},
      {"empty", "", {{Level::kError, "vireo::server", false}, {Level::kInfo, "", false}}},
      {"longest match decides",
       "vireo::server=warn,vireo::server::watch=trace",
       {{Level::kTrace, "vireo::server::watch", true},
        {Level::kInfo, "vireo::server::roots", false},
        {Level::kWarn, "vireo::server::roots", true},
        {Level::kInfo, "vireo::server", false},
        {Level::kError, "ombrel", false}}},
      {"targets are case-sensitive", "Vireo::server=info", {{Level::kInfo, "vireo::server", false}}},
      {"a path is not a prefix", "vireo::server=info", {{Level::kInfo, "vireo::serverx", false},
                                                        {Level::kInfo, "vireo::server::env", true}}},
      {"levels in any case, off", "WARN,vireo::server::env=Off", {{Level::kWarn, "a", true},
                                                                  {Level::kError, "vireo::server::env", false}}},
      {"not UTF-8", std::string("\xff=debug"), {{Level::kInfo, "a", true}, {Level::kDebug, "a", false}}},
      {"a bare target is not a level", "vireo", {{Level::kInfo, "x", true}, {Level::kTrace, "vireo", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An unset case has to arrive as a null pointer, because an empty C string would select the
    // other behaviour.
    const auto filter = LogFilter::from_variable(c.value ? c.value->c_str() : nullptr);
    for (const auto& probe : c.probes) {
      SCOPED_TRACE(probe.target);
      EXPECT_EQ(filter.enabled(probe.level, probe.target), probe.passes) << static_cast<int>(probe.level);
    }
  }
}

}  // namespace
}  // namespace vireo::server::runtime
