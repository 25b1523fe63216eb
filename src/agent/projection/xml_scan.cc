#include "agent/projection/xml_scan.h"

#include <cstdint>

#include "base/utf8.h"

namespace quillmar::agent::projection::detail {
namespace {

bool IsXmlChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameByte(unsigned char c, bool first) {
  if (c >= 0x80) return true;  // non-ASCII name characters are taken as they are
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':') return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

class Scanner {
 public:
  Scanner(std::string_view in, size_t max_tokens, size_t max_depth)
      : in_(in), max_tokens_(max_tokens), max_depth_(max_depth) {}

  XmlScan Run() {
    while (pos_ < in_.size() && out_.Result == XmlScan::Status::kOk) {
      if (in_[pos_] == '<') {
        Markup();
      } else {
        Text();
      }
    }
    if (out_.Result == XmlScan::Status::kOk && !open_.empty()) {
      out_.Result = XmlScan::Status::kUnbalanced;
    }
    if (out_.Result != XmlScan::Status::kOk) out_.Tokens.clear();
    return std::move(out_);
  }

 private:
  bool Stopped() const { return out_.Result != XmlScan::Status::kOk; }

  void Syntax(std::string message) {
    if (Stopped()) return;
    out_.Result = XmlScan::Status::kSyntax;
    out_.Error = "XML syntax error: " + std::move(message);
  }

  // Counts a token; false once the limit is passed.
  bool Count() {
    if (++count_ > max_tokens_) {
      out_.Result = XmlScan::Status::kTooManyTokens;
      return false;
    }
    return true;
  }

  void Push(XmlToken token) {
    if (Count()) out_.Tokens.push_back(std::move(token));
  }

  // Appends the characters of raw (text or an attribute value) to out with
  // line ends normalised and references expanded.
  bool Decode(std::string_view raw, std::string& out) {
    size_t i = 0;
    while (i < raw.size()) {
      char c = raw[i];
      if (c == '&') {
        size_t semi = raw.find(';', i + 1);
        if (semi == std::string_view::npos || semi - i > 12) {
          Syntax("invalid character entity " + std::string(raw.substr(i, 12)));
          return false;
        }
        std::string_view name = raw.substr(i + 1, semi - i - 1);
        if (name == "lt") {
          out += '<';
        } else if (name == "gt") {
          out += '>';
        } else if (name == "amp") {
          out += '&';
        } else if (name == "quot") {
          out += '"';
        } else if (name == "apos") {
          out += '\'';
        } else if (name.size() >= 2 && name[0] == '#') {
          uint32_t value = 0;
          bool hex = name[1] == 'x';
          std::string_view digits = name.substr(hex ? 2 : 1);
          bool ok = !digits.empty();
          for (char d : digits) {
            int v = -1;
            if (d >= '0' && d <= '9') v = d - '0';
            if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
            if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
            if (v < 0 || value > 0x10FFFF) {
              ok = false;
              break;
            }
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
          }
          if (!ok || !IsXmlChar(value)) {
            Syntax("invalid character entity &" + std::string(name) + ";");
            return false;
          }
          base::AppendRune(out, value);
        } else {
          // Named entities of a document type are never expanded.
          Syntax("invalid character entity &" + std::string(name) + ";");
          return false;
        }
        i = semi + 1;
        continue;
      }
      if (c == '\r') {
        out += '\n';
        i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
        continue;
      }
      base::DecodedRune r = base::DecodeRune(raw.substr(i));
      if (r.Invalid()) {
        Syntax("invalid UTF-8");
        return false;
      }
      if (!IsXmlChar(r.Rune)) {
        Syntax("illegal character code U+" + std::to_string(static_cast<uint32_t>(r.Rune)));
        return false;
      }
      out.append(raw.substr(i, r.Size));
      i += r.Size;
    }
    return true;
  }

  void Text() {
    size_t end = in_.find('<', pos_);
    if (end == std::string_view::npos) end = in_.size();
    XmlToken token{.Type = XmlToken::Kind::kText};
    if (!Decode(in_.substr(pos_, end - pos_), token.Text)) return;
    pos_ = end;
    Push(std::move(token));
  }

  std::string Name() {
    size_t start = pos_;
    if (pos_ >= in_.size() || !IsNameByte(static_cast<unsigned char>(in_[pos_]), true)) return {};
    while (pos_ < in_.size() && IsNameByte(static_cast<unsigned char>(in_[pos_]), false)) ++pos_;
    return std::string(in_.substr(start, pos_ - start));
  }

  void SkipSpace() {
    while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
  }

  // Skips to just past terminator; false (a syntax error) when it is missing.
  bool SkipPast(std::string_view terminator, std::string_view what) {
    size_t end = in_.find(terminator, pos_);
    if (end == std::string_view::npos) {
      Syntax("unexpected EOF in " + std::string(what));
      return false;
    }
    pos_ = end + terminator.size();
    return true;
  }

  void Markup() {
    std::string_view rest = in_.substr(pos_);
    if (rest.starts_with("<?")) {
      pos_ += 2;
      if (SkipPast("?>", "processing instruction")) Push({});
      return;
    }
    if (rest.starts_with("<!--")) {
      pos_ += 4;
      if (SkipPast("-->", "comment")) Push({});
      return;
    }
    if (rest.starts_with("<![CDATA[")) {
      pos_ += 9;
      size_t start = pos_;
      if (!SkipPast("]]>", "CDATA section")) return;
      XmlToken token{.Type = XmlToken::Kind::kText};
      if (!Decode(CdataAsText(in_.substr(start, pos_ - 3 - start)), token.Text)) return;
      Push(std::move(token));
      return;
    }
    if (rest.starts_with("<!")) {
      Directive();
      return;
    }
    if (rest.starts_with("</")) {
      pos_ += 2;
      std::string name = Name();
      SkipSpace();
      if (name.empty() || pos_ >= in_.size() || in_[pos_] != '>') {
        Syntax("invalid characters between </ and >");
        return;
      }
      ++pos_;
      End(std::move(name));
      return;
    }
    ++pos_;
    Start();
  }

  // CDATA is literal text: escape its ampersands so Decode keeps them.
  std::string cdata_;
  std::string_view CdataAsText(std::string_view raw) {
    cdata_.clear();
    for (char c : raw) {
      if (c == '&') {
        cdata_ += "&amp;";
      } else {
        cdata_ += c;
      }
    }
    return cdata_;
  }

  void Directive() {
    // A document type declaration is skipped whole, its internal subset
    // included; nothing in it is ever used.
    pos_ += 2;
    int brackets = 0;
    char quote = 0;
    while (pos_ < in_.size()) {
      char c = in_[pos_++];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        Push({});
        return;
      }
    }
    Syntax("unexpected EOF in directive");
  }

  void Start() {
    XmlToken token{.Type = XmlToken::Kind::kStart};
    token.Name = Name();
    if (token.Name.empty()) {
      Syntax("expected element name after <");
      return;
    }
    bool self_closing = false;
    while (true) {
      SkipSpace();
      if (pos_ >= in_.size()) {
        Syntax("unexpected EOF in element");
        return;
      }
      if (in_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (in_.substr(pos_).starts_with("/>")) {
        pos_ += 2;
        self_closing = true;
        break;
      }
      XmlAttr attr;
      attr.Name = Name();
      if (attr.Name.empty()) {
        Syntax("expected attribute name in element");
        return;
      }
      SkipSpace();
      if (pos_ >= in_.size() || in_[pos_] != '=') {
        Syntax("attribute name without = in element");
        return;
      }
      ++pos_;
      SkipSpace();
      if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) {
        Syntax("unquoted or missing attribute value in element");
        return;
      }
      char quote = in_[pos_++];
      size_t end = in_.find(quote, pos_);
      if (end == std::string_view::npos) {
        Syntax("unexpected EOF in attribute value");
        return;
      }
      std::string_view raw = in_.substr(pos_, end - pos_);
      if (raw.find('<') != std::string_view::npos) {
        Syntax("unescaped < inside quoted string");
        return;
      }
      if (!Decode(raw, attr.Value)) return;
      pos_ = end + 1;
      token.Attrs.push_back(std::move(attr));
    }
    if (open_.size() + 1 > max_depth_) {
      out_.Result = XmlScan::Status::kTooDeep;
      return;
    }
    std::string name = token.Name;
    open_.push_back(name);
    Push(std::move(token));
    if (self_closing && !Stopped()) End(std::move(name));
  }

  void End(std::string name) {
    if (open_.empty()) {
      out_.Result = XmlScan::Status::kUnbalanced;
      return;
    }
    if (open_.back() != name) {
      Syntax("element <" + open_.back() + "> closed by </" + name + ">");
      return;
    }
    open_.pop_back();
    Push(XmlToken{.Type = XmlToken::Kind::kEnd, .Name = std::move(name)});
  }

  std::string_view in_;
  size_t pos_ = 0;
  size_t max_tokens_;
  size_t max_depth_;
  size_t count_ = 0;
  std::vector<std::string> open_;
  XmlScan out_;
};

}  // namespace

XmlScan ScanXml(std::string_view input, size_t max_tokens, size_t max_depth) {
  return Scanner(input, max_tokens, max_depth).Run();
}

}  // namespace quillmar::agent::projection::detail
