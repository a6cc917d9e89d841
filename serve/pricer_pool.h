// The pricer handles of zkpps-serve, all pricing with one data set: the
// directory --data-set names, or without it the library's own (the
// compiled-in set, or the one ZKPPS_DATA_SET names when the library is
// loaded). The set is read and checked once at start-up; each handle is
// made with the same set and must show the same fingerprint, so that no
// answer is ever priced with other tables than the ones the service names.
//
// Open makes `handles` of them at start-up, one for each thread that may
// price; a thread takes one with Take and keeps it. A handle taken past
// those is made then, and checked the same way.
// Thread-safe.
#ifndef ZK_SERVE_PRICER_POOL_H_
#define ZK_SERVE_PRICER_POOL_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "zkpps.h"

namespace zk::serve {

inline constexpr std::size_t kMaxPooledHandles = 256;

// Who the set is, copied out of the handle that was checked first.
struct ServedDataSet {
  std::string name;
  std::string revision;
  std::string fingerprint;  // 64 hex digits
  bool official = false;
  std::string_view kind() const { return official ? "official" : "sample"; }
  // "NAME revision REV (fingerprint SHORT)", as every other output names it.
  std::string Title() const;
  // The title, after "Sample reference data: payments are not official; "
  // or "Official reference data; ", as the form's banner shows it.
  std::string Label() const;
};

class PricerPool {
 public:
  // REQUIRES: handles <= kMaxPooledHandles.
  // `dir` empty: the library's set. On an error (a set that breaks a rule,
  // a handle whose set is not the one checked first) the reason names the
  // file, the line and the rule, and no pool is made.
  static Status Open(const std::string& dir, std::size_t handles, std::unique_ptr<PricerPool>& out);
  ~PricerPool();
  PricerPool(const PricerPool&) = delete;
  PricerPool& operator=(const PricerPool&) = delete;

  const ServedDataSet& data_set() const { return data_set_; }

  // A handle of the set, the caller's to free with zk_pricer_free; null
  // (with the reason in `why`) when one made now could not be made or
  // holds another set.
  zk_pricer* Take(std::string& why);
  // Hands a taken handle back for another thread.
  void Give(zk_pricer* p);

 private:
  explicit PricerPool(std::string dir) : dir_(std::move(dir)) {}
  Status Make(zk_pricer*& out) const;

  const std::string dir_;
  ServedDataSet data_set_;
  std::mutex mutex_;
  std::vector<zk_pricer*> free_;  // guarded by mutex_
};

}  // namespace zk::serve

#endif  // ZK_SERVE_PRICER_POOL_H_
