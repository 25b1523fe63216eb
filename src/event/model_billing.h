// ModelBilling: what the cost-quote sink needs of the runtime assembly, the
// billing facts of each configured model. The runtime assembly implements it
// over its loaded configuration and installs it into the session's
// QuoteContext (QuoteContext::SetModelBilling); both answers run outside the
// context's lock and may be asked from any task.
#pragma once

#include <string>
#include <string_view>

#include "billing/quote.h"

namespace quillmar::event {

class ModelBilling {
 public:
  virtual ~ModelBilling() = default;
  // The billing mode configured for the provider entry the reference
  // resolves to; empty when it does not resolve. Never fails.
  virtual std::string BillingModeForModel(std::string_view model_ref) const = 0;
  // The provider entry's pricing identity for that model (provider kind,
  // model id, billing mode, schedule id, catalog source); the empty
  // PricingContext when the reference does not resolve. Never fails.
  virtual billing::PricingContext PricingContextForModel(std::string_view model_ref) const = 0;
};

}  // namespace quillmar::event
