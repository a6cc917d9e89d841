// The pricer handles of zkpps.h: a Driver each, loading the calculator
// libraries by name as ZKDRV100 does, without the process-wide driver's
// lock. One thread at a time per handle; handles share nothing but the
// loaded libraries and a data set chosen at run time, which no one
// changes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "pricing/calc_loader.h"
#include "pricing/pricer_handle.h"
#include "pricing/pricer_run.h"
#include "pricing/process_data_set.h"
#include "zkpps.h"

extern "C" ZK_EXPORT zk_pricer* zk_pricer_new(void) {
  const zk::ProcessDataSet& process = zk::TheProcessDataSet();
  // A refused set leaves `loaded` null, so set() would hand out the compiled-in one; stopping here
  // keeps claims from being priced with tables nobody chose.
  if (process.error != nullptr) return nullptr;
  return new (std::nothrow) zk_pricer(&zk::LoadCalculator, &process.set());
}

extern "C" ZK_EXPORT zk_pricer* zk_pricer_new_with_data_set(const char* path, char** error) {
  if (error != nullptr) *error = nullptr;
  std::unique_ptr<const zk::LoadedWageSet> set;
  // A null path gets its reason here, before it could be turned into a std::string, which null
  // must not be.
  const zk::Status loaded =
      path == nullptr ? zk::Status::Error("no data-set directory given") : zk::LoadedWageSet::Load(path, set);
  zk_pricer* p = loaded.ok() ? new (std::nothrow) zk_pricer(&zk::LoadCalculator, std::move(set)) : nullptr;
  if (p == nullptr && error != nullptr) {
    // The reference keeps the temporary string alive until its text and closing null are copied.
    const std::string& reason = loaded.ok() ? std::string("out of memory") : loaded.reason();
    *error = static_cast<char*>(std::malloc(reason.size() + 1));
    if (*error != nullptr) std::memcpy(*error, reason.c_str(), reason.size() + 1);
  }
  return p;
}

extern "C" ZK_EXPORT void zk_error_free(char* error) { std::free(error); }

extern "C" ZK_EXPORT int zk_pricer_data_set(const zk_pricer* p, zk_data_set_info* info) {
  if (info == nullptr) return ZK_STATUS_BAD_ARGUMENT;
  // A null handle asks about the process's set; a handle answers for its own, even when the
  // process's was refused.
  if (p == nullptr && zk::TheProcessDataSet().error != nullptr) return ZK_STATUS_DATA_SET_BROKEN;
  const zk::WageSet& set = p != nullptr ? p->driver.wage_set() : zk::TheProcessDataSet().set();
  *info = {set.name, set.revision, set.fingerprint, set.official ? 1 : 0};
  return ZK_STATUS_OK;
}

extern "C" ZK_EXPORT int zk_pricer_price(zk_pricer* p, char* bill_record, char* pps_record) {
  if (p == nullptr || bill_record == nullptr || pps_record == nullptr) return ZK_STATUS_BAD_ARGUMENT;
  const int status = p->Price(bill_record, pps_record);
  if (status == ZK_STATUS_OK) {
    p->last_error[0] = '\0';
  } else {
    p->KeepReason();
  }
  return status;
}

extern "C" ZK_EXPORT int zk_pricer_price_many(zk_pricer* p, char* bill_records, char* pps_records,
                                              size_t count) {
  // Null buffers pass when count is 0: the run then only empties the reason and returns
  // ZK_STATUS_OK.
  if (p == nullptr || (count > 0 && (bill_records == nullptr || pps_records == nullptr)))
    return ZK_STATUS_BAD_ARGUMENT;
  int status = ZK_STATUS_OK;
  zk::StartPricerRun(*p);
  // A failure does not stop the loop. With records of 123 and 108 characters, claim 2 is read at
  // 246 and answered at 216, whatever claims 0 and 1 returned.
  for (size_t i = 0; i < count; ++i)
    status = zk::PriceInRun(*p, bill_records + i * ZK_BILL_RECORD_SIZE, pps_records + i * ZK_PPS_RECORD_SIZE, status);
  return status;
}

extern "C" ZK_EXPORT const char* zk_pricer_last_error(const zk_pricer* p) {
  // The text lives in the handle: a later pricing call may overwrite it, and zk_pricer_free ends
  // it.
  return p != nullptr ? p->last_error : "";
}

// A set the handle owns goes with it; the process's set stays.
extern "C" ZK_EXPORT void zk_pricer_free(zk_pricer* p) { delete p; }
