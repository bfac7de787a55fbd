#pragma once
// The graph file of a generated 20,000-track library, as `cadentia build` saves it, in a
// folder of its own that is removed with the object.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cadentia/graph/build.hpp"
#include "music_records.hpp"

namespace bench_support {

class SavedMusicLibrary {
 public:
  // Saves the library under a folder named after `name` and the process id; aborts on failure.
  explicit SavedMusicLibrary(const std::string& name, std::size_t records = 20000, std::size_t styles = 400)
      : dir_(std::filesystem::temp_directory_path() / fmt::format("{}_{}", name, ::getpid())) {
    std::filesystem::create_directories(dir_);
    auto built = cadentia::graph::build_graph_from_sources({{"/lib", std::nullopt, make_records(records, styles)}},
                                                           nullptr, "lib");
    if (!built || !cadentia::graph::save(*built, path().native())) std::abort();
  }
  ~SavedMusicLibrary() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  SavedMusicLibrary(const SavedMusicLibrary&) = delete;
  SavedMusicLibrary& operator=(const SavedMusicLibrary&) = delete;
  std::filesystem::path path() const { return dir_ / "library.omb"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace bench_support
