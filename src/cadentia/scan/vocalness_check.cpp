/*
 * Parses a vocalness model and hands it out for shared, read-only use, but only if its id is the
 * one this build expects.
 */
#include "cadentia/scan/vocalness_check.hpp"

#include <fmt/format.h>

#include "tymbra/vocal_model/vocalness_model.hpp"

namespace cadentia::scan {

std::expected<std::shared_ptr<const tymbra::vocal_model::VocalnessModel>, error::CadentiaError>
checked_vocalness_model(std::string_view model_json) {
  using tymbra::vocal_model::VOCALNESS_MODEL_ID;
  auto model = tymbra::vocal_model::VocalnessModel::from_json(model_json);
  if (!model) return std::unexpected(error::CadentiaError{std::move(model.error())});
  const std::string id = model->network().id.value_or("");
  // A model that parses well is still refused under another id, so records are not upgraded with a
  // model the migration was not written for.
  if (id != VOCALNESS_MODEL_ID)
    return std::unexpected(error::CadentiaError{error::Cache{fmt::format(
        "bundled vocalness model id changed: expected `{}`, got `{}`; review the analysis migration before scanning",
        VOCALNESS_MODEL_ID, id)}});
  return std::make_shared<const tymbra::vocal_model::VocalnessModel>(std::move(*model));
}

}  // namespace cadentia::scan
