// libcurl's process-wide setup, done once before the first handle is made.
// Internal to the http package: every libcurl user here calls it.
#pragma once

namespace quillmar::http::detail {

// Runs curl_global_init the first time; later and concurrent calls wait for
// it and return. Thread-safe.
void InitCurlOnce();

}  // namespace quillmar::http::detail
