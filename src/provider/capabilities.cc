#include "provider/capabilities.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include <openssl/evp.h>

#include "provider/text_util.h"

namespace quillmar::provider {
namespace {

template <class Capability>
const Capability* Probe(const Provider* provider) {
  return dynamic_cast<const Capability*>(provider);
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
  const auto* policy = Probe<ToolCallReasoningPolicy>(provider);
  return policy != nullptr && policy->RequiresToolCallReasoning();
}

bool RequiresReasoningRoundTrip(const Provider* provider) {
  const auto* policy = Probe<ReasoningRoundTripPolicy>(provider);
  return policy != nullptr && policy->RequiresReasoningRoundTrip();
}

bool WarnOnMissingToolCallReasoning(const Provider* provider) {
  if (const auto* policy = Probe<MissingToolCallReasoningWarningPolicy>(provider)) {
    return policy->WarnOnMissingToolCallReasoning();
  }
  return RequiresToolCallReasoning(provider);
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
  if (const auto* identity = Probe<MissingToolCallReasoningWarningIdentityPolicy>(provider)) {
    std::string text(TrimSpace(identity->MissingToolCallReasoningWarningIdentity()));
    if (!text.empty()) return Sha256Hex(text);
  }
  std::string text = ImplementationTypeName(*provider);
  text += '\0';
  text += TrimSpace(provider->Name());
  return Sha256Hex(text);
}

ContextBudgetPolicy ResolveContextBudgetPolicy(const Provider* provider) {
  if (provider == nullptr) return {};
  if (const auto* policy = Probe<ContextBudgetPolicyProvider>(provider)) {
    return policy->ContextBudgetPolicy();
  }
  ContextBudgetPolicy out;
  const auto* shares = Probe<SharedWindowOutputProvider>(provider);
  if (shares != nullptr && shares->SharesContextWindow()) out.WindowMode = ContextWindowMode::Shared;
  const auto* budget = Probe<OutputBudgetProvider>(provider);
  int64_t tokens = budget != nullptr ? budget->OutputBudget() : 0;
  if (tokens > 0) {
    out.AutoOutputTokens = tokens;
    out.MaxOutputTokens = tokens;
    out.LimitMode = out.WindowMode == ContextWindowMode::Shared ? OutputLimitMode::Always
                                                                : OutputLimitMode::OmitWhenSafe;
  }
  return out;
}

int64_t AutoOutputBudget(bool reasoning, std::string_view effort) {
  if (!reasoning) return 16'384;
  std::string word = base::ToLower(TrimSpace(effort));
  if (word == "high" || word == "max") return 65'536;
  return 32'768;
}

}  // namespace quillmar::provider
