#include "tool/builtin/web/html_tokenizer.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "tool/builtin/web/character_references.h"

namespace quillmar::tool::web {
namespace {

// Elements whose content is one text token up to their end tag. Only
// "title" and "textarea" have their character references decoded.
constexpr auto kRawTextTags =
    std::to_array<std::string_view>({"script", "style", "title", "textarea", "xmp", "iframe",
                                     "noembed", "noframes", "noscript", "plaintext"});

bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), base::ToAsciiLower);
  return out;
}

bool StartsWithFold(std::string_view text, size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (base::ToAsciiLower(text[pos + i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<HtmlToken> HtmlTokenizer::Next() {
  while (pos_ < input_.size()) {
    if (!raw_tag_.empty()) return ReadRawText();
    if (input_[pos_] != '<') {
      size_t next = input_.find('<', pos_);
      if (next == std::string_view::npos) next = input_.size();
      HtmlToken text{.Type = HtmlToken::Kind::kText,
                     .Data = DecodeCharacterReferences(input_.substr(pos_, next - pos_))};
      pos_ = next;
      return text;
    }
    // At "<".
    char after = pos_ + 1 < input_.size() ? input_[pos_ + 1] : '\0';
    if (base::IsAsciiAlpha(after)) {
      if (auto tag = ReadTag(false)) return tag;
      continue;
    }
    if (after == '/') {
      char first = pos_ + 2 < input_.size() ? input_[pos_ + 2] : '\0';
      if (base::IsAsciiAlpha(first)) {
        if (auto tag = ReadTag(true)) return tag;
        continue;
      }
      if (first == '>') {
        pos_ += 3;
        continue;
      }
      if (pos_ + 2 >= input_.size()) {
        HtmlToken text{.Type = HtmlToken::Kind::kText, .Data = "</"};
        pos_ = input_.size();
        return text;
      }
      return ReadUntil(">", HtmlToken::Kind::kComment, 2);
    }
    if (after == '!') {
      if (input_.substr(pos_).starts_with("<!--"))
        return ReadUntil("-->", HtmlToken::Kind::kComment, 4);
      if (StartsWithFold(input_, pos_ + 2, "doctype")) {
        HtmlToken doctype = ReadUntil(">", HtmlToken::Kind::kDoctype, 9);
        std::string_view data = doctype.Data;
        while (!data.empty() && IsTagSpace(data.front())) data.remove_prefix(1);
        doctype.Data = std::string(data);
        return doctype;
      }
      return ReadUntil(">", HtmlToken::Kind::kComment, 2);
    }
    if (after == '?') return ReadUntil(">", HtmlToken::Kind::kComment, 1);
    // A "<" that opens nothing is text.
    size_t next = input_.find('<', pos_ + 1);
    if (next == std::string_view::npos) next = input_.size();
    HtmlToken text{.Type = HtmlToken::Kind::kText,
                   .Data = DecodeCharacterReferences(input_.substr(pos_, next - pos_))};
    pos_ = next;
    return text;
  }
  return std::nullopt;
}

HtmlToken HtmlTokenizer::ReadUntil(std::string_view terminator, HtmlToken::Kind kind, size_t skip) {
  size_t start = std::min(pos_ + skip, input_.size());
  size_t end = input_.find(terminator, start);
  HtmlToken token{.Type = kind};
  if (end == std::string_view::npos) {
    token.Data = std::string(input_.substr(start));
    pos_ = input_.size();
  } else {
    token.Data = std::string(input_.substr(start, end - start));
    pos_ = end + terminator.size();
  }
  return token;
}

HtmlToken HtmlTokenizer::ReadRawText() {
  // The content runs to "</" + the tag's name followed by white space, "/"
  // or ">" (any case), or to the end of the input.
  size_t search = pos_;
  size_t end = input_.size();
  // "plaintext" has no end tag: everything after it is its text.
  while (raw_tag_ != "plaintext") {
    size_t candidate = input_.find("</", search);
    if (candidate == std::string_view::npos) break;
    size_t name_end = candidate + 2 + raw_tag_.size();
    if (StartsWithFold(input_, candidate + 2, raw_tag_) &&
        (name_end >= input_.size() || IsTagSpace(input_[name_end]) || input_[name_end] == '/' ||
         input_[name_end] == '>')) {
      end = candidate;
      break;
    }
    search = candidate + 2;
  }
  std::string_view content = input_.substr(pos_, end - pos_);
  HtmlToken text{.Type = HtmlToken::Kind::kText};
  text.Data = (raw_tag_ == "title" || raw_tag_ == "textarea") ? DecodeCharacterReferences(content)
                                                              : std::string(content);
  pos_ = end;
  raw_tag_.clear();
  if (text.Data.empty() && pos_ < input_.size()) {
    if (auto next = Next()) return *next;
  }
  return text;
}

std::optional<HtmlToken> HtmlTokenizer::ReadTag(bool end_tag) {
  size_t i = pos_ + (end_tag ? 2 : 1);
  size_t name_start = i;
  while (i < input_.size() && !IsTagSpace(input_[i]) && input_[i] != '/' && input_[i] != '>') ++i;
  HtmlToken token{.Type = end_tag ? HtmlToken::Kind::kEndTag : HtmlToken::Kind::kStartTag,
                  .Data = Lower(input_.substr(name_start, i - name_start))};
  bool self_closing = false;
  while (true) {
    while (i < input_.size() && (IsTagSpace(input_[i]))) ++i;
    if (i >= input_.size()) {
      pos_ = input_.size();  // cut off by the end of the input
      return std::nullopt;
    }
    if (input_[i] == '>') {
      ++i;
      break;
    }
    if (input_[i] == '/') {
      ++i;
      self_closing = i < input_.size() && input_[i] == '>';
      continue;
    }
    // An attribute name runs to white space, "/", ">" or "="; a leading "="
    // belongs to the name.
    size_t attr_start = i++;
    while (i < input_.size() && !IsTagSpace(input_[i]) && input_[i] != '/' && input_[i] != '>' &&
           input_[i] != '=') {
      ++i;
    }
    std::string name = Lower(input_.substr(attr_start, i - attr_start));
    size_t look = i;
    while (look < input_.size() && IsTagSpace(input_[look])) ++look;
    std::string value;
    if (look < input_.size() && input_[look] == '=') {
      i = look + 1;
      while (i < input_.size() && IsTagSpace(input_[i])) ++i;
      if (i < input_.size() && (input_[i] == '"' || input_[i] == '\'')) {
        char quote = input_[i++];
        size_t close = input_.find(quote, i);
        if (close == std::string_view::npos) {
          pos_ = input_.size();
          return std::nullopt;
        }
        value = DecodeCharacterReferences(input_.substr(i, close - i), true);
        i = close + 1;
      } else {
        size_t value_start = i;
        while (i < input_.size() && !IsTagSpace(input_[i]) && input_[i] != '>') ++i;
        value = DecodeCharacterReferences(input_.substr(value_start, i - value_start), true);
      }
    }
    if (!end_tag) token.Attributes.emplace_back(std::move(name), std::move(value));
  }
  pos_ = i;
  if (end_tag) {
    token.Attributes.clear();
    return token;
  }
  if (self_closing) {
    token.Type = HtmlToken::Kind::kSelfClosingTag;
    return token;
  }
  if (std::find(kRawTextTags.begin(), kRawTextTags.end(), token.Data) != kRawTextTags.end()) {
    raw_tag_ = token.Data;
  }
  return token;
}

}  // namespace quillmar::tool::web
