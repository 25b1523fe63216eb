#include "provider/protocol_recovery.h"

namespace quillmar::provider {

DecodedProtocolRecovery DecodeProtocolRecovery(std::string_view raw) {
  base::Result<transcript::ProtocolRecoveryRecord> decoded =
      transcript::UnmarshalProtocolRecoveryRecord(raw);
  if (!decoded) return {};
  const transcript::ProtocolRecoveryRecord& r = *decoded;
  const bool valid = r.Version == 1 && !r.Id.empty() && !r.Fingerprint.empty() && r.Prefix > 0 &&
                     (r.State == "pending" || r.State == "consumed");
  return {std::move(*decoded), valid};
}

}  // namespace quillmar::provider
