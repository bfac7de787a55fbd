#pragma once
// Shared fixtures of the boot tests: manifests from YAML text, and log events as comparable text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/manifest/yaml_node.hpp"
#include "vireo/server/manifest/yaml_to_json.hpp"

namespace ombrel_mcp::boot::testing {

// The manifest `yaml` as the loader reads it from the file "mcp.yaml" it writes into `dir`.
inline vireo::server::manifest::Manifest manifest_in(const std::filesystem::path& dir, std::string_view yaml) {
  const auto path = dir / "mcp.yaml";
  cadentia::testing::write_file(path, std::string(yaml));
  auto loaded = vireo::server::manifest::load(path);
  EXPECT_TRUE(loaded.has_value()) << yaml << "\n" << (loaded ? "" : loaded.error().display());
  return loaded ? std::move(*loaded) : vireo::server::manifest::Manifest{};
}

// The YAML mapping `yaml` as the manifest loader hands `extensions` over (objects sorted).
inline common::json::Value extensions_of(std::string_view yaml) {
  const auto node = vireo::server::manifest::load_yaml(yaml);
  EXPECT_TRUE(node.has_value() && *node) << yaml;
  if (!node || !*node) return common::json::Value::object();
  auto json = vireo::server::manifest::yaml_to_json(**node);
  EXPECT_TRUE(json.has_value()) << yaml;
  return json ? *json : common::json::Value::object();
}

inline std::string_view level_word(vireo::log::Level level) {
  static constexpr std::string_view kWords[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  return kWords[static_cast<int>(level)];
}

// "{LEVEL} {target}: {message} [name=value, ...]", the fields in their order.
inline std::string shown_event(vireo::log::Level level, std::string_view target, std::string_view message,
                               const std::vector<vireo::log::Field>& fields = {}) {
  std::vector<std::string> pairs;
  for (const auto& field : fields) pairs.push_back(field.name + "=" + field.text);
  return fmt::format("{} {}: {} [{}]", level_word(level), target, message, fmt::join(pairs, ", "));
}

inline std::vector<std::string> shown_events(const std::vector<vireo::log::Event>& events) {
  std::vector<std::string> shown;
  for (const auto& event : events) shown.push_back(shown_event(event.level, event.target, event.message, event.fields));
  return shown;
}

}  // namespace ombrel_mcp::boot::testing
