// libFuzzer target: a disk graph directory in which one file holds the fuzzed bytes. The
// directory is the sample graph saved in disk mode; the first byte chooses the file (in name
// order, any depth), the rest replaces its content, and the directory is opened: once as it
// is, and once with its checksum list recorded anew over the fuzzed bytes, so that the readers
// a load runs while its checksums are still being taken meet the damage themselves.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "ombrel/graph/io/disk/directory_loader.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/storage/disk/snapshot_checksums.hpp"
#include "support/disk_template.hpp"
#include "support/scratch.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const fuzz::DiskTemplate sample(fuzz::scratch_dir() / "template");
  const auto work = fuzz::scratch_dir() / "graph";
  fs::remove_all(work);
  sample.restore(work);
  const auto& files = sample.files();
  fuzz::write_file(work / files[data[0] % files.size()], {data + 1, size - 1});
  (void)ombrel::graph::io::disk::load_disk_dir(work);
  const auto snapshot = ombrel::graph::storage::disk::resolve_snapshot(work);
  if (snapshot && ombrel::graph::storage::disk::record_snapshot_checksums(snapshot->load_dir)) {
    (void)ombrel::graph::io::disk::load_disk_dir(work);
  }
  return 0;
}
