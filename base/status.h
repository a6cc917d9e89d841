// Status: how internal code says whether something worked, and if not why.
//
// A Status is ok, or an error with its reason: a text in words, ready to be
// shown to the user as it stands ("cannot create 'out.txt': Permission
// denied"). An ok Status holds no text and allocates nothing; an error
// allocates its reason once. Every function of the project that can fail
// for a reason in words returns one; the caller tests ok() and, on failure,
// shows or passes on reason().
//
// A function that also makes a value takes it as an out-parameter, last,
// and returns the Status:
//
//   Status ParseScreenset(std::string_view definition, Screenset& screenset);
//
// The value is unspecified after an error unless its header says more.
//
// The C entries (include/zkpps.h, ZKDRV100, DSGRUN) keep their own
// conventions at the boundary: return codes in the records, int returns,
// the last-error texts. On the pricing path (the driver, the calculators,
// the lines of a batch run) a claim's outcome is the return code in its
// record and a line's its LineVerdict; a Status is made there only for a
// failure that is not the claim's (a calculator that cannot be bound).
#ifndef ZK_BASE_STATUS_H_
#define ZK_BASE_STATUS_H_

#include <string>
#include <utility>

#include "base/check.h"

namespace zk {

class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  // REQUIRES: reason is not empty.
  static Status Error(std::string reason) {
    ZK_CHECK(!reason.empty());
    return Status(std::move(reason));
  }

  bool ok() const { return reason_.empty(); }
  // The reason of an error; "" when ok.
  const std::string& reason() const { return reason_; }

 private:
  Status() = default;
  explicit Status(std::string reason) : reason_(std::move(reason)) {}

  std::string reason_;  // empty: ok
};

}  // namespace zk

#endif  // ZK_BASE_STATUS_H_
