// libFuzzer target: a write-ahead-log sidecar. A full read and a check-only read keep the same
// frames; an append open then repairs or refuses the file, and a repaired file reads again
// without damage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ombrel/graph/wal/durability.hpp"
#include "support/scratch.hpp"

namespace wal = ombrel::graph::wal;

namespace {

std::vector<std::uint64_t> lsns(const std::vector<wal::WalFrame>& frames) {
  std::vector<std::uint64_t> out;
  for (const auto& frame : frames) out.push_back(frame.lsn);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzz::scratch_dir() / "graph.omb-wal";
  fuzz::write_file(path, {data, size});
  auto kept = wal::read_sidecar(path, wal::FrameDecode::Keep);
  auto checked = wal::read_sidecar(path, wal::FrameDecode::Check);
  if (kept.has_value() != checked.has_value()) std::abort();
  if (kept && lsns(*kept) != lsns(*checked)) std::abort();
  auto opened = wal::Wal::open_for_append(path);
  if (!opened) return 0;
  auto after = wal::read_sidecar(path, wal::FrameDecode::Keep);
  if (!after || (kept && *after != *kept)) std::abort();  // a repair keeps every intact frame
  (void)std::move(*opened).reset_to_header();
  return 0;
}
