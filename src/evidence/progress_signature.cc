#include "evidence/progress_signature.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "evidence/review_report.h"

namespace quillmar::evidence {

namespace {

std::string_view SignatureKind(const Receipt& r) {
  if (r.Mutation || r.Write) return "mutation";
  if (!r.Command.empty()) return "command";
  if (r.ToolName == "todo_write") return "todo";
  if (r.ToolName == "complete_step" && r.StepProof) return "signoff";
  if (SuccessfulForegroundReviewReceipt(r) || CompletedStructuredReviewReceipt({}, r)) {
    return "review";
  }
  if (r.Read && r.OutputBytes > 0) return "read";
  return "";
}

// The arguments re-encoded with sorted keys and no white space, so that
// spacing and key order do not change the signature.
std::string CanonicalPayload(std::string_view args) {
  std::string_view trimmed = base::TrimSpace(args);
  base::Result<nlohmann::json> value = base::ParseJson(trimmed);
  if (value) {
    if (base::Result<std::string> encoded = base::EncodeJson(*value)) return *encoded;
  }
  return std::string(trimmed);
}

}  // namespace

std::string ProgressReceiptSignature(const Receipt& receipt) {
  if (!receipt.Success) return "";
  std::string_view kind = SignatureKind(receipt);
  if (kind.empty()) return "";
  std::string payload = CanonicalPayload(receipt.Args);
  if ((kind == "read" || kind == "command") && !receipt.OutputDigest.empty()) {
    payload += '\0';
    payload += "output=";
    payload += receipt.OutputDigest;
  }
  std::string input(kind);
  input += '\0';
  input += receipt.ToolName;
  input += '\0';
  input += payload;
  return base::Sha256Hex(input);
}

std::string ProgressFingerprintOf(const std::set<std::string>& signatures) {
  std::string joined;
  for (const std::string& signature : signatures) {
    if (!joined.empty()) joined += '\0';
    joined += signature;
  }
  return base::Sha256Hex(joined);
}

}  // namespace quillmar::evidence
