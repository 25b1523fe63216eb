#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/utf8.h"

namespace quillmar::base {

namespace {

// True when a key or value must be quoted to keep the line parseable.
bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == ' ' || c == '=' || c == '"' || c < 0x20) return true;
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(text.substr(i));
    if (r.Invalid() || IsSpace(r.Rune) || !IsPrint(r.Rune)) return true;
    i += r.Size;
  }
  return false;
}

void AppendPair(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ' ';
  out += NeedsQuoting(key) ? Quote(key) : std::string(key);
  out += '=';
  out += NeedsQuoting(value) ? Quote(value) : std::string(value);
}

class StderrLogSink : public LogSink {
 public:
  void Write(const LogRecord& record) override {
    std::string line = FormatLogLine(record);
    line += '\n';
    // One write per line where possible; logging has nowhere to report its
    // own failure, so a failed write is dropped.
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
};

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  const std::string lower = ToLower(TrimSpace(text));
  if (lower == "debug") return LogLevel::kDebug;
  if (lower == "info") return LogLevel::kInfo;
  if (lower == "warn") return LogLevel::kWarn;
  if (lower == "error") return LogLevel::kError;
  return std::nullopt;
}

LogLevel LogLevelFromEnvironment() {
  const char* value = std::getenv(kLogLevelEnv);
  if (value == nullptr) return kDefaultLogLevel;
  return ParseLogLevel(value).value_or(kDefaultLogLevel);
}

std::string FormatLogLine(const LogRecord& record, bool include_time) {
  std::string line;
  line.reserve(64 + record.Message.size() + record.Attrs.size() * 24);
  if (include_time) AppendPair(line, "time", FormatRfc3339Millis(record.Time));
  AppendPair(line, "level", LogLevelName(record.Level));
  AppendPair(line, "msg", record.Message);
  for (const LogAttr& attr : record.Attrs) AppendPair(line, attr.Key(), attr.Value());
  return line;
}

std::shared_ptr<LogSink> NewStderrLogSink() { return std::make_shared<StderrLogSink>(); }

void CapturedLog::Write(const LogRecord& record) {
  MutexLock lock(mutex_);
  records_.push_back(record);
}

std::vector<LogRecord> CapturedLog::Records() const {
  MutexLock lock(mutex_);
  return records_;
}

std::vector<std::string> CapturedLog::Lines() const {
  std::vector<std::string> lines;
  for (const LogRecord& record : Records()) {
    lines.push_back(FormatLogLine(record, /*include_time=*/false));
  }
  return lines;
}

void CapturedLog::Clear() {
  MutexLock lock(mutex_);
  records_.clear();
}

Logger::Logger(std::shared_ptr<LogSink> sink, LogLevel level)
    : level_(level), sink_(std::move(sink)) {}

void Logger::Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs) {
  if (!Enabled(level)) return;
  const LogRecord record{std::chrono::system_clock::now(), level, std::string(message),
                         std::vector<LogAttr>(attrs)};
  MutexLock lock(mutex_);
  if (sink_) sink_->Write(record);
}

std::shared_ptr<LogSink> Logger::SetSink(std::shared_ptr<LogSink> sink) {
  MutexLock lock(mutex_);
  std::swap(sink_, sink);
  return sink;
}

Logger& DefaultLogger() {
  // Never destroyed (a union member's destructor does not run): records may
  // still be logged while static objects of other files are torn down.
  union Holder {
    Holder() : Logger(NewStderrLogSink(), LogLevelFromEnvironment()) {}
    ~Holder() {}
    Logger Logger;
  };
  static Holder holder;
  return holder.Logger;
}

ScopedLogSink::ScopedLogSink(std::shared_ptr<LogSink> sink, LogLevel level, Logger& logger)
    : logger_(logger), previous_level_(logger.Level()) {
  previous_sink_ = logger_.SetSink(std::move(sink));
  logger_.SetLevel(level);
}

ScopedLogSink::~ScopedLogSink() {
  logger_.SetLevel(previous_level_);
  logger_.SetSink(std::move(previous_sink_));
}

}  // namespace quillmar::base
