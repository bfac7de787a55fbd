#pragma once
#include <expected>
#include <memory>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"

namespace tymbra::vocal_model {
class VocalnessModel;
}

namespace cadentia::scan {

// Builds the vocalness model from `model_json` and checks that it is the model cached
// records were made with. Fails with Audio (the model error) when the text is not a valid
// vocalness model, and with Cache "bundled vocalness model id changed: ..." when its id is
// another.
[[nodiscard]] std::expected<std::shared_ptr<const tymbra::vocal_model::VocalnessModel>, error::CadentiaError>
checked_vocalness_model(std::string_view model_json);

// The same for the model built into the program.
[[nodiscard]] std::expected<std::shared_ptr<const tymbra::vocal_model::VocalnessModel>, error::CadentiaError>
builtin_vocalness_model();

}  // namespace cadentia::scan
