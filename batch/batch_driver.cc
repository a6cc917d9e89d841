// The batch mode priced by the driver built into the program: a pricer
// handle (pricing/pricer_handle.h) per worker thread, as the library's
// piece entry prices through, binding the built-in calculators, all
// pricing with one data set; each gives the same bytes as the entry
// ZKDRV100 with that set.
#include <memory>
#include <vector>

#include "base/command_line.h"
#include "batch/batch.h"
#include "pricing/builtin_calcs.h"
#include "pricing/loaded_wage_set.h"
#include "pricing/pricer_handle.h"
#include "pricing/wage_tables.h"

namespace zk::batch {

namespace {

// Prices through a handle of the engine's. Its calculators are built in and
// always bind, so no claim gets "97": the claims need no run status
// (HandlePricer's), and each is one call of the handle's driver.
class BuiltinHandlePricer : public ClaimPricer {
 public:
  explicit BuiltinHandlePricer(zk_pricer& p) : p_(p) {}
  void Price(BillRecord& bill, PpsRecord& pps) override { (void)p_.driver.Price(bill, pps); }

 private:
  zk_pricer& p_;
};

class DriverEngine : public PricingEngine {
 public:
  explicit DriverEngine(std::unique_ptr<const LoadedWageSet> loaded)
      : loaded_(std::move(loaded)), set_(loaded_ != nullptr ? &loaded_->set() : &kBuiltinWageSet) {}
  // The pricer's handle stays the engine's, for as long as the engine.
  std::unique_ptr<ClaimPricer> NewPricer() override {
    handles_.push_back(std::make_unique<zk_pricer>(&BuiltinCalculator, set_));
    return std::make_unique<BuiltinHandlePricer>(*handles_.back());
  }
  std::string_view DataSetLabel() const override { return set_->official ? "official" : "sample"; }
  std::string DataSetTitle() const override { return zk::DataSetTitle(*set_); }

 private:
  std::unique_ptr<const LoadedWageSet> loaded_;  // null: the compiled-in set
  const WageSet* set_;
  std::vector<std::unique_ptr<zk_pricer>> handles_;
};

}  // namespace

int RunBatch(const BatchOptions& options) {
  std::unique_ptr<const LoadedWageSet> loaded;
  if (!options.data_set.empty()) {
    if (const Status s = LoadedWageSet::Load(options.data_set, loaded); !s.ok()) {
      cli::Complain(options.program, s.reason());
      return kExitFailed;
    }
  }
  DriverEngine engine(std::move(loaded));
  return RunBatch(options, engine);
}

}  // namespace zk::batch
