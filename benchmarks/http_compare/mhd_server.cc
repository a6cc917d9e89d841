// The comparison endpoint on libmicrohttpd: its internal thread pool, each
// pool thread with its own epoll set and listening socket, and a pricer
// handle of its own. Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <netinet/in.h>
#include <unistd.h>

#include <microhttpd.h>

#include "benchmarks/http_compare/compare_endpoint.h"

namespace {

using zk::http_compare::kBodyLimitBytes;

// A connection's request body, kept for the connection's life so that a
// request allocates no buffer of its own.
struct Upload {
  std::size_t bytes = 0;
  bool too_big = false;
  char body[kBodyLimitBytes];
};

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

void OnConnection(void*, MHD_Connection*, void** socket_context, MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    *socket_context = new Upload;
  } else {
    delete static_cast<Upload*>(*socket_context);
    *socket_context = nullptr;
  }
}

// The answer of GET /healthz, one per pool thread: a response shared by
// every thread would make them take turns on its lock.
MHD_Response* HealthResponse() {
  static constexpr std::string_view kHealth = zk::http_compare::kHealthBody;
  thread_local MHD_Response* const response = [] {
    MHD_Response* r = MHD_create_response_from_buffer(kHealth.size(), const_cast<char*>(kHealth.data()),
                                                      MHD_RESPMEM_PERSISTENT);
    if (r != nullptr) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    return r;
  }();
  return response;
}

MHD_Result Reply(MHD_Connection* c, unsigned status, const char* text, std::size_t bytes) {
  MHD_Response* r = MHD_create_response_from_buffer(bytes, const_cast<char*>(text), MHD_RESPMEM_MUST_COPY);
  if (r == nullptr) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  const MHD_Result queued = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return queued;
}

MHD_Result OnRequest(void*, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char* upload_data, std::size_t* upload_data_size, void** request_context) {
  Upload* up = static_cast<Upload*>(*request_context);
  if (up == nullptr) {
    // The headers alone. A response queued now would close the connection
    // after it (the library cannot know the request was read whole), so
    // every answer waits for the end of the body, empty or not.
    up = static_cast<Upload*>(MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
    up->bytes = 0;
    up->too_big = false;
    *request_context = up;
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    if (up->bytes + *upload_data_size > sizeof up->body) {
      up->too_big = true;
    } else {
      std::memcpy(up->body + up->bytes, upload_data, *upload_data_size);
      up->bytes += *upload_data_size;
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  using zk::http_compare::Route;
  const Route route = zk::http_compare::RouteOf(method, url);
  if (route == Route::kHealth) return MHD_queue_response(c, MHD_HTTP_OK, HealthResponse());
  if (route == Route::kUnknown) return Reply(c, MHD_HTTP_NOT_FOUND, "not found\n", 10);
  if (up->too_big) return Reply(c, MHD_HTTP_CONTENT_TOO_LARGE, "too large\n", 10);
  char pps[ZK_PPS_RECORD_SIZE + 1];
  const int status = zk::http_compare::PriceBody({up->body, up->bytes}, pps);
  if (status != 200) return Reply(c, static_cast<unsigned>(status), "not priced\n", 11);
  pps[ZK_PPS_RECORD_SIZE] = '\n';
  return Reply(c, MHD_HTTP_OK, pps, sizeof pps);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = zk::http_compare::ParseOptions("mhd_server", argc, argv, false);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(options.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  MHD_Daemon* d = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TURBO, 0, nullptr, nullptr, &OnRequest, nullptr,
      MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_THREAD_POOL_SIZE, options.threads,
      MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, nullptr,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(zk::http_compare::kHeaderLimitBytes * 2),
      MHD_OPTION_CONNECTION_LIMIT, 20000u, MHD_OPTION_CONNECTION_TIMEOUT, 30u,
      MHD_OPTION_LISTEN_BACKLOG_SIZE, 4096u, MHD_OPTION_END);
  if (d == nullptr) {
    std::fprintf(stderr, "mhd_server: cannot listen on 127.0.0.1:%u\n", options.port);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("mhd_server: listening on 127.0.0.1:%u, %u threads\n", options.port, options.threads);
  std::fflush(stdout);
  while (g_stop == 0) pause();
  MHD_stop_daemon(d);
  return 0;
}
