// The form_request fuzz harness connects to the form server while the
// fuzzer's timer signal fires (a handler installed without SA_RESTART): a
// connect() it interrupts failed the harness with "Interrupted system call"
// after a minute or two. The harness connects through ConnectLoopback(),
// which must come back with a connected socket whatever signals arrive.
//
// connect() on loopback waits only when the server's queue of connections
// is full; here a listener that does not accept yet makes it wait, while a
// signal arrives every few milliseconds.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "test_support/raw_http.h"

namespace zk {
namespace {

using namespace std::chrono_literals;

std::atomic<int> signals_caught{0};
void CountSignal(int) { signals_caught.fetch_add(1); }

// A listener on 127.0.0.1 with a queue of one connection, already taken.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 0) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    filler_ = testing::ConnectLoopback(port_);
  }
  ~FullListener() {
    for (int fd : {fd_, filler_}) if (fd >= 0) ::close(fd);
    for (int fd : accepted_) ::close(fd);
  }
  int port() const { return filler_ >= 0 ? port_ : 0; }
  void AcceptAll() {
    for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) accepted_.push_back(fd);
  }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// Interrupts |target| with SIGUSR1 every 5 ms until |stop|.
std::thread Interrupter(pthread_t target, std::atomic<bool>& stop) {
  return std::thread([target, &stop] {
    while (!stop.load()) {
      ::pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
  });
}

TEST(InterruptedConnect, TheHarnessConnectsWhateverSignalsArrive) {
  struct sigaction action {};
  action.sa_handler = CountSignal;  // no SA_RESTART, as a fuzzer's timer
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

  FullListener listener;
  ASSERT_NE(listener.port(), 0);

  // The fault as the fuzzer met it: a plain connect() gives up.
  {
    std::atomic<bool> stop{false};
    std::thread interrupter = Interrupter(::pthread_self(), stop);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int error = errno;
    stop = true;
    interrupter.join();
    ::close(fd);
    ASSERT_EQ(rc, -1) << "the listener's queue was not full; the test shows nothing";
    EXPECT_EQ(error, EINTR);
  }

  // The harness's way: interrupted for a while, then the server accepts.
  signals_caught = 0;
  std::atomic<bool> stop{false};
  std::thread interrupter = Interrupter(::pthread_self(), stop);
  std::thread server([&] {
    std::this_thread::sleep_for(200ms);
    listener.AcceptAll();
  });
  const auto start = std::chrono::steady_clock::now();
  const int fd = testing::ConnectLoopback(listener.port());
  const int error = errno;
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  interrupter.join();
  server.join();
  EXPECT_GE(fd, 0) << "connect failed: " << std::strerror(error);
  EXPECT_GT(signals_caught.load(), 5);
  EXPECT_LT(took, 8s);
  if (fd >= 0) ::close(fd);
  ::sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
}  // namespace zk
