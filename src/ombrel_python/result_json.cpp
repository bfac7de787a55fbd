#include "ombrel_python/result_json.hpp"

#include <nlohmann/json.hpp>

#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel_python {

std::string result_json_text(const ombrel::graph::languages::cypher::CypherResult& result) {
  nlohmann::json rows = nlohmann::json::array();
  rows.get_ref<nlohmann::json::array_t&>().reserve(result.rows.size());
  for (const auto& row : result.rows) {
    nlohmann::json cells = nlohmann::json::array();
    cells.get_ref<nlohmann::json::array_t&>().reserve(row.size());
    for (const auto& value : row) cells.push_back(ombrel::param::ombrel_value_to_json(value));
    rows.push_back(std::move(cells));
  }
  nlohmann::json out = nlohmann::json::object();
  out["columns"] = result.columns;
  out["rows"] = std::move(rows);
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ombrel_python
