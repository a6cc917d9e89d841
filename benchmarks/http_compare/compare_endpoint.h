// The endpoint both comparison servers serve, so that they differ only in
// the HTTP library under them:
//   POST /v1/price  a 123-character claim record (a trailing LF allowed);
//                   answers its 108-character result record, text/plain;
//   GET  /healthz   answers "ok".
// Each server thread prices through a pricer handle of its own.
#ifndef ZK_BENCHMARKS_HTTP_COMPARE_COMPARE_ENDPOINT_H_
#define ZK_BENCHMARKS_HTTP_COMPARE_COMPARE_ENDPOINT_H_

#include <cstddef>
#include <string_view>

#include "zkpps.h"

namespace zk::http_compare {

inline constexpr std::string_view kPricePath = "/v1/price";
inline constexpr std::string_view kHealthPath = "/healthz";
inline constexpr std::string_view kHealthBody = "ok\n";
// A body longer than this is refused (413) before it is read.
inline constexpr std::size_t kBodyLimitBytes = 4096;
inline constexpr std::size_t kHeaderLimitBytes = 8192;

enum class Route { kPrice, kHealth, kUnknown };

inline Route RouteOf(std::string_view method, std::string_view target) {
  if (method == "POST" && target == kPricePath) return Route::kPrice;
  if (method == "GET" && target == kHealthPath) return Route::kHealth;
  return Route::kUnknown;
}

// The calling thread's pricer handle, made on its first call and kept for
// the thread's life.
zk_pricer* ThreadPricer();

// Prices the claim of `body` into `pps` (ZK_PPS_RECORD_SIZE bytes).
// Returns the HTTP status: 200 priced, 400 not one claim record, 503 its
// calculator could not be loaded.
int PriceBody(std::string_view body, char* pps);

// Options of both servers: --port, --threads, --mode (Beast only).
struct ServerOptions {
  unsigned port = 8080;
  unsigned threads = 0;  // 0: one per core
  bool shared_io = false;
  bool service = false;  // Beast only: the service's own handler
};
// Parses the command line; exits on a bad one.
ServerOptions ParseOptions(const char* program, int argc, char** argv, bool has_mode);

}  // namespace zk::http_compare

#endif  // ZK_BENCHMARKS_HTTP_COMPARE_COMPARE_ENDPOINT_H_
