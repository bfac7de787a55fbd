// libFuzzer target: index.json of a library's cache folder. Whatever reads, once saved, reads
// back with the same entries and the saved entries' fingerprint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cadentia/scan/cache.hpp"
#include "support/scratch.hpp"

namespace cache = cadentia::scan::cache;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const cache::Cache library(fuzz::scratch_dir() / "library");
  std::filesystem::create_directories(library.dir());
  fuzz::write_file(library.index_path(), {data, size});
  auto index = library.load_index_file();
  (void)library.load_scan_fingerprint();
  if (!index) return 0;
  if (!library.save_index(index->entries)) std::abort();
  auto again = library.load_index_file();
  if (!again || again->entries != index->entries) std::abort();
  if (again->scan_fingerprint != cache::scan_fingerprint(index->entries)) std::abort();
  return 0;
}
