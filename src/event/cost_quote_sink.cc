#include "event/cost_quote_sink.h"

#include "base/mutex.h"
#include "base/text.h"
#include "billing/currency.h"

namespace quillmar::event {
namespace {

constexpr std::string_view kSourceExplicit = "explicit";
constexpr std::string_view kSourceAuto = "auto";
constexpr std::string_view kModePayg = "payg";
constexpr std::string_view kModeSubscriptionEquivalent = "subscription_equivalent";
constexpr std::string_view kTokenPlan = "token-plan";
constexpr std::string_view kReasonUsageUnknown = "usage_unknown";
constexpr std::string_view kReasonNoPrice = "no_price";

billing::UsageTokens UsageTokensOf(const transcript::Usage& usage) {
  billing::UsageTokens tokens;
  tokens.PromptTokens = usage.PromptTokens;
  tokens.CompletionTokens = usage.CompletionTokens;
  tokens.CacheHitTokens = usage.CacheHitTokens;
  tokens.CacheMissTokens = usage.CacheMissTokens;
  tokens.CacheWriteTokens = usage.CacheWriteTokens;
  tokens.CacheWriteBilledTokens = usage.CacheWriteBilledTokens;
  tokens.Estimated = usage.Estimated;
  return tokens;
}

billing::RateCard RateCardOf(const transcript::Pricing& pricing) {
  billing::RateCard rates;
  rates.CacheHit = pricing.CacheHit;
  rates.Input = pricing.Input;
  rates.Output = pricing.Output;
  rates.Currency = billing::NormalizeCurrency(pricing.Currency);
  return rates;
}

std::string BillingModeOf(const QuoteContext::Snapshot& snap, std::string_view model_ref) {
  if (!snap.BillingMode) return {};
  return std::string(base::TrimSpace(snap.BillingMode(model_ref)));
}

billing::PricingContext PricingContextOf(const QuoteContext* ctx,
                                         const QuoteContext::Snapshot& snap,
                                         std::string_view model_ref) {
  if (ctx == nullptr) return {};
  if (snap.PricingContext) return snap.PricingContext(model_ref);
  billing::PricingContext pc;
  pc.BillingMode = BillingModeOf(snap, model_ref);
  return pc;
}

std::string FirstUsageSource(const Event& event) {
  std::string_view source = base::TrimSpace(event.UsageSource);
  if (source.empty()) source = base::TrimSpace(event.Source);
  if (source.empty()) source = "executor";
  return std::string(source);
}

bool ContainsTokenPlan(std::string_view text) {
  return base::ToLower(text).find(kTokenPlan) != std::string::npos;
}

}  // namespace

void QuoteContext::SetDisplay(std::string_view currency) {
  std::string code = billing::NormalizeCurrency(currency);
  base::WriterMutexLock lock(mutex_);
  display_currency_ = code;
  display_request_ = billing::DisplayRequest{code, std::string(kSourceExplicit)};
}

void QuoteContext::SetDisplayRequest(std::string_view currency, std::string_view source) {
  std::string code = billing::NormalizeCurrency(currency);
  base::WriterMutexLock lock(mutex_);
  display_request_ =
      billing::DisplayRequest{code, std::string(source.empty() ? kSourceAuto : source)};
  display_currency_ = code;
}

void QuoteContext::SetNow(NowFunc now) {
  base::WriterMutexLock lock(mutex_);
  now_ = std::move(now);
}

void QuoteContext::SetBillingModeForModel(BillingModeFunc fn) {
  base::WriterMutexLock lock(mutex_);
  billing_mode_ = std::move(fn);
}

void QuoteContext::SetPricingContextForModel(PricingContextFunc fn) {
  base::WriterMutexLock lock(mutex_);
  pricing_context_ = std::move(fn);
}

void QuoteContext::SetModelBilling(std::shared_ptr<const ModelBilling> billing) {
  BillingModeFunc mode;
  PricingContextFunc pricing;
  if (billing != nullptr) {
    mode = [billing](std::string_view model_ref) {
      return billing->BillingModeForModel(model_ref);
    };
    pricing = [billing](std::string_view model_ref) {
      return billing->PricingContextForModel(model_ref);
    };
  }
  base::WriterMutexLock lock(mutex_);
  billing_mode_ = std::move(mode);
  pricing_context_ = std::move(pricing);
}

std::string QuoteContext::DisplayCurrency() const {
  base::ReaderMutexLock lock(mutex_);
  return display_currency_;
}

billing::DisplayRequest QuoteContext::DisplayRequest() const {
  base::ReaderMutexLock lock(mutex_);
  return display_request_;
}

QuoteContext::Snapshot QuoteContext::Read() const {
  base::ReaderMutexLock lock(mutex_);
  Snapshot snap;
  snap.Currency = display_request_.Currency.empty() ? display_currency_ : display_request_.Currency;
  snap.Source = display_request_.Source;
  if (snap.Source.empty()) snap.Source = snap.Currency.empty() ? kSourceAuto : kSourceExplicit;
  snap.Now = now_;
  snap.BillingMode = billing_mode_;
  snap.PricingContext = pricing_context_;
  return snap;
}

CostQuoteSink::CostQuoteSink(std::shared_ptr<Sink> inner, std::shared_ptr<QuoteContext> ctx)
    : AuditForwarder(std::move(inner)),
      Ctx(ctx != nullptr ? std::move(ctx) : std::make_shared<QuoteContext>()) {}

void CostQuoteSink::Emit(const Event& event) {
  if (event.Kind == Kind::kUsage && event.Usage && !event.CostQuote) {
    Event priced = event;
    priced.CostQuote = EnsureCostQuote(Ctx.get(), event);
    if (Inner != nullptr) Inner->Emit(priced);
    return;
  }
  if (Inner != nullptr) Inner->Emit(event);
}

std::shared_ptr<CostQuoteSink> NewCostQuoteSink(std::shared_ptr<Sink> inner,
                                                std::shared_ptr<QuoteContext> ctx) {
  return std::make_shared<CostQuoteSink>(std::move(inner), std::move(ctx));
}

std::optional<billing::CostQuote> EnsureCostQuote(const QuoteContext* ctx, const Event& event) {
  if (!event.Usage) return std::nullopt;
  QuoteContext::Snapshot snap;
  if (ctx != nullptr) {
    snap = ctx->Read();
  } else {
    snap.Source = kSourceAuto;
  }

  if (event.Usage->Unknown) {
    // Priced from whatever counts there are, but never shown as a fact.
    Event known = event;
    known.Usage->Unknown = false;
    std::optional<billing::CostQuote> quote = EnsureCostQuote(ctx, known);
    quote->Estimated = true;
    quote->CostComplete = false;
    quote->DisplayComplete = false;
    quote->Complete = false;
    quote->DisplayStatus = billing::kDisplayUnavailable;
    quote->IncompleteReason = kReasonUsageUnknown;
    return quote;
  }

  if (!event.Pricing) {
    billing::CostQuote quote;
    quote.Estimated = true;
    quote.DisplayStatus = billing::kDisplayUnavailable;
    quote.IncompleteReason = kReasonNoPrice;
    quote.ModelRef = event.ModelRef;
    quote.UsageSource = event.UsageSource;
    return quote;
  }

  billing::PricingContext pc = PricingContextOf(ctx, snap, event.ModelRef);
  std::string mode(base::TrimSpace(pc.BillingMode));
  if (mode.empty()) {
    mode = ContainsTokenPlan(event.ModelRef) || ContainsTokenPlan(event.Source)
               ? kModeSubscriptionEquivalent
               : kModePayg;
  }
  billing::QuoteInput input;
  input.Usage = UsageTokensOf(*event.Usage);
  input.Rates = RateCardOf(*event.Pricing);
  input.OccurredAt = snap.Now ? snap.Now() : base::SystemClock().Now();
  input.Display = billing::DisplayRequest{snap.Currency, snap.Source};
  input.BillingMode = mode;
  input.ModelRef = event.ModelRef;
  input.UsageSource = FirstUsageSource(event);
  input.CatalogSource = pc.CatalogSource;
  input.ScheduleId = pc.ScheduleId;
  input.ProviderKind = pc.ProviderKind;
  input.ModelId = pc.ModelId;
  return billing::BuildQuote(input);
}

}  // namespace quillmar::event
