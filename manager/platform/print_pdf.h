// The PDF of a text page as the print system would print it: the text
// filter of the print server (cups-filters' texttopdf) run on the text,
// with the print routine's layout and banner line, without printing.
//
// The filter is a fixed program run with fixed arguments and an empty
// environment but for its own settings; only the text reaches it, on its
// standard input. It gets kPdfTimeout to finish and its PDF may be at most
// kPdfMaxBytes.
#ifndef ZK_MANAGER_PLATFORM_PRINT_PDF_H_
#define ZK_MANAGER_PLATFORM_PRINT_PDF_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace zk {

inline constexpr char kTextToPdfFilter[] = "/usr/lib/cups/filter/texttopdf";
inline constexpr std::chrono::milliseconds kPdfTimeout{10000};
inline constexpr std::size_t kPdfMaxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kPdfMaxTextBytes = 256 * 1024;

// The PDF of |text| (lines ended by '\n') under the print banner, titled
// |title|, into |pdf|; or why there is none (no filter installed, the
// filter failed or took too long).
Status TextPagePdf(std::string_view text, std::string_view title, std::string& pdf);

}  // namespace zk

#endif  // ZK_MANAGER_PLATFORM_PRINT_PDF_H_
