// Built-in facts of the OpenCode Go subscription plan: three protocol
// families behind one host, the models of each with their context windows
// and output limits (merged with the published catalog, which wins), the
// rule that recognises an official plan route from a provider kind and base
// URL, and the two request decorations the plan's routes expect (a user
// agent and a prompt-cache session header).
//
// Users: the configuration layer (capabilities, presets, migrations, model
// lists) and the three clients (context budgets and outgoing requests).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "http/client.h"
#include "transcript/model_info.h"

namespace quillmar::provider {

// Route families of the plan.
inline constexpr std::string_view kOpenCodeGoChat = "chat";
inline constexpr std::string_view kOpenCodeGoAnthropic = "anthropic";
inline constexpr std::string_view kOpenCodeGoResponses = "responses";

// The plan's host and the official base URL of each family.
inline constexpr std::string_view kOpenCodeHost = "opencode.ai";
inline constexpr std::string_view kOpenCodeGoChatBase = "https://opencode.ai/zen/go/v1";
inline constexpr std::string_view kOpenCodeGoAnthropicBase = "https://opencode.ai/zen/go";
inline constexpr std::string_view kOpenCodeGoResponsesBase = "https://opencode.ai/zen/go/v1";

// The published catalog's identifier of the plan.
inline constexpr std::string_view kOpenCodeGoCatalogProvider = "opencode-go";

struct OpenCodeGoModelLimits {
  int64_t Context = 0;    // context window in tokens
  int64_t MaxOutput = 0;  // output limit in tokens

  bool operator==(const OpenCodeGoModelLimits&) const = default;
};

// Each family's built-in table merged with the published catalog's entries
// for the family's protocol on its official base. A fresh map per call.
std::map<std::string, OpenCodeGoModelLimits> OpenCodeGoChatModels();
std::map<std::string, OpenCodeGoModelLimits> OpenCodeGoAnthropicModels();
std::map<std::string, OpenCodeGoModelLimits> OpenCodeGoResponsesModels();

// The ids of a family's merged table in ascending byte order; empty for an
// unknown family.
std::vector<std::string> OpenCodeGoModelIds(std::string_view family);
// Those of them whose model information includes "image", in the same order.
std::vector<std::string> OpenCodeGoVisionModelIds(std::string_view family);

// The family of an official plan route: kind "", "chat" or "openai" on
// "/zen/go/v1" is "chat", "anthropic" on "/zen/go" is "anthropic",
// "responses" on "/zen/go/v1" is "responses" (kind trimmed, any case); the
// base URL must be https on the plan's host with no port, user, query or
// fragment. nullopt for everything else.
std::optional<std::string_view> OfficialOpenCodeGoRoute(std::string_view kind,
                                                        std::string_view base_url);

// The limits of a model on an official route (model id trimmed, any case).
// The anthropic and responses routes also serve the chat family's
// "deepseek-" models.
std::optional<OpenCodeGoModelLimits> LookupOfficialOpenCodeGo(std::string_view kind,
                                                              std::string_view base_url,
                                                              std::string_view model);
// On an official route, only the models LookupOfficialOpenCodeGo finds, in
// order; elsewhere the list unchanged.
std::vector<std::string> FilterOfficialOpenCodeGoModels(std::string_view kind,
                                                        std::string_view base_url,
                                                        std::vector<std::string> models);

// The published catalog's entry for a model on an official route (the route's
// protocol, the trimmed id exactly).
std::optional<transcript::ModelInfo> CatalogModelInfo(std::string_view kind,
                                                      std::string_view base_url,
                                                      std::string_view model);
// The catalog's entry, else for a model the route knows: its trimmed id and
// the input kinds text, and image for the family's image models.
std::optional<transcript::ModelInfo> OpenCodeGoModelInfo(std::string_view kind,
                                                         std::string_view base_url,
                                                         std::string_view model);

// The context carrying the prompt-cache session key of a session:
// "quillmar-" and the first 16 bytes of the SHA-256 of the session id in
// lower-case hexadecimal.
base::Context WithCacheSession(const base::Context& ctx, std::string_view session_id);
// The key WithCacheSession stored; "" when none.
std::string CacheSessionKey(const base::Context& ctx);

// A client's own prompt-cache session, for requests whose context carries
// none: "quillmar-" and 26 random characters of the RFC 4648 base-32
// alphabet from a cryptographic source.
std::string NewCacheSessionId();

// For a client whose base URL is on the plan's host ("/zen/go/v1", "/zen/go"
// or "/zen/v1"): a request without "User-Agent" gets the identity's one (and
// none at all when the identity has none); a request without
// "x-opencode-session" gets the context's cache session key, else the
// identity's value, else nothing. Other requests are left alone.
void ApplyOpenCodeGoHeaders(const base::Context& ctx, http::Request& request,
                            std::string_view base_url, const http::Headers& identity);

}  // namespace quillmar::provider
