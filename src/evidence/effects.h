// What a tool call does to the world (nothing, workspace content, repository
// metadata, host or external state), whether it destroys data, runs code,
// uses the network or needs privileges, and which targets it touches. The
// tool pipeline classifies every planned call with it; receipts take their
// mutation flag from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::evidence {

enum class TargetKind : uint8_t {
  kNone = 0,
  kFile = 1,
  kDirectory = 2,
  kRepository = 3,
  kHost = 4,
  kExternal = 5
};

using TargetKey = std::string;

struct Target {
  std::string Path;
  TargetKind Kind = TargetKind::kNone;

  // Kind word, ":" and the slash form of the path; the word alone for no path.
  TargetKey Key() const;
  bool operator==(const Target&) const = default;
};

struct ToolEffects {
  bool StateMutation = false;
  bool WorkspaceMutation = false;
  bool ContentMutation = false;
  bool RepositoryMutation = false;
  bool Known = false;
  std::string Reason;  // display label

  bool operator==(const ToolEffects&) const = default;
};

struct EffectProfile {
  bool Known = false;
  bool ReadOnly = false;
  bool WorkspaceWrite = false;
  bool RepoMetadata = false;
  bool HostState = false;
  bool ExternalState = false;
  bool Destructive = false;
  bool Irreversible = false;
  bool Privileged = false;
  bool ExecutesCode = false;
  bool UsesNetwork = false;
  std::vector<Target> Targets;
  std::string Reason;  // reason code

  // Unknown effects count as changing state.
  bool MutatesState() const;
  // Effects unknown and the call not read-only: it may write anywhere.
  bool OpaqueWriter() const;
  // A copy of the profile.
  EffectProfile Clone() const { return *this; }
  // The keys of the targets, in order.
  std::vector<TargetKey> TargetKeys() const;
  // The coarse effects receipts record; unknown effects count as changes.
  evidence::ToolEffects ToolEffects() const;
};

// What a tool says about one call of it.
struct CallHint {
  bool Present = false;
  bool Known = false;
  bool ReadOnly = false;
  bool Destructive = false;
  bool Privileged = false;
  bool UsesNetwork = false;
  bool ExecutesCode = false;
  std::vector<std::string> Targets;
};

struct EffectInput {
  std::string Name;
  std::string Args;
  bool ReadOnly = false;
  CallHint Hint;
  std::vector<std::string> Paths;
  std::string WorkspaceRoot;
};

// The effect profile of a planned call: bash by its command, other tools by
// their hints, read-only flags and names.
EffectProfile ClassifyEffect(EffectInput input);
// The coarse effects of a call (ClassifyEffect without hints or paths).
ToolEffects ClassifyToolCall(std::string_view name, std::string_view args, bool read_only);
// The effects of a bash call and whether its command is a pure reader.
struct BashToolEffects {
  ToolEffects Effects;
  // False as well when the arguments are not a JSON object.
  bool PureReader = false;
};
// The effects of a bash call from its arguments.
BashToolEffects ClassifyBashToolCall(std::string_view args);
// Whether the executed line runs the expected command.
bool CommandMatches(std::string_view expected, std::string_view executed);

// A command line split into segments and words once, so that a ledger can
// match many expected commands against its receipts without parsing each
// executed line again.
struct PreparedCommand {
  struct Segment {
    std::vector<std::string> Words;
    std::string Joined;               // the words joined by single blanks
    std::vector<std::string> Sorted;  // the words sorted, for membership tests
  };
  std::vector<Segment> Segments;
};
// The line split into segments and words.
PreparedCommand PrepareCommand(std::string_view line);
// Every segment of expected matches a segment of executed.
bool CommandMatches(const PreparedCommand& expected, const PreparedCommand& executed);
// Meta tools (skills, sub-agent tasks, ...) whose calls count as read-only
// themselves (name trimmed).
bool IsNonMutationMetaTool(std::string_view name);

// Shared with the mutation-risk rules: name fragments of privileged tools.
bool HasPrivilegedToolMarker(std::string_view lowered_name);

}  // namespace quillmar::evidence
