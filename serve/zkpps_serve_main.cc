// zkpps-serve: the pricer as an HTTP/JSON service for claims systems
// (service.h has the routes; README.md the set-up).
#include <arpa/inet.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/command_line.h"
#include "http/server.h"
#include "batch/batch_options.h"
#include "serve/auth.h"
#include "serve/pricer_pool.h"
#include "serve/service.h"
#include "zk_version.h"
#include "zkpps.h"

namespace {

// Turns a command line into a running pricing server and keeps it up until a stop signal. The
// flags are parsed into one struct, and the data set, bind address and tokens are checked in that
// order before any socket listens. The server then starts, and only afterwards are the calculators
// bound and the service marked ready. The main thread next waits in sigwait, turns readiness off
// and drains. The pool, tokens and service live on main's stack because the server's threads reach
// them by pointer or reference.
constexpr char kProgram[] = "zkpps-serve";

struct Flags {
  std::string bind = "127.0.0.1:8080";
  // Zero can only mean that the flag was not given, since --threads accepts 1 to 64.
  std::size_t threads = 0;  // 0: one per core
  std::string token_file;
  bool no_auth = false;
  bool no_access_log = false;
  std::string tls_cert;
  std::string tls_key;
  std::string data_set;  // empty: the library's set
  bool version = false;
  std::size_t max_in_flight = 256;
  std::size_t drain_ms = 10000;
  // A batch streams in bounded memory: its body may be large.
  zk::http::Limits limits = [] {
    zk::http::Limits l;
    l.body_bytes = std::size_t{1} << 30;
    return l;
  }();
};

// "ADDRESS:PORT" or "[IPV6]:PORT" into its parts; whether it is loopback.
bool ParseBind(const std::string& bind, std::string& address, int& port, bool& loopback) {
  // The last colon splits the text, as an IPv6 address has colons of its own: in "[::1]:8080" it
  // is at index 5, which leaves "[::1]" and "8080".
  const std::size_t colon = bind.rfind(':');
  if (colon == std::string::npos || colon + 1 == bind.size() || bind.size() - colon > 6) return false;
  address = bind.substr(0, colon);
  // inet_pton takes no brackets. A bare "[]" keeps them and is refused below.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  long value = 0;
  for (std::size_t i = colon + 1; i < bind.size(); ++i) {
    // Digits only: a sign or a space in the port refuses the whole text.
    if (bind[i] < '0' || bind[i] > '9') return false;
    value = value * 10 + (bind[i] - '0');
  }
  if (value > 65535) return false;
  port = static_cast<int>(value);
  unsigned char raw[16];
  // Only numeric addresses parse and no name is looked up, so "localhost:8080" ends at the final
  // false. The address and port may already be set by then; callers use them only on true.
  if (::inet_pton(AF_INET, address.c_str(), raw) == 1) {
    loopback = raw[0] == 127;
    return true;
  }
  if (::inet_pton(AF_INET6, address.c_str(), raw) == 1) {
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // In IPv6 only ::1 is loopback, so all 16 bytes must match.
    loopback = std::memcmp(raw, kLoopback6, 16) == 0;
    return true;
  }
  return false;
}

// The options keep references into f and write to it during the parse, so f must outlive that
// parse.
void AddFlags(CLI::App& app, Flags& f) {
  app.add_option("--bind", f.bind, "Address and port to listen on: ADDRESS:PORT or [IPV6]:PORT (port 0: any free one)")
      ->capture_default_str();
  zk::cli::DecimalOnly(app.add_option("--threads", f.threads,
                                       "Requests answered at once, each on a thread with a pricer of its own "
                                       "(default: one per core)"))
      ->check(CLI::Range(1, 64));
  auto* token = app.add_option("--token-file", f.token_file,
                               "File of bearer tokens, one a line (or sha256:HEX of one); only its owner may read it");
  app.add_flag("--no-auth", f.no_auth, "Ask no token (only with a loopback --bind)")->excludes(token);
  auto* cert = app.add_option("--tls-cert", f.tls_cert, "PEM certificate chain: TLS on every connection (with --tls-key)")
                   ->check(CLI::ExistingFile);
  auto* key = app.add_option("--tls-key", f.tls_key, "PEM private key of --tls-cert")->check(CLI::ExistingFile);
  // Each needs the other, so a certificate or a key given alone is a command-line error and TLS is
  // never half configured.
  cert->needs(key);
  key->needs(cert);
  app.add_flag("--no-access-log", f.no_access_log, "Write no access log line (else one JSON line a request on stderr)");
  zk::cli::DecimalOnly(app.add_option("--max-body-bytes", f.limits.body_bytes,
                                       "Largest request body, a batch's whole body too"))
      ->check(CLI::Range(std::size_t{1024}, std::size_t{1} << 40))->capture_default_str();
  zk::cli::DecimalOnly(app.add_option("--max-header-bytes", f.limits.header_bytes, "Largest request head"))
      ->check(CLI::Range(1024, 1 << 20))->capture_default_str();
  zk::cli::DecimalOnly(app.add_option("--max-connections", f.limits.connections, "Connections open at once"))
      ->check(CLI::Range(1, 1000000))->capture_default_str();
  zk::cli::DecimalOnly(
      app.add_option("--max-in-flight", f.max_in_flight, "Requests being answered at once; past it 429"))
      ->check(CLI::Range(1, 1000000))->capture_default_str();
  // A duration goes through a callback that converts the parsed count. The callback holds a
  // reference to the field in f, not to this lambda, so it stays valid once AddFlags returns.
  // These options capture no default, so the defaults in their help texts are written by hand and
  // must follow those in Limits.
  auto ms = [&](const char* name, std::chrono::milliseconds& value, const char* what) {
    zk::cli::DecimalOnly(app.add_option_function<std::size_t>(
                             name, [&value](std::size_t v) { value = std::chrono::milliseconds(v); }, what))
        ->check(CLI::Range(1, 3600000));
  };
  ms("--header-timeout-ms", f.limits.header_timeout, "Longest time for a request head to arrive (default 5000)");
  ms("--body-timeout-ms", f.limits.body_idle_timeout, "Longest wait for the next bytes of a body (default 10000)");
  ms("--write-timeout-ms", f.limits.write_timeout, "Longest wait for the client to take an answer (default 10000)");
  ms("--keep-alive-timeout-ms", f.limits.keep_alive_timeout, "Longest idle time between requests (default 5000)");
  zk::cli::DecimalOnly(app.add_option("--drain-timeout-ms", f.drain_ms,
                                       "On SIGTERM, how long requests under way may take to finish"))
      ->check(CLI::Range(0, 3600000))->capture_default_str();
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything opens a descriptor: a new file or socket takes the lowest free number,
  // and could otherwise become 2, where the access log and the complaints are written.
  if (!zk::cli::OpenClosedStandardDescriptors()) {
    zk::cli::Complain(kProgram, "cannot open /dev/null for a closed standard descriptor");
    return zk::cli::kExitUsage;
  }
  CLI::App app{"zkpps-serve: price dialysis-facility claims over HTTP, as JSON, NDJSON or CSV.", kProgram};
  Flags flags;
  // After the command line is read: it names the set --data-set chooses.
  app.add_flag("--version", flags.version, "Print the version and the reference data set (the one --data-set "
                                           "names, checked), then exit");
  AddFlags(app, flags);
  zk::batch::AddDataSetOption(app, flags.data_set);
  app.footer("Without --data-set the service prices with the library's data set: the one built in, or the one "
             "ZKPPS_DATA_SET names. Exit status: 0 after SIGTERM or SIGINT once the requests under way are "
             "answered; 1 when the service cannot start; 2 for a command line that cannot be used or a data set "
             "that breaks a rule.");
  if (const std::optional<int> status = zk::cli::Parse(app, argc, argv)) return *status;

  // The data set, checked before anything is served: a handle for each
  // thread that may price (an I/O thread and a worker per --threads), each
  // with the fingerprint of the first.
  const std::size_t cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when it cannot tell, which gives one worker. The default has
  // the same ceiling as the flag: 96 cores give 64 workers, and so a pool of 128 handles.
  const std::size_t workers = flags.threads != 0 ? flags.threads : (cores == 0 ? 1 : cores > 64 ? 64 : cores);
  std::unique_ptr<zk::serve::PricerPool> pricers;
  // With --version one handle is enough to check the set and read its title.
  if (zk::Status s = zk::serve::PricerPool::Open(flags.data_set, flags.version ? 1 : 2 * workers, pricers); !s.ok()) {
    zk::cli::Complain(kProgram, s.reason());
    return zk::cli::kExitUsage;
  }
  // Answered before the bind and token checks, so --version needs neither --token-file nor
  // --no-auth.
  if (flags.version) {
    std::printf("%s\n", zk::VersionText(kProgram, "HTTP service", pricers->data_set().Title()).c_str());
    return 0;
  }

  zk::http::Options options;
  bool loopback = false;
  if (!ParseBind(flags.bind, options.address, options.port, loopback)) {
    zk::cli::Complain(kProgram, "--bind " + flags.bind + ": not ADDRESS:PORT with a numeric address");
    return zk::cli::kExitUsage;
  }
  // With the next check, this leaves two ways on: a token file, or no tokens on a loopback
  // address.
  if (flags.no_auth && !loopback) {
    zk::cli::Complain(kProgram, "--no-auth is only for a loopback address (127.0.0.1, ::1); give --token-file");
    return zk::cli::kExitUsage;
  }
  if (!flags.no_auth && flags.token_file.empty()) {
    zk::cli::Complain(kProgram, "give --token-file FILE, or --no-auth with a loopback --bind");
    return zk::cli::kExitUsage;
  }
  zk::serve::TokenSet tokens;
  if (!flags.no_auth) {
    if (zk::Status s = tokens.Load(flags.token_file); !s.ok()) {
      zk::cli::Complain(kProgram, s.reason());
      return 1;
    }
  }
  options.workers = workers;
  // As many I/O threads as workers, and a request read whole (a single
  // claim, every GET) answered on the thread that read it: no hand-off
  // between threads. Such a handler takes microseconds and does not block
  // but for the access log's write. A streamed body (a batch, a claim
  // without a Content-Length) goes to a worker, so that a batch never holds
  // an I/O thread's other connections for longer than one read or write.
  options.io_threads = options.workers;
  options.inline_handlers = true;
  options.limits = flags.limits;
  options.tls_certificate_file = flags.tls_cert;
  options.tls_key_file = flags.tls_key;

  // Every thread started from here on leaves these signals to sigwait().
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Must come before Server::Start, because threads inherit the mask of their creator. A thread
  // with SIGTERM unblocked could take it with the default action and end the process without
  // draining.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  zk::serve::ServiceConfig config;
  config.tokens = flags.no_auth ? nullptr : &tokens;
  config.max_in_flight = flags.max_in_flight;
  config.access_log_fd = flags.no_access_log ? -1 : 2;
  config.pricers = pricers.get();
  zk::serve::Service service(config);
  options.refusal = [&service](const zk::http::Refused& refused, std::string& content_type, std::string& body) {
    service.Refused(refused, content_type, body);
  };
  // Declared after the service, tokens and pool, so it is destroyed before them; its handlers
  // refer to the service.
  std::unique_ptr<zk::http::Server> server;
  if (zk::Status s = zk::http::Server::Start(
          options, [&service](zk::http::Exchange& ex) { service.Handle(ex); }, &zk::serve::Service::Streams, server);
      !s.ok()) {
    zk::cli::Complain(kProgram, s.reason());
    return 1;
  }
  // Puts back the brackets ParseBind removed, so that the port stands apart in the printed URL.
  const bool v6 = options.address.find(':') != std::string::npos;
  // The port comes from the server, not the options: with --bind port 0 only the server knows the
  // one it got. The flush matters when stdout is a pipe, as the line would otherwise sit in the
  // buffer during sigwait.
  std::printf("%s: listening on %s://%s%s%s:%d\n", kProgram, flags.tls_cert.empty() ? "http" : "https",
              v6 ? "[" : "", options.address.c_str(), v6 ? "]" : "", server->port());
  std::fflush(stdout);
  // A failure here does not end the process: it keeps listening, with /readyz at 503, until a stop
  // signal arrives.
  if (zk::Status s = zk::serve::Service::BindCalculators(*pricers); !s.ok()) {
    zk::cli::Complain(kProgram, s.reason() + "; not ready");
  } else {
    service.SetReady(true);
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // Goes before Stop so that /readyz answers 503 during the drain. SetReady(false) leaves bound_
  // set, so requests still arriving are priced.
  service.SetReady(false);
  server->Stop(std::chrono::milliseconds(flags.drain_ms));
  std::fprintf(stderr, "%s: stopped on signal %d after the requests under way\n", kProgram, signal_number);
  return 0;
}
