#include "provider/anthropic/request_body.h"

#include "base/ascii.h"
#include "base/json.h"
#include "base/text.h"
#include "provider/anthropic/client.h"
#include "provider/anthropic/session_context.h"
#include "provider/image_ref.h"
#include "provider/native_tool_search.h"
#include "provider/reasoning_replay.h"
#include "provider/server_search.h"
#include "provider/tool_schema.h"
#include "transcript/transcript_normalize.h"

namespace quillmar::provider::anthropic {

namespace {

constexpr std::string_view kEmptyObjectSchema = R"({"type":"object","properties":{}})";

bool IsThinkingType(std::string_view type) {
  return type == "thinking" || type == "redacted_thinking";
}

ContentBlock TextContent(std::string text) {
  ContentBlock block;
  block.Type = "text";
  block.Text = std::move(text);
  return block;
}

ImageSource Base64Source(const ImageDataUrl& data) {
  return ImageSource{.Type = "base64",
                     .MediaType = std::string(data.MediaType),
                     .Data = std::string(data.Payload)};
}

std::optional<ImageSource> ImageSourceFromRef(const std::string& ref) {
  switch (ClassifyImage(ref)) {
    case kImageRefDataUrl: {
      // Classified after trimming, so parsed the same way.
      std::optional<ImageDataUrl> data = ParseImageDataUrl(base::TrimSpace(ref));
      if (!data) return std::nullopt;
      return Base64Source(*data);
    }
    case kImageRefHttpUrl:
      return ImageSource{.Type = "url", .Url = ref};
    case kImageRefFileId:
      return ImageSource{.Type = "file", .FileId = ref};
    case kImageRefNone:
      break;
  }
  return std::nullopt;
}

ContentBlock ImageBlock(ImageSource source) {
  ContentBlock block;
  block.Type = "image";
  block.Source = std::move(source);
  return block;
}

// A user text cut into ordinary text and whole session-context snapshots,
// each one block, so that the newest snapshot can carry a cache mark.
void AppendSessionContextTextBlocks(std::vector<ContentBlock>& blocks, std::string_view text,
                                    const SessionContextReader& reader) {
  for (SessionContextPart& part : reader.SplitBlocks(text)) {
    blocks.push_back(TextContent(std::move(part.Text)));
  }
}

// A tool result's images: only inline data survives in a result.
void ApplyToolResultImages(ContentBlock& result, const std::vector<std::string>& images) {
  std::vector<ContentBlock> image_blocks;
  for (const std::string& image : images) {
    std::optional<ImageDataUrl> data = ParseImageDataUrl(image);
    if (!data) continue;
    image_blocks.push_back(ImageBlock(Base64Source(*data)));
  }
  if (image_blocks.empty()) return;
  result.ContentBlocks.push_back(TextContent(*result.ContentText));
  for (ContentBlock& block : image_blocks) result.ContentBlocks.push_back(std::move(block));
  result.ContentText.reset();
}

void AppendServerSearchBlocks(std::vector<ContentBlock>& blocks,
                              const std::vector<transcript::ServerSearchCall>& calls) {
  for (const transcript::ServerSearchCall& call : calls) {
    if (call.Id.empty()) continue;
    ContentBlock use;
    use.Type = "server_tool_use";
    use.Id = call.Id;
    use.Name = "web_search";
    use.Input = call.Query.empty() ? std::string("{}") : [&] {
      std::string input = "{\"query\":";
      base::AppendJsonString(input, call.Query);
      return input + "}";
    }();
    blocks.push_back(std::move(use));
    ContentBlock result;
    result.Type = "web_search_tool_result";
    result.ToolUseId = call.Id;
    result.ContentRaw = call.Raw.empty() ? std::string("[]") : call.Raw;
    blocks.push_back(std::move(result));
  }
}

// Merges added blocks into a message, keeping its thinking blocks in front.
void MergeThinkingFirst(std::vector<ContentBlock>& existing, std::vector<ContentBlock> added) {
  size_t leading = 0;
  while (leading < added.size() && IsThinkingType(added[leading].Type)) ++leading;
  if (leading > 0 && !existing.empty()) {
    std::vector<ContentBlock> merged;
    merged.reserve(existing.size() + added.size());
    for (size_t i = 0; i < leading; ++i) merged.push_back(std::move(added[i]));
    for (ContentBlock& block : existing) merged.push_back(std::move(block));
    for (size_t i = leading; i < added.size(); ++i) merged.push_back(std::move(added[i]));
    existing = std::move(merged);
    return;
  }
  for (ContentBlock& block : added) existing.push_back(std::move(block));
}

void AddGroup(std::vector<AnthMessage>& messages, std::string_view role,
              std::vector<ContentBlock> blocks) {
  if (blocks.empty()) return;
  if (!messages.empty() && messages.back().Role == role) {
    MergeThinkingFirst(messages.back().Content, std::move(blocks));
    return;
  }
  messages.push_back(AnthMessage{std::string(role), std::move(blocks)});
}

std::vector<AnthTool> EncodeTools(const Settings& settings,
                                  const std::vector<ToolSchema>& schemas) {
  std::vector<AnthTool> tools;
  if (settings.Search.NativeEnabled && !settings.Search.ClientEnabled) {
    tools.push_back(AnthTool{.Type = "web_search_20250305", .Name = "web_search"});
  }
  bool vendor_fields = !settings.Deepseek && IsFirstPartyAnthropic(settings.BaseUrl);
  for (const ToolSchema& schema : schemas) {
    AnthTool tool;
    tool.Name = schema.Name;
    tool.Description = schema.Description;
    tool.InputSchema =
        schema.Parameters.empty() ? std::string(kEmptyObjectSchema) : schema.Parameters;
    if (settings.Mimo) tool.InputSchema = NormalizeLegacyTupleItemsForDraft202012(tool.InputSchema);
    if (vendor_fields) {
      tool.Strict = schema.Strict;
      tool.DeferLoading = schema.Deferred;
    }
    tools.push_back(std::move(tool));
  }
  return tools;
}

void MarkPromptCacheBreakpoints(std::vector<TextBlock>& system, std::vector<AnthTool>& tools,
                                std::vector<AnthMessage>& messages,
                                const SessionContextReader& reader) {
  if (!system.empty()) {
    system.back().CacheControl = true;
  } else if (!tools.empty()) {
    tools.back().CacheControl = true;
  }
  bool snapshot_marked = false;
  for (auto message = messages.rbegin(); message != messages.rend() && !snapshot_marked;
       ++message) {
    for (auto block = message->Content.rbegin(); block != message->Content.rend(); ++block) {
      if (block->Type == "text" && reader.Parse(block->Text)) {
        block->CacheControl = true;
        snapshot_marked = true;
        break;
      }
    }
  }
  if (!messages.empty() && !messages.back().Content.empty()) {
    messages.back().Content.back().CacheControl = true;
  }
}

std::string DeepSeekEffortLevel(std::string_view effort) {
  if (effort == "low") return "low";
  if (effort == "medium" || effort == "high" || effort == "xhigh") return "high";
  if (effort == "max") return "max";
  return {};
}

void ApplyDeepSeekThinking(const Settings& settings, const Request& request, AnthRequest& body) {
  body.Temperature = request.Temperature;
  std::string mode = settings.Thinking == "disabled" ? "disabled" : "enabled";
  if (settings.Effort == "disabled") mode = "disabled";
  std::string level = DeepSeekEffortLevel(settings.Effort);
  std::string override_effort = base::AsciiLower(base::TrimSpace(request.EffortOverride));
  if (!override_effort.empty()) {
    if (override_effort == "disabled") {
      mode = "disabled";
    } else if (std::string mapped = DeepSeekEffortLevel(override_effort); !mapped.empty()) {
      level = mapped;
    }
  }
  body.Thinking = ThinkingConfig{.Type = mode, .Display = {}};
  if (mode == "enabled" && !level.empty()) body.OutputEffort = level;
}

void ApplyThinking(const Settings& settings, AnthRequest& body) {
  if (settings.Thinking == "enabled" || settings.Thinking == "disabled") {
    bool effort_is_mode = settings.Effort == "enabled" || settings.Effort == "disabled";
    body.Thinking =
        ThinkingConfig{.Type = effort_is_mode ? settings.Effort : settings.Thinking, .Display = {}};
  } else if (settings.Thinking == "adaptive") {
    body.Thinking = ThinkingConfig{.Type = "adaptive", .Display = "summarized"};
    if (!settings.Effort.empty()) body.OutputEffort = settings.Effort;
  }
}

}  // namespace

AnthRequest BuildRequest(const Client& client, const Request& request) {
  const Settings& settings = client.Settings();
  std::shared_ptr<const SessionContextReader> reader = CurrentSessionContextReader();
  AnthRequest body;
  body.Model = settings.Model;

  // The transcript as this endpoint can take it back (reasoning it cannot
  // replay converted or stripped), then repaired for sending: local-only
  // messages dropped, every call paired with one result.
  transcript::MessageList replay_safe = ProjectReplaySafeMessages(&client, request.Messages);
  transcript::MessageList messages = transcript::NormalizeMessages(replay_safe.Get());
  for (const transcript::Message& message : messages.Get()) {
    if (message.Role == transcript::kRoleSystem) {
      if (!message.Content.empty()) body.System.push_back(TextBlock{message.Content, false});
    } else if (message.Role == transcript::kRoleUser) {
      std::vector<ContentBlock> blocks;
      if (!message.Content.empty())
        AppendSessionContextTextBlocks(blocks, message.Content, *reader);
      AddGroup(body.Messages, transcript::kRoleUser, std::move(blocks));
      if (settings.Vision) {
        for (const std::string& image : message.Images) {
          std::optional<ImageSource> source = ImageSourceFromRef(image);
          if (!source) continue;
          std::vector<ContentBlock> one;
          one.push_back(ImageBlock(std::move(*source)));
          AddGroup(body.Messages, transcript::kRoleUser, std::move(one));
        }
      }
    } else if (message.Role == transcript::kRoleTool) {
      ContentBlock result;
      result.Type = "tool_result";
      result.ToolUseId = message.ToolCallId;
      result.ContentText = message.Content.empty() ? std::string("(no output)") : message.Content;
      if (settings.Vision && !settings.Deepseek) ApplyToolResultImages(result, message.Images);
      std::vector<ContentBlock> one;
      one.push_back(std::move(result));
      AddGroup(body.Messages, transcript::kRoleUser, std::move(one));
    } else if (message.Role == transcript::kRoleAssistant) {
      std::vector<ContentBlock> blocks = ReplayReasoningBlocks(client, message);
      AppendServerSearchBlocks(blocks, message.ServerSearch);
      if (!message.Content.empty()) blocks.push_back(TextContent(message.Content));
      for (const transcript::ToolCall& call : message.ToolCalls) {
        ContentBlock use;
        use.Type = "tool_use";
        use.Id = call.Id;
        use.Name = call.Name;
        use.Input = call.Arguments.empty() ? std::string("{}") : call.Arguments;
        blocks.push_back(std::move(use));
      }
      AddGroup(body.Messages, transcript::kRoleAssistant, std::move(blocks));
    }
  }

  body.Tools = EncodeTools(settings, request.Tools);
  if (!settings.Deepseek) {
    MarkPromptCacheBreakpoints(body.System, body.Tools, body.Messages, *reader);
  }
  if (request.MaxTokens >= 1) {
    body.MaxTokens = request.MaxTokens;
  } else if (settings.DefaultMaxTokens >= 1) {
    body.MaxTokens = settings.DefaultMaxTokens;
  } else {
    body.MaxTokens = 16384;
  }
  if (settings.Deepseek) {
    ApplyDeepSeekThinking(settings, request, body);
  } else {
    ApplyThinking(settings, body);
  }
  return body;
}

// ---- encoding ----------------------------------------------------------------

namespace {

void WriteCacheControl(base::JsonWriter& w, bool marked) {
  if (!marked) return;
  w.Key("cache_control").BeginObject().Field("type", "ephemeral").EndObject();
}

void WriteImageSource(base::JsonWriter& w, const ImageSource& source) {
  w.BeginObject()
      .Field("type", source.Type)
      .FieldOmitEmpty("media_type", source.MediaType)
      .FieldOmitEmpty("data", source.Data)
      .FieldOmitEmpty("url", source.Url)
      .FieldOmitEmpty("file_id", source.FileId)
      .EndObject();
}

void WriteBlock(base::JsonWriter& w, const ContentBlock& block) {
  w.BeginObject();
  w.FieldOmitEmpty("data", block.Data);
  w.Field("type", block.Type);
  w.FieldOmitEmpty("text", block.Text);
  w.FieldOmitEmpty("thinking", block.Thinking);
  w.FieldOmitEmpty("signature", block.Signature);
  w.FieldOmitEmpty("id", block.Id);
  w.FieldOmitEmpty("name", block.Name);
  w.RawFieldOmitEmpty("input", block.Input);
  w.FieldOmitEmpty("tool_use_id", block.ToolUseId);
  if (block.ContentText) {
    w.FieldOmitEmpty("content", *block.ContentText);
  } else if (!block.ContentBlocks.empty()) {
    w.Key("content").BeginArray();
    for (const ContentBlock& inner : block.ContentBlocks) WriteBlock(w, inner);
    w.EndArray();
  } else {
    w.RawFieldOmitEmpty("content", block.ContentRaw);
  }
  if (block.Source) {
    w.Key("source");
    WriteImageSource(w, *block.Source);
  }
  WriteCacheControl(w, block.CacheControl);
  // A thinking block always carries its text, even an empty one (signed
  // thinking may have been redacted to nothing).
  if (block.Type == "thinking" && block.Thinking.empty()) w.Field("thinking", "");
  w.EndObject();
}

}  // namespace

base::Result<std::string> EncodeRequest(const AnthRequest& request) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("model", request.Model);
  w.Field("max_tokens", request.MaxTokens);
  if (!request.System.empty()) {
    w.Key("system").BeginArray();
    for (const TextBlock& block : request.System) {
      w.BeginObject().Field("type", "text").Field("text", block.Text);
      WriteCacheControl(w, block.CacheControl);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("messages").BeginArray();
  for (const AnthMessage& message : request.Messages) {
    w.BeginObject().Field("role", message.Role).Key("content").BeginArray();
    for (const ContentBlock& block : message.Content) WriteBlock(w, block);
    w.EndArray().EndObject();
  }
  w.EndArray();
  if (!request.Tools.empty()) {
    w.Key("tools").BeginArray();
    for (const AnthTool& tool : request.Tools) {
      w.BeginObject();
      w.FieldOmitEmpty("type", tool.Type);
      w.FieldOmitEmpty("name", tool.Name);
      w.FieldOmitEmpty("description", tool.Description);
      w.RawFieldOmitEmpty("input_schema", tool.InputSchema);
      if (tool.Strict) w.Field("strict", true);
      if (tool.DeferLoading) w.Field("defer_loading", true);
      WriteCacheControl(w, tool.CacheControl);
      w.EndObject();
    }
    w.EndArray();
  }
  if (request.Temperature) w.Field("temperature", *request.Temperature);
  if (request.Thinking) {
    w.Key("thinking").BeginObject().Field("type", request.Thinking->Type);
    w.FieldOmitEmpty("display", request.Thinking->Display);
    w.EndObject();
  }
  if (request.OutputEffort) {
    w.Key("output_config")
        .BeginObject()
        .FieldOmitEmpty("effort", *request.OutputEffort)
        .EndObject();
  }
  w.Field("stream", request.Stream);
  w.EndObject();
  base::Result<std::string> out = w.Finish();
  if (!out) return out;
  out->push_back('\n');
  return out;
}

}  // namespace quillmar::provider::anthropic
