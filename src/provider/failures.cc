#include "provider/failures.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/text.h"
#include "http/net_errors.h"

namespace quillmar::provider {

std::string ApiError::Message() const {
  std::string out = Body.empty() ? fmt::format("{}: status {}", Provider, Status)
                                 : fmt::format("{}: status {}: {}", Provider, Status, Body);
  if (!ToolContext.empty()) {
    out += '\n';
    out += ToolContext;
  }
  return out;
}

std::string AuthError::Message() const {
  std::string key = KeyEnv.empty() ? std::string("the API key") : KeyEnv;
  if (!KeySource.empty()) key += " from " + KeySource;
  return fmt::format(
      "authentication failed for provider {} (HTTP {}): {} is invalid or expired \u2014 update it "
      "(in .env or your environment) and retry, or run `quillmar setup`",
      base::Quote(Provider), Status, key);
}

QuotaError::QuotaError(std::string provider, int status, std::string code)
    : Provider(std::move(provider)), Status(status), Code(std::move(code)) {
  ApiError api;
  api.Provider = Provider;
  api.Status = Status;
  cause_[0] = MakeApiError(std::move(api));
}

std::string QuotaError::Message() const {
  return fmt::format(
      "provider {} credits or subscription quota exhausted (HTTP {}); check account allowance "
      "before continuing",
      base::Quote(Provider), Status);
}

const ApiError* ParsedApiFailure::Api() const {
  return dynamic_cast<const ApiError*>(cause_[0].Get());
}

std::string ParsedApiFailure::Message() const {
  if (cause_[0]) return cause_[0].Message();
  return std::string(fallback_text_);
}

std::span<const base::Error> ParsedApiFailure::Unwrap() const {
  if (!cause_[0]) return {};
  return {cause_, 1};
}

std::string StreamInterruptedError::Message() const {
  if (cause_[0]) return cause_[0].Message();
  return "stream interrupted";
}

std::span<const base::Error> StreamInterruptedError::Unwrap() const {
  if (!cause_[0]) return {};
  return {cause_, 1};
}

base::Error MakeApiError(ApiError value) { return base::Make<ApiError>(std::move(value)); }

base::Error MakeStreamInterrupted(base::Error cause, std::string reason) {
  return base::Make<StreamInterruptedError>(std::move(cause), std::move(reason));
}

// ---- quota ----------------------------------------------------------------

namespace {

constexpr std::string_view kQuotaMarkers[] = {
    "insufficient_quota",   "insufficient balance",  "insufficient token quota",
    "out of budget",        "quota exceeded",        "quota exhausted",
    "credits exhausted",    "subscription quota",    "freeusagelimiterror",
    "gousagelimiterror",    "creditserror",          "monthly usage limit reached",
    "available balance",
};

}  // namespace

std::string VendorErrorCode(std::string_view body) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return {};
  auto error = doc.find("error");
  if (error == doc.end() || error->is_null()) return {};
  if (!error->is_object()) return {};
  std::string code;
  std::string type;
  // A field of another type fails the whole decode, as for a typed record.
  if (auto it = error->find("code"); it != error->end() && !it->is_null()) {
    if (!it->is_string()) return {};
    code = it->get<std::string>();
  }
  if (auto it = error->find("type"); it != error->end() && !it->is_null()) {
    if (!it->is_string()) return {};
    type = it->get<std::string>();
  }
  return code.empty() ? type : code;
}

std::optional<QuotaError> QuotaErrorFromResponse(std::string_view provider, int status,
                                                 std::string_view body) {
  std::string code = VendorErrorCode(body);
  std::string lower = base::ToLower(body);
  for (std::string_view marker : kQuotaMarkers) {
    if (lower.find(marker) != std::string::npos) {
      return QuotaError(std::string(provider), status, std::move(code));
    }
  }
  if (status == 402) return QuotaError(std::string(provider), 402, std::move(code));
  return std::nullopt;
}

std::optional<QuotaError> AsQuotaError(const base::Error& err) {
  if (const auto* quota = base::As<QuotaError>(err)) return *quota;
  if (const auto* api = base::As<ApiError>(err)) {
    return QuotaErrorFromResponse(api->Provider, api->Status, api->Body);
  }
  if (const auto* auth = base::As<AuthError>(err)) {
    return QuotaErrorFromResponse(auth->Provider, auth->Status, auth->Body);
  }
  return std::nullopt;
}

// ---- stream interruption ---------------------------------------------------

bool IsStreamInterrupted(const base::Error& err) {
  return base::As<StreamInterruptedError>(err) != nullptr;
}

std::string StreamInterruptReason(const base::Error& err) {
  const auto* interrupted = base::As<StreamInterruptedError>(err);
  if (interrupted == nullptr) return {};
  if (!interrupted->Reason.empty()) return interrupted->Reason;
  return ClassifyStreamInterrupt(interrupted->Err());
}

namespace {

bool HoldsEndOfInput(const base::Error& err) {
  return base::Is(err, http::kErrEof) || base::Is(err, base::kErrUnexpectedEof);
}

bool HoldsResetErrno(const base::Error& err) {
  bool found = false;
  base::detail::WalkChain(err, [&](const base::Error& e) {
    const auto* os = dynamic_cast<const base::OsError*>(e.Get());
    found = os != nullptr && (os->Code() == ECONNRESET || os->Code() == ECONNABORTED);
    return found;
  });
  return found;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string ClassifyStreamInterrupt(const base::Error& cause) {
  if (!cause) return "premature_eof";
  std::string text = base::ToLower(cause.Message());
  if (Contains(text, "stalled") || Contains(text, "idle timeout") || Contains(text, "no data for")) {
    return "idle_timeout";
  }
  if (HoldsEndOfInput(cause) || Contains(text, "before completion") ||
      Contains(text, "unexpected eof")) {
    return "premature_eof";
  }
  if (base::Is(cause, http::kErrConnClosed) || HoldsResetErrno(cause) ||
      Contains(text, "connection reset") || Contains(text, "forcibly closed") ||
      Contains(text, "broken pipe") || IsConnReset(cause)) {
    return "connection_reset";
  }
  return "premature_eof";
}

bool IsConnReset(const base::Error& err) {
  if (!err) return false;
  if (base::Is(err, base::kErrCanceled) || base::Is(err, base::kErrDeadlineExceeded)) return false;
  return HoldsEndOfInput(err) || base::Is(err, http::kErrConnClosed) || HoldsResetErrno(err) ||
         base::As<http::NetError>(err) != nullptr;
}

bool IsOpaqueBadRequest(const base::Error& err) {
  const auto* api = base::As<ApiError>(err);
  if (api == nullptr || api->Status != 400) return false;
  if (base::TrimSpace(api->Body).empty()) return true;
  nlohmann::json doc = nlohmann::json::parse(api->Body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;
  for (const auto& item : doc.items()) {
    if (item.key() != "model") return false;
  }
  return true;
}

}  // namespace quillmar::provider
