// DiagnoseFailure folds any failure into one flat FailureDiagnostic: the
// provider's typed failures (authentication, quota, limits, temporary
// vendor trouble) by their kind, any other failure by ClassifiedFailure or
// as unknown.
#pragma once

#include <optional>

#include "base/error.h"
#include "transcript/failure_diagnostic.h"

namespace quillmar::provider {

// None for no error.
std::optional<transcript::FailureDiagnostic> DiagnoseFailure(const base::Error& err);

}  // namespace quillmar::provider
