// The batch mode priced by the driver built into the program: a Driver of
// its own per worker thread (what a pricer handle of the library holds),
// binding the built-in calculators, all pricing with one data set; each
// gives the same bytes as the entry ZKDRV100 with that set.
#include <memory>

#include "base/command_line.h"
#include "batch/batch.h"
#include "pricing/builtin_calcs.h"
#include "pricing/driver.h"
#include "pricing/loaded_wage_set.h"
#include "pricing/wage_tables.h"

namespace zk::batch {

namespace {

// Its calculators are built in and always bind, so no claim gets "97": a
// claim is one call of the driver, without the run status a handle keeps.
class DriverPricer : public ClaimPricer {
 public:
  explicit DriverPricer(const WageSet* set) : driver_(&BuiltinCalculator, set) {}
  void Price(BillRecord& bill, PpsRecord& pps) override { (void)driver_.Price(bill, pps); }

 private:
  Driver driver_;
};

class DriverEngine : public PricingEngine {
 public:
  explicit DriverEngine(std::unique_ptr<const LoadedWageSet> loaded)
      : loaded_(std::move(loaded)), set_(loaded_ != nullptr ? &loaded_->set() : &kBuiltinWageSet) {}
  std::unique_ptr<ClaimPricer> NewPricer() override { return std::make_unique<DriverPricer>(set_); }
  std::string_view DataSetLabel() const override { return set_->official ? "official" : "sample"; }
  std::string DataSetTitle() const override { return zk::DataSetTitle(*set_); }

 private:
  std::unique_ptr<const LoadedWageSet> loaded_;  // null: the compiled-in set
  const WageSet* set_;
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
