// CommandEffect: what running a bash command line may change, as the static
// classification reads it from the text alone. Returned by ClassifyBash and
// read by the permission policy and the evidence ledger.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::shellsafe {

enum EffectCertainty : uint8_t {
  kCertaintyUnknown = 0,  // the effects are not statically known
  kCertaintyKnown = 1,
};

// Bits of CommandEffect::Mutations.
enum MutationBit : uint8_t {
  kMutationWorkspace = 1,      // workspace content
  kMutationRepoMetadata = 2,   // refs, tags, branches, stash, reflog, repository configuration
  kMutationHostState = 4,      // the host outside the workspace: clock, global git configuration
  kMutationExternalState = 8,  // outside the host: remote refs
};

struct CommandEffect {
  EffectCertainty Certainty = kCertaintyUnknown;
  uint8_t Mutations = 0;
  bool PermissionReader = false;  // only reads; may run without asking
  bool ExecutesCode = false;      // runs code whose effects the text does not show
  bool UsesNetwork = false;       // talks to the network, a daemon or a cluster
  std::string Family;             // "date", "git push"; "shell" when nothing better is known
  std::string Reason;             // why it is not a plain reader; empty for one

  bool IsPermissionReader() const {
    return Certainty == kCertaintyKnown && Mutations == 0 && PermissionReader;
  }
  bool AnyMutation() const { return Certainty == kCertaintyUnknown || Mutations != 0; }

  friend bool operator==(const CommandEffect&, const CommandEffect&) = default;
};

// The command-name rule used for dispatch and families: the last element of
// the word read as a Windows path (both separators), without a ".exe"
// spelled in lower case, lower-cased. C:\Tools\Git.exe gives git, GIT.EXE
// gives git.exe.
std::string NormalizedCommandName(std::string_view word);

}  // namespace quillmar::shellsafe
