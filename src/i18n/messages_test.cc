#include "i18n/messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/report_hosts.h"

namespace quillmar::i18n {
namespace {

constexpr std::string_view kCodes[] = {kEnglish, kSimplifiedChinese, kTraditionalChinese};

// The placeholders of a format text in order ("%%" is a literal percent).
std::vector<std::string> Placeholders(std::string_view text) {
  std::vector<std::string> found;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%') {
      ++i;
      continue;
    }
    found.push_back(std::string(text.substr(i, 2)));
    ++i;
  }
  return found;
}

TEST(MessagesTest, EveryFieldHasAllThreeLanguagesWithTheSamePlaceholders) {
  const Messages& english = *TableFor(kEnglish);
  ASSERT_EQ(MessageFields().size(), 555u);
  for (const MessageField& field : MessageFields()) {
    const std::string& reference = english.*field.Text;
    for (std::string_view code : kCodes) {
      const std::string& text = TableFor(code)->*field.Text;
      EXPECT_FALSE(text.empty()) << field.Name << " in " << code;
      EXPECT_EQ(Placeholders(text), Placeholders(reference)) << field.Name << " in " << code;
      for (const std::string& placeholder : Placeholders(text)) {
        EXPECT_THAT(placeholder, testing::AnyOf("%s", "%d", "%q", "%v"))
            << field.Name << " in " << code << ": " << text;
      }
    }
  }
}

TEST(MessagesTest, ReceiptGapKindsLabelTheSameKindsInEveryLanguage) {
  const std::vector<std::string> kinds = {
      "declared_unverified", "failed_verification", "missing_check",     "stale_verification",
      "unbacked_claim",      "unproven_criterion",  "unreviewed_change", "unverified_change"};
  for (std::string_view code : kCodes) {
    const auto& labels = TableFor(code)->ReceiptGapKinds;
    std::vector<std::string> keys;
    for (const auto& [kind, label] : labels) {
      keys.push_back(kind);
      EXPECT_FALSE(label.empty()) << kind << " in " << code;
    }
    EXPECT_EQ(keys, kinds) << code;
  }
  EXPECT_EQ(TableFor(kEnglish)->ReceiptGapKinds.at("unbacked_claim"), "claimed but unsupported");
  EXPECT_EQ(TableFor(kTraditionalChinese)->ReceiptGapKinds.at("declared_unverified"),
            "自己申報未驗證");
}

TEST(MessagesTest, TablesDifferByLanguageAndUnknownCodesHaveNone) {
  EXPECT_EQ(TableFor(kEnglish)->ErrorPrefix, "error:");
  EXPECT_EQ(TableFor(kSimplifiedChinese)->ErrorPrefix, "错误：");
  EXPECT_EQ(TableFor(kTraditionalChinese)->ErrorPrefix, "錯誤：");
  EXPECT_EQ(TableFor("fr"), nullptr);
  EXPECT_EQ(TableFor("zh-tw"), nullptr) << "codes are exact";
}

TEST(MessagesTest, ReportingTextsNameTheReportingHosts) {
  for (std::string_view code : kCodes) {
    const Messages& table = *TableFor(code);
    EXPECT_THAT(table.CliTelemetryConsentNotice, testing::HasSubstr(std::string(kTelemetryHost)))
        << code;
    EXPECT_THAT(table.ReportSendPrompt, testing::HasSubstr(std::string(kCrashReportHost))) << code;
  }
}

TEST(MessagesTest, ProviderStatusMessageMapsStatusesToTheirTexts) {
  const Messages& table = *TableFor(kEnglish);
  struct Case {
    int Status;
    const std::string& Want;
  };
  const Case cases[] = {
      {400, table.ProviderErrBadRequest},
      {401, table.ProviderErrAuth},
      {402, table.ProviderErrInsufficientBalance},
      {403, table.ProviderErrAuth},
      {422, table.ProviderErrUnprocessable},
      {429, table.ProviderErrRateLimited},
      {500, table.ProviderErrServer},
      {503, table.ProviderErrServerBusy},
  };
  for (const Case& c : cases) EXPECT_EQ(table.ProviderStatusMessage(c.Status), c.Want) << c.Status;
  for (int status : {0, 200, 404, 408, 502, 504}) {
    EXPECT_EQ(table.ProviderStatusMessage(status), "") << status;
  }
  EXPECT_EQ(TableFor(kSimplifiedChinese)->ProviderStatusMessage(429),
            TableFor(kSimplifiedChinese)->ProviderErrRateLimited);
}

}  // namespace
}  // namespace quillmar::i18n
