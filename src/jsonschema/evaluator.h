// Evaluation of a compiled schema against one document.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json_numbers.h"
#include "jsonschema/compiled_schema.h"

namespace quillmar::jsonschema::detail {

// Errors go to *errors when it is not null (up to max_errors when not zero);
// returns whether the instance is valid. numbers are the texts of the
// instance's numbers (see base::ParseJsonKeepingNumbers).
bool Evaluate(const CompiledSchema& schema, const nlohmann::json& instance,
              const std::vector<base::JsonNumberText>& numbers,
              std::vector<ValidationError>* errors, size_t max_errors);

}  // namespace quillmar::jsonschema::detail
