#include "provider/capabilities.h"

#include <cxxabi.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <typeinfo>

#include "base/text.h"

namespace quillmar::provider {
namespace {

// A provider's capabilities; an absent provider has none.
Capabilities Of(const Provider* provider) {
  return provider != nullptr ? provider->Capabilities() : Capabilities{};
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

bool RequiresToolCallReasoning(const Provider* provider) {
  return Of(provider).RequiresToolCallReasoning;
}

bool RequiresReasoningRoundTrip(const Provider* provider) {
  return Of(provider).RequiresReasoningRoundTrip;
}

bool WarnOnMissingToolCallReasoning(const Provider* provider) {
  const Capabilities capabilities = Of(provider);
  return capabilities.WarnOnMissingToolCallReasoning.value_or(
      capabilities.RequiresToolCallReasoning);
}

std::string ImplementationTypeName(const Provider& provider) {
  const char* mangled = typeid(provider).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  return name;
}

std::string MissingToolCallReasoningWarningFingerprint(const Provider* provider) {
  if (provider == nullptr) return {};
  if (std::string identity(
          base::TrimSpace(provider->Capabilities().MissingToolCallReasoningWarningIdentity));
      !identity.empty()) {
    return Sha256Hex(identity);
  }
  std::string text = ImplementationTypeName(*provider);
  text += '\0';
  text += base::TrimSpace(provider->Name());
  return Sha256Hex(text);
}

ContextBudgetPolicy ResolveContextBudgetPolicy(const Provider* provider) {
  if (provider == nullptr) return {};
  const Capabilities capabilities = provider->Capabilities();
  if (capabilities.ContextBudgetPolicy) return *capabilities.ContextBudgetPolicy;
  ContextBudgetPolicy out;
  if (capabilities.SharesContextWindow) out.WindowMode = ContextWindowMode::kShared;
  const int64_t tokens = capabilities.OutputBudget;
  if (tokens > 0) {
    out.AutoOutputTokens = tokens;
    out.MaxOutputTokens = tokens;
    out.LimitMode = out.WindowMode == ContextWindowMode::kShared ? OutputLimitMode::kAlways
                                                                 : OutputLimitMode::kOmitWhenSafe;
  }
  return out;
}

int64_t AutoOutputBudget(bool reasoning, std::string_view effort) {
  if (!reasoning) return 16'384;
  std::string word = base::ToLower(base::TrimSpace(effort));
  if (word == "high" || word == "max") return 65'536;
  return 32'768;
}

}  // namespace quillmar::provider
