// Asking a DeepSeek account's balance endpoint for its balance over HTTP.
// Apart from billing so that the money, rate and quote records link no HTTP
// client.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "billing/balance.h"
#include "http/client.h"

namespace quillmar::billing::balance {

// The largest part of an answer that is read.
inline constexpr std::size_t kMaxBalanceBody = 65536;

// Asks url (the "/user/balance" endpoint) for the balance, with the key as a
// bearer token, through the caller's client (netclient builds one that
// follows the network proxy setting). A blank URL asks nothing and gives no
// balance. The request ends after 12 seconds at the latest. The key never
// appears in an error text, even when the server echoes it.
[[nodiscard]] base::Result<std::optional<Balance>> FetchWithClient(const base::Context& ctx,
                                                                   http::Client& client,
                                                                   std::string_view url,
                                                                   std::string_view api_key);

}  // namespace quillmar::billing::balance
