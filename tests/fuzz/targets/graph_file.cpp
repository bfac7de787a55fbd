// libFuzzer target: a whole portable graph file, opened through the public load entry with a
// memory ceiling, is refused or loaded; it never crashes, leaks or allocates past the ceiling.
#include <cstddef>
#include <cstdint>

#include "ombrel/graph/io/load_file.hpp"
#include "support/scratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzz::scratch_dir() / "input.omb";
  fuzz::write_file(path, {data, size});
  ombrel::graph::io::LoadOptions options;
  options.max_load_bytes = std::uint64_t{256} << 20;
  (void)ombrel::graph::io::load_file_with(path, options);
  return 0;
}
