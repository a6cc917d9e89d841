/*
 * Turns a request body into an HTTP status and a result record, and a command line into server
 * settings. PriceBody checks the body's size first, so a malformed one never touches the calling
 * thread's handle, which ThreadPricer makes on demand. Handles are not shared between threads, so
 * pricing takes no lock here.
 */
#include "benchmarks/http_compare/compare_endpoint.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "base/command_line.h"

namespace zk::http_compare {

namespace {

struct PricerFree {
  void operator()(zk_pricer* p) const { zk_pricer_free(p); }
};

}  // namespace

zk_pricer* ThreadPricer() {
  // The deleter frees the handle when its thread ends, so callers must not free it.
  thread_local std::unique_ptr<zk_pricer, PricerFree> pricer{zk_pricer_new()};
  if (pricer == nullptr) {
    std::fputs("out of memory for a pricer handle\n", stderr);
    std::abort();
  }
  return pricer.get();
}

int PriceBody(std::string_view body, char* pps) {
  // Drops one LF only: a 123-character record ending in CR LF is still 124 long and gets 400.
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (body.size() != ZK_BILL_RECORD_SIZE) return 400;
  char bill[ZK_BILL_RECORD_SIZE];
  std::memcpy(bill, body.data(), sizeof bill);
  return zk_pricer_price(ThreadPricer(), bill, pps) == ZK_STATUS_OK ? 200 : 503;
}

ServerOptions ParseOptions(const char* program, int argc, char** argv, bool has_mode) {
  ServerOptions options;
  CLI::App app{std::string(program) + ": the pricing endpoint for the HTTP library comparison", program};
  app.add_option("--port", options.port, "Loopback port to listen on")->check(CLI::Range(1u, 65535u));
  app.add_option("--threads", options.threads, "Server threads (0: one per core)")->check(CLI::Range(0u, 1024u));
  if (has_mode) {
    app.add_flag("--shared-io", options.shared_io, "One io_context run by every thread");
#ifdef ZK_COMPARE_WITH_SERVICE
    app.add_flag("--service", options.service, "Answer every request with the service's own handler");
#endif
  }
  // Tests whether a status came back, not its value, so a status of 0 exits too.
  if (const auto status = zk::cli::Parse(app, argc, argv)) std::exit(*status);
  // hardware_concurrency() may return 0 when the count is unknown; max makes that one thread.
  if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
  return options;
}

}  // namespace zk::http_compare
