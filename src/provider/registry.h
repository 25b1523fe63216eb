// The table of provider factories by kind. The client packages register
// their kinds once at start-up ("openai", "anthropic", "responses",
// "dashscope-responses"); the runtime assembly builds providers with New.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "provider/provider.h"

namespace quillmar::provider {

using Factory = std::function<base::Result<ProviderPtr>(const Config&)>;

class FactoryRegistry {
 public:
  // Stores factory under kind; a kind registered twice stops the program
  // with "provider: duplicate kind <kind>" (a start-up programming error).
  void Register(const std::string& kind, Factory factory);
  // Builds a provider of the kind (exact, case-sensitive).
  [[nodiscard]] base::Result<ProviderPtr> New(const std::string& kind, const Config& config) const;
  // Registered kinds in ascending byte order.
  std::vector<std::string> Kinds() const;

 private:
  std::map<std::string, Factory> factories_;
};

// The process-wide table. It is written only during start-up and read
// afterwards, so lookups take no lock.
FactoryRegistry& DefaultRegistry();
void Register(const std::string& kind, Factory factory);
[[nodiscard]] base::Result<ProviderPtr> New(const std::string& kind, const Config& config);

}  // namespace quillmar::provider
