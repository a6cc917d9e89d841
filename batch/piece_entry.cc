// zk_batch_price_piece of zkpps.h: a piece of a batch priced through a
// pricer handle of libZKDRV100.
#include "batch/line_splitter.h"
#include "batch/piece.h"
#include "pricing/pricer_run.h"
#include "zkpps.h"

static_assert(ZK_BATCH_MAX_LINE == zk::batch::kMaxLines);

namespace {

// Prices through the caller's handle (the records are the call's own), as
// one run of zk_pricer_price_many: the handle keeps the reason of the
// first claim that got "97".
class HandlePricer : public zk::batch::ClaimPricer {
 public:
  explicit HandlePricer(zk_pricer& p) : p_(p) { zk::StartPricerRun(p_); }
  void Price(zk::BillRecord& bill, zk::PpsRecord& pps) override {
    status_ = zk::PriceInRun(p_, reinterpret_cast<char*>(&bill), reinterpret_cast<char*>(&pps), status_);
  }

 private:
  zk_pricer& p_;
  int status_ = ZK_STATUS_OK;
};

void FillCounts(const zk::batch::Tally& tally, zk_batch_counts& counts) {
  counts.lines = tally.LineCount();
  counts.claims = tally.ClaimCount();
  counts.paid = tally.PaidCount();
  counts.rejected = tally.RejectedCount();
  counts.rejected_wrong_length = tally.wrong_length;
  counts.rejected_bad_byte = tally.bad_byte;
  counts.paid_cents = static_cast<unsigned long long>(tally.PaidCents());
}

}  // namespace

extern "C" ZK_EXPORT int zk_batch_price_piece(zk_pricer* p, const char* lines, size_t bytes,
                                              unsigned long long first_line, int output, char* out,
                                              size_t out_capacity, size_t* out_bytes, zk_batch_counts* counts) {
  if (p == nullptr || out_bytes == nullptr || counts == nullptr || (lines == nullptr && bytes > 0) ||
      (out == nullptr && out_capacity > 0) || first_line == 0 || first_line > ZK_BATCH_MAX_LINE ||
      (output != ZK_BATCH_OUTPUT_RECORDS && output != ZK_BATCH_OUTPUT_CSV))
    return ZK_STATUS_BAD_ARGUMENT;
  HandlePricer pricer(*p);
  const zk::batch::PieceOutcome outcome = zk::batch::PricePiece(
      lines, bytes, first_line,
      output == ZK_BATCH_OUTPUT_CSV ? zk::batch::MachineFormat::kCsv : zk::batch::MachineFormat::kRecords, pricer,
      out, out_capacity);
  FillCounts(outcome.tally, *counts);
  *out_bytes = static_cast<size_t>(outcome.output_bytes);
  return outcome.fits ? ZK_STATUS_OK : ZK_STATUS_OUTPUT_FULL;
}
