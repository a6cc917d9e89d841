// A print server that goes away in the middle of a job. The PRINT event
// prints through a proxy in front of a real, private scheduler
// (run_print_midjob.sh starts it and names its socket in
// ZK_TEST_CUPS_SOCKET); the proxy forwards every byte until a chosen
// point of the exchange and then vanishes for good. Wherever the exchange
// is cut, before its end, the print routine fails and the form shows a
// printer message: no cut is ever reported as printed.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cups/cups.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/manager.h"
#include "manager/manager_state.h"
#include "manager/platform/print_routine.h"
#include "manager/print_event.h"
#include "test_support/fields.h"

namespace zk {
namespace {

using testing::Text;

namespace fs = std::filesystem;

// Forwards 127.0.0.1:<port> to the scheduler's socket. Once `cut_at` bytes
// have gone the chosen way (over all connections), every connection is
// closed, and later ones are closed as soon as they come.
class VanishingProxy {
 public:
  enum class Way { kToServer, kToClient };
  VanishingProxy(std::string socket_path, Way way, std::uint64_t cut_at)
      : socket_path_(std::move(socket_path)), way_(way), cut_at_(cut_at) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 16);
    thread_ = std::thread([this] { Accept(); });
  }
  ~VanishingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& t : pumps_) t.join();
    ::close(listen_fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint64_t to_server() const { return to_server_; }
  std::uint64_t to_client() const { return to_client_; }
  bool vanished() const { return vanished_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (vanished_) {
        ::close(client);
        continue;
      }
      const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un un{};
      un.sun_family = AF_UNIX;
      std::strncpy(un.sun_path, socket_path_.c_str(), sizeof un.sun_path - 1);
      if (::connect(server, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
    }
  }

  // Moves bytes both ways until either side closes or the proxy vanishes.
  void Pump(int client, int server) {
    char buffer[4096];
    while (!stop_ && !vanished_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      bool closed = false;
      for (int side = 0; side < 2 && !closed; ++side) {
        if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[side].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        const bool to_server = side == 0;
        std::atomic<std::uint64_t>& count = to_server ? to_server_ : to_client_;
        std::size_t pass = static_cast<std::size_t>(n);
        const bool counted_way = (way_ == Way::kToServer) == to_server;
        {
          std::lock_guard lock(mu_);
          if (counted_way && count + pass >= cut_at_) {
            pass = static_cast<std::size_t>(cut_at_ - count);
            vanished_ = true;
          }
          count += pass;
        }
        if (pass > 0) (void)::send(to_server ? server : client, buffer, pass, MSG_NOSIGNAL);
        if (vanished_) closed = true;
      }
      if (closed) break;
    }
    ::close(client);
    ::close(server);
  }

  std::string socket_path_;
  Way way_;
  std::uint64_t cut_at_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> vanished_{false};
  std::atomic<std::uint64_t> to_server_{0}, to_client_{0};
  std::mutex mu_;
  std::thread thread_;
  std::vector<std::thread> pumps_;
};

struct Printed {
  PrintOutcome outcome;
  FormDataBlock form;
};

// One PRINT event of the claim-less form, printing through `server`.
Printed PrintThrough(const std::string& server) {
  ::setenv("CUPS_SERVER", server.c_str(), 1);
  cupsSetServer(server.c_str());
  static ManagerState state;
  Today today;
  std::memcpy(today.date, "20101215", 8);
  InitManagerState(state, today);
  BuildPaths(state);
  static Worksheet sheet;
  const PrintEnvironment env{
      .print_file_path = reinterpret_cast<const char*>(&state.print_file_path),
      .print_date = state.today.date,
  };
  Printed printed{RunPrintEvent(state.form, state.bill, env, sheet), state.form};
  return printed;
}

class PrintServerGoesAway : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* socket_path = std::getenv("ZK_TEST_CUPS_SOCKET");
    if (socket_path == nullptr || *socket_path == '\0')
      GTEST_SKIP() << "no private print server (run through run_print_midjob.sh)";
    socket_ = socket_path;
    drive_ = fs::path(::testing::TempDir()) / ("zk_midjob_" + std::to_string(::getpid()));
    fs::create_directories(drive_ / "ZKMGRV100");
    ::setenv("ZK_DRIVE_C", drive_.c_str(), 1);
  }
  void TearDown() override {
    cupsSetServer(nullptr);
    std::error_code ec;
    fs::remove_all(drive_, ec);
  }
  std::string socket_;
  fs::path drive_;
};

TEST_F(PrintServerGoesAway, AtAnyPointOfTheJobIsNeverReportedAsPrinted) {
  // The whole exchange first, uncut: printed, and how many bytes each way.
  std::uint64_t to_server = 0, to_client = 0;
  {
    VanishingProxy proxy(socket_, VanishingProxy::Way::kToServer, UINT64_MAX);
    const Printed printed = PrintThrough(proxy.address());
    ASSERT_TRUE(printed.outcome.print_called);
    ASSERT_EQ(printed.outcome.print_result, 0) << "the private print server does not print";
    to_server = proxy.to_server();
    to_client = proxy.to_client();
  }
  ASSERT_GT(to_server, 1000u);
  ASSERT_GT(to_client, 100u);

  // Then cut short at points spread over the whole exchange, both ways.
  constexpr int kCuts = 24;
  for (auto way : {VanishingProxy::Way::kToServer, VanishingProxy::Way::kToClient}) {
    const std::uint64_t total = way == VanishingProxy::Way::kToServer ? to_server : to_client;
    for (int i = 0; i < kCuts; ++i) {
      const std::uint64_t cut = 1 + (total - 1) * static_cast<std::uint64_t>(i) / kCuts;
      VanishingProxy proxy(socket_, way, cut);
      const Printed printed = PrintThrough(proxy.address());
      const std::string where = std::string(way == VanishingProxy::Way::kToServer ? "to the server" : "to the client") +
                                " after " + std::to_string(cut) + " of " + std::to_string(total) + " bytes";
      ASSERT_TRUE(printed.outcome.print_called) << where;
      EXPECT_TRUE(proxy.vanished()) << where;
      EXPECT_NE(printed.outcome.print_result, 0) << "reported as printed: cut " << where;
      EXPECT_EQ(Text(printed.form.msg_flag), "Y") << where;
      EXPECT_NE(Text(printed.form.msg_code), "00") << where;
    }
  }
}

}  // namespace
}  // namespace zk
