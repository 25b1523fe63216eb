#include "tool/builtin/web/html_to_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "tool/builtin/web/character_references.h"
#include "tool/builtin/web/html_tokenizer.h"

namespace quillmar::tool::web {
namespace {

constexpr auto kBlockTags = std::to_array<std::string_view>(
    {"p",       "div",     "nav",     "pre",      "main",       "html",      "head",
     "body",    "form",    "aside",   "table",    "thead",      "tbody",     "tfoot",
     "tr",      "th",      "td",      "ol",       "ul",         "li",        "dl",
     "dt",      "dd",      "h1",      "h2",       "h3",         "h4",        "h5",
     "h6",      "figure",  "footer",  "dialog",   "header",     "caption",   "details",
     "section", "address", "article", "fieldset", "blockquote", "figcaption"});

bool IsBlockTag(std::string_view name) {
  return std::find(kBlockTags.begin(), kBlockTags.end(), name) != kBlockTags.end();
}

bool EndsWithSpace(std::string_view text) {
  if (text.empty()) return false;
  // The last rune: step back over UTF-8 continuation bytes.
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  base::DecodedRune rune = base::DecodeRune(text.substr(start));
  return base::IsSpace(rune.Rune);
}

bool StartsWithSpace(std::string_view text) {
  return !text.empty() && base::IsSpace(base::DecodeRune(text).Rune);
}

bool StartsWithSpaceOrPunct(std::string_view text) {
  if (text.empty()) return false;
  return StartsWithSpace(text) ||
         std::string_view(".,;:!?)]}").find(text.front()) != std::string_view::npos;
}

std::string CollapseInlineText(std::string_view text) {
  if (text.empty()) return {};
  std::vector<std::string_view> words = base::Fields(text);
  if (words.empty()) return " ";
  std::string out;
  if (StartsWithSpace(text)) out.push_back(' ');
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  if (EndsWithSpace(text)) out.push_back(' ');
  return out;
}

std::string ReplaceNoBreakSpaces(std::string text) {
  static constexpr std::string_view kNoBreak = "\u00a0";
  size_t pos = 0;
  while ((pos = text.find(kNoBreak, pos)) != std::string::npos) {
    text.replace(pos, kNoBreak.size(), " ");
    pos += 1;
  }
  return text;
}

class TextWriter {
 public:
  void StartTag(std::string_view name) {
    if (name == "td" || name == "th") {
      if (!out_.empty() && !out_.ends_with('\n') && !out_.ends_with(" | ")) out_ += " | ";
    } else if (name == "tr") {
      LineBreak();
    } else if (name == "li") {
      LineBreak();
      out_ += "- ";
    } else if (name == "h1" || name == "title") {
      BlankLine();
      out_ += "# ";
    } else if (name == "h2") {
      BlankLine();
      out_ += "## ";
    } else if (name == "h3") {
      BlankLine();
      out_ += "### ";
    } else if (name == "h4" || name == "h5" || name == "h6") {
      BlankLine();
      out_ += "#### ";
    } else if (name == "pre") {
      BlankLine();
      out_ += "```\n";
    } else if (name == "blockquote") {
      BlankLine();
      out_ += "> ";
    } else if (name == "br" || name == "hr" || IsBlockTag(name)) {
      LineBreak();
    }
  }

  void EndTag(std::string_view name) {
    if (name == "a") {
      EndLink();
    } else if (name == "p" || name == "tr" || name == "li") {
      LineBreak();
    } else if ((name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') ||
               name == "title" || name == "blockquote") {
      BlankLine();
    } else if (name == "td" || name == "th") {
      // Cells are separated where the next one starts.
    } else if (name == "pre") {
      LineBreak();
      out_ += "```\n";
      BlankLine();
    } else if (IsBlockTag(name)) {
      LineBreak();
    }
  }

  void SelfClosingTag(std::string_view name) {
    if (name == "br" || name == "hr" || IsBlockTag(name)) LineBreak();
  }

  void Text(std::string_view raw, bool preformatted) {
    std::string text = ReplaceNoBreakSpaces(DecodeCharacterReferences(raw));
    if (!preformatted) text = CollapseInlineText(text);
    if (!base::TrimSpace(text).empty()) {
      if (!preformatted && !out_.empty() && !EndsWithSpace(out_) && !StartsWithSpaceOrPunct(text)) {
        out_.push_back(' ');
      }
      out_ += text;
      return;
    }
    if (!EndsWithSpace(out_)) out_.push_back(' ');
  }

  void PushLink(std::string target) { links_.push_back(std::move(target)); }

  void EndLink() {
    if (links_.empty()) return;
    std::string target = std::move(links_.back());
    links_.pop_back();
    if (!target.empty()) out_ += " (" + target + ")";
  }

  std::string& Output() { return out_; }

 private:
  void LineBreak() {
    if (!out_.empty() && !out_.ends_with('\n')) out_.push_back('\n');
  }
  void BlankLine() {
    if (out_.empty() || out_.ends_with("\n\n")) return;
    if (!out_.ends_with('\n')) out_.push_back('\n');
    out_.push_back('\n');
  }

  std::string out_;
  std::vector<std::string> links_;
};

std::string LinkTarget(const HtmlToken& tag) {
  for (const auto& [name, value] : tag.Attributes) {
    if (base::EqualFold(name, "href")) {
      return std::string(base::TrimSpace(DecodeCharacterReferences(value, true)));
    }
  }
  return {};
}

bool IsHorizontalSpace(char c) { return c == ' ' || c == '\t'; }

// CRLF to LF, no spaces or tabs before a line feed, at most one blank line
// in a row, and no white space at either end.
std::string Normalize(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      while (!lines.empty() && IsHorizontalSpace(lines.back())) lines.pop_back();
    }
    lines.push_back(text[i]);
  }
  // Spaces before a line feed are gone, so a blank run is plain line feeds,
  // possibly followed by spaces that start the next line.
  std::string out;
  out.reserve(lines.size());
  size_t i = 0;
  while (i < lines.size()) {
    if (lines[i] != '\n') {
      out.push_back(lines[i++]);
      continue;
    }
    size_t run = i;
    while (run < lines.size() && lines[run] == '\n') ++run;
    out.append(std::min<size_t>(run - i, 2), '\n');
    i = run;
  }
  return std::string(base::TrimSpace(out));
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  TextWriter writer;
  int skip_depth = 0;
  int pre_depth = 0;
  HtmlTokenizer tokenizer(html);
  while (std::optional<HtmlToken> token = tokenizer.Next()) {
    const std::string& name = token->Data;
    switch (token->Type) {
      case HtmlToken::Kind::kText:
        if (skip_depth == 0) writer.Text(token->Data, pre_depth > 0);
        break;
      case HtmlToken::Kind::kStartTag:
        if (name == "script" || name == "style") {
          ++skip_depth;
        } else if (skip_depth == 0) {
          if (name == "a") {
            writer.PushLink(LinkTarget(*token));
          } else {
            writer.StartTag(name);
            if (name == "pre") ++pre_depth;
          }
        }
        break;
      case HtmlToken::Kind::kEndTag:
        if (skip_depth == 0) {
          if (name == "pre" && pre_depth > 0) --pre_depth;
          writer.EndTag(name);
        } else if (name == "script" || name == "style") {
          --skip_depth;
        }
        break;
      case HtmlToken::Kind::kSelfClosingTag:
        writer.SelfClosingTag(name);
        break;
      case HtmlToken::Kind::kComment:
      case HtmlToken::Kind::kDoctype:
        break;
    }
  }
  return Normalize(writer.Output());
}

}  // namespace quillmar::tool::web
