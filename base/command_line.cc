/*
 * Gets a program from its raw start to parsed options: descriptors 0 to 2 are filled first, then
 * CLI11 reads the arguments, and what it throws becomes an exit status. Parse reports refusals
 * through Complain, which passes the text through Escaped, so an argument quoted in the parser's
 * message comes out escaped too. Escaped relies on PrintableUtf8 to tell readable sequences from
 * stray bytes.
 */
#include "base/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/printable.h"

namespace zk::cli {

namespace {

// An option given twice is refused, flags included, in option groups too.
void RefuseRepeats(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // The filter that accepts all makes CLI11 list every subcommand; without it, only those already
  // parsed would come back, and none are yet. Option groups are subcommands too.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) RefuseRepeats(*sub);
}

}  // namespace

bool OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest descriptor free is this one: those below it are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened >= 0) ::close(opened);
    return false;
  }
  return true;
}

std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv) {
  RefuseRepeats(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The help and version exceptions derive from ParseError, so they must be caught before it, or
    // --help would end with kExitUsage.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::string program = app.get_name().empty() ? "error" : app.get_name();
    Complain(program, e.what());
    std::fputs("Run with --help for more information.\n", stderr);
    return kExitUsage;
  }
  return std::nullopt;
}

namespace {

// The length of the valid UTF-8 sequence at `s` of a code point that is
// not a control character, or 0.
std::size_t PrintableUtf8(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t len = 0;
  char32_t cp = 0;
  // 0xC0 and 0xC1 could begin only overlong forms, and 0xF5 upward only values past U+10FFFF, so
  // no branch takes them.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07u;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    // For C3 A9 the lead gives 3, and 3 << 6 | 0x29 is 0xE9.
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates, beyond U+10FFFF and the C1 controls.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the 0x800 that three bytes need; C2 85 is well formed but is the
  // control U+0085.
  if (cp < kLeast[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < 0xA0) return 0;
  return len;
}

}  // namespace

CLI::Option* DecimalOnly(CLI::Option* option) {
  static const CLI::Validator decimal(
      [](std::string& v) {
        // The search finds nothing wrong in an empty text, hence the separate test.
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
          return std::string("must be a decimal number");
        const std::size_t first = v.find_first_not_of('0');
        // 010 becomes 10; 000 has no other digit and becomes 0.
        v = first == std::string::npos ? "0" : v.substr(first);
        return std::string();
      },
      "", "decimal");
  return option->transform(decimal);
}

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (IsPrintableAscii(c)) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = c >= 0x80 ? PrintableUtf8(text.substr(i)) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Just one byte is consumed, so reading resumes at the next: E2 82 41 gives \xE2\x82A.
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", c);
      ++i;
    }
  }
  return out;
}

void Complain(std::string_view program, std::string_view text) {
  const std::string line = fmt::format("{}: {}\n", program, Escaped(text));
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zk::cli
