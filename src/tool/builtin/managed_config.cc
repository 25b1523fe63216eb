#include "tool/builtin/managed_config.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/text.h"
#include "tool/builtin/confine.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {

ManagedConfigPaths ManagedConfigPaths::New(const std::vector<std::string>& paths) {
  ManagedConfigPaths m;
  for (const auto& p : paths) {
    if (base::TrimAsciiSpace(p).empty()) continue;
    if (auto real = RealPath(p)) m.paths_.push_back(*real);
  }
  return m;
}

bool ManagedConfigPaths::Match(std::string_view path) const {
  if (paths_.empty()) return false;
  auto real = RealPath(path);
  return real && MatchReal(*real);
}

bool ManagedConfigPaths::MatchReal(const std::string& real) const {
  return std::find(paths_.begin(), paths_.end(), real) != paths_.end();
}

base::Result<void> ManagedConfigPaths::Approve(const base::Context& ctx,
                                               std::string_view path) const {
  auto approver = ConfigWriteApproverFrom(ctx);
  if (!approver) {
    return base::Fail(base::Errorf(
        "path {} is a Quillmar-managed config file outside the writable roots; writing it "
        "requires interactive user approval, which this session cannot provide. Ask the user to "
        "retry in an interactive session, or to add the directory to [sandbox] allow_write in "
        "quillmar.toml",
        base::Quote(path)));
  }
  ConfigWriteRequest request{std::string(path)};
  if (auto* checker = dynamic_cast<ConfigWriteSessionChecker*>(approver.get())) {
    if (checker->ManagedConfigWriteSessionAllowed(ctx, request)) return {};
  }
  auto decision = approver->ApproveManagedConfigWrite(ctx, request);
  if (!decision) return base::Fail(decision.error());
  if (decision->Approved) return {};
  if (!base::TrimSpace(decision->Reason).empty()) return base::Fail(base::New(decision->Reason));
  return base::Fail(base::New(
      "the user declined this Quillmar config write — do not retry it; ask how they would like to "
      "proceed."));
}

}  // namespace quillmar::tool::builtin
