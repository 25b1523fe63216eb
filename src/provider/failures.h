// The typed failures of a model request: a non-success reply, a rejected
// key, an exhausted quota, a prompt or output budget over the model's limit,
// refused reasoning replay and a broken stream. Code that reacts to a failed
// model call finds them in the cause chain (base::As), never in the text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace quillmar::provider {

// A non-success HTTP reply of a model endpoint.
class ApiError : public base::ErrorBase {
 public:
  base::Duration RetryAfter{};  // the "Retry-After" hint; zero when absent
  std::string ShouldRetry;      // raw "x-should-retry" header
  std::string Provider;
  int Status = 0;
  std::string Body;         // first 4,096 bytes, trimmed
  std::string TraceId;      // first non-blank trace header
  std::string ToolContext;  // lines added by the tool-schema annotation

  // "provider: status N: body", then the tool context on lines of its own.
  std::string Message() const override;
};

// HTTP 401 or 403 that is not a quota failure. Wraps nothing.
class AuthError : public base::ErrorBase {
 public:
  std::string Provider;
  std::string KeyEnv;     // variable that holds the key
  std::string KeySource;  // where the key was found; may be empty
  int Status = 0;
  bool HasKey = false;
  std::string Body;

  // Names the provider, the status and where the key came from, and says how
  // to replace the key.
  std::string Message() const override;
};

// Credits, balance or subscription quota exhausted. Its cause is an APIError
// holding only Provider and Status.
class QuotaError : public base::ErrorBase {
 public:
  QuotaError(std::string provider, int status, std::string code);
  std::string Provider;
  int Status = 0;
  std::string Code;  // vendor error code or type; may be empty

  // Names the provider and the status, and asks to check the allowance.
  std::string Message() const override;
  // The APIError it was made with.
  std::span<const base::Error> Unwrap() const override { return {cause_, 1}; }

 private:
  base::Error cause_[1];
};

// Base of the failures parsed out of an APIError, which they wrap.
class ParsedApiFailure : public base::ErrorBase {
 public:
  // The reply the failure came from; nullptr when there is none.
  const ApiError* Api() const;
  const base::Error& WrappedApiError() const { return cause_[0]; }

  // The wrapped error's message, or the failure's own words without one.
  std::string Message() const override;
  // The wrapped error, when there is one.
  std::span<const base::Error> Unwrap() const override;

 protected:
  ParsedApiFailure(base::Error api_error, std::string_view fallback_text)
      : cause_{std::move(api_error)}, fallback_text_(fallback_text) {}

 private:
  base::Error cause_[1];
  std::string_view fallback_text_;
};

// The request does not fit the model's context window. Figures are 0 when unknown.
class ContextLimitError : public ParsedApiFailure {
 public:
  explicit ContextLimitError(base::Error api_error)
      : ParsedApiFailure(std::move(api_error), "context limit exceeded") {}
  int64_t WindowTokens = 0;
  int64_t RequestedTokens = 0;
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
};

// The requested output budget exceeds the model's maximum.
class OutputLimitError : public ParsedApiFailure {
 public:
  explicit OutputLimitError(base::Error api_error)
      : ParsedApiFailure(std::move(api_error), "output token limit exceeded") {}
  int64_t RequestedTokens = 0;
  int64_t MaxOutputTokens = 0;
};

// The server insists that earlier reasoning be passed back.
class ReasoningReplayError : public ParsedApiFailure {
 public:
  explicit ReasoningReplayError(base::Error api_error)
      : ParsedApiFailure(std::move(api_error), "reasoning replay rejected") {}
};

// An open stream ended without its terminal event. Reason is one of
// "idle_timeout", "connection_reset", "premature_eof", "unexpected_eof" or a
// client's own word; empty means it is derived from the cause.
class StreamInterruptedError : public base::ErrorBase {
 public:
  StreamInterruptedError(base::Error err, std::string reason)
      : cause_{std::move(err)}, Reason(std::move(reason)) {}

  const base::Error& Err() const { return cause_[0]; }
  // The cause's message, or "stream interrupted" without one.
  std::string Message() const override;
  // The cause, when there is one.
  std::span<const base::Error> Unwrap() const override;

 private:
  base::Error cause_[1];

 public:
  std::string Reason;
};

// Builders for the common case of a filled record.
base::Error MakeApiError(ApiError value);
base::Error MakeStreamInterrupted(base::Error cause, std::string reason = {});

// ---- parsers and predicates ---------------------------------------------

// A quota failure when the reply's body carries a quota marker or the status
// is 402; none otherwise.
std::optional<QuotaError> QuotaErrorFromResponse(std::string_view provider, int status,
                                                 std::string_view body);
// The QuotaError in the chain; else the verdict of QuotaErrorFromResponse on
// the first APIError in the chain (and nothing more is tried); else on the
// first AuthError.
std::optional<QuotaError> AsQuotaError(const base::Error& err);

// Each takes an error holding an APIError and returns the recognised
// failure wrapping it, or no error.
base::Error ParseContextLimitError(const base::Error& api_error);
base::Error ParseOutputLimitError(const base::Error& api_error);
base::Error ParseReasoningReplayError(const base::Error& api_error);

// The first failure of each kind in err's chain, or nullptr.
inline const ContextLimitError* AsContextLimitError(const base::Error& err) {
  return base::As<ContextLimitError>(err);
}
inline const OutputLimitError* AsOutputLimitError(const base::Error& err) {
  return base::As<OutputLimitError>(err);
}
inline const ReasoningReplayError* AsReasoningReplayError(const base::Error& err) {
  return base::As<ReasoningReplayError>(err);
}

// Whether err's chain holds a StreamInterruptedError.
bool IsStreamInterrupted(const base::Error& err);
// Reason of the first StreamInterruptedError in the chain (derived from its
// cause when empty); "" when there is none.
std::string StreamInterruptReason(const base::Error& err);
// "idle_timeout", "connection_reset" or "premature_eof" for a broken stream's cause.
std::string ClassifyStreamInterrupt(const base::Error& cause);
// A connection-level failure: end of input, a reset or aborted connection, or
// any network error; never a cancellation or deadline.
bool IsConnReset(const base::Error& err);
// A 400 reply whose body says nothing useful: blank, or an object whose
// every key is "model".
bool IsOpaqueBadRequest(const base::Error& err);

// The vendor's error code of a reply body: error."code", or error."type"
// when the code is empty; "" when the body does not decode.
std::string VendorErrorCode(std::string_view body);

}  // namespace quillmar::provider
