// The batch mode priced by the driver built into the program: one Driver,
// with rate records of its own, per worker thread, calling the built-in
// calculators. Each Driver gives the same bytes as the entry ZKDRV100.
#include <memory>

#include "batch/batch.h"
#include "pricing/builtin_calcs.h"
#include "pricing/driver.h"
#include "pricing/wage_tables.h"

namespace zk::batch {

namespace {

class DriverPricer : public ClaimPricer {
 public:
  void Price(BillRecord& bill, PpsRecord& pps) override { (void)driver_.Price(bill, pps); }

 private:
  Driver driver_{&BuiltinCalculator};
};

class DriverEngine : public PricingEngine {
 public:
  std::unique_ptr<ClaimPricer> NewPricer() override { return std::make_unique<DriverPricer>(); }
  std::string_view DataSetLabel() const override { return zk::DataSetLabel(); }
};

}  // namespace

int RunBatch(const BatchOptions& options) {
  DriverEngine engine;
  return RunBatch(options, engine);
}

}  // namespace zk::batch
