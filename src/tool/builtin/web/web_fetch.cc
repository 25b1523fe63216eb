#include "tool/builtin/web/web_fetch.h"

#include "base/text.h"
#include "http/client.h"
#include "http/curl_client.h"
#include "netclient/http_client.h"
#include "tool/builtin/web/html_to_text.h"
#include "tool/call_arguments.h"
#include "urlutil/url.h"

namespace quillmar::tool::web {
namespace {

constexpr std::string_view kUserAgent = "quillmar-web-fetch/1.0";
constexpr std::string_view kAccept =
    "text/html,text/plain,text/markdown,application/json,*/*;q=0.5";

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

base::Result<std::string> DecodeUrl(std::string_view args) {
  std::string url;
  base::Result<void> read = ReadCallArgs(
      args, "args", [&](base::JsonObjectReader& reader) { reader.Str("url", url); });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  return url;
}

}  // namespace

std::string StatusLine(int status) {
  std::string_view reason = ReasonPhrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

bool LooksLikeHtml(std::string_view body) {
  std::string head = base::ToLower(body.substr(0, 512));
  return head.find("<!doctype html") != std::string::npos ||
         head.find("<html") != std::string::npos;
}

std::string WebFetch::Description() const {
  return "Fetch a URL over HTTPS/HTTP and return its text content. HTML pages are reduced to "
         "readable text (scripts, styles, tags stripped, whitespace collapsed); JSON / plain "
         "text / markdown bodies come back verbatim. Use to read documentation pages, API "
         "responses, or source files hosted somewhere the local filesystem can't reach.";
}

std::string WebFetch::Schema() const {
  return R"({"type":"object","properties":{"url":{"type":"string","description":"Absolute URL beginning with http:// or https://"}},"required":["url"]})";
}

tool::SnipHint WebFetch::SnipHint() const {
  return {.Head = 120, .Tail = 12, .HeadChars = 12000, .TailChars = 2000};
}

base::Result<std::string> WebFetch::Execute(const base::Context& ctx, std::string_view args) const {
  base::Result<std::string> url = DecodeUrl(args);
  if (!url) return std::unexpected(url.error());
  if (url->empty()) return std::unexpected(base::New("url is required"));
  base::Result<urlutil::Url> parsed = urlutil::Parse(*url);
  if (!parsed || (parsed->Scheme != "http" && parsed->Scheme != "https")) {
    return std::unexpected(base::New("url must be an absolute http(s) address"));
  }

  auto [call_ctx, cancel] = base::WithTimeout(ctx, options_.Timeout);
  struct CancelOnExit {
    base::CancelFunc Cancel;
    ~CancelOnExit() { Cancel(); }
  } cancel_on_exit{cancel};

  http::Request request;
  request.Method = "GET";
  request.Url = *url;
  request.Headers.Set("User-Agent", std::string(kUserAgent));
  request.Headers.Set("Accept", std::string(kAccept));

  netclient::HttpTimeouts timeouts{.Dial = options_.Timeout};
  base::Result<http::CurlClientOptions> transport =
      netclient::NewTransport(timeouts, options_.Proxy);
  if (!transport) {
    return std::unexpected(
        base::Wrapf(base::Wrap(transport.error(), "resolve proxy"), "fetch {}", *url));
  }
  transport->FollowRedirects = true;
  transport->ConnectTimeout = options_.Timeout;
  // Each call has its own connections: nothing is kept between calls.
  transport->IdleConnectionTimeout = std::chrono::seconds(1);
  FetchGuard guard = options_.Guard;
  transport->ConnectGuard = [guard](const base::Context& dial_ctx, const std::string& host,
                                    int port, bool proxied) {
    return guard.Check(dial_ctx, host, port, proxied);
  };
  http::CurlClient client(std::move(*transport));

  base::Result<http::Response> response = client.Do(call_ctx, request);
  if (!response) return std::unexpected(base::Wrapf(response.error(), "fetch {}", *url));
  struct CloseOnExit {
    std::shared_ptr<http::Body> Body;
    ~CloseOnExit() { Body->Close(); }
  } close_on_exit{response->Body};

  base::Result<std::string> body = http::ReadBody(*response->Body, kMaxFetchBodyBytes);
  if (!body) return std::unexpected(base::Wrap(body.error(), "read body"));
  size_t received = body->size();

  std::string content_type = base::ToLower(response->Headers.Get("Content-Type"));
  std::string text;
  if (content_type.find("text/html") != std::string::npos || LooksLikeHtml(*body)) {
    text = HtmlToText(*body);
  } else {
    text = std::move(*body);
  }
  std::string_view trimmed = base::TrimSpace(text);
  std::string status = StatusLine(response->Status);
  if (trimmed.empty()) return fmt::format("(empty body \u2014 status {})", status);
  std::string short_type(
      base::TrimSpace(std::string_view(content_type)
                          .substr(0, std::min(content_type.find(';'), content_type.size()))));
  return fmt::format("status {} \u00b7 {} \u00b7 {} bytes\n\n{}", status, short_type, received,
                     trimmed);
}

}  // namespace quillmar::tool::web
