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
#include "provider/transcript_normalize.h"

namespace quillmar::provider::anthropic {

namespace {

constexpr std::string_view kEmptyObjectSchema = R"({"type":"object","properties":{}})";

bool IsThinkingType(std::string_view type) {
  return type == "thinking" || type == "redacted_thinking";
}

ContentBlock TextContent(std::string text) {
  ContentBlock block;
  block.type = "text";
  block.text = std::move(text);
  return block;
}

ImageSource Base64Source(const ImageDataURL& data) {
  return ImageSource{.type = "base64",
                     .media_type = std::string(data.media_type),
                     .data = std::string(data.payload)};
}

std::optional<ImageSource> ImageSourceFromRef(const std::string& ref) {
  switch (ClassifyImage(ref)) {
    case ImageRefDataURL: {
      // Classified after trimming, so parsed the same way.
      std::optional<ImageDataURL> data = ParseImageDataURL(base::TrimSpace(ref));
      if (!data) return std::nullopt;
      return Base64Source(*data);
    }
    case ImageRefHTTPURL:
      return ImageSource{.type = "url", .url = ref};
    case ImageRefFileID:
      return ImageSource{.type = "file", .file_id = ref};
    case ImageRefNone:
      break;
  }
  return std::nullopt;
}

ContentBlock ImageBlock(ImageSource source) {
  ContentBlock block;
  block.type = "image";
  block.source = std::move(source);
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
    std::optional<ImageDataURL> data = ParseImageDataURL(image);
    if (!data) continue;
    image_blocks.push_back(ImageBlock(Base64Source(*data)));
  }
  if (image_blocks.empty()) return;
  result.content_blocks.push_back(TextContent(*result.content_text));
  for (ContentBlock& block : image_blocks) result.content_blocks.push_back(std::move(block));
  result.content_text.reset();
}

void AppendServerSearchBlocks(std::vector<ContentBlock>& blocks,
                              const std::vector<transcript::ServerSearchCall>& calls) {
  for (const transcript::ServerSearchCall& call : calls) {
    if (call.ID.empty()) continue;
    ContentBlock use;
    use.type = "server_tool_use";
    use.id = call.ID;
    use.name = "web_search";
    use.input = call.Query.empty() ? std::string("{}") : [&] {
      std::string input = "{\"query\":";
      base::AppendJsonString(input, call.Query);
      return input + "}";
    }();
    blocks.push_back(std::move(use));
    ContentBlock result;
    result.type = "web_search_tool_result";
    result.tool_use_id = call.ID;
    result.content_raw = call.Raw.empty() ? std::string("[]") : call.Raw;
    blocks.push_back(std::move(result));
  }
}

// Merges added blocks into a message, keeping its thinking blocks in front.
void MergeThinkingFirst(std::vector<ContentBlock>& existing, std::vector<ContentBlock> added) {
  size_t leading = 0;
  while (leading < added.size() && IsThinkingType(added[leading].type)) ++leading;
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
  if (!messages.empty() && messages.back().role == role) {
    MergeThinkingFirst(messages.back().content, std::move(blocks));
    return;
  }
  messages.push_back(AnthMessage{std::string(role), std::move(blocks)});
}

std::vector<AnthTool> EncodeTools(const Settings& settings,
                                  const std::vector<ToolSchema>& schemas) {
  std::vector<AnthTool> tools;
  if (settings.search.NativeEnabled && !settings.search.ClientEnabled) {
    tools.push_back(AnthTool{.type = "web_search_20250305", .name = "web_search"});
  }
  bool vendor_fields = !settings.deepseek && IsFirstPartyAnthropic(settings.baseURL);
  for (const ToolSchema& schema : schemas) {
    AnthTool tool;
    tool.name = schema.Name;
    tool.description = schema.Description;
    tool.input_schema =
        schema.Parameters.empty() ? std::string(kEmptyObjectSchema) : schema.Parameters;
    if (settings.mimo)
      tool.input_schema = NormalizeLegacyTupleItemsForDraft202012(tool.input_schema);
    if (vendor_fields) {
      tool.strict = schema.Strict;
      tool.defer_loading = schema.Deferred;
    }
    tools.push_back(std::move(tool));
  }
  return tools;
}

void MarkPromptCacheBreakpoints(std::vector<TextBlock>& system, std::vector<AnthTool>& tools,
                                std::vector<AnthMessage>& messages,
                                const SessionContextReader& reader) {
  if (!system.empty()) {
    system.back().cache_control = true;
  } else if (!tools.empty()) {
    tools.back().cache_control = true;
  }
  bool snapshot_marked = false;
  for (auto message = messages.rbegin(); message != messages.rend() && !snapshot_marked;
       ++message) {
    for (auto block = message->content.rbegin(); block != message->content.rend(); ++block) {
      if (block->type == "text" && reader.Parse(block->text)) {
        block->cache_control = true;
        snapshot_marked = true;
        break;
      }
    }
  }
  if (!messages.empty() && !messages.back().content.empty()) {
    messages.back().content.back().cache_control = true;
  }
}

std::string DeepSeekEffortLevel(std::string_view effort) {
  if (effort == "low") return "low";
  if (effort == "medium" || effort == "high" || effort == "xhigh") return "high";
  if (effort == "max") return "max";
  return {};
}

void ApplyDeepSeekThinking(const Settings& settings, const Request& request, AnthRequest& body) {
  body.temperature = request.Temperature;
  std::string mode = settings.thinking == "disabled" ? "disabled" : "enabled";
  if (settings.effort == "disabled") mode = "disabled";
  std::string level = DeepSeekEffortLevel(settings.effort);
  std::string override_effort = base::AsciiLower(base::TrimSpace(request.EffortOverride));
  if (!override_effort.empty()) {
    if (override_effort == "disabled") {
      mode = "disabled";
    } else if (std::string mapped = DeepSeekEffortLevel(override_effort); !mapped.empty()) {
      level = mapped;
    }
  }
  body.thinking = ThinkingConfig{.type = mode, .display = {}};
  if (mode == "enabled" && !level.empty()) body.output_effort = level;
}

void ApplyThinking(const Settings& settings, AnthRequest& body) {
  if (settings.thinking == "enabled" || settings.thinking == "disabled") {
    bool effort_is_mode = settings.effort == "enabled" || settings.effort == "disabled";
    body.thinking =
        ThinkingConfig{.type = effort_is_mode ? settings.effort : settings.thinking, .display = {}};
  } else if (settings.thinking == "adaptive") {
    body.thinking = ThinkingConfig{.type = "adaptive", .display = "summarized"};
    if (!settings.effort.empty()) body.output_effort = settings.effort;
  }
}

}  // namespace

AnthRequest BuildRequest(const Client& client, const Request& request) {
  const Settings& settings = client.settings();
  std::shared_ptr<const SessionContextReader> reader = CurrentSessionContextReader();
  AnthRequest body;
  body.model = settings.model;

  // The transcript as this endpoint can take it back (reasoning it cannot
  // replay converted or stripped), then repaired for sending: local-only
  // messages dropped, every call paired with one result.
  MessageList replay_safe = ProjectReplaySafeMessages(&client, request.Messages);
  MessageList messages = NormalizeMessages(replay_safe.get());
  for (const transcript::Message& message : messages.get()) {
    if (message.Role == transcript::RoleSystem) {
      if (!message.Content.empty()) body.system.push_back(TextBlock{message.Content, false});
    } else if (message.Role == transcript::RoleUser) {
      std::vector<ContentBlock> blocks;
      if (!message.Content.empty())
        AppendSessionContextTextBlocks(blocks, message.Content, *reader);
      AddGroup(body.messages, transcript::RoleUser, std::move(blocks));
      if (settings.vision) {
        for (const std::string& image : message.Images) {
          std::optional<ImageSource> source = ImageSourceFromRef(image);
          if (!source) continue;
          std::vector<ContentBlock> one;
          one.push_back(ImageBlock(std::move(*source)));
          AddGroup(body.messages, transcript::RoleUser, std::move(one));
        }
      }
    } else if (message.Role == transcript::RoleTool) {
      ContentBlock result;
      result.type = "tool_result";
      result.tool_use_id = message.ToolCallID;
      result.content_text = message.Content.empty() ? std::string("(no output)") : message.Content;
      if (settings.vision && !settings.deepseek) ApplyToolResultImages(result, message.Images);
      std::vector<ContentBlock> one;
      one.push_back(std::move(result));
      AddGroup(body.messages, transcript::RoleUser, std::move(one));
    } else if (message.Role == transcript::RoleAssistant) {
      std::vector<ContentBlock> blocks = ReplayReasoningBlocks(client, message);
      AppendServerSearchBlocks(blocks, message.ServerSearch);
      if (!message.Content.empty()) blocks.push_back(TextContent(message.Content));
      for (const transcript::ToolCall& call : message.ToolCalls) {
        ContentBlock use;
        use.type = "tool_use";
        use.id = call.ID;
        use.name = call.Name;
        use.input = call.Arguments.empty() ? std::string("{}") : call.Arguments;
        blocks.push_back(std::move(use));
      }
      AddGroup(body.messages, transcript::RoleAssistant, std::move(blocks));
    }
  }

  body.tools = EncodeTools(settings, request.Tools);
  if (!settings.deepseek) {
    MarkPromptCacheBreakpoints(body.system, body.tools, body.messages, *reader);
  }
  if (request.MaxTokens >= 1) {
    body.max_tokens = request.MaxTokens;
  } else if (settings.defaultMaxTokens >= 1) {
    body.max_tokens = settings.defaultMaxTokens;
  } else {
    body.max_tokens = 16384;
  }
  if (settings.deepseek) {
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
      .Field("type", source.type)
      .FieldOmitEmpty("media_type", source.media_type)
      .FieldOmitEmpty("data", source.data)
      .FieldOmitEmpty("url", source.url)
      .FieldOmitEmpty("file_id", source.file_id)
      .EndObject();
}

void WriteBlock(base::JsonWriter& w, const ContentBlock& block) {
  w.BeginObject();
  w.FieldOmitEmpty("data", block.data);
  w.Field("type", block.type);
  w.FieldOmitEmpty("text", block.text);
  w.FieldOmitEmpty("thinking", block.thinking);
  w.FieldOmitEmpty("signature", block.signature);
  w.FieldOmitEmpty("id", block.id);
  w.FieldOmitEmpty("name", block.name);
  w.RawFieldOmitEmpty("input", block.input);
  w.FieldOmitEmpty("tool_use_id", block.tool_use_id);
  if (block.content_text) {
    w.FieldOmitEmpty("content", *block.content_text);
  } else if (!block.content_blocks.empty()) {
    w.Key("content").BeginArray();
    for (const ContentBlock& inner : block.content_blocks) WriteBlock(w, inner);
    w.EndArray();
  } else {
    w.RawFieldOmitEmpty("content", block.content_raw);
  }
  if (block.source) {
    w.Key("source");
    WriteImageSource(w, *block.source);
  }
  WriteCacheControl(w, block.cache_control);
  // A thinking block always carries its text, even an empty one (signed
  // thinking may have been redacted to nothing).
  if (block.type == "thinking" && block.thinking.empty()) w.Field("thinking", "");
  w.EndObject();
}

}  // namespace

base::Result<std::string> EncodeRequest(const AnthRequest& request) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("model", request.model);
  w.Field("max_tokens", request.max_tokens);
  if (!request.system.empty()) {
    w.Key("system").BeginArray();
    for (const TextBlock& block : request.system) {
      w.BeginObject().Field("type", "text").Field("text", block.text);
      WriteCacheControl(w, block.cache_control);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("messages").BeginArray();
  for (const AnthMessage& message : request.messages) {
    w.BeginObject().Field("role", message.role).Key("content").BeginArray();
    for (const ContentBlock& block : message.content) WriteBlock(w, block);
    w.EndArray().EndObject();
  }
  w.EndArray();
  if (!request.tools.empty()) {
    w.Key("tools").BeginArray();
    for (const AnthTool& tool : request.tools) {
      w.BeginObject();
      w.FieldOmitEmpty("type", tool.type);
      w.FieldOmitEmpty("name", tool.name);
      w.FieldOmitEmpty("description", tool.description);
      w.RawFieldOmitEmpty("input_schema", tool.input_schema);
      if (tool.strict) w.Field("strict", true);
      if (tool.defer_loading) w.Field("defer_loading", true);
      WriteCacheControl(w, tool.cache_control);
      w.EndObject();
    }
    w.EndArray();
  }
  if (request.temperature) w.Field("temperature", *request.temperature);
  if (request.thinking) {
    w.Key("thinking").BeginObject().Field("type", request.thinking->type);
    w.FieldOmitEmpty("display", request.thinking->display);
    w.EndObject();
  }
  if (request.output_effort) {
    w.Key("output_config")
        .BeginObject()
        .FieldOmitEmpty("effort", *request.output_effort)
        .EndObject();
  }
  w.Field("stream", request.stream);
  w.EndObject();
  base::Result<std::string> out = w.Finish();
  if (!out) return out;
  out->push_back('\n');
  return out;
}

}  // namespace quillmar::provider::anthropic
