// libFuzzer target: a manifest's YAML text, read as the manifest loader reads it and validated,
// then read again with repeated keys kept and converted to JSON whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/manifest/yaml_node.hpp"
#include "vireo/server/manifest/yaml_to_json.hpp"

namespace manifest = vireo::server::manifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto root = manifest::load_yaml(text);
  if (root && *root != nullptr && (*root)->as_mapping() != nullptr) {
    if (auto built = manifest::build(**root, "fuzz_mcp.yaml"); !built) (void)built.error().display();
  }
  const auto kept = manifest::load_yaml(text, {.keep_duplicate_keys = true});
  if (kept && *kept != nullptr) (void)manifest::yaml_to_json(**kept);
  return 0;
}
