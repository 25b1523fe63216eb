#include "session/listing/session_file_name.h"

#include <fmt/format.h>

#include <chrono>

#include "base/path.h"

namespace quillmar::session::listing {

std::string SessionFileLabel(std::string_view label) {
  if (label.empty()) return std::string(kDefaultSessionLabel);
  std::string out(label);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters are replaced too: a NUL would cut the path short
    // where the system reads it, so the file created would not be the one
    // this name promises.
    if (byte < 0x20 || byte == 0x7f || std::string_view(R"(/\:<>"|?*)").contains(c)) c = '-';
  }
  return out;
}

std::string NewSessionPath(std::string_view dir, std::string_view label, const base::Clock& clock) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.Now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{now - day};
  const std::string name =
      fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}.{:09d}-{}.jsonl",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                  time.seconds().count(), time.subseconds().count(), SessionFileLabel(label));
  return base::JoinPath({dir, name});
}

}  // namespace quillmar::session::listing
