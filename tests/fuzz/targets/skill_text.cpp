// libFuzzer target: a skill file's text, split into frontmatter and body and its frontmatter read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vireo/server/skills/skill.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto skill = vireo::server::skills::parse_skill(text, "fuzz.md"); !skill) (void)skill.error().message();
  return 0;
}
