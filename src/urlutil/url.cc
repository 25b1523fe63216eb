#include "urlutil/url.h"

#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::urlutil {
namespace {

enum class Mode { kPath, kHost, kUserPassword, kFragment, kQuery };

// Whether c must be percent-encoded in the given part of a URL.
bool ShouldEscape(char c, Mode mode) {
  if (base::IsAsciiAlnum(c)) return false;
  if (mode == Mode::kHost) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQuery:
          return true;
        case Mode::kFragment:
          return false;
        case Mode::kHost:
          return true;
      }
      return true;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string Escape(std::string_view text, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (ShouldEscape(c, mode)) {
      auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

base::Result<std::string> Unescape(std::string_view text, Mode mode) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !base::IsAsciiHexDigit(text[i + 1]) ||
          !base::IsAsciiHexDigit(text[i + 2])) {
        return base::Failf("invalid URL escape {}", base::Quote(text.substr(i, 3)));
      }
      // In a host only non-ASCII bytes (and "%25" in an IPv6 zone) may be
      // escaped: an escaped line break or slash would change what the host
      // name means to whoever reads it next.
      if (mode == Mode::kHost && base::AsciiHexValue(text[i + 1]) < 8 &&
          text.substr(i, 3) != "%25") {
        return base::Failf("invalid URL escape {}", base::Quote(text.substr(i, 3)));
      }
      out.push_back(static_cast<char>(base::AsciiHexValue(text[i + 1]) * 16 +
                                      base::AsciiHexValue(text[i + 2])));
      i += 2;
      continue;
    }
    if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 && ShouldEscape(c, mode)) {
      return base::Failf("invalid character {} in host name", base::Quote(std::string(1, c)));
    }
    out.push_back(c);
  }
  return out;
}

// Characters allowed unescaped in a path as written.
bool ValidEncodedPath(std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        continue;
      default:
        if (ShouldEscape(c, Mode::kPath)) return false;
    }
  }
  return true;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view text) {
  for (char c : text) {
    if (base::IsAsciiAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

base::Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return base::Failf("missing ']' in host");
    std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return base::Failf("invalid port {} after host", base::Quote(port));
    }
    // The zone of a link-local address may hold escapes; the rest is literal.
    return Unescape(host, Mode::kHost);
  }
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) {
      return base::Failf("invalid port {} after host", base::Quote(port));
    }
  }
  return Unescape(host, Mode::kHost);
}

base::Result<void> ParseAuthority(std::string_view authority, Url& url) {
  size_t at = authority.rfind('@');
  base::Result<std::string> host =
      ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return base::Fail(host.error());
  url.Host = std::move(*host);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return base::Failf("invalid userinfo");
  UserInfo user;
  size_t colon = userinfo.find(':');
  base::Result<std::string> name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name) return base::Fail(name.error());
  user.Username = std::move(*name);
  if (colon != std::string_view::npos) {
    base::Result<std::string> password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return base::Fail(password.error());
    user.Password = std::move(*password);
    user.HasPassword = true;
  }
  url.User = std::move(user);
  return {};
}

base::Result<void> SetPath(std::string_view written, Url& url) {
  base::Result<std::string> path = Unescape(written, Mode::kPath);
  if (!path) return base::Fail(path.error());
  url.Path = std::move(*path);
  url.RawPath = Escape(url.Path, Mode::kPath) == written ? std::string() : std::string(written);
  return {};
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
  if (path.empty()) return std::string();
  std::vector<std::string_view> out;
  bool absolute = path[0] == '/';
  std::string_view rest = absolute ? path.substr(1) : path;
  bool trailing_slash = false;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.push_back('/');
    result.append(out[i]);
  }
  if (trailing_slash && !result.empty() && result.back() != '/') result.push_back('/');
  return result;
}

}  // namespace

std::string Url::Hostname() const {
  std::string_view h = Host;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close != std::string_view::npos) return std::string(h.substr(1, close - 1));
    return std::string(h.substr(1));
  }
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h = Host;
  size_t colon = h.rfind(':');
  if (colon == std::string_view::npos) return std::string();
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos || colon < close) return std::string();
  }
  std::string_view port = h.substr(colon);
  if (!ValidOptionalPort(port)) return std::string();
  return std::string(port.substr(1));
}

std::string Url::EscapedPath() const {
  if (!RawPath.empty() && ValidEncodedPath(RawPath)) {
    base::Result<std::string> decoded = Unescape(RawPath, Mode::kPath);
    if (decoded && *decoded == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return Escape(Path, Mode::kPath);
}

std::string Url::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!Host.empty() || !Path.empty() || User) out += "//";
      if (User) {
        out += Escape(User->Username, Mode::kUserPassword);
        if (User->HasPassword) {
          out += ':';
          out += Escape(User->Password, Mode::kUserPassword);
        }
        out += '@';
      }
      out += Escape(Host, Mode::kHost);
    }
    std::string escaped = EscapedPath();
    if (!escaped.empty() && escaped[0] != '/' && !Host.empty()) out += '/';
    if (out.empty()) {
      // A relative path whose first segment holds a colon would read as a scheme.
      size_t colon = escaped.find(':');
      size_t slash = escaped.find('/');
      if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        out += "./";
      }
    }
    out += escaped;
  }
  if (ForceQuery || !RawQuery.empty()) {
    out += '?';
    out += RawQuery;
  }
  if (HasFragment) {
    out += '#';
    out += FragmentEscape(Fragment);
  }
  return out;
}

base::Result<Url> Parse(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return base::Failf("parse url: invalid control character in URL");
    }
  }
  Url url;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    base::Result<std::string> fragment = Unescape(rest.substr(hash + 1), Mode::kFragment);
    if (!fragment) return base::Fail(base::Wrap(fragment.error(), "parse url"));
    url.Fragment = std::move(*fragment);
    url.HasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (rest == "*") {
    url.Path = "*";
    return url;
  }
  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to a colon.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (base::IsAsciiAlpha(c)) continue;
    if (base::IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Failf("parse url: missing protocol scheme");
      url.Scheme = base::AsciiLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!url.Scheme.empty()) {
      url.Opaque = std::string(rest);
      return url;
    }
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return base::Failf("parse url: first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//") && !rest.starts_with("///")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (base::Result<void> r = ParseAuthority(authority, url); !r) {
      return base::Fail(base::Wrap(r.error(), "parse url"));
    }
  }
  if (base::Result<void> r = SetPath(rest, url); !r) {
    return base::Fail(base::Wrap(r.error(), "parse url"));
  }
  return url;
}

Url ResolveReference(const Url& base, const Url& ref) {
  Url target = ref;
  if (!ref.Scheme.empty()) {
    if (ref.Opaque.empty()) {
      target.Path = RemoveDotSegments(ref.Path);
      target.RawPath.clear();
    }
    return target;
  }
  target.Scheme = base.Scheme;
  if (!ref.Host.empty() || ref.User) {
    target.Path = RemoveDotSegments(ref.Path);
    target.RawPath.clear();
    return target;
  }
  target.User = base.User;
  target.Host = base.Host;
  if (!base.Opaque.empty()) {
    // A reference against an opaque base (a URN) can only change the
    // query or fragment.
    target.Opaque = base.Opaque;
    target.Path.clear();
    target.RawPath.clear();
    if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
      target.RawQuery = base.RawQuery;
      target.ForceQuery = base.ForceQuery;
    }
    return target;
  }
  if (ref.Path.empty()) {
    target.Path = base.Path;
    target.RawPath = base.RawPath;
    if (!ref.ForceQuery && ref.RawQuery.empty()) {
      target.RawQuery = base.RawQuery;
      target.ForceQuery = base.ForceQuery;
    }
    return target;
  }
  std::string merged;
  if (ref.Path[0] == '/') {
    merged = ref.Path;
  } else if (!base.Host.empty() && base.Path.empty()) {
    merged = "/" + ref.Path;
  } else {
    size_t slash = base.Path.rfind('/');
    merged =
        (slash == std::string::npos ? std::string() : base.Path.substr(0, slash + 1)) + ref.Path;
  }
  target.Path = RemoveDotSegments(merged);
  target.RawPath.clear();
  return target;
}

base::Result<std::string> PathUnescape(std::string_view text) {
  return Unescape(text, Mode::kPath);
}

std::string PathEscape(std::string_view text) { return Escape(text, Mode::kPath); }

std::string FragmentEscape(std::string_view text) { return Escape(text, Mode::kFragment); }

}  // namespace quillmar::urlutil
