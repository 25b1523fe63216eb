#include "tool/builtin/web/web_fetch.h"

#include "base/http_status.h"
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

base::Result<std::string> DecodeUrl(std::string_view args) {
  std::string url;
  base::Result<void> read = ReadCallArgs(
      args, "args", [&](base::JsonObjectReader& reader) { reader.Str("url", url); });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  return url;
}

}  // namespace

std::string StatusLine(int status) {
  std::string_view reason = base::HttpReasonPhrase(status);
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
  // Ten redirects are followed; the eleventh in a row fails the fetch.
  transport->MaxFollowedRedirects = 10;
  // An HTTP proxy carries plain http targets through a CONNECT tunnel too,
  // so it never sees (or rewrites) the request itself.
  transport->TunnelThroughProxy = true;
  transport->CaFile = options_.CaFile;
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
