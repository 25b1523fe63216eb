#include "provider/budget_modes.h"

namespace quillmar::provider {

std::string_view String(ContextWindowMode mode) {
  switch (mode) {
    case ContextWindowMode::kShared:
      return "shared";
    case ContextWindowMode::kIndependent:
      return "independent";
    default:
      return "unknown";
  }
}

std::string_view String(OutputLimitMode mode) {
  switch (mode) {
    case OutputLimitMode::kAlways:
      return "always";
    case OutputLimitMode::kRequired:
      return "required";
    case OutputLimitMode::kUnsupported:
      return "unsupported";
    default:
      return "omit_when_safe";
  }
}

}  // namespace quillmar::provider
