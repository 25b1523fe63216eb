#include "provider/budget_modes.h"

namespace quillmar::provider {

std::string_view String(ContextWindowMode mode) {
  switch (mode) {
    case ContextWindowMode::Shared:
      return "shared";
    case ContextWindowMode::Independent:
      return "independent";
    default:
      return "unknown";
  }
}

std::string_view String(OutputLimitMode mode) {
  switch (mode) {
    case OutputLimitMode::Always:
      return "always";
    case OutputLimitMode::Required:
      return "required";
    case OutputLimitMode::Unsupported:
      return "unsupported";
    default:
      return "omit_when_safe";
  }
}

}  // namespace quillmar::provider
