// libFuzzer target: the enrichment cache files of a library. The first byte chooses the file
// (artists, tracks, albums), the rest is its content. Whatever loads saves a file that loads
// and saves again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cadentia/enrich/enrich_store.hpp"
#include "support/scratch.hpp"

namespace enrich = cadentia::enrich;

namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Loads, saves and reports the saved text; empty when the load is refused.
template <class Load, class Save>
std::string resaved(const enrich::EnrichStore& store, const std::filesystem::path& path, Load load, Save save) {
  auto entries = (store.*load)();
  if (!entries) return {};
  if (!(store.*save)(*entries)) std::abort();
  return file_text(path);
}

template <class Load, class Save>
void check_kind(const enrich::EnrichStore& store, const char* name, const std::uint8_t* data, std::size_t size,
                Load load, Save save) {
  const auto path = store.dir() / name;
  fuzz::write_file(path, {data, size});
  const std::string first = resaved(store, path, load, save);
  if (first.empty()) return;
  if (resaved(store, path, load, save) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const enrich::EnrichStore store(fuzz::scratch_dir() / "lastfm");
  std::filesystem::create_directories(store.dir());
  using S = enrich::EnrichStore;
  switch (data[0] % 3) {
    case 0: check_kind(store, "artists.json", data + 1, size - 1, &S::load_artists, &S::save_artists); break;
    case 1: check_kind(store, "tracks.json", data + 1, size - 1, &S::load_tracks, &S::save_tracks); break;
    default: check_kind(store, "albums.json", data + 1, size - 1, &S::load_albums, &S::save_albums); break;
  }
  return 0;
}
