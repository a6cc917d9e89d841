// The conventions every command-line program of the project keeps:
//  - a command line the program cannot use (an unknown option or argument,
//    a value out of range, an option given twice, one that needs or
//    excludes another) ends it with exit status 2 and the parser's words on
//    standard error;
//  - --help and --version print on standard output and exit 0;
//  - whatever the user gave is shown with its control characters escaped,
//    so no terminal escape sequence from a command line or a file reaches
//    the terminal through a message;
//  - standard input, output and error are always open: one the program was
//    started without (`>&-`) is opened on /dev/null before anything else,
//    so that no file the program opens later becomes it.
#ifndef ZK_BASE_COMMAND_LINE_H_
#define ZK_BASE_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
}

namespace zk::cli {

inline constexpr int kExitUsage = 2;

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null (0
// for reading, 1 and 2 for writing); leaves the open ones as they are.
// Returns false when one could not be opened. Call it first in main().
bool OpenClosedStandardDescriptors();

// Parses the command line, refusing an option given twice. Returns the exit status to end with (0 after
// --help or --version, kExitUsage after a refusal, which it has reported),
// or nothing when the program goes on.
std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv);

// Makes `option` take a count as people write it: decimal digits only,
// leading zeros and all (left to the parser, 010 would be octal and 0x10
// hexadecimal); anything else is refused with "must be a decimal number".
// Returns `option`, for the checks that follow.
CLI::Option* DecimalOnly(CLI::Option* option);

// `text` with every control character (C0, DEL, C1) and every byte that is
// not part of valid UTF-8 written as \xNN, and a backslash as \\. Printable
// ASCII and valid UTF-8 text stay as they are.
std::string Escaped(std::string_view text);

// Writes "<program>: <text escaped>" and a line end on standard error.
void Complain(std::string_view program, std::string_view text);

}  // namespace zk::cli

#endif  // ZK_BASE_COMMAND_LINE_H_
