// The pricer handles of zkpps.h: a Driver each, loading the calculator
// libraries by name as ZKDRV100 does, without the process-wide driver's
// lock. One thread at a time per handle; handles share nothing but the
// loaded libraries.
#include <cstring>
#include <new>

#include "pricing/calc_loader.h"
#include "pricing/driver.h"
#include "pricing/pricer_run.h"
#include "zkpps.h"

struct zk_pricer {
  zk::Driver driver{&zk::LoadCalculator};
  // Why the last call returned ZK_STATUS_CALC_UNAVAILABLE; "" otherwise.
  char last_error[zk::kLastErrorSize] = {};
};

namespace {

int PriceOne(zk_pricer& p, char* bill_record, char* pps_record) {
  return p.driver.Price(zk::AsBill(bill_record), zk::AsPps(pps_record));
}

void KeepReason(zk_pricer& p) {
  static_assert(sizeof p.last_error == zk::kLastErrorSize);
  std::memcpy(p.last_error, p.driver.last_error(), sizeof p.last_error);
}

}  // namespace

void zk::StartPricerRun(zk_pricer& p) { p.last_error[0] = '\0'; }

int zk::PriceInRun(zk_pricer& p, char* bill_record, char* pps_record, int run_status) {
  const int one = PriceOne(p, bill_record, pps_record);
  if (one == ZK_STATUS_OK || run_status != ZK_STATUS_OK) return run_status;
  KeepReason(p);
  return one;
}

extern "C" ZK_EXPORT zk_pricer* zk_pricer_new(void) { return new (std::nothrow) zk_pricer; }

extern "C" ZK_EXPORT int zk_pricer_price(zk_pricer* p, char* bill_record, char* pps_record) {
  if (p == nullptr || bill_record == nullptr || pps_record == nullptr) return ZK_STATUS_BAD_ARGUMENT;
  const int status = PriceOne(*p, bill_record, pps_record);
  if (status == ZK_STATUS_OK) {
    p->last_error[0] = '\0';
  } else {
    KeepReason(*p);
  }
  return status;
}

extern "C" ZK_EXPORT int zk_pricer_price_many(zk_pricer* p, char* bill_records, char* pps_records,
                                              size_t count) {
  if (p == nullptr || (count > 0 && (bill_records == nullptr || pps_records == nullptr)))
    return ZK_STATUS_BAD_ARGUMENT;
  int status = ZK_STATUS_OK;
  zk::StartPricerRun(*p);
  for (size_t i = 0; i < count; ++i)
    status = zk::PriceInRun(*p, bill_records + i * ZK_BILL_RECORD_SIZE, pps_records + i * ZK_PPS_RECORD_SIZE, status);
  return status;
}

extern "C" ZK_EXPORT const char* zk_pricer_last_error(const zk_pricer* p) {
  return p != nullptr ? p->last_error : "";
}

extern "C" ZK_EXPORT void zk_pricer_free(zk_pricer* p) { delete p; }
