// Which user-role messages the user actually typed, and what of them to
// show. The host puts context blocks before prompts, trailers after them,
// envelopes around them and whole messages of its own into the transcript;
// these rules strip and recognise all of that, and decide what counts as a
// turn everywhere (display index, listings, previews, fork positions).
// Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/message.h"

namespace quillmar::session {

using transcript::Message;

// The prompt without host envelopes, leading context blocks and trailers
// (delivery mode, execution policy, memory recall), leading white space
// dropped.
std::string StripTransientUserBlocks(std::string_view text);
// The visible text of a prompt (the task of an executor hand-off included),
// trimmed.
std::string UserPreviewText(std::string_view text);
// The visible text of a user message: what the user typed when recorded,
// else the visible text of its content.
std::string UserMessageText(const Message& message);

// Guidance the host injects after a tool failed or timed out.
bool IsHostRecoveryGuidance(std::string_view text);
// For a steer: its text, or an empty text when the steer carries recovery
// guidance (hidden in replays). None for anything else.
std::optional<std::string> ReplaySteerText(std::string_view text);
// Text the host generated in the user's role (recovery guidance, readiness
// checks, compaction summaries, goal prompts, ...).
bool IsSyntheticUserText(std::string_view text);
// A user-role message the host wrote: by its origin when recorded, else by
// its text.
bool IsHostGeneratedUserMessage(const Message& message);
// A message that starts a turn the user authored: the user's own non-empty
// prompt, not a steer.
bool IsUserAuthoredTurnMessage(const Message& message);

// Moves user messages of the older layout (model text in provider_content,
// or wrapped text in content with nothing typed recorded) to the current
// one. Returns nothing when no message changes.
std::optional<std::vector<Message>> MigrateLegacyProviderContent(std::span<const Message> messages);
bool HasLegacyProviderWrapper(std::string_view text);

struct SessionPreview {
  // The first user-authored prompt's prose, at most 80 code points.
  std::string Preview;
  // User-authored turns in the list.
  int Turns = 0;
};
SessionPreview SessionPreviewFromMessages(std::span<const Message> messages);
// The preview of a list's first Count messages: the preview of a longer list
// that starts with them follows by reading only the rest.
struct PreviewPrefix {
  int64_t Count = 0;
  SessionPreview Preview;
};
// As SessionPreviewFromMessages, going on from prefix, which must describe
// the first prefix.Count messages (an empty prefix reads all of them). With
// extended set, it receives the prefix that covers all of messages.
SessionPreview SessionPreviewFromPrefix(const PreviewPrefix& prefix,
                                        std::span<const Message> messages,
                                        PreviewPrefix* extended = nullptr);
// The text without the "@" file references it starts with; a text made only
// of references comes back unchanged.
std::string PreviewProse(std::string_view text);

}  // namespace quillmar::session
