#include "session/lease/event_log_names.h"

#include <sys/stat.h>

#include "base/path.h"

namespace quillmar::session::lease {
namespace {

constexpr std::string_view kLogSuffix = ".events.jsonl";
constexpr std::string_view kIndexSuffix = ".event-index.json";
constexpr size_t kNameLimit = 256;

std::string Stem(std::string_view path) {
  if (path.ends_with(".jsonl")) path.remove_suffix(6);
  return std::string(path);
}

}  // namespace

bool SessionEventLogNamesFit(std::string_view path) {
  if (path.empty()) return false;
  const std::string stem_name = base::BaseName(Stem(path));
  return stem_name.size() + kLogSuffix.size() < kNameLimit &&
         stem_name.size() + kIndexSuffix.size() < kNameLimit;
}

std::string SessionEventLogPath(std::string_view path) {
  if (!SessionEventLogNamesFit(path)) return {};
  return Stem(path) + std::string(kLogSuffix);
}

std::string SessionEventIndexPath(std::string_view path) {
  if (!SessionEventLogNamesFit(path)) return {};
  return Stem(path) + std::string(kIndexSuffix);
}

std::string SessionEventDamagedPath(std::string_view path) {
  if (!SessionEventLogNamesFit(path)) return {};
  return Stem(path) + std::string(kLogSuffix) + ".damaged";
}

int64_t SessionEventLogSize(std::string_view path) {
  const std::string log = SessionEventLogPath(path);
  if (log.empty()) return 0;
  struct stat info {};
  if (::stat(log.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
  return info.st_size;
}

}  // namespace quillmar::session::lease
