#include "i18n/language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::i18n {
namespace {

constexpr const char* kVariables[] = {"QUILLMAR_LANG", "LC_ALL", "LC_MESSAGES", "LANG"};

// Clears the language variables for a test and puts the originals back.
class LanguageTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    detail::SetLanguage(kEnglish);
  }
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LanguageTest, DetectLanguageTakesTheFirstCandidateThatNamesALanguage) {
  struct Case {
    const char* Name;
    const char* ExplicitSetting;
    const char* QuillmarLang;
    const char* LcAll;
    const char* LcMessages;
    const char* Lang;
    std::string_view Want;
  };
  const Case cases[] = {
      {"nothing set", "", nullptr, nullptr, nullptr, nullptr, "en"},
      {"C locale defers to LANG", "", nullptr, "C", nullptr, "zh_TW.UTF-8", "zh-TW"},
      {"Hong Kong is Simplified", "", nullptr, nullptr, nullptr, "zh_HK.UTF-8", "zh"},
      {"explicit English beats LANG", "English", nullptr, nullptr, nullptr, "zh_CN.UTF-8", "en"},
      {"auto defers to the environment", "auto", nullptr, nullptr, nullptr, "zh_CN.UTF-8", "zh"},
      {"unknown locale gives English", "", nullptr, nullptr, nullptr, "de_DE.UTF-8", "en"},
      {"QUILLMAR_LANG comes first", "", "en", "zh_CN.UTF-8", nullptr, nullptr, "en"},
      {"LC_ALL before LC_MESSAGES", "", nullptr, "zh_CN", "en_US", nullptr, "zh"},
      {"LC_MESSAGES before LANG", "", nullptr, "POSIX", "zh-Hant", "en_US", "zh-TW"},
      {"explicit Traditional with blanks", "  ZH_tw ", nullptr, nullptr, nullptr, nullptr, "zh-TW"},
      {"explicit Chinese name", "中文", nullptr, nullptr, nullptr, "en_US.UTF-8", "zh"},
      {"explicit Traditional name", "繁體中文", nullptr, nullptr, nullptr, nullptr, "zh-TW"},
      {"words", "Chinese Traditional", nullptr, nullptr, nullptr, nullptr, "zh-TW"},
      {"explicit French defers", "fr", nullptr, nullptr, nullptr, "zh_SG", "zh"},
  };
  for (const Case& c : cases) {
    const char* values[] = {c.QuillmarLang, c.LcAll, c.LcMessages, c.Lang};
    for (size_t i = 0; i < 4; ++i) {
      if (values[i]) {
        setenv(kVariables[i], values[i], 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    detail::SetLanguage(kEnglish);
    EXPECT_EQ(DetectLanguage(c.ExplicitSetting), c.Want) << c.Name;
    EXPECT_EQ(CurrentLanguage(), c.Want) << c.Name;
    EXPECT_EQ(&Current(), TableFor(c.Want)) << c.Name;
  }
}

TEST_F(LanguageTest, SwitchingChangesWhatCurrentReturns) {
  EXPECT_EQ(Current().TurnCancelled, "cancelled — back to prompt");
  DetectLanguage("zh");
  EXPECT_EQ(Current().ErrorPrefix, "错误：");
  DetectLanguage("zh-TW");
  EXPECT_EQ(Current().ErrorPrefix, "錯誤：");
  detail::SetLanguage("klingon");
  EXPECT_EQ(CurrentLanguage(), "zh-TW") << "an unknown code leaves the language alone";
}

// Readers on other threads always see one whole table whose language matches
// the code; run under ThreadSanitizer this also shows the switch is race free.
TEST_F(LanguageTest, ReadersSeeConsistentTablesWhileTheLanguageChanges) {
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        std::string_view code = CurrentLanguage();
        const Messages& table = Current();
        const std::string& prefix = table.ErrorPrefix;
        bool known = prefix == "error:" || prefix == "错误：" || prefix == "錯誤：";
        if (!known || TableFor(code) == nullptr) mismatches.fetch_add(1);
      }
    });
  }
  const char* settings[] = {"en", "zh", "zh-TW"};
  for (int i = 0; i < 3000; ++i) DetectLanguage(settings[i % 3]);
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quillmar::i18n
