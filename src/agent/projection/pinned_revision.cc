#include "agent/projection/pinned_revision.h"

#include <charconv>
#include <set>

#include "agent/projection/xml_scan.h"
#include "base/crypto.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"

namespace quillmar::agent::projection {
namespace {

constexpr std::string_view kRootElement = "pinned_context_revision";

bool IsXmlChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// The escaping of text and attribute values: the markup characters and the
// three white-space controls as references, so a file's content stays on
// one line; characters XML cannot carry as U+FFFD.
void AppendEscaped(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    switch (r.Rune) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (r.Invalid() || !IsXmlChar(r.Rune)) {
          base::AppendRune(out, base::kRuneError);
        } else {
          out.append(text.substr(i, r.Size));
        }
    }
    i += r.Size;
  }
}

void Indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

void AppendAttr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendEscaped(out, value);
  out += '"';
}

// A digest field: its length in decimal, a colon, its bytes, a zero byte.
void WriteDigestField(base::Sha256Hasher& hasher, std::string_view field) {
  std::string head = std::to_string(field.size()) + ":";
  hasher.Update(head);
  hasher.Update(field);
  hasher.Update(std::string_view("\0", 1));
}

std::string Sha256HexOf(std::string_view text) { return base::Sha256Hex(text); }

// The path is already in its normal form.
bool IsNormalizedPath(std::string_view path) {
  auto normalized = NormalizePinnedContextPath(path);
  return normalized && *normalized == path;
}

base::Result<int64_t> ParseSize(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty()) return 0;
  int64_t value = 0;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return base::Fail(
        base::Errorf("strconv.ParseInt: parsing {}: invalid syntax", base::Quote(text)));
  }
  return value;
}

const std::string* FindAttr(const detail::XmlToken& token, std::string_view name) {
  for (const detail::XmlAttr& attr : token.Attrs) {
    if (attr.Name == name) return &attr.Value;
  }
  return nullptr;
}

std::string AttrOr(const detail::XmlToken& token, std::string_view name) {
  const std::string* value = FindAttr(token, name);
  return value != nullptr ? *value : std::string();
}

// Reads the element that tokens[i] starts, up to its end. Returns the index
// of its end tag; text collects the element's own direct text.
size_t ElementEnd(const std::vector<detail::XmlToken>& tokens, size_t i, std::string* text) {
  int depth = 0;
  for (size_t j = i; j < tokens.size(); ++j) {
    const detail::XmlToken& t = tokens[j];
    if (t.Type == detail::XmlToken::Kind::kStart) {
      ++depth;
    } else if (t.Type == detail::XmlToken::Kind::kEnd) {
      if (--depth == 0) return j;
    } else if (t.Type == detail::XmlToken::Kind::kText && depth == 1 && text != nullptr) {
      *text += t.Text;
    }
  }
  return tokens.size();
}

}  // namespace

bool IsPinnedContextIssueReason(std::string_view reason) {
  return reason == kPinnedIssueNotFound || reason == kPinnedIssueNotRegular ||
         reason == kPinnedIssueReadFailed || reason == kPinnedIssueTotalLimit ||
         reason == kPinnedIssueFileTooLarge;
}

PinnedContextState EmptyPinnedContextState() {
  PinnedContextState state;
  state.Revision = PinnedContextStateRevision(state);
  return state;
}

bool IsPinnedContextRevision(const transcript::Message& message) {
  return message.Role == transcript::kRoleUser && message.Origin == transcript::kOriginHost &&
         base::TrimSpace(message.Content).starts_with("<pinned_context_revision");
}

base::Result<std::string> NormalizePinnedContextPath(std::string_view path) {
  std::string turned(base::TrimSpace(path));
  for (char& c : turned) {
    if (c == '\\') c = '/';
  }
  if (!base::IsValidUtf8(turned)) {
    return base::Fail(base::New("pinned context path is not valid UTF-8"));
  }
  std::string cleaned = turned.empty() ? std::string(".") : base::CleanPath(turned);
  if (cleaned.empty() || cleaned == "." || cleaned == ".." || cleaned.starts_with("/") ||
      cleaned.starts_with("../")) {
    return base::Fail(base::Errorf("invalid pinned context path {}", base::Quote(turned)));
  }
  return cleaned;
}

std::string SanitizePinnedContextContent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    if (r.Invalid() || !IsXmlChar(r.Rune)) {
      base::AppendRune(out, base::kRuneError);
    } else {
      out.append(text.substr(i, r.Size));
    }
    i += r.Size;
  }
  return out;
}

base::Result<PinnedFile> NormalizePinnedContextFile(std::string_view path, std::string_view content,
                                                    std::string_view sha256, int64_t size) {
  auto normalized = NormalizePinnedContextPath(path);
  if (!normalized) return base::Fail(normalized.error());
  std::string sanitized = SanitizePinnedContextContent(content);
  if (sanitized.size() > kPinnedMaxFileBytes) {
    return base::Fail(base::Errorf("pinned context file {} exceeds {} bytes",
                                   base::Quote(*normalized), kPinnedMaxFileBytes));
  }
  std::string digest = Sha256HexOf(sanitized);
  if (!sha256.empty() && sha256 != digest) {
    return base::Fail(base::Errorf("pinned context file {} digest does not match content",
                                   base::Quote(*normalized)));
  }
  if (size != 0 && size != static_cast<int64_t>(sanitized.size())) {
    return base::Fail(base::Errorf("pinned context file {} size does not match content",
                                   base::Quote(*normalized)));
  }
  const auto length = static_cast<int64_t>(sanitized.size());
  return PinnedFile{.Path = std::move(*normalized),
                    .Content = std::move(sanitized),
                    .Sha256 = std::move(digest),
                    .Size = length};
}

base::Result<PinnedContextState> NormalizePinnedContextSnapshot(
    const PinnedContextSnapshot& snapshot) {
  if (snapshot.Files.size() + snapshot.Issues.size() > kPinnedMaxEntries) {
    return base::Fail(base::Errorf("pinned context exceeds {} files", kPinnedMaxEntries));
  }
  PinnedContextState state;
  for (const PinnedContextFile& file : snapshot.Files) {
    auto normalized =
        NormalizePinnedContextFile(file.Path, file.Content, file.Sha256, file.SizeBytes);
    if (!normalized) return base::Fail(normalized.error());
    if (state.Files.contains(normalized->Path)) {
      return base::Fail(
          base::Errorf("duplicate pinned context path {}", base::Quote(normalized->Path)));
    }
    std::string key = normalized->Path;
    state.Files.emplace(std::move(key), std::move(*normalized));
  }
  for (const PinnedContextIssue& issue : snapshot.Issues) {
    auto path = NormalizePinnedContextPath(issue.Path);
    if (!path) return base::Fail(path.error());
    if (state.Files.contains(*path)) {
      return base::Fail(base::Errorf("pinned context path {} is both active and unavailable",
                                     base::Quote(*path)));
    }
    if (state.Issues.contains(*path)) {
      return base::Fail(base::Errorf("duplicate pinned context path {}", base::Quote(*path)));
    }
    if (!IsPinnedContextIssueReason(issue.Reason)) {
      return base::Fail(
          base::Errorf("unsupported pinned context issue reason {}", base::Quote(issue.Reason)));
    }
    state.Issues.emplace(std::move(*path), issue.Reason);
  }
  state.Revision = PinnedContextStateRevision(state);
  auto checkpoint = EncodePinnedContextRevision(state, kPinnedKindCheckpoint, PinnedContextState{});
  if (!checkpoint) return base::Fail(checkpoint.error());
  if (checkpoint->size() > kPinnedMaxBlockBytes) {
    return base::Fail(
        base::Errorf("pinned context checkpoint exceeds {} bytes", kPinnedMaxBlockBytes));
  }
  return state;
}

std::vector<std::string> PinnedContextStatePaths(const PinnedContextState& state) {
  std::set<std::string> paths;
  for (const auto& [path, file] : state.Files) paths.insert(path);
  for (const auto& [path, reason] : state.Issues) paths.insert(path);
  return {paths.begin(), paths.end()};
}

std::string PinnedContextStateRevision(const PinnedContextState& state) {
  base::Sha256Hasher hasher;
  for (const std::string& path : PinnedContextStatePaths(state)) {
    if (auto file = state.Files.find(path); file != state.Files.end()) {
      hasher.Update(std::string_view("file\0", 5));
      WriteDigestField(hasher, path);
      WriteDigestField(hasher, file->second.Sha256);
      WriteDigestField(hasher, std::to_string(file->second.Size));
    } else {
      hasher.Update(std::string_view("issue\0", 6));
      WriteDigestField(hasher, path);
      WriteDigestField(hasher, state.Issues.at(path));
    }
  }
  return "sha256:" + base::HexEncode(hasher.Finish());
}

base::Result<std::string> EncodePinnedContextRevision(const PinnedContextState& state,
                                                      std::string_view kind,
                                                      const PinnedContextState& base) {
  const bool delta = kind == kPinnedKindDelta;
  std::string out;
  out += "<pinned_context_revision";
  AppendAttr(out, "schema_version", "1");
  AppendAttr(out, "kind", kind);
  AppendAttr(out, "revision", state.Revision);
  if (delta) AppendAttr(out, "base_revision", base.Revision);
  out += ">\n";
  Indent(out, 1);
  out += "<instruction>";
  AppendEscaped(out, kPinnedContextInstruction);
  out += "</instruction>\n";

  const std::vector<std::string> paths = PinnedContextStatePaths(state);
  Indent(out, 1);
  out += "<manifest>";
  bool any = false;
  for (const std::string& path : paths) {
    auto file = state.Files.find(path);
    if (file == state.Files.end()) continue;
    out += '\n';
    Indent(out, 2);
    out += "<file";
    AppendAttr(out, "path", path);
    AppendAttr(out, "sha256", file->second.Sha256);
    AppendAttr(out, "size_bytes", std::to_string(file->second.Size));
    out += "></file>";
    any = true;
  }
  for (const std::string& path : paths) {
    auto issue = state.Issues.find(path);
    if (issue == state.Issues.end()) continue;
    out += '\n';
    Indent(out, 2);
    out += "<unavailable";
    AppendAttr(out, "path", path);
    AppendAttr(out, "reason", issue->second);
    out += "></unavailable>";
    any = true;
  }
  if (any) {
    out += '\n';
    Indent(out, 1);
  }
  out += "</manifest>\n";

  Indent(out, 1);
  out += "<changes>";
  any = false;
  for (const auto& [path, file] : state.Files) {
    auto before = base.Files.find(path);
    if (delta && before != base.Files.end() && before->second.Sha256 == file.Sha256 &&
        before->second.Size == file.Size) {
      continue;
    }
    out += '\n';
    Indent(out, 2);
    out += "<file";
    AppendAttr(out, "path", path);
    AppendAttr(out, "sha256", file.Sha256);
    AppendAttr(out, "size_bytes", std::to_string(file.Size));
    out += '>';
    AppendEscaped(out, file.Content);
    out += "</file>";
    any = true;
  }
  if (delta) {
    for (const auto& [path, file] : base.Files) {
      if (state.Files.contains(path)) continue;
      out += '\n';
      Indent(out, 2);
      out += "<remove";
      AppendAttr(out, "path", path);
      out += "></remove>";
      any = true;
    }
  }
  if (any) {
    out += '\n';
    Indent(out, 1);
  }
  out += "</changes>\n";
  out += "</pinned_context_revision>";
  if (out.size() > kPinnedMaxBlockBytes) {
    return base::Fail(
        base::Errorf("pinned context revision exceeds {} bytes", kPinnedMaxBlockBytes));
  }
  return out;
}

base::Result<PinnedRevisionBlock> DecodePinnedContextRevision(std::string_view content) {
  detail::XmlScan scan = detail::ScanXml(content, kPinnedMaxXmlTokens, kPinnedMaxXmlDepth);
  switch (scan.Result) {
    case detail::XmlScan::Status::kOk:
      break;
    case detail::XmlScan::Status::kTooManyTokens:
      return base::Fail(base::New("pinned context revision has too many XML nodes"));
    case detail::XmlScan::Status::kTooDeep:
      return base::Fail(base::New("pinned context revision XML is too deep"));
    case detail::XmlScan::Status::kUnbalanced:
      return base::Fail(base::New("pinned context revision XML is unbalanced"));
    case detail::XmlScan::Status::kSyntax:
      return base::Fail(base::New(scan.Error));
  }
  const std::vector<detail::XmlToken>& tokens = scan.Tokens;
  size_t root = 0;
  while (root < tokens.size() && tokens[root].Type != detail::XmlToken::Kind::kStart) ++root;
  if (root == tokens.size()) return base::Fail(base::New("EOF"));
  if (tokens[root].Name != kRootElement) {
    return base::Fail(
        base::Errorf("expected element type <{}> but have <{}>", kRootElement, tokens[root].Name));
  }
  PinnedRevisionBlock block;
  block.SchemaVersion = AttrOr(tokens[root], "schema_version");
  block.Kind = AttrOr(tokens[root], "kind");
  block.Revision = AttrOr(tokens[root], "revision");
  block.BaseRevision = AttrOr(tokens[root], "base_revision");
  const size_t root_end = ElementEnd(tokens, root, nullptr);

  // Walks the direct children of the element started at `start`.
  auto children = [&](size_t start, size_t end, auto&& visit) -> base::Result<void> {
    for (size_t i = start + 1; i < end; ++i) {
      if (tokens[i].Type != detail::XmlToken::Kind::kStart) continue;
      std::string text;
      size_t child_end = ElementEnd(tokens, i, &text);
      auto visited = visit(tokens[i], std::move(text), i, child_end);
      if (!visited) return visited;
      i = child_end;
    }
    return {};
  };

  auto visited = children(
      root, root_end,
      [&](const detail::XmlToken& child, std::string text, size_t begin,
          size_t end) -> base::Result<void> {
        if (child.Name == "instruction") {
          block.Instruction = std::move(text);
          return {};
        }
        if (child.Name == "manifest") {
          return children(
              begin, end,
              [&](const detail::XmlToken& entry, std::string, size_t,
                  size_t) -> base::Result<void> {
                if (entry.Name == "file") {
                  auto size = ParseSize(AttrOr(entry, "size_bytes"));
                  if (!size) return base::Fail(size.error());
                  block.ManifestFiles.push_back({.Path = AttrOr(entry, "path"),
                                                 .Sha256 = AttrOr(entry, "sha256"),
                                                 .SizeBytes = *size});
                } else if (entry.Name == "unavailable") {
                  block.ManifestUnavailable.push_back(
                      {.Path = AttrOr(entry, "path"), .Reason = AttrOr(entry, "reason")});
                }
                return {};
              });
        }
        if (child.Name == "changes") {
          return children(begin, end,
                          [&](const detail::XmlToken& entry, std::string body, size_t,
                              size_t) -> base::Result<void> {
                            if (entry.Name == "file") {
                              auto size = ParseSize(AttrOr(entry, "size_bytes"));
                              if (!size) return base::Fail(size.error());
                              block.ChangedFiles.push_back({.Path = AttrOr(entry, "path"),
                                                            .Sha256 = AttrOr(entry, "sha256"),
                                                            .SizeBytes = *size,
                                                            .Content = std::move(body)});
                            } else if (entry.Name == "remove") {
                              block.Removals.push_back(AttrOr(entry, "path"));
                            }
                            return {};
                          });
        }
        return {};
      });
  if (!visited) return base::Fail(visited.error());
  return block;
}

base::Result<PinnedRevisionBlock> ParsePinnedContextRevision(const PinnedContextState& state,
                                                             std::string_view content) {
  if (content.size() > kPinnedMaxBlockBytes) {
    return base::Fail(base::New("pinned context revision exceeds its byte limit"));
  }
  auto block = DecodePinnedContextRevision(content);
  if (!block) return block;
  if (block->SchemaVersion != "1" ||
      (block->Kind != kPinnedKindDelta && block->Kind != kPinnedKindCheckpoint) ||
      block->Instruction != kPinnedContextInstruction) {
    return base::Fail(base::New("unsupported pinned context revision envelope"));
  }
  if (block->ManifestFiles.size() + block->ManifestUnavailable.size() > kPinnedMaxEntries ||
      block->ChangedFiles.size() + block->Removals.size() > kPinnedMaxChanges ||
      (block->Kind == kPinnedKindCheckpoint && !block->Removals.empty())) {
    return base::Fail(base::New("invalid pinned context revision cardinality"));
  }
  if (block->Kind == kPinnedKindDelta && (state.Broken || block->BaseRevision != state.Revision)) {
    return base::Fail(base::New("pinned context revision base mismatch"));
  }
  return block;
}

base::Result<PinnedContextState> ApplyPinnedContextChanges(const PinnedContextState& state,
                                                           const PinnedRevisionBlock& block) {
  PinnedContextState next;
  if (block.Kind == kPinnedKindDelta) next = state;
  std::set<std::string> touched;
  for (const std::string& path : block.Removals) {
    if (!IsNormalizedPath(path) || touched.contains(path) || !next.Files.contains(path)) {
      return base::Fail(base::Errorf("invalid pinned context removal {}", base::Quote(path)));
    }
    touched.insert(path);
    next.Files.erase(path);
  }
  for (const PinnedRevisionBlock::ChangedFile& change : block.ChangedFiles) {
    std::string content = SanitizePinnedContextContent(change.Content);
    if (!IsNormalizedPath(change.Path) || touched.contains(change.Path) ||
        content.size() > kPinnedMaxFileBytes ||
        static_cast<int64_t>(content.size()) != change.SizeBytes ||
        Sha256HexOf(content) != change.Sha256) {
      return base::Fail(base::Errorf("invalid pinned context change {}", base::Quote(change.Path)));
    }
    touched.insert(change.Path);
    next.Files[change.Path] = PinnedFile{.Path = change.Path,
                                         .Content = std::move(content),
                                         .Sha256 = change.Sha256,
                                         .Size = change.SizeBytes};
  }
  return next;
}

base::Result<PinnedContextState> ApplyPinnedContextManifest(const PinnedContextState& state,
                                                            const PinnedRevisionBlock& block) {
  PinnedContextState next;
  for (const PinnedRevisionBlock::ManifestFile& entry : block.ManifestFiles) {
    auto file = state.Files.find(entry.Path);
    if (!IsNormalizedPath(entry.Path) || file == state.Files.end() ||
        file->second.Sha256 != entry.Sha256 || file->second.Size != entry.SizeBytes) {
      return base::Fail(
          base::Errorf("invalid pinned context manifest file {}", base::Quote(entry.Path)));
    }
    if (next.Files.contains(entry.Path)) {
      return base::Fail(
          base::Errorf("duplicate pinned context manifest file {}", base::Quote(entry.Path)));
    }
    next.Files.emplace(entry.Path, file->second);
  }
  for (const PinnedRevisionBlock::Unavailable& entry : block.ManifestUnavailable) {
    if (!IsNormalizedPath(entry.Path) || !IsPinnedContextIssueReason(entry.Reason)) {
      return base::Fail(base::Errorf("invalid pinned context issue {}", base::Quote(entry.Path)));
    }
    if (next.Files.contains(entry.Path)) {
      return base::Fail(base::Errorf("active pinned context file also marked unavailable {}",
                                     base::Quote(entry.Path)));
    }
    if (next.Issues.contains(entry.Path)) {
      return base::Fail(base::Errorf("duplicate pinned context issue {}", base::Quote(entry.Path)));
    }
    next.Issues.emplace(entry.Path, entry.Reason);
  }
  if (next.Files.size() != state.Files.size()) {
    return base::Fail(base::New("pinned context manifest omits active files"));
  }
  return next;
}

PinnedContextState ApplyPinnedContextRevision(const PinnedContextState& state,
                                              const transcript::Message& message) {
  if (!IsPinnedContextRevision(message)) return state;
  auto applied = [&]() -> base::Result<PinnedContextState> {
    auto block = ParsePinnedContextRevision(state, message.Content);
    if (!block) return base::Fail(block.error());
    auto changed = ApplyPinnedContextChanges(state, *block);
    if (!changed) return changed;
    auto listed = ApplyPinnedContextManifest(*changed, *block);
    if (!listed) return listed;
    if (PinnedContextStateRevision(*listed) != block->Revision) {
      return base::Fail(base::New("pinned context revision does not match its manifest"));
    }
    listed->Revision = block->Revision;
    return listed;
  }();
  if (!applied) {
    PinnedContextState broken = state;
    broken.Broken = true;
    return broken;
  }
  applied->Seen = true;
  applied->Broken = false;
  return std::move(*applied);
}

PinnedContextState PinnedContextStateFromMessages(
    const std::vector<transcript::Message>& messages) {
  PinnedContextState state = EmptyPinnedContextState();
  for (const transcript::Message& message : messages) {
    state = ApplyPinnedContextRevision(state, message);
  }
  return state;
}

std::string PinnedContextCoverageHash(const std::vector<transcript::Message>& messages,
                                      int64_t count) {
  if (count < 0 || count > static_cast<int64_t>(messages.size())) return {};
  base::Sha256Hasher hasher;
  bool any = false;
  for (int64_t i = 0; i < count; ++i) {
    const transcript::Message& message = messages[static_cast<size_t>(i)];
    if (!IsPinnedContextRevision(message)) continue;
    WriteDigestField(hasher, std::to_string(i));
    WriteDigestField(hasher, message.Content);
    any = true;
  }
  if (!any) return {};
  return "sha256:" + base::HexEncode(hasher.Finish());
}

}  // namespace quillmar::agent::projection
