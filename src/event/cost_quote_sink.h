// The cost-quote sink gives every usage event that has no cost quote one,
// priced from the event's usage and pricing and from a shared QuoteContext:
// the user's display currency and the configuration's billing facts per
// model. Every other event and every audit record passes through unchanged.
// The runtime assembly builds one QuoteContext per session runtime, puts a
// CostQuoteSink in front of the front end's sink and wraps the result in
// Sync; the wire form prices usage that still lacks a quote with
// EnsureCostQuote and no context.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/shared_mutex.h"
#include "base/thread_annotations.h"
#include "billing/quote.h"
#include "event/audit_forwarder.h"
#include "event/model_billing.h"
#include "event/sink.h"

namespace quillmar::event {

// Shared by the sinks of one session runtime; the display currency may
// change while sinks on other tasks build quotes.
class QuoteContext {
 public:
  using NowFunc = std::function<base::WallTime()>;
  // Both are answered from the loaded configuration (the runtime assembly
  // sets them); they run outside the context's lock, on any task.
  using BillingModeFunc = std::function<std::string(std::string_view model_ref)>;
  using PricingContextFunc = std::function<billing::PricingContext(std::string_view model_ref)>;

  // The currency normalised; the request becomes it with source "explicit".
  void SetDisplay(std::string_view currency);
  // The currency normalised; the request takes the given source ("auto"
  // when empty), and the legacy display currency takes the currency too.
  void SetDisplayRequest(std::string_view currency, std::string_view source);

  // Unset: the system clock.
  void SetNow(NowFunc now);
  // The billing mode of a configured model ("" when unknown).
  void SetBillingModeForModel(BillingModeFunc fn);
  // The billing facts a quote of a configured model is priced with.
  void SetPricingContextForModel(PricingContextFunc fn);
  // Sets both per-model functions from the runtime assembly's answers; the
  // context keeps the object alive. Null clears both.
  void SetModelBilling(std::shared_ptr<const ModelBilling> billing);

  // The display currency in its legacy form.
  std::string DisplayCurrency() const;
  // The display currency the user asked for, with where the request came from.
  billing::DisplayRequest DisplayRequest() const;

  // What one quote is built from, read consistently under the lock.
  struct Snapshot {
    std::string Currency;
    std::string Source;
    NowFunc Now;
    BillingModeFunc BillingMode;
    PricingContextFunc PricingContext;
  };
  // Everything one quote needs, read under one lock.
  Snapshot Read() const;

 private:
  mutable base::SharedMutex mutex_;                  // guards every member below
  std::string display_currency_ GUARDED_BY(mutex_);  // legacy form of the request
  billing::DisplayRequest display_request_ GUARDED_BY(mutex_);
  NowFunc now_ GUARDED_BY(mutex_);
  BillingModeFunc billing_mode_ GUARDED_BY(mutex_);
  PricingContextFunc pricing_context_ GUARDED_BY(mutex_);
};

class CostQuoteSink : public Sink, public AuditForwarder {
 public:
  // No context: a new empty one.
  CostQuoteSink(std::shared_ptr<Sink> inner, std::shared_ptr<QuoteContext> ctx);

  // A usage event with usage and no quote gets one; then, with an inner
  // sink, the event goes on.
  void Emit(const Event& event) override;

  const std::shared_ptr<QuoteContext> Ctx;
};

// A shared CostQuoteSink in front of inner.
std::shared_ptr<CostQuoteSink> NewCostQuoteSink(std::shared_ptr<Sink> inner,
                                                std::shared_ptr<QuoteContext> ctx);

// The quote of the event's usage; none when the event has no usage. Usage
// the provider did not report is priced from the counts but marked
// "unavailable" ("usage_unknown"); usage without pricing gets an unpriced
// quote ("no_price"). The context may be absent.
std::optional<billing::CostQuote> EnsureCostQuote(const QuoteContext* ctx, const Event& event);

}  // namespace quillmar::event
