// The built-in model's check lives apart, so that checking other model texts does not need
// the built-in text.
#include "cadentia/scan/vocalness_check.hpp"
#include "tymbra/vocal_model/vocalness_model.hpp"

namespace cadentia::scan {

std::expected<std::shared_ptr<const tymbra::vocal_model::VocalnessModel>, error::CadentiaError>
builtin_vocalness_model() {
  return checked_vocalness_model(tymbra::vocal_model::VOCALNESS_MODEL_JSON);
}

}  // namespace cadentia::scan
