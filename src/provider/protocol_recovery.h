// Reading the protocol-recovery record that a transcript message stores raw
// in ProtocolRecovery.
#pragma once

#include <string_view>

#include "transcript/message.h"

namespace quillmar::provider {

// The decoded record and whether it may be used: it decoded, its version is
// 1, it has an id and a fingerprint, a positive prefix, and the state
// "pending" or "consumed". The record is returned even when it may not be
// used (an empty one when the text does not decode).
struct DecodedProtocolRecovery {
  transcript::ProtocolRecoveryRecord Record;
  bool Usable = false;
};
// Decodes the stored record text and judges it.
DecodedProtocolRecovery DecodeProtocolRecovery(std::string_view raw);

}  // namespace quillmar::provider
