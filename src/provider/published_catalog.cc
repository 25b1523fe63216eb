#include "provider/published_catalog.h"

#include <memory>

#include "base/ascii.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/thread_annotations.h"

namespace quillmar::provider {
namespace {

struct CatalogHolder {
  base::Mutex Mutex;  // guards catalog
  std::shared_ptr<const PublishedCatalog> Catalog GUARDED_BY(Mutex) =
      std::make_shared<const PublishedCatalog>();
};

CatalogHolder& Holder() {
  static CatalogHolder holder;
  return holder;
}

std::string_view WithoutTrailingSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace

void SetPublishedCatalog(PublishedCatalog catalog) {
  auto next = std::make_shared<const PublishedCatalog>(std::move(catalog));
  CatalogHolder& holder = Holder();
  base::MutexLock lock(holder.Mutex);
  holder.Catalog = std::move(next);
}

std::vector<PublishedModel> PublishedModels(std::string_view provider) {
  std::shared_ptr<const PublishedCatalog> catalog;
  {
    CatalogHolder& holder = Holder();
    base::MutexLock lock(holder.Mutex);
    catalog = holder.Catalog;
  }
  auto it = catalog->find(provider);
  if (it == catalog->end()) return {};
  return it->second;
}

transcript::ModelInfo ModelInfoFromPublished(const PublishedModel& model) {
  transcript::ModelInfo info;
  info.Id = model.Id;
  info.Name = model.Name;
  info.Api = model.Api;
  info.BaseUrl = model.BaseUrl;
  info.ContextWindow = model.ContextWindow;
  info.MaxOutputTokens = model.MaxOutputTokens;
  info.Reasoning = model.Reasoning;
  for (const std::string& kind : model.Input) {
    std::string word = base::AsciiLower(base::TrimSpace(kind));
    if (word == transcript::kModalityText || word == transcript::kModalityImage)
      info.InputModalities.push_back(word);
  }
  if (info.InputModalities.empty()) info.InputModalities.emplace_back(transcript::kModalityText);
  return info;
}

std::optional<transcript::ModelInfo> CatalogModelInfoForProvider(std::string_view provider,
                                                                 std::string_view api,
                                                                 std::string_view base_url,
                                                                 std::string_view model) {
  const std::string_view id = base::TrimSpace(provider);
  if (id.empty()) return std::nullopt;
  const std::string word = base::AsciiLower(base::TrimSpace(api));
  std::string_view protocol;
  if (word.empty() || word == "chat" || word == "openai") {
    protocol = "openai-completions";
  } else if (word == "anthropic") {
    protocol = "anthropic-messages";
  } else if (word == "responses") {
    protocol = "openai-responses";
  }
  const std::string_view want_model = base::TrimSpace(model);
  const std::string_view want_base = WithoutTrailingSlashes(base::TrimSpace(base_url));
  for (const PublishedModel& entry : PublishedModels(id)) {
    if (entry.Id != want_model || base::AsciiLower(base::TrimSpace(entry.Api)) != protocol)
      continue;
    if (WithoutTrailingSlashes(base::TrimSpace(entry.BaseUrl)) != want_base) continue;
    return ModelInfoFromPublished(entry);
  }
  return std::nullopt;
}

}  // namespace quillmar::provider
