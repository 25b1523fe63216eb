#include "provider/file_upload.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/text.h"
#include "http/curl_client.h"
#include "http/net_errors.h"
#include "netclient/http_client.h"
#include "provider/image_ref.h"
#include "urlutil/url.h"

namespace quillmar::provider {
namespace {

constexpr size_t kMaxFileNameBytes = 512;
constexpr size_t kMaxReplyBytes = 1024 * 1024;
constexpr auto kDefaultRequestLimit = std::chrono::seconds(120);
constexpr std::string_view kRedacted = "[redacted]";

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::string Redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
  return text;
}

// The file endpoint of a base URL, or the failure that a request to it
// would meet.
base::Result<std::string> FilesEndpoint(std::string_view base_url, bool anthropic) {
  std::string_view base = base::TrimSpace(base_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) return base::Failf("files api: empty base url");
  if (base.ends_with("/v1")) base.remove_suffix(3);
  std::string endpoint = std::string(base) + (anthropic ? "/v1/files" : "/files");
  base::Result<urlutil::Url> url = urlutil::Parse(endpoint);
  if (!url) return base::Fail(base::Wrap(url.error(), "files api"));
  // Only the web schemes: the transport would otherwise read or write
  // local files or speak other protocols for a mistyped base URL.
  if (url->Scheme != "http" && url->Scheme != "https") {
    return base::Fail(
        base::Wrap(base::Make<http::NetError>(
                       "Post", endpoint,
                       base::Errorf("unsupported protocol scheme {}", base::Quote(url->Scheme))),
                   "files api"));
  }
  if (url->Hostname().empty()) {
    return base::Fail(base::Wrap(
        base::Make<http::NetError>("Post", endpoint, base::New("no host in request URL")),
        "files api"));
  }
  return endpoint;
}

std::string MultipartBody(std::string_view boundary, std::string_view file_name,
                          std::string_view data) {
  std::string body;
  body.reserve(data.size() + file_name.size() + 4 * boundary.size() + 256);
  body += fmt::format("--{}\r\n", boundary);
  body += "Content-Disposition: form-data; name=\"purpose\"\r\n\r\n";
  body += "user_data";
  body += fmt::format("\r\n--{}\r\n", boundary);
  body += fmt::format("Content-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\n",
                      EscapeFormFileName(file_name));
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += data;
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return body;
}

// Up to limit bytes of the body; a read failure keeps what was read.
std::string ReadReplyBody(http::Body& body, size_t limit) {
  std::string out;
  char buffer[16 * 1024];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buffer, limit - out.size());
    base::Result<size_t> n = body.Read(std::span<char>(buffer, want));
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

}  // namespace

std::string CleanUploadFileName(std::string_view name) {
  std::string path(base::TrimSpace(name));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string element;
  if (path.empty()) {
    element = ".";
  } else {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
      element = "/";
    } else {
      path.resize(end + 1);
      size_t slash = path.rfind('/');
      element = slash == std::string::npos ? path : path.substr(slash + 1);
    }
  }
  if (element.empty() || element == "." || element == "/") return "image.png";
  if (element.size() > kMaxFileNameBytes) {
    size_t cut = kMaxFileNameBytes;
    // A cut inside a UTF-8 sequence would send a broken character.
    while (cut > 0 && IsUtf8Continuation(element[cut])) --cut;
    element.resize(cut);
  }
  return element;
}

std::string EscapeFormFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

base::Result<std::string> UploadUserDataFile(const base::Context& ctx, std::string_view base_url,
                                             std::string_view api_key, bool use_bearer,
                                             std::string_view provider_kind,
                                             std::string_view file_name, std::string_view data,
                                             const netclient::ProxySpec& proxy,
                                             http::Client* client) {
  if (data.empty() || data.size() > kMaxUploadBytes) {
    return base::Failf("files api image must be between 1 byte and 64 MiB");
  }
  std::string_view key = base::TrimSpace(api_key);
  if (key.empty()) return base::Failf("files api: missing api key");
  std::string name = CleanUploadFileName(file_name);
  bool anthropic = base::ToLower(base::TrimSpace(provider_kind)) == "anthropic";
  base::Result<std::string> endpoint = FilesEndpoint(base_url, anthropic);
  if (!endpoint) return base::Fail(endpoint.error());

  http::Request request;
  request.Method = "POST";
  request.Url = *endpoint;
  std::string key_header = anthropic && !use_bearer ? "x-api-key" : "Authorization";
  // A key with a line break would add header lines of its own; it is never
  // sent, and the text says which header it was meant for, not the key.
  if (HasControlByte(key)) {
    return base::Fail(
        base::Wrap(base::Make<http::NetError>(
                       "Post", request.Url,
                       base::Errorf("invalid header field value for {}", base::Quote(key_header))),
                   "files api"));
  }
  std::string boundary = base::RandomHex(30);
  request.Headers.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
  if (key_header == "x-api-key") {
    request.Headers.Set("x-api-key", std::string(key));
  } else {
    request.Headers.Set("Authorization", "Bearer " + std::string(key));
  }
  if (anthropic) request.Headers.Set("anthropic-beta", "files-api-2025-04-14");
  request.Body = MultipartBody(boundary, name, data);

  std::unique_ptr<http::Client> own_client;
  base::Context request_ctx = ctx;
  base::CancelFunc cancel_limit = [] {};
  if (client == nullptr) {
    // The user's proxy setting applies, as it does to the model requests:
    // an upload never goes around the proxy the user chose.
    auto options = netclient::NewTransport({}, proxy);
    if (!options) return base::Fail(base::Wrap(options.error(), "files api"));
    // The key header of the Anthropic kind stays with the vendor's host,
    // as Authorization does, when a redirect leads elsewhere.
    options->SensitiveHeaders = {"x-api-key"};
    own_client = std::make_unique<http::CurlClient>(std::move(*options));
    client = own_client.get();
    std::tie(request_ctx, cancel_limit) = base::WithTimeout(ctx, kDefaultRequestLimit);
  }

  base::Result<http::Response> response = client->Do(request_ctx, request);
  if (!response) {
    // A caller's client might have put the key into its text.
    const base::Error& cause = response.error();
    std::string message = cause.Message();
    cancel_limit();
    if (message.find(key) != std::string::npos) {
      return base::Fail(
          base::Wrap(base::WrapWithMessage(cause, Redact(message, key)), "files api"));
    }
    return base::Fail(base::Wrap(cause, "files api"));
  }
  std::string body = ReadReplyBody(*response->Body, kMaxReplyBytes);
  response->Body->Close();
  cancel_limit();

  if (response->Status >= 200 && response->Status <= 299) {
    nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (reply.is_object()) {
      auto id = reply.find("id");
      if (id != reply.end() && id->is_string()) {
        std::string file_id(base::TrimSpace(id->get_ref<const std::string&>()));
        if (IsImageFileId(file_id)) return file_id;
      }
    }
    return base::Failf("files api: missing file_id");
  }
  return base::Failf("files api: HTTP {}: {}", response->Status,
                     Redact(std::string(base::TrimSpace(body)), key));
}

}  // namespace quillmar::provider
