// Hosts of the maker's reporting endpoints. The usage-statistics consent
// notice and the crash-report send prompt name them, so the reporters must
// send to exactly these hosts and nowhere else.
#pragma once

#include <string_view>

namespace quillmar::i18n {

inline constexpr std::string_view kTelemetryHost = "telemetry.quillmar.dev";
inline constexpr std::string_view kCrashReportHost = "crash.quillmar.dev";

}  // namespace quillmar::i18n
