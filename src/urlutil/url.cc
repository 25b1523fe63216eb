#include "urlutil/url.h"

#include <arpa/inet.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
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
        continue;
      default:
        // An unescaped "@" would leave two readings of where the host
        // begins.
        return false;
    }
  }
  return true;
}

// The host rules below keep one reading of a host for everything that sees
// the URL: the proxy and host checks here, and the connection (libcurl),
// which normalises some forms on its own. A host that some reader could take
// for another one is refused rather than guessed at.

// A port after the host: nothing, a bare ":", or a decimal number up to
// 65535 without leading zeros.
bool ValidHostPort(std::string_view port) {
  if (!ValidOptionalPort(port)) return false;
  std::string_view digits = port.empty() ? port : port.substr(1);
  if (digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return false;
  return digits.empty() || std::stoi(std::string(digits)) <= 65535;
}

// A label that an IPv4 parser may read as a number: decimal, octal ("017")
// or hexadecimal ("0x7f").
bool NumericLabel(std::string_view label) {
  if (label.empty() || !base::IsAsciiDigit(label[0])) return false;
  for (char c : label) {
    if (!base::IsAsciiHexDigit(c) && c != 'x' && c != 'X') return false;
  }
  return true;
}

// Four decimal numbers of 0 to 255 without leading zeros.
bool CanonicalIpv4(std::string_view name) {
  int labels = 0;
  while (true) {
    size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 3 || (label.size() > 1 && label[0] == '0')) return false;
    for (char c : label) {
      if (!base::IsAsciiDigit(c)) return false;
    }
    if (std::stoi(std::string(label)) > 255) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    name = name.substr(dot + 1);
  }
  return labels == 4;
}

// Whether the name is left as it is by the IDNA mapping that the connection
// applies to a non-ASCII host name: no compatibility or case variants
// (fullwidth letters and digits, upper case), nothing ignorable, and no
// ideographic full stop, which the mapping turns into a dot.
bool StableUnderIdnaMapping(std::string_view name) {
  if (name.find("\xE3\x80\x82") != std::string_view::npos) return false;  // U+3002
  // NFKC with case folding and without default-ignorable characters.
  constexpr auto kOptions = static_cast<utf8proc_option_t>(
      UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_IGNORE);
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                   static_cast<utf8proc_ssize_t>(name.size()), &mapped, kOptions);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  if (length < 0) return false;  // not UTF-8
  return base::AsciiLower(name) ==
         std::string_view(reinterpret_cast<const char*>(mapped), static_cast<size_t>(length));
}

// A registered name, decoded: letters, digits, "-", ".", "_", "~" and
// non-ASCII text. Sub-delimiters and the rest are refused because libcurl
// refuses them; a name whose last label is numeric must be a dotted quad,
// because libcurl reads "127.1", "0x7f.1" or "2130706433" as 127.0.0.1.
base::Result<void> CheckHostName(std::string_view name) {
  bool ascii = true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      continue;
    }
    if (!base::IsAsciiAlnum(c) && c != '-' && c != '.' && c != '_' && c != '~') {
      return base::Failf("invalid character {} in host name", base::Quote(std::string(1, c)));
    }
  }
  if (!ascii && !StableUnderIdnaMapping(name)) {
    return base::Failf("host name is not in its IDNA-mapped form");
  }
  std::string_view labels = name;
  if (labels.ends_with('.')) labels.remove_suffix(1);
  size_t dot = labels.rfind('.');
  std::string_view last = dot == std::string_view::npos ? labels : labels.substr(dot + 1);
  if (NumericLabel(last) && !CanonicalIpv4(name)) {
    return base::Failf("host is not a dotted-quad IPv4 address");
  }
  return {};
}

// The inside of "[...]": an IPv6 address, optionally with a zone written
// "%25" and unreserved characters.
base::Result<void> CheckIpLiteral(std::string_view literal) {
  std::string_view address = literal;
  if (size_t percent = literal.find('%'); percent != std::string_view::npos) {
    std::string_view zone = literal.substr(percent);
    if (!zone.starts_with("%25") || zone.size() == 3) {
      return base::Failf("invalid zone in IPv6 address");
    }
    for (char c : zone.substr(3)) {
      if (!base::IsAsciiAlnum(c) && c != '-' && c != '.' && c != '_' && c != '~') {
        return base::Failf("invalid zone in IPv6 address");
      }
    }
    address = literal.substr(0, percent);
  }
  in6_addr parsed{};
  if (inet_pton(AF_INET6, std::string(address).c_str(), &parsed) != 1) {
    return base::Failf("invalid IPv6 address in host");
  }
  return {};
}

base::Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return base::Failf("missing ']' in host");
    std::string_view port = host.substr(close + 1);
    if (!ValidHostPort(port)) return base::Failf("invalid port after host");
    if (base::Result<void> r = CheckIpLiteral(host.substr(1, close - 1)); !r) {
      return base::Fail(r.error());
    }
    // The zone of a link-local address may hold escapes; the rest is literal.
    return Unescape(host, Mode::kHost);
  }
  std::string_view name = host;
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    // The port is not shown: when a "/" in a password cuts the authority
    // short, what stands after the last colon is part of that password.
    if (!ValidHostPort(port)) return base::Failf("invalid port after host");
    name = host.substr(0, colon);
  }
  base::Result<std::string> decoded = Unescape(name, Mode::kHost);
  if (!decoded) return decoded;
  if (base::Result<void> r = CheckHostName(*decoded); !r) return base::Fail(r.error());
  return std::string(*decoded) + std::string(host.substr(name.size()));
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
  // Escape errors name no text here: it would be part of the credentials.
  base::Result<std::string> name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name) return base::Failf("invalid escape in userinfo");
  user.Username = std::move(*name);
  if (colon != std::string_view::npos) {
    base::Result<std::string> password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return base::Failf("invalid escape in userinfo");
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
