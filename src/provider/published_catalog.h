// The published model catalog: model facts listed by provider identifier
// ("opencode-go" for the OpenCode Go plan), read by the built-in catalog
// rules and the configuration layer. None ships with the program; start-up
// may install one, and until then every lookup finds nothing and the
// built-in tables apply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/model_info.h"

namespace quillmar::provider {

// One model as the published catalog lists it.
struct PublishedModel {
  std::string Id;
  std::string Name;
  std::string Api;  // protocol family: "openai-completions", "anthropic-messages", ...
  std::string BaseUrl;
  int64_t ContextWindow = 0;
  int64_t MaxOutputTokens = 0;
  std::vector<std::string> Input;  // input kinds as listed ("text", "image", ...)
  bool Reasoning = false;

  bool operator==(const PublishedModel&) const = default;
};

// Provider identifier -> its models in catalog order.
using PublishedCatalog = std::map<std::string, std::vector<PublishedModel>, std::less<>>;

// Installs the catalog the lookups read from now on (safe against
// concurrent readers).
void SetPublishedCatalog(PublishedCatalog catalog);
// The models listed under a provider identifier; empty when none.
std::vector<PublishedModel> PublishedModels(std::string_view provider);

// Model information of a catalog entry: its facts, no pricing, and the input
// kinds "text" and "image" it lists (lower-cased; "text" alone when it lists
// neither).
transcript::ModelInfo ModelInfoFromPublished(const PublishedModel& model);

// The first entry under provider whose ID equals the trimmed model exactly,
// whose API family (trimmed, any case) is the protocol of the API word
// ("", "chat" or "openai": "openai-completions"; "anthropic":
// "anthropic-messages"; "responses": "openai-responses"; another word: an
// empty family), and whose base URL matches base_url (both trimmed, trailing
// "/" removed).
std::optional<transcript::ModelInfo> CatalogModelInfoForProvider(std::string_view provider,
                                                                 std::string_view api,
                                                                 std::string_view base_url,
                                                                 std::string_view model);

}  // namespace quillmar::provider
