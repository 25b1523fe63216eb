#include "billing/balance/fetch.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "billing/json_rules.h"

namespace quillmar::billing::balance {
namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(12);
constexpr std::string_view kRedacted = "[redacted]";

// Replaces every occurrence of the secret in text.
std::string Redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
  return text;
}

base::Result<Balance::Info> DecodeInfo(const nlohmann::json& value) {
  base::JsonObjectReader r(value, "Info", kJsonReadRules);
  Balance::Info info;
  r.Str("currency", info.Currency);
  r.Str("total_balance", info.TotalBalance);
  r.Str("granted_balance", info.GrantedBalance);
  r.Str("topped_up_balance", info.ToppedUpBalance);
  if (auto read = r.Status(); !read) return base::Fail(std::move(read).error());
  return info;
}

base::Result<Balance> DecodeBalance(std::string_view body) {
  base::Result<nlohmann::json> document = base::ParseJson(body);
  if (!document) return base::Fail(document.error());
  base::JsonObjectReader r(*document, "Balance", kJsonReadRules);
  Balance balance;
  r.Bool("is_available", balance.Available);
  r.Records("balance_infos", balance.Infos, DecodeInfo);
  if (auto read = r.Status(); !read) return base::Fail(std::move(read).error());
  return balance;
}

}  // namespace

base::Result<std::optional<Balance>> FetchWithClient(const base::Context& ctx, http::Client& client,
                                                     std::string_view url,
                                                     std::string_view api_key) {
  const std::string_view target = base::TrimSpace(url);
  if (target.empty()) return std::optional<Balance>();

  http::Request request;
  request.Method = "GET";
  request.Url = std::string(target);
  request.Headers.Add("Accept", "application/json");
  if (!api_key.empty()) request.Headers.Add("Authorization", "Bearer " + std::string(api_key));
  // A client of the caller's might still have put the key into its text.
  const auto redacted = [&](const base::Error& err) {
    const std::string message = err.Message();
    if (api_key.empty() || message.find(api_key) == std::string::npos) return err;
    return base::WrapWithMessage(err, Redact(message, api_key));
  };
  auto [limited, cancel] = base::WithTimeout(ctx, kRequestTimeout);
  base::Result<http::Response> response = client.Do(limited, request);
  if (!response) {
    cancel();
    return base::Fail(redacted(response.error()));
  }
  // At most the limit is read; the rest of a longer answer never is.
  base::Result<std::string> body = http::ReadBody(*response->Body, kMaxBalanceBody);
  response->Body->Close();
  cancel();
  if (!body) return base::Fail(redacted(base::Wrap(body.error(), "balance: read")));
  if (response->Status != 200) {
    return base::Fail(base::Errorf("balance: status {}: {}", response->Status,
                                   Redact(std::string(base::TrimSpace(*body)), api_key)));
  }
  base::Result<Balance> balance = DecodeBalance(*body);
  if (!balance) {
    return base::Fail(base::WrapWithMessage(
        balance.error(), "balance: decode: " + Redact(balance.error().Message(), api_key)));
  }
  return std::optional<Balance>(*std::move(balance));
}

}  // namespace quillmar::billing::balance
