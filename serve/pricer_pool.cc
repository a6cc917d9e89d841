/*
 * Makes pricer handles, checks that they hold the same data set, and hands them to threads. Open()
 * makes the first handle, takes the set's identity from it, then makes the rest; Make() compares
 * later handles with that identity. Take() falls back to Make() when the list is empty, and Give()
 * adds to the list.
 */
#include "serve/pricer_pool.h"

#include "base/check.h"
#include "data_set/data_set.h"
#include "manager/data_set.h"

namespace zk::serve {

std::string ServedDataSet::Title() const {
  DataSetIdentity id;
  id.name = name;
  id.revision = revision;
  id.fingerprint = fingerprint;
  return id.Title();
}

std::string ServedDataSet::Label() const {
  return (official ? std::string("Official reference data") : std::string(kSampleDataBanner)) + "; " + Title();
}

Status PricerPool::Make(zk_pricer*& out) const {
  out = nullptr;
  zk_pricer* p = nullptr;
  if (dir_.empty()) {
    p = zk_pricer_new();
    if (p == nullptr) {
      // Null alone does not tell why: asking about the library's set separates a broken set from a
      // lack of memory.
      zk_data_set_info info{};
      if (zk_pricer_data_set(nullptr, &info) == ZK_STATUS_DATA_SET_BROKEN) return Status::Error(ZKDRV100_last_error());
      return Status::Error("out of memory for a pricer handle");
    }
  } else {
    char* error = nullptr;
    p = zk_pricer_new_with_data_set(dir_.c_str(), &error);
    if (p == nullptr) {
      Status s = Status::Error(error != nullptr ? error : "out of memory for a pricer handle");
      zk_error_free(error);
      return s;
    }
  }
  zk_data_set_info info{};
  if (zk_pricer_data_set(p, &info) != ZK_STATUS_OK) {
    zk_pricer_free(p);
    return Status::Error("a pricer handle names no data set");
  }
  // The fingerprint is still empty while Open() makes the first handle, so that one sets the
  // standard and is not compared.
  if (!data_set_.fingerprint.empty() && data_set_.fingerprint != info.fingerprint) {
    const std::string seen = info.fingerprint;
    zk_pricer_free(p);
    return Status::Error((dir_.empty() ? std::string("the library's data set") : dir_) +
                         ": the data set changed while the service was starting (fingerprint " + seen +
                         ", not " + data_set_.fingerprint + ")");
  }
  out = p;
  return Status::Ok();
}

Status PricerPool::Open(const std::string& dir, std::size_t handles, std::unique_ptr<PricerPool>& out) {
  ZK_CHECK(handles <= kMaxPooledHandles);
  std::unique_ptr<PricerPool> pool(new PricerPool(dir));
  zk_pricer* first = nullptr;
  if (Status s = pool->Make(first); !s.ok()) return s;
  zk_data_set_info info{};
  ZK_CHECK(zk_pricer_data_set(first, &info) == ZK_STATUS_OK);
  pool->data_set_ = {.name = info.name, .revision = info.revision, .fingerprint = info.fingerprint,
                     .official = info.official != 0};
  // Room for the whole list up front, so the push_backs below need not allocate. With handles 0
  // one is still kept, the one that gave the identity.
  pool->free_.reserve(handles == 0 ? 1 : handles);
  pool->free_.push_back(first);
  while (pool->free_.size() < handles) {
    zk_pricer* p = nullptr;
    // On failure the pool goes out of scope and frees the handles made so far.
    if (Status s = pool->Make(p); !s.ok()) return s;
    pool->free_.push_back(p);
  }
  out = std::move(pool);
  return Status::Ok();
}

PricerPool::~PricerPool() {
  for (zk_pricer* p : free_) zk_pricer_free(p);
}

zk_pricer* PricerPool::Take(std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      zk_pricer* p = free_.back();
      free_.pop_back();
      return p;
    }
  }
  // Made outside the lock, so other threads can take and give meanwhile; Make() reads just dir_
  // and data_set_, which stay as Open() left them.
  zk_pricer* p = nullptr;
  if (Status s = Make(p); !s.ok()) why = s.reason();
  return p;
}

void PricerPool::Give(zk_pricer* p) {
  if (p == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(p);
}

}  // namespace zk::serve
