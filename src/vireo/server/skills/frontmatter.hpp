#pragma once
#include <expected>
#include <string_view>

#include "common/json/error.hpp"
#include "vireo/server/skills/skill.hpp"

namespace vireo::server::skills {

// Reads a skill's frontmatter, one YAML document whose top level is a mapping, into the record
// with its defaults. Keys outside the record are ignored; a key of the record given twice, an
// unknown key of `applies_when` or `graph_has_property`, a missing key of `graph_has_property`
// and a value of the wrong type fail with the JsonError of that fault; so do a YAML fault
// (Custom, the reader's text) and a text without a document ("EOF while parsing a value").
[[nodiscard]] std::expected<SkillFrontmatter, common::json::JsonError> read_frontmatter(std::string_view yaml);

}  // namespace vireo::server::skills
