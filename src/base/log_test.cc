#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::base {
namespace {

using namespace std::chrono_literals;

TEST(LogLineTest, QuotesOnlyWhatWouldBreakTheLine) {
  struct Case {
    const char* Name;
    std::string Value;
    std::string Want;
  };
  const Case cases[] = {
      {"plain", "ok", "k=ok"},
      {"path", "/home/u/.quillmar/a.jsonl", "k=/home/u/.quillmar/a.jsonl"},
      {"backslash stays bare", R"(C:\Users\u)", R"(k=C:\Users\u)"},
      {"non-ASCII letters stay bare", "héllo世界", "k=héllo世界"},
      {"empty", "", R"(k="")"},
      {"space", "a b", R"(k="a b")"},
      {"equals sign", "a=b", R"(k="a=b")"},
      {"double quote", "say \"hi\"", R"(k="say \"hi\"")"},
      {"line feed", "a\nb", R"(k="a\nb")"},
      {"tab", "a\tb", R"(k="a\tb")"},
      {"no-break space", "a\u00a0b", R"(k="a\u00a0b")"},
      {"zero width space", "a\u200bb", R"(k="a\u200bb")"},
      {"invalid UTF-8", "a\xff", R"(k="a\xff")"},
  };
  for (const Case& c : cases) {
    LogRecord record{WallTime{}, LogLevel::kInfo, "m", {LogAttr("k", c.Value)}};
    EXPECT_EQ(FormatLogLine(record, false), "level=INFO msg=m " + c.Want) << c.Name;
  }
  LogRecord odd_key{WallTime{}, LogLevel::kInfo, "m", {LogAttr("a key", "v")}};
  EXPECT_EQ(FormatLogLine(odd_key, false), R"(level=INFO msg=m "a key"=v)");
}

TEST(LogLineTest, WholeLineWithTimeLevelMessageAndError) {
  const WallTime t = WallTime(1'786'932'000'123ms + 456us);
  LogRecord record{t,
                   LogLevel::kWarn,
                   "controller: open turn event ledger",
                   {LogAttr("path", "/s/a.turns.jsonl"),
                    ErrAttr(New("open /s/a.turns.jsonl: permission denied"))}};
  EXPECT_EQ(FormatLogLine(record),
            "time=2026-08-17T02:00:00.123Z level=WARN msg=\"controller: open turn event ledger\" "
            "path=/s/a.turns.jsonl err=\"open /s/a.turns.jsonl: permission denied\"");
}

TEST(LogAttrTest, ValuesTakeTheirTextForms) {
  const std::string owned = "owned";
  struct Case {
    LogAttr Attr;
    const char* Want;
  };
  const Case cases[] = {
      {LogAttr("literal", "text"), "text"},  // not a bool
      {LogAttr("string", owned), "owned"},
      {LogAttr("view", std::string_view("view")), "view"},
      {LogAttr("null pointer", static_cast<const char*>(nullptr)), "<nil>"},
      {LogAttr("true", true), "true"},
      {LogAttr("false", false), "false"},
      {LogAttr("int", -42), "-42"},
      {LogAttr("uint64", std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {LogAttr("double", 1.5), "1.5"},
      {LogAttr("big double", 1e21), "1e+21"},
      {LogAttr("duration", 90s), "1m30s"},
      {LogAttr("short duration", 250ms), "250ms"},
      {LogAttr("no error", Error()), "<nil>"},
      {LogAttr("error", Wrap(New("cause"), "step")), "step: cause"},
      {LogAttr("time", WallTime(1500ms)), "1970-01-01T00:00:01.500Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Attr.Value(), c.Want) << c.Attr.Key();
  EXPECT_EQ(ErrAttr(New("x")).Key(), "err");
}

TEST(LogLevelTest, ParsesNamesAndReadsTheEnvironment) {
  struct Case {
    const char* Text;
    std::optional<LogLevel> Want;
  };
  const Case cases[] = {
      {"debug", LogLevel::kDebug},   {"INFO", LogLevel::kInfo}, {"Warn", LogLevel::kWarn},
      {" error ", LogLevel::kError}, {"warning", std::nullopt}, {"", std::nullopt},
      {"trace", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLogLevel(c.Text), c.Want) << c.Text;

  const char* saved = std::getenv(kLogLevelEnv);
  const std::string saved_value = saved ? saved : "";
  ::setenv(kLogLevelEnv, "debug", 1);
  EXPECT_EQ(LogLevelFromEnvironment(), LogLevel::kDebug);
  ::setenv(kLogLevelEnv, "loud", 1);
  EXPECT_EQ(LogLevelFromEnvironment(), LogLevel::kWarn);
  ::unsetenv(kLogLevelEnv);
  EXPECT_EQ(LogLevelFromEnvironment(), LogLevel::kWarn);
  if (saved) ::setenv(kLogLevelEnv, saved_value.c_str(), 1);
}

TEST(LoggerTest, DropsRecordsBelowItsLevel) {
  auto captured = std::make_shared<CapturedLog>();
  Logger logger(captured, LogLevel::kWarn);
  logger.Log(LogLevel::kDebug, "x: debug");
  logger.Log(LogLevel::kInfo, "x: info");
  logger.Log(LogLevel::kWarn, "x: warn", {{"n", 1}});
  logger.Log(LogLevel::kError, "x: error");
  EXPECT_FALSE(logger.Enabled(LogLevel::kInfo));
  EXPECT_TRUE(logger.Enabled(LogLevel::kError));
  EXPECT_EQ(captured->Lines(), (std::vector<std::string>{"level=WARN msg=\"x: warn\" n=1",
                                                         "level=ERROR msg=\"x: error\""}));

  logger.SetLevel(LogLevel::kDebug);
  logger.Log(LogLevel::kDebug, "x: now shown");
  EXPECT_EQ(captured->Records().back().Message, "x: now shown");
}

TEST(LoggerTest, ScopedSinkCapturesTheDefaultLoggerAndRestoresIt) {
  const LogLevel before = DefaultLogger().Level();
  auto captured = std::make_shared<CapturedLog>();
  {
    ScopedLogSink scope(captured, LogLevel::kInfo);
    LogDebug("test: hidden");
    LogInfo("test: shown", {{"k", "v"}});
    LogError("test: failed", {ErrAttr(New("boom"))});
  }
  EXPECT_EQ(captured->Lines(),
            (std::vector<std::string>{"level=INFO msg=\"test: shown\" k=v",
                                      "level=ERROR msg=\"test: failed\" err=boom"}));
  EXPECT_EQ(DefaultLogger().Level(), before);
  LogError("test: after the scope");
  EXPECT_EQ(captured->Records().size(), 2u);
}

TEST(LoggerTest, StandardErrorGetsOneLinePerRecord) {
  Logger logger(NewStderrLogSink(), LogLevel::kInfo);
  ::testing::internal::CaptureStderr();
  logger.Log(LogLevel::kInfo, "serve: listening", {{"addr", "127.0.0.1:0"}});
  logger.Log(LogLevel::kDebug, "serve: hidden");
  const std::string out = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.starts_with("time=")) << out;
  EXPECT_TRUE(out.ends_with(" level=INFO msg=\"serve: listening\" addr=127.0.0.1:0\n")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// Fails the test when two writes overlap.
class OverlapCheckingSink : public LogSink {
 public:
  void Write(const LogRecord&) override {
    if (Inside.exchange(true)) Overlapped = true;
    std::this_thread::yield();
    ++Count;
    Inside = false;
  }
  std::atomic<bool> Inside{false};
  std::atomic<bool> Overlapped{false};
  std::atomic<int> Count{0};
};

TEST(LoggerTest, ConcurrentRecordsAreWrittenOneAtATime) {
  auto sink = std::make_shared<OverlapCheckingSink>();
  Logger logger(sink, LogLevel::kDebug);
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kEach; ++i) logger.Log(LogLevel::kInfo, "test: tick", {{"thread", t}});
    });
  }
  // Swapping the sink while others log is safe too.
  auto spare = std::make_shared<CapturedLog>();
  logger.SetSink(logger.SetSink(spare));
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(sink->Overlapped);
  EXPECT_EQ(sink->Count + static_cast<int>(spare->Records().size()), kThreads * kEach);
}

}  // namespace
}  // namespace quillmar::base
