// libFuzzer target: the text of an analysis record. Whatever reads, once written, reads back
// equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cadentia/record/analysis_record.hpp"

namespace record = cadentia::record;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = record::parse_analysis_record({reinterpret_cast<const char*>(data), size});
  if (!parsed) return 0;
  auto text = parsed->to_json_pretty();
  if (!text) return 0;  // a number with no JSON form
  auto again = record::parse_analysis_record(*text);
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
