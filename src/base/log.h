// Structured logging for best-effort background steps and diagnostics. A
// record is a lower-case message that names the component ("controller: open
// turn event ledger"), key/value attributes, and the error under "err":
//
//   LogWarn("controller: open turn event ledger", {{"path", path}, ErrAttr(err)});
//
// The default logger writes one line per record to standard error:
//   time=2026-08-17T02:00:00.000Z level=WARN msg="controller: open turn event ledger"
//   path=/s/a.jsonl err="open /s/a.jsonl: permission denied"
// Keys and values are written bare unless they are empty or hold white
// space, "=", a double quote, a control or a non-printable character; then
// they are quoted with escapes. Times are UTC.
//
// The level comes from QUILLMAR_LOG_LEVEL ("debug", "info", "warn" or
// "error", any case), read once; unset or unknown means warn, so an ordinary
// run shows only what needs attention.
//
// Secrets never go into attributes: no API keys, no request headers, no
// environment. This package offers nothing that dumps either.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/thread_annotations.h"
#include "base/time_format.h"

namespace quillmar::base {

enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

inline constexpr LogLevel kDefaultLogLevel = LogLevel::kWarn;
inline constexpr const char* kLogLevelEnv = "QUILLMAR_LOG_LEVEL";

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LogLevelName(LogLevel level);
// "debug", "info", "warn", "error" in any case; nothing for other text.
std::optional<LogLevel> ParseLogLevel(std::string_view text);
// The level QUILLMAR_LOG_LEVEL names now; kDefaultLogLevel when it is unset
// or names no level.
LogLevel LogLevelFromEnvironment();

// One key/value pair, the value already in its text form.
class LogAttr {
 public:
  LogAttr(std::string_view key, std::string_view value) : key_(key), value_(value) {}
  LogAttr(std::string_view key, const std::string& value) : key_(key), value_(value) {}
  LogAttr(std::string_view key, const char* value)
      : key_(key), value_(value != nullptr ? value : "<nil>") {}
  // Constrained so that a string literal never turns into a bool.
  template <std::same_as<bool> B>
  LogAttr(std::string_view key, B value) : key_(key), value_(value ? "true" : "false") {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) LogAttr(std::string_view key, T value)
      : key_(key), value_(std::to_string(value)) {}
  template <std::floating_point T>
  LogAttr(std::string_view key, T value) : key_(key), value_(FormatFloat(value)) {}
  // The error's text; "<nil>" for no error.
  LogAttr(std::string_view key, const Error& err)
      : key_(key), value_(err ? err.Message() : "<nil>") {}
  template <class Rep, class Period>
  LogAttr(std::string_view key, std::chrono::duration<Rep, Period> d)
      : key_(key), value_(FormatDuration(std::chrono::duration_cast<Duration>(d))) {}
  LogAttr(std::string_view key, WallTime t) : key_(key), value_(FormatRfc3339Millis(t)) {}

  const std::string& Key() const { return key_; }
  const std::string& Value() const { return value_; }

 private:
  std::string key_;
  std::string value_;
};

// The error of a failed step under the key "err".
inline LogAttr ErrAttr(const Error& err) { return LogAttr("err", err); }

struct LogRecord {
  WallTime Time;
  LogLevel Level;
  std::string Message;
  std::vector<LogAttr> Attrs;
};

// The text line of a record, without a line feed. Tests may leave the time
// out to compare whole lines.
std::string FormatLogLine(const LogRecord& record, bool include_time = true);

// Where records go. A logger calls Write for one record at a time; Write must
// not log.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const LogRecord& record) = 0;
};

// Writes each record as one line to standard error.
std::shared_ptr<LogSink> NewStderrLogSink();

// Keeps records in memory, for tests that check what was logged.
class CapturedLog : public LogSink {
 public:
  // Keeps a copy of record.
  void Write(const LogRecord& record) override;
  std::vector<LogRecord> Records() const;
  // FormatLogLine of each record, without the time.
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  mutable Mutex mutex_;
  std::vector<LogRecord> records_ GUARDED_BY(mutex_);
};

class Logger {
 public:
  Logger(std::shared_ptr<LogSink> sink, LogLevel level);

  bool Enabled(LogLevel level) const { return level >= level_.load(std::memory_order_relaxed); }
  void Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs = {});

  LogLevel Level() const { return level_.load(std::memory_order_relaxed); }
  void SetLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
  // Replaces the sink and returns the previous one.
  std::shared_ptr<LogSink> SetSink(std::shared_ptr<LogSink> sink);

 private:
  std::atomic<LogLevel> level_;
  // Guards sink_ and is held while the sink writes, so that records from
  // different threads never interleave. Sinks do not log, so this cannot
  // deadlock.
  Mutex mutex_;
  std::shared_ptr<LogSink> sink_ GUARDED_BY(mutex_);
};

// The process-wide logger: standard error, level from QUILLMAR_LOG_LEVEL.
Logger& DefaultLogger();

inline void LogDebug(std::string_view message, std::initializer_list<LogAttr> attrs = {}) {
  DefaultLogger().Log(LogLevel::kDebug, message, attrs);
}
inline void LogInfo(std::string_view message, std::initializer_list<LogAttr> attrs = {}) {
  DefaultLogger().Log(LogLevel::kInfo, message, attrs);
}
inline void LogWarn(std::string_view message, std::initializer_list<LogAttr> attrs = {}) {
  DefaultLogger().Log(LogLevel::kWarn, message, attrs);
}
inline void LogError(std::string_view message, std::initializer_list<LogAttr> attrs = {}) {
  DefaultLogger().Log(LogLevel::kError, message, attrs);
}

// Points a logger (the default one unless given) at another sink and level
// for the holder's lifetime, then puts the old ones back. For tests.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(std::shared_ptr<LogSink> sink, LogLevel level = LogLevel::kDebug,
                         Logger& logger = DefaultLogger());
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  Logger& logger_;
  std::shared_ptr<LogSink> previous_sink_;
  LogLevel previous_level_;
};

}  // namespace quillmar::base
