// Evaluation of a compiled schema against one document.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

#include "jsonschema/compiled_schema.h"

namespace quillmar::jsonschema::detail {

// Errors go to *errors when it is not null (up to max_errors when not zero);
// returns whether the instance is valid.
bool Evaluate(const CompiledSchema& schema, const nlohmann::json& instance,
              std::vector<ValidationError>* errors, size_t max_errors);

}  // namespace quillmar::jsonschema::detail
