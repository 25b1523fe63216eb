#include "event/cost_quote_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "event/testing/recording_sink.h"

namespace quillmar::event {
namespace {

using testing::RecordingSink;

Event UsageEvent(bool with_pricing) {
  Event e;
  e.Kind = Kind::kUsage;
  e.ModelRef = "acme/model-x";
  e.Usage = transcript::Usage{};
  e.Usage->PromptTokens = 1'000'000;
  e.Usage->CompletionTokens = 500'000;
  e.Usage->TotalTokens = 1'500'000;
  if (with_pricing)
    e.Pricing = transcript::Pricing{.CacheHit = 0.5, .Input = 2, .Output = 8, .Currency = "CNY"};
  return e;
}

class CostQuoteSinkTest : public ::testing::Test {
 protected:
  Event EmitOne(const Event& e) {
    sink_->Emit(e);
    std::vector<Event> events = recorder_->Events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? Event{} : events.back();
  }

  std::shared_ptr<RecordingSink> recorder_ = std::make_shared<RecordingSink>();
  std::shared_ptr<QuoteContext> ctx_ = std::make_shared<QuoteContext>();
  std::shared_ptr<CostQuoteSink> sink_ = NewCostQuoteSink(recorder_, ctx_);
};

TEST_F(CostQuoteSinkTest, PricesUsageFromTheRateCard) {
  Event got = EmitOne(UsageEvent(true));
  ASSERT_TRUE(got.CostQuote);
  const billing::CostQuote& q = *got.CostQuote;
  EXPECT_EQ(q.Original.Amount, "6");  // 1M input at 2 + 0.5M output at 8, per million
  EXPECT_EQ(q.Original.Currency, "CNY");
  EXPECT_EQ(q.BillingMode, "payg");
  EXPECT_EQ(q.ModelRef, "acme/model-x");
  EXPECT_EQ(q.UsageSource, "executor");
  EXPECT_EQ(q.DisplayStatus, "matched");
  ASSERT_TRUE(q.Selected);
  EXPECT_EQ(*q.Selected, q.Original) << "no display currency: the original is shown";
}

TEST_F(CostQuoteSinkTest, PassesEventsThatNeedNoQuoteUnchanged) {
  Event quoted = UsageEvent(true);
  quoted.CostQuote = billing::CostQuote{.BillingMode = "already"};
  Event notice;
  notice.Kind = Kind::kNotice;
  notice.Text = "hello";
  Event usage_kind_without_usage;
  usage_kind_without_usage.Kind = Kind::kUsage;
  for (const Event& e : {quoted, notice, usage_kind_without_usage}) {
    recorder_ = std::make_shared<RecordingSink>();
    sink_ = NewCostQuoteSink(recorder_, ctx_);
    EXPECT_EQ(EmitOne(e), e);
  }
}

TEST_F(CostQuoteSinkTest, UsageWithoutPricingIsUnpriced) {
  Event e = UsageEvent(false);
  e.UsageSource = "  subagent ";
  Event got = EmitOne(e);
  ASSERT_TRUE(got.CostQuote);
  EXPECT_EQ(got.CostQuote->DisplayStatus, "unavailable");
  EXPECT_EQ(got.CostQuote->IncompleteReason, "no_price");
  EXPECT_TRUE(got.CostQuote->Estimated);
  EXPECT_EQ(got.CostQuote->ModelRef, "acme/model-x");
  EXPECT_EQ(got.CostQuote->UsageSource, "  subagent ") << "the event's own, untrimmed";
  EXPECT_FALSE(got.CostQuote->Selected);
}

TEST_F(CostQuoteSinkTest, UnknownUsageIsPricedButNeverComplete) {
  Event e = UsageEvent(true);
  e.Usage->Unknown = true;
  Event got = EmitOne(e);
  ASSERT_TRUE(got.CostQuote);
  const billing::CostQuote& q = *got.CostQuote;
  EXPECT_EQ(q.Original.Amount, "6") << "priced from the counts";
  EXPECT_TRUE(q.Estimated);
  EXPECT_FALSE(q.CostComplete);
  EXPECT_FALSE(q.DisplayComplete);
  EXPECT_FALSE(q.Complete);
  EXPECT_EQ(q.DisplayStatus, "unavailable");
  EXPECT_EQ(q.IncompleteReason, "usage_unknown");
  EXPECT_TRUE(e.Usage->Unknown) << "the caller's event is not changed";
}

TEST_F(CostQuoteSinkTest, BillingModeFromConfigurationOrTokenPlanHint) {
  struct Case {
    std::string Name;
    std::string ModelRef;
    std::string Source;
    std::string Configured;  // what BillingModeForModel answers
    std::string Want;
  };
  const Case cases[] = {
      {"default", "acme/model-x", "executor", "", "payg"},
      {"token plan in the model, any case", "acme/Token-Plan-x", "executor", "",
       "subscription_equivalent"},
      {"token plan in the source", "acme/model-x", "token-plan-runner", "",
       "subscription_equivalent"},
      {"configured mode wins, trimmed", "acme/token-plan", "executor", "  coding_plan ",
       "coding_plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto ctx = std::make_shared<QuoteContext>();
    std::vector<std::string> asked;
    ctx->SetBillingModeForModel([&, configured = c.Configured](std::string_view model) {
      asked.emplace_back(model);
      return configured;
    });
    Event e = UsageEvent(true);
    e.ModelRef = c.ModelRef;
    e.Source = c.Source;
    std::optional<billing::CostQuote> q = EnsureCostQuote(ctx.get(), e);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->BillingMode, c.Want);
    EXPECT_EQ(asked, std::vector<std::string>{c.ModelRef});
  }
}

TEST_F(CostQuoteSinkTest, PricingContextForModelSuppliesTheWholeIdentity) {
  ctx_->SetBillingModeForModel([](std::string_view) { return std::string("ignored"); });
  ctx_->SetPricingContextForModel([](std::string_view) {
    return billing::PricingContext{.BillingMode = " payg ", .CatalogSource = "config"};
  });
  Event e = UsageEvent(true);
  e.UsageSource = " subagent ";
  std::optional<billing::CostQuote> q = EnsureCostQuote(ctx_.get(), e);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->BillingMode, "payg");
  EXPECT_EQ(q->CatalogSource, "config");
  EXPECT_EQ(q->UsageSource, "subagent");
}

// The runtime assembly's answers, from a small table of configured models.
class ConfiguredModels : public ModelBilling {
 public:
  std::string BillingModeForModel(std::string_view model_ref) const override {
    return model_ref == "acme/model-x" ? "coding_plan" : "";
  }
  billing::PricingContext PricingContextForModel(std::string_view model_ref) const override {
    if (model_ref != "acme/model-x") return {};
    return billing::PricingContext{.ProviderKind = "openai",
                                   .ModelId = "model-x",
                                   .BillingMode = "coding_plan",
                                   .ScheduleId = "peak",
                                   .CatalogSource = "config"};
  }
};

TEST_F(CostQuoteSinkTest, ModelBillingAnswersForConfiguredModels) {
  ctx_->SetModelBilling(std::make_shared<ConfiguredModels>());
  Event known = UsageEvent(true);
  std::optional<billing::CostQuote> q = EnsureCostQuote(ctx_.get(), known);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->BillingMode, "coding_plan");
  EXPECT_EQ(q->CatalogSource, "config");

  // A reference that does not resolve falls back to the usual default.
  Event unknown = UsageEvent(true);
  unknown.ModelRef = "other/token-plan-y";
  q = EnsureCostQuote(ctx_.get(), unknown);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->BillingMode, "subscription_equivalent");
  EXPECT_EQ(q->CatalogSource, "");

  // Cleared: no configuration facts at all.
  ctx_->SetModelBilling(nullptr);
  q = EnsureCostQuote(ctx_.get(), known);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->BillingMode, "payg");
}

TEST_F(CostQuoteSinkTest, DisplayRequestsAreNormalised) {
  ctx_->SetDisplay("rmb");
  EXPECT_EQ(ctx_->DisplayCurrency(), "CNY");
  EXPECT_EQ(ctx_->DisplayRequest(), (billing::DisplayRequest{"CNY", "explicit"}));
  ctx_->SetDisplayRequest("usd", "");
  EXPECT_EQ(ctx_->DisplayCurrency(), "USD");
  EXPECT_EQ(ctx_->DisplayRequest(), (billing::DisplayRequest{"USD", "auto"}));
  ctx_->SetDisplayRequest("eur", "config");
  EXPECT_EQ(ctx_->DisplayRequest(), (billing::DisplayRequest{"EUR", "config"}));
}

TEST_F(CostQuoteSinkTest, SnapshotDefaults) {
  QuoteContext::Snapshot none = QuoteContext().Read();
  EXPECT_EQ(none.Currency, "");
  EXPECT_EQ(none.Source, "auto");
  // A currency without a source counts as an explicit wish.
  QuoteContext legacy;
  legacy.SetDisplayRequest("", "");
  EXPECT_EQ(legacy.Read().Source, "auto");
  legacy.SetDisplay("usd");
  EXPECT_EQ(legacy.Read().Currency, "USD");
  EXPECT_EQ(legacy.Read().Source, "explicit");
}

TEST_F(CostQuoteSinkTest, DisplayCurrencyThatCannotBeMetFallsBackToTheOriginal) {
  ctx_->SetDisplay("USD");
  Event got = EmitOne(UsageEvent(true));
  ASSERT_TRUE(got.CostQuote);
  EXPECT_EQ(got.CostQuote->DisplayStatus, "fallback_original");
  ASSERT_TRUE(got.CostQuote->Selected);
  EXPECT_EQ(got.CostQuote->Selected->Currency, "CNY");
}

TEST_F(CostQuoteSinkTest, NowComesFromTheContextClock) {
  base::FakeClock clock(base::WallTime(std::chrono::seconds(1'700'000'000)));
  ctx_->SetNow([&] { return clock.Now(); });
  std::optional<billing::CostQuote> q = EnsureCostQuote(ctx_.get(), UsageEvent(true));
  ASSERT_TRUE(q);
  ASSERT_EQ(q->Valuations.count("CNY"), 1u);
  EXPECT_EQ(q->Valuations.at("CNY").AsOf, "2023-11-14");
}

TEST_F(CostQuoteSinkTest, NoContextGivesAnAutoRequestAndTheOriginal) {
  auto sink = NewCostQuoteSink(recorder_, nullptr);
  ASSERT_NE(sink->Ctx, nullptr) << "an absent context is replaced by an empty one";
  std::optional<billing::CostQuote> q = EnsureCostQuote(nullptr, UsageEvent(true));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->DisplayStatus, "matched");
  EXPECT_FALSE(EnsureCostQuote(nullptr, Event{}));
}

TEST_F(CostQuoteSinkTest, AuditRecordsPassThrough) {
  RecordTurnCompletion(sink_.get());
  RecordWorkspaceMutation(sink_.get(), {});
  EXPECT_EQ(recorder_->Size(), 2u);
}

TEST_F(CostQuoteSinkTest, DisplayMayChangeWhileQuotesAreBuilt) {
  std::thread changer([&] {
    for (int i = 0; i < 500; ++i) ctx_->SetDisplay(i % 2 == 0 ? "usd" : "cny");
  });
  for (int i = 0; i < 500; ++i) {
    std::optional<billing::CostQuote> q = EnsureCostQuote(ctx_.get(), UsageEvent(true));
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->DisplayStatus == "matched" || q->DisplayStatus == "fallback_original")
        << q->DisplayStatus;
  }
  changer.join();
}

}  // namespace
}  // namespace quillmar::event
