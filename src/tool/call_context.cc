#include "tool/call_context.h"

namespace quillmar::tool {
namespace {

const base::ContextKey<ProgressFunc> kProgressKey;
const base::ContextKey<std::shared_ptr<ContextCompressor>> kContextCompressorKey;
const base::ContextKey<std::shared_ptr<ConfigWriteApprover>> kConfigWriteApproverKey;
// A stored nullptr is the mask of WithoutGoalTurnRecorder.
const base::ContextKey<std::shared_ptr<GoalTurnRecorder>> kGoalTurnRecorderKey;
const base::ContextKey<bool> kPlanReplacementAuthorizationKey;
const base::ContextKey<bool> kReaderExecutionIntentKey;
const base::ContextKey<bool> kNonDestructiveMcpExecutionIntentKey;
const base::ContextKey<std::function<void()>> kRemoteDispatchObserverKey;
const base::ContextKey<WriteIntentHook> kWriteIntentHookKey;

template <class T>
T ValueOr(const base::Context& ctx, const base::ContextKey<T>& key) {
  const T* value = ctx.Value(key);
  return value == nullptr ? T() : *value;
}

}  // namespace

base::Context WithProgress(const base::Context& ctx, ProgressFunc progress) {
  return base::WithValue(ctx, kProgressKey, std::move(progress));
}

ProgressFunc ProgressFrom(const base::Context& ctx) { return ValueOr(ctx, kProgressKey); }

base::Context WithContextCompressor(const base::Context& ctx,
                                    std::shared_ptr<ContextCompressor> compressor) {
  return base::WithValue(ctx, kContextCompressorKey, std::move(compressor));
}

std::shared_ptr<ContextCompressor> ContextCompressorFromContext(const base::Context& ctx) {
  return ValueOr(ctx, kContextCompressorKey);
}

base::Context WithConfigWriteApprover(const base::Context& ctx,
                                      std::shared_ptr<ConfigWriteApprover> approver) {
  return base::WithValue(ctx, kConfigWriteApproverKey, std::move(approver));
}

std::shared_ptr<ConfigWriteApprover> ConfigWriteApproverFrom(const base::Context& ctx) {
  return ValueOr(ctx, kConfigWriteApproverKey);
}

base::Context WithGoalTurnRecorder(const base::Context& ctx,
                                   std::shared_ptr<GoalTurnRecorder> recorder) {
  return base::WithValue(ctx, kGoalTurnRecorderKey, std::move(recorder));
}

base::Context WithoutGoalTurnRecorder(const base::Context& ctx) {
  return base::WithValue(ctx, kGoalTurnRecorderKey, std::shared_ptr<GoalTurnRecorder>());
}

std::shared_ptr<GoalTurnRecorder> GoalTurnRecorderFromContext(const base::Context& ctx) {
  return ValueOr(ctx, kGoalTurnRecorderKey);
}

base::Context WithPlanReplacementAuthorization(const base::Context& ctx) {
  return base::WithValue(ctx, kPlanReplacementAuthorizationKey, true);
}

bool HasPlanReplacementAuthorization(const base::Context& ctx) {
  return ValueOr(ctx, kPlanReplacementAuthorizationKey);
}

base::Context WithReaderExecutionIntent(const base::Context& ctx) {
  return base::WithValue(ctx, kReaderExecutionIntentKey, true);
}

bool HasReaderExecutionIntent(const base::Context& ctx) {
  return ValueOr(ctx, kReaderExecutionIntentKey);
}

base::Context WithNonDestructiveMcpExecutionIntent(const base::Context& ctx) {
  return base::WithValue(ctx, kNonDestructiveMcpExecutionIntentKey, true);
}

bool HasNonDestructiveMcpExecutionIntent(const base::Context& ctx) {
  return ValueOr(ctx, kNonDestructiveMcpExecutionIntentKey);
}

base::Context WithRemoteDispatchObserver(const base::Context& ctx, std::function<void()> observer) {
  return base::WithValue(ctx, kRemoteDispatchObserverKey, std::move(observer));
}

void ObserveRemoteDispatch(const base::Context& ctx) {
  const std::function<void()>* observer = ctx.Value(kRemoteDispatchObserverKey);
  if (observer != nullptr && *observer) (*observer)();
}

base::Context WithWriteIntentHook(const base::Context& ctx, WriteIntentHook hook) {
  return base::WithValue(ctx, kWriteIntentHookKey, std::move(hook));
}

bool HasWriteIntentHook(const base::Context& ctx) {
  const WriteIntentHook* hook = ctx.Value(kWriteIntentHookKey);
  return hook != nullptr && static_cast<bool>(*hook);
}

base::Result<void> RecordWriteIntent(const base::Context& ctx, const FileWriteIntent& intent) {
  const WriteIntentHook* hook = ctx.Value(kWriteIntentHookKey);
  if (hook == nullptr || !*hook) return {};
  return (*hook)(intent);
}

}  // namespace quillmar::tool
