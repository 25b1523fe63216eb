#include "target/kinds.h"

#include <initializer_list>
#include <optional>

#include "base/text.h"

namespace quillmar::target {

namespace {

// The trimmed, lower-cased text when it is empty or one of allowed.
std::optional<std::string> OneOf(std::string_view text,
                                 std::initializer_list<std::string_view> allowed) {
  std::string value = base::ToLower(base::TrimSpace(text));
  if (value.empty()) return value;
  for (std::string_view candidate : allowed) {
    if (value == candidate) return value;
  }
  return std::nullopt;
}

}  // namespace

base::Result<ExecutionPreference> ParseExecutionPreference(std::string_view text) {
  std::optional<std::string> value =
      OneOf(text, {kExecutionAuto, kExecutionDirect, kExecutionHelper});
  if (!value) return base::Failf("unknown execution preference {}", base::Quote(text));
  return *std::move(value);
}

base::Result<ProvisionPolicy> ParseProvisionPolicy(std::string_view text) {
  std::optional<std::string> value = OneOf(text, {kProvisionAsk, kProvisionNever});
  if (!value) return base::Failf("unknown provision policy {}", base::Quote(text));
  return *std::move(value);
}

}  // namespace quillmar::target
