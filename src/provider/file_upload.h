// Uploads an image's bytes to a vendor's file store and returns the file id
// that later requests send instead of the inline data. The session
// controller calls it for large inline images; what to do when an upload
// fails (keep the image inline, or give up) is the caller's choice, so
// nothing is retried or cached here.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "http/client.h"
#include "netclient/proxy_spec.h"

namespace quillmar::provider {

// The largest upload: 64 MiB.
inline constexpr size_t kMaxUploadBytes = 64 * 1024 * 1024;

// Posts data as multipart form data (purpose "user_data", the file part
// named after the cleaned file name) to the vendor's file endpoint: the
// base URL without trailing "/" and "/v1", followed by "/v1/files" for the
// kind "anthropic" and "/files" for every other kind. Anthropic-kind
// requests carry the key as "x-api-key" (or as a bearer token with
// use_bearer) and the files beta header; others a bearer token. Without a
// client a new one is used, over the user's proxy setting proxy, the whole
// request limited to 120 seconds.
// Error texts never show the key.
[[nodiscard]] base::Result<std::string> UploadUserDataFile(
    const base::Context& ctx, std::string_view base_url, std::string_view api_key, bool use_bearer,
    std::string_view provider_kind, std::string_view file_name, std::string_view data,
    const netclient::ProxySpec& proxy, http::Client* client = nullptr);

// The file name an upload sends: the last element of the trimmed name (with
// backslashes read as "/"), "image.png" for an empty name, "." or "/", cut
// to 512 bytes without splitting a UTF-8 sequence.
std::string CleanUploadFileName(std::string_view name);

// A file name as the quoted filename parameter of a part header: quotes and
// backslashes are escaped with a backslash; line breaks and other control
// bytes become %XX, so a name can never end the header or add another.
std::string EscapeFormFileName(std::string_view name);

}  // namespace quillmar::provider
