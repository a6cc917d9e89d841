// What the program did with an event, in its own words. The page shows it
// beside the event: the data block alone cannot tell a new message from an
// old one (the program never clears its message fields), nor a printed
// worksheet from one that was only written.
#ifndef ZK_MANAGER_PLATFORM_EVENT_OUTCOME_H_
#define ZK_MANAGER_PLATFORM_EVENT_OUTCOME_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace zk::dialog {

// Makes the PDF of a document shown beside the form (its text and title)
// into its third argument, or says why there is none. Called on a worker
// of the form server, never with the server's lock held.
using DocumentPdfMaker = std::function<Status(std::string_view, std::string_view, std::string&)>;

struct EventOutcome {
  std::string event;       // the event's name, "PRINT"
  std::string at;          // when the program handled it, "3:58 P.M."
  bool ok = true;          // it did what the user asked
  std::string text;        // what happened, in words
  bool message = false;    // it put a message into the form's message fields
  bool document = false;   // it made the document now shown beside the form
  // Values the page may show beside the result, by name ("age": "65"):
  // at most kOutcomeDetailsMax, names and values shown as printable ASCII
  // and cut at kOutcomeDetailMaxChars.
  std::vector<std::pair<std::string, std::string>> details{};
};

// A data block of an earlier claim that the page offers to put back on the
// form, with the words that name it.
struct RecentBlock {
  std::string label;
  std::string block;  // the whole data block as the program held it
};
inline constexpr std::size_t kRecentBlocksMax = 10;

inline constexpr std::size_t kOutcomeDetailsMax = 8;
inline constexpr std::size_t kOutcomeDetailMaxChars = 40;

}  // namespace zk::dialog

#endif  // ZK_MANAGER_PLATFORM_EVENT_OUTCOME_H_
