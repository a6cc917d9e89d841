/*
 * Checks the text of the two wage tables and, when a table breaks no rule, writes it into the
 * fixed-width character tables of DataSetTables. CheckMsaTable and CheckCbsaTable work in the same
 * stages: ReadRows splits the text into cells, each row is turned into a padded key and integer
 * values, the table as a whole is checked, and the entries are copied out. Rules report to a
 * shared Errors and mostly carry on, so one run can show many faults. Each table compares the
 * error count with its value on entry, and stops between stages if it has grown. The copying
 * relies on this, since the counts checked before it are what keep it within the arrays.
 */
#include "data_set/table_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace zk::data_set_internal {

// Errors past the limit are still counted though their text is dropped: Report needs the total,
// and the table checks compare counts to see whether a stage failed.
void Errors::Add(const std::string& where, const std::string& rule) {
  if (count_++ < kMaxReportedErrors) kept_.push_back(where + ": " + rule);
}

// With 27 errors the report has the first 25 and then "... and 2 more".
std::vector<std::string> Errors::Report() const {
  std::vector<std::string> report = kept_;
  if (count_ > kMaxReportedErrors) report.push_back(fmt::format("... and {} more", count_ - kMaxReportedErrors));
  return report;
}

namespace {

constexpr int kMsaRuralCodes = 65;
constexpr int kMsaUrbanCodes = 323;
constexpr char kMsaFirstUrban[] = "0040";
constexpr char kMsaLastUrban[] = "9340";
// Both ends of each range are allowed values.
constexpr int kMsaHospLow = 12757, kMsaHospHigh = 14635;    // cents
constexpr int kMsaIndepLow = 12318, kMsaIndepHigh = 14635;  // cents
// A row whose place and rates are fixed. Rows are counted from 1 without the all-space entry, and
// the key is padded as in the table.
struct MsaTelling {
  const char* key;
  int row, hosp, indep;  // cents
};
// Code 9340 is the last row: 65 rural and 323 urban codes make 388.
constexpr MsaTelling kMsaTellingRows[] = {
    {"  01", 1, 12757, 12318}, {"  02", 2, 14635, 14635}, {"  03", 3, 12868, 12435}, {"9340", 388, 13702, 13329}};
// The extra entry is the all-space one that CheckMsaTable writes itself. These two asserts tie the
// counts checked at run time to the array sizes the copying relies on.
static_assert(kMsaRuralCodes + kMsaUrbanCodes + 1 == kMsaCodeEntries);
static_assert(kMsaRuralCodes + kMsaUrbanCodes == kMsaRateRows);

constexpr int kCbsaYears = 5;  // 2006-2010, year codes 001-005
static_assert(kCbsaYears == kCbsaDateEntries);
constexpr int kCbsaRuralCodes = 64;
constexpr int kCbsaUrbanCodes = 395;
constexpr char kCbsaLastUrban[] = "49740";
constexpr int kCbsaIndexLow = 6875, kCbsaIndexHigh = 17701;  // 0.0001
static_assert(kCbsaRuralCodes + kCbsaUrbanCodes + 1 == kCbsaCodeEntries);
// A code whose wage indexes are fixed, along with the number of its last wage row. Rows are
// numbered on through all codes, so last_row also depends on how many years each earlier code has.
struct CbsaTelling {
  const char* key;
  std::array<int, kCbsaYears> index;  // 0.0001
  int last_row;
};
// Code 01 owns rows 1-5 and 02 rows 6-10. The 2260 of the last code is the whole table: 444 codes
// with five years each give 2220, and the special codes below add 40.
constexpr CbsaTelling kCbsaTellingRows[] = {
    {"   01", {8885, 8423, 7951, 8017, 7750}, 5},
    {"   02", {12519, 11224, 12781, 12572, 12343}, 10},
    {"49740", {9539, 9590, 10014, 9807, 9671}, 2260},
};
// The codes valid only in some years: which years (bit y-2006) have rows.
struct SpecialCode {
  const char* key;
  unsigned years;
};
// Y(2006) is 1 and Y(2010) is 16, so kAllYears is 31. YearsOf builds its mask with the same bit
// order.
constexpr unsigned Y(int year) { return 1u << (year - 2006); }
constexpr unsigned kAllYears = (1u << kCbsaYears) - 1;
// A code listed here must be in the file with exactly these years; a code that is not listed must
// have all five.
constexpr SpecialCode kCbsaSpecialCodes[] = {
    {"14600", Y(2009) | Y(2010)},
    {"16020", Y(2010)},
    {"21604", Y(2006) | Y(2007)},
    {"29420", Y(2008) | Y(2009) | Y(2010)},
    {"31740", Y(2010)},
    {"31860", Y(2010)},
    {"34940", Y(2006) | Y(2007) | Y(2008) | Y(2009)},
    {"35084", Y(2006) | Y(2007) | Y(2009) | Y(2010)},
    {"37380", Y(2008) | Y(2009) | Y(2010)},
    {"37764", Y(2008) | Y(2009) | Y(2010)},
    {"39580", Y(2006) | Y(2007) | Y(2009) | Y(2010)},
    {"39660", Y(2006) | Y(2007) | Y(2009) | Y(2010)},
    {"42260", Y(2006) | Y(2007) | Y(2008)},
    {"42680", Y(2007) | Y(2008) | Y(2009) | Y(2010)},
    {"46940", Y(2006)},
};

struct Line {
  int number;
  std::vector<std::string> cells;
};

std::string Where(const std::string& path, int line) { return fmt::format("{}:{}", path, line); }

// An empty string does not count as digits. Signs and spaces fail too, which keeps std::stoi below
// from meeting them.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1));
}

// Plain splitting with no quoting. Empty cells are kept, so "16020,,,,,0.9609" gives six cells,
// and an empty line gives one empty cell.
std::vector<std::string> SplitCells(std::string_view line) {
  std::vector<std::string> cells;
  for (std::size_t start = 0;;) {
    const std::size_t comma = line.find(',', start);
    cells.emplace_back(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
    if (comma == std::string_view::npos) return cells;
    start = comma + 1;
  }
}

std::string Joined(const std::vector<std::string>& cells) {
  std::string s;
  for (const std::string& c : cells) s += (s.empty() ? "" : ",") + c;
  return s;
}

// The lines after the header of a plain comma-separated ASCII file; nothing
// when the file or its header is unusable.
std::optional<std::vector<Line>> ReadRows(const std::string& path, std::string_view text,
                                          const std::vector<std::string>& header, Errors& errors) {
  // Must come before the ASCII scan, which would otherwise report the mark as a non-ASCII byte at
  // offset 0.
  if (text.substr(0, 3) == "\xef\xbb\xbf") {
    errors.Add(Where(path, 1), "starts with a byte-order mark; save it as plain ASCII");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) > 0x7F) {
      errors.Add(path, fmt::format("holds a byte that is not ASCII at offset {}", i));
      return std::nullopt;
    }
  // Drops one final newline so that it does not start an extra empty line. A further blank line at
  // the end stays and is reported for its column count.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<Line> rows;
  int number = 0;
  for (std::size_t start = 0;;) {
    // Without another newline, find returns npos and the minimum turns that into the end of the
    // text. The loop ends there, before the start just set past the end is used.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // Accepts files with CRLF line ends; the carriage return would otherwise become part of the
    // last cell.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> cells = SplitCells(line);
    if (number == 1) {
      // A wrong header ends the reading, since the meaning of the columns is then unknown. An
      // empty file ends here too, as its one line is a single empty cell.
      if (cells != header) {
        errors.Add(Where(path, 1), "header must be '" + Joined(header) + "'");
        return std::nullopt;
      }
    } else if (cells.size() != header.size()) {
      // The row is left out and reading goes on. The caller sees the raised error count and stops
      // before any check that needs the full set of rows.
      errors.Add(Where(path, number), fmt::format("{} columns, expected {}", cells.size(), header.size()));
    } else {
      rows.push_back({number, std::move(cells)});
    }
    if (end == text.size()) break;
  }
  return rows;
}

// The table key of a code as written in a file: "01" -> "  01" / "   01".
std::optional<std::string> CodeKey(const std::string& code, int urban_width, const std::string& where,
                                   Errors& errors) {
  if (Trimmed(code).empty()) {
    errors.Add(where, "blank code: the all-space first entry is built in and is not a row of the file");
    return std::nullopt;
  }
  // The code is not trimmed, so one already padded with spaces is refused by the last message of
  // this function.
  if (code.size() == 2 && AllDigits(code)) {
    const int n = std::stoi(code);
    if (n < 1 || n > 80) {
      errors.Add(where, "rural code '" + code + "' is outside 01-80");
      return std::nullopt;
    }
    // A space sorts before the digits, so the padding puts rural keys ahead of urban ones in a
    // plain string comparison. CheckOrder and CheckKinds both build on this.
    return std::string(static_cast<std::size_t>(urban_width - 2), ' ') + code;
  }
  if (static_cast<int>(code.size()) == urban_width && AllDigits(code)) return code;
  errors.Add(where, fmt::format("code '{}' is neither 2 digits (rural) nor {} digits (urban)", code, urban_width));
  return std::nullopt;
}

// A decimal of 1 to `max_int` integer digits and exactly `decimals`
// decimals, in units of its last decimal; nothing when it is not one.
std::optional<int> Decimal(const std::string& cell, std::size_t max_int, std::size_t min_int, std::size_t decimals) {
  const std::size_t dot = cell.find('.');
  // With the callers' limits, "127.57" passes as a rate and becomes 12757, and "0.9000" as a wage
  // index becomes 9000. "00.9000" fails because its dot is at 2 and a wage index allows 1.
  if (dot == std::string::npos || dot < min_int || dot > max_int || cell.size() - dot - 1 != decimals) return {};
  const std::string whole = cell.substr(0, dot), frac = cell.substr(dot + 1);
  if (!AllDigits(whole) || !AllDigits(frac)) return {};
  // Joining the digits avoids floating point, so range limits and fixed values compare exactly.
  // The callers allow at most six digits in total, which fits an int.
  return std::stoi(whole + frac);
}

// The padding keeps zeros after the point: 13005 prints as 130.05, and E4 prints 8885 as 0.8885.
std::string Cents(int c) { return fmt::format("{}.{:02}", c / 100, c % 100); }
std::string E4(int v) { return fmt::format("{}.{:04}", v / 10000, v % 10000); }
std::string Plain(const std::string& key) { return Trimmed(key); }

// The part that entries of both tables share, so that CheckOrder and CheckKinds can serve either
// one.
struct Keyed {
  int line;
  std::string key;
};

// Compares neighbours only, which is enough for a strictly ascending list. A repeated code that is
// not next to its twin shows up as out of order. String comparison gives the right order because
// the keys of one table have equal width.
void CheckOrder(const std::vector<Keyed>& keyed, const std::string& path, Errors& errors) {
  for (std::size_t i = 1; i < keyed.size(); ++i) {
    const Keyed &prev = keyed[i - 1], &cur = keyed[i];
    if (cur.key == prev.key) {
      errors.Add(Where(path, cur.line),
                 fmt::format("code '{}' occurs again (first on line {})", Plain(cur.key), prev.line));
    } else if (cur.key < prev.key) {
      errors.Add(Where(path, cur.line), fmt::format("code '{}' is out of order after '{}' (rural codes first, "
                                                    "then urban, each ascending)",
                                                    Plain(cur.key), Plain(prev.key)));
    }
  }
}

// The urban keys, after checking the counts of both kinds.
std::vector<std::string> CheckKinds(const std::vector<Keyed>& keyed, int rural_count, int urban_count,
                                    const std::string& path, const char* family, Errors& errors) {
  std::vector<std::string> urban;
  int rural = 0;
  for (const Keyed& k : keyed) {
    // Padding marks a rural key. Keys come from CodeKey, which does not return an empty one, so
    // the first character exists.
    if (k.key[0] == ' ') {
      ++rural;
    } else {
      urban.push_back(k.key);
    }
  }
  if (rural != rural_count || static_cast<int>(urban.size()) != urban_count)
    errors.Add(path, fmt::format("{} rural and {} urban codes; the {} code table needs {} and {} "
                                 "({} entries with the all-space first entry)",
                                 rural, urban.size(), family, rural_count, urban_count, rural_count + urban_count + 1));
  return urban;
}

struct MsaEntry {
  int line;
  std::string key;
  int hosp, indep;  // cents
};

std::optional<int> MsaRate(const char* name, const std::string& cell, int low, int high, const std::string& where,
                           Errors& errors) {
  const std::optional<int> cents = Decimal(cell, 4, 1, 2);
  if (!cents) {
    errors.Add(where, fmt::format("{} '{}' is not a rate of at most 4 integer digits and exactly 2 decimals",
                                  name, cell));
    return std::nullopt;
  }
  // Reports a rate out of range but still returns it: the cell was readable, and the raised count
  // is what stops the table.
  if (*cents < low || *cents > high)
    errors.Add(where, fmt::format("{} {} is outside {}-{}", name, cell, Cents(low), Cents(high)));
  return cents;
}

// Place and rates must both match. A row added or lost before a fixed code is noticed even when
// its own rates are right, and the message shows what was found in its place.
void CheckMsaTelling(const std::vector<MsaEntry>& entries, const std::string& path, Errors& errors) {
  for (const MsaTelling& want : kMsaTellingRows) {
    std::string found = "no such code";
    bool same = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].key != want.key) continue;
      const int row = static_cast<int>(i) + 1;
      same = row == want.row && entries[i].hosp == want.hosp && entries[i].indep == want.indep;
      found = fmt::format("row {} with {} and {}", row, Cents(entries[i].hosp), Cents(entries[i].indep));
    }
    if (!same)
      errors.Add(path, fmt::format("MSA code '{}' must be row {} with rates {} and {}; found {}", Plain(want.key),
                                   want.row, Cents(want.hosp), Cents(want.indep), found));
  }
}

}  // namespace

void CheckMsaTable(const std::string& path, std::string_view text, DataSetTables& tables, Errors& errors) {
  // Errors may already hold entries from elsewhere, so the stages compare against this count and
  // not against zero.
  const int before = errors.count();
  const auto rows = ReadRows(path, text, {"msa_code", "hospital_rate", "independent_rate"}, errors);
  if (!rows) return;
  std::vector<MsaEntry> entries;
  for (const Line& row : *rows) {
    const std::string where = Where(path, row.number);
    // The three cells are converted before any result is tested, so one row can report a bad code
    // and bad rates together.
    const auto key = CodeKey(row.cells[0], kMsaCodeLen, where, errors);
    const auto hosp = MsaRate("hospital_rate", row.cells[1], kMsaHospLow, kMsaHospHigh, where, errors);
    const auto indep = MsaRate("independent_rate", row.cells[2], kMsaIndepLow, kMsaIndepHigh, where, errors);
    if (key && hosp && indep) entries.push_back({row.number, *key, *hosp, *indep});
  }
  // Rows with errors may be absent from entries, and going on would add misleading messages about
  // counts, order and row numbers.
  if (errors.count() > before) return;
  std::vector<Keyed> keyed;
  for (const MsaEntry& e : entries) keyed.push_back({e.line, e.key});
  CheckOrder(keyed, path, errors);
  const auto urban = CheckKinds(keyed, kMsaRuralCodes, kMsaUrbanCodes, path, "MSA", errors);
  if (!urban.empty() && (urban.front() != kMsaFirstUrban || urban.back() != kMsaLastUrban))
    errors.Add(path, fmt::format("urban MSA codes run from '{}' to '{}'; they must run from '{}' to '{}'",
                                 urban.front(), urban.back(), kMsaFirstUrban, kMsaLastUrban));
  if (static_cast<int>(entries.size()) != kMsaRateRows)
    errors.Add(path, fmt::format("{} rows; MSA-RATE-TABLE has {}", entries.size(), kMsaRateRows));
  CheckMsaTelling(entries, path, errors);
  // From here the table is complete. Exactly kMsaRateRows entries in ascending order are certain,
  // so the copies below stay within the arrays.
  if (errors.count() > before) return;

  constexpr int kEntryLen = kMsaCodeLen + kLastRowLen;
  // The built-in first entry: four spaces and last row 00000. The strings copied here go in
  // without a terminator.
  std::memcpy(tables.msa_codes, "    00000", kEntryLen);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Rates of 127.57 and 123.18 give 001012757012318. The widths must add up to kMsaRowLen, the
    // number of bytes copied.
    const std::string row = fmt::format("001{:06}{:06}", entries[i].hosp, entries[i].indep);
    // Each MSA code owns one row, so its last row is its own place counted from 1: "  0100001" for
    // the first. The code table is one entry ahead of the rows because of the all-space entry.
    const std::string code = fmt::format("{}{:05}", entries[i].key, i + 1);
    std::memcpy(tables.msa_rows + i * kMsaRowLen, row.data(), kMsaRowLen);
    std::memcpy(tables.msa_codes + (i + 1) * kEntryLen, code.data(), kEntryLen);
  }
}

namespace {

struct CbsaEntry {
  int line;
  std::string key;
  std::array<int, kCbsaYears> index;  // 0.0001; 0: no row for the year
};

// Zero can stand for a year without a row because the lowest index allowed is 0.6875; a cell of
// 0.0000 has already been reported as out of range.
unsigned YearsOf(const CbsaEntry& e) {
  unsigned years = 0;
  for (int y = 0; y < kCbsaYears; ++y) years |= e.index[static_cast<std::size_t>(y)] != 0 ? 1u << y : 0u;
  return years;
}

std::string YearList(unsigned years) {
  std::string s;
  for (int y = 0; y < kCbsaYears; ++y)
    if (years & (1u << y)) s += fmt::format("{}{}", s.empty() ? "" : ", ", 2006 + y);
  return s.empty() ? "no year" : s;
}

std::string IndexList(const std::array<int, kCbsaYears>& index) {
  std::string s;
  for (int v : index) s += (s.empty() ? "" : ", ") + (v == 0 ? std::string("-") : E4(v));
  return s;
}

// One row's wage indexes; false when a cell is not a wage index.
bool CbsaIndexes(const Line& row, const std::string& where, std::array<int, kCbsaYears>& index, Errors& errors) {
  // Turns false only for a cell that cannot be read. An index out of range is reported and kept,
  // as in MsaRate.
  bool good = true;
  for (int y = 0; y < kCbsaYears; ++y) {
    const std::string& cell = row.cells[static_cast<std::size_t>(y) + 1];
    index[static_cast<std::size_t>(y)] = 0;
    // An empty cell is no error here. Whether the code may lack that year is decided later by
    // CheckCbsaYears.
    if (cell.empty()) continue;
    const std::optional<int> e4 = Decimal(cell, 1, 1, 4);
    if (!e4) {
      errors.Add(where, fmt::format("wi_{} '{}' is not a wage index of 1 integer digit and exactly 4 decimals",
                                    2006 + y, cell));
      good = false;
      continue;
    }
    if (*e4 < kCbsaIndexLow || *e4 > kCbsaIndexHigh)
      errors.Add(where, fmt::format("wi_{} {} is outside {}-{}", 2006 + y, cell, E4(kCbsaIndexLow),
                                    E4(kCbsaIndexHigh)));
    index[static_cast<std::size_t>(y)] = *e4;
  }
  return good;
}

// Compares the years of each code with those it must have, then looks for special codes that did
// not occur, and last compares the number of filled cells with the size of the wage table.
void CheckCbsaYears(const std::vector<CbsaEntry>& entries, const std::string& path, Errors& errors) {
  std::set<std::string> seen;
  int cells = 0;
  for (const CbsaEntry& e : entries) {
    unsigned want = kAllYears;
    for (const SpecialCode& s : kCbsaSpecialCodes)
      if (e.key == s.key) {
        want = s.years;
        // Marked as seen even when its years are wrong, so that such a code is not also reported
        // as missing.
        seen.insert(e.key);
      }
    const unsigned years = YearsOf(e);
    cells += __builtin_popcount(years);
    if (years != want)
      errors.Add(Where(path, e.line), fmt::format("CBSA code '{}' has rows for {}; it must have rows for {}",
                                                  Plain(e.key), YearList(years), YearList(want)));
  }
  std::set<std::string> missing;
  for (const SpecialCode& s : kCbsaSpecialCodes)
    if (!seen.count(s.key)) missing.insert(s.key);
  for (const std::string& key : missing) errors.Add(path, "CBSA code '" + key + "' is missing");
  if (cells != kCbsaWageRows)
    errors.Add(path, fmt::format("{} wage-index cells; CBSA-WAGE-TABLE has {} rows", cells, kCbsaWageRows));
}

// The parameter before is the count from the start of the whole table check, so the second half
// runs only if none of the earlier CBSA rules failed either.
void CheckCbsaTelling(const std::vector<CbsaEntry>& entries, const std::string& path, int before, Errors& errors) {
  for (const CbsaTelling& want : kCbsaTellingRows) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const CbsaEntry& e) { return e.key == want.key; });
    if (it == entries.end() || it->index != want.index)
      errors.Add(path, fmt::format("CBSA code '{}' must have wage indexes {}; found {}", Plain(want.key),
                                   IndexList(want.index), it == entries.end() ? "no such code" : IndexList(it->index)));
  }
  // One missing or added year moves the last row of each code after it, so row numbers checked
  // after an earlier error would mostly repeat that error.
  if (errors.count() > before) return;
  int last = 0;
  for (const CbsaEntry& e : entries) {
    // The running total is the last row owned by the code: 5 after 01, then 10 after 02.
    last += __builtin_popcount(YearsOf(e));
    for (const CbsaTelling& want : kCbsaTellingRows)
      if (e.key == want.key && last != want.last_row)
        errors.Add(path, fmt::format("CBSA code '{}' must own rows up to {}; it owns rows up to {}", Plain(e.key),
                                     want.last_row, last));
  }
}

}  // namespace

void CheckCbsaTable(const std::string& path, std::string_view text, DataSetTables& tables, Errors& errors) {
  const int before = errors.count();
  std::vector<std::string> header = {"cbsa_code"};
  for (int y = 0; y < kCbsaYears; ++y) header.push_back(fmt::format("wi_{}", 2006 + y));
  const auto rows = ReadRows(path, text, header, errors);
  if (!rows) return;
  std::vector<CbsaEntry> entries;
  for (const Line& row : *rows) {
    const std::string where = Where(path, row.number);
    CbsaEntry e{row.number, "", {}};
    const auto key = CodeKey(row.cells[0], kCbsaCodeLen, where, errors);
    // Runs even when the code was refused, so that errors in the wage cells of the same row are
    // reported as well.
    const bool good = CbsaIndexes(row, where, e.index, errors);
    if (key && good) {
      e.key = *key;
      entries.push_back(std::move(e));
    }
  }
  if (errors.count() > before) return;
  std::vector<Keyed> keyed;
  for (const CbsaEntry& e : entries) keyed.push_back({e.line, e.key});
  CheckOrder(keyed, path, errors);
  const auto urban = CheckKinds(keyed, kCbsaRuralCodes, kCbsaUrbanCodes, path, "CBSA", errors);
  if (!urban.empty() && urban.back() != kCbsaLastUrban)
    errors.Add(path, fmt::format("the last urban CBSA code is '{}'; it must be '{}'", urban.back(), kCbsaLastUrban));
  CheckCbsaYears(entries, path, errors);
  CheckCbsaTelling(entries, path, before, errors);
  // Past this point the number of codes and of filled cells is known to match the table sizes,
  // which bounds both copies below.
  if (errors.count() > before) return;

  constexpr int kEntryLen = kCbsaCodeLen + kLastRowLen;
  std::memcpy(tables.cbsa_codes, "     00000", kEntryLen);
  int last = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (int y = 0; y < kCbsaYears; ++y) {
      const int v = entries[i].index[static_cast<std::size_t>(y)];
      // A year without a value takes up no row, so a code such as 16020 adds a single row, for
      // 2010.
      if (v == 0) continue;
      // Year code and index: 0.8885 for 2006 gives 00108885. The year code is needed because the
      // position within a code's rows does not tell the year.
      const std::string row = fmt::format("{:03}{:05}", y + 1, v);
      std::memcpy(tables.cbsa_rows + last++ * kCbsaRowLen, row.data(), kCbsaRowLen);
    }
    // By now last counts the rows written so far, including this code's. Its rows therefore run
    // from one past the last row of the entry before up to this number, and the 00000 of the
    // all-space entry makes the first code start at row 1.
    const std::string code = fmt::format("{}{:05}", entries[i].key, last);
    std::memcpy(tables.cbsa_codes + (i + 1) * kEntryLen, code.data(), kEntryLen);
  }
}

}  // namespace zk::data_set_internal
