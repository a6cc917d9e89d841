// zk_batch_price_columns of zkpps.h: claims given as columns of field
// values, priced through a pricer handle, and the fields wanted back
// written as columns. Rows go through in chunks that stay in the cache:
// each chunk's claims are made column by column from the fresh claim, its
// rows that no column refused are priced in row order, and its results are
// read out column by column.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/load_store.h"
#include "pricing/digits.h"
#include "pricing/field_catalogue.h"
#include "pricing/pricer_run.h"
#include "pricing/records.h"
#include "zkpps.h"

namespace {

constexpr std::size_t kChunkRows = 256;
constexpr std::size_t kMaxRows = std::numeric_limits<std::int32_t>::max();
constexpr int kMaxPlaces = 18;
constexpr std::size_t kMaxCodeWidth = 16;    // a text of a CODES column fits a key of two words
constexpr std::size_t kMaxDigitsWidth = 16;  // the widest field digits are written into or read from

constexpr std::array<std::int64_t, 19> Powers() {
  std::array<std::int64_t, 19> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<std::int64_t, 19> kPow10 = Powers();
static_assert(kMaxDigitsWidth < kPow10.size() && zk::kMaxNumberWidth >= kMaxDigitsWidth);

// The field of a record that starts at `offset`, spares excluded; nullptr
// when there is none.
const zk::FieldInfo* FieldAt(zk::FieldRecord record, unsigned offset) {
  for (const zk::FieldInfo& f : zk::FieldsOf(record))
    if (f.offset == offset && f.kind != zk::FieldKind::kSpare) return &f;
  return nullptr;
}

bool GoodClaimColumn(const zk_claim_column& c, std::size_t rows) {
  const zk::FieldInfo* f = FieldAt(zk::FieldRecord::kBill, c.offset);
  if (f == nullptr || f->width > kMaxDigitsWidth) return false;
  if (c.type != ZK_COLUMN_BYTES && c.type != ZK_COLUMN_INT64 && c.type != ZK_COLUMN_FLOAT64) return false;
  if (c.places < 0 || c.places > kMaxPlaces || (c.stride != 0 && c.stride < f->width)) return false;
  if (c.digits != ZK_DIGITS_NUMBER && c.digits != ZK_DIGITS_FULL && c.digits != ZK_DIGITS_TEXT) return false;
  return rows == 0 || c.values != nullptr || (c.codes != nullptr && c.count == 0);
}

bool GoodResultColumn(const zk_result_column& c, std::size_t rows) {
  if (c.record != ZK_RECORD_BILL && c.record != ZK_RECORD_PPS && c.record != ZK_RECORD_CLAIM) return false;
  const zk::FieldInfo* f =
      FieldAt(c.record == ZK_RECORD_PPS ? zk::FieldRecord::kPps : zk::FieldRecord::kBill, c.offset);
  if (f == nullptr) return false;
  const bool none = rows == 0;
  switch (c.type) {
    case ZK_RESULT_BYTES:
      return none || c.values != nullptr;
    case ZK_RESULT_CODES:
      return f->width <= kMaxCodeWidth && (none || (c.values != nullptr && c.codes != nullptr));
    case ZK_RESULT_INT64:
      return f->width <= kMaxDigitsWidth && (none || (c.values != nullptr && c.missing != nullptr));
    default:
      return false;
  }
}

// Writes `value` into the field's kWidth characters as `digits` says;
// false (the field untouched) when it is out of that form's range.
template <std::size_t kWidth>
bool PutDigits(std::int64_t value, int digits, char* field) {
  if (value < 0 || value >= kPow10[kWidth]) return false;
  if (digits == ZK_DIGITS_FULL && value < kPow10[kWidth - 1]) return false;
  std::size_t count = kWidth;
  if (digits == ZK_DIGITS_TEXT) {
    count = 1;
    while (count < kWidth && value >= kPow10[count]) ++count;
    for (std::size_t i = count; i < kWidth; ++i) field[i] = ' ';
  }
  zk::PutFittingDigits(field, count, static_cast<std::uint64_t>(value));
  return true;
}

// The integer a float stands for once times 10**places, when it is one.
bool WholeOf(double value, int places, std::int64_t& whole) {
  const double scaled = value * static_cast<double>(kPow10[static_cast<std::size_t>(places)]);
  if (!std::isfinite(scaled)) return false;
  const double rounded = std::nearbyint(scaled);
  if (std::fabs(scaled - rounded) > 1e-9 * std::fmax(1.0, std::fabs(scaled))) return false;
  if (std::fabs(rounded) >= 1e18) return false;
  whole = static_cast<std::int64_t>(rounded);
  return true;
}

enum class Put : std::uint8_t { kMissing, kPut, kRefused };

// One row's value of an input column into its field of the claim, of
// kWidth characters (a width known when compiled: the copies and digits
// are written without calls or loops).
template <std::size_t kWidth>
Put PutValue(const zk_claim_column& c, std::size_t row, char* field) {
  if (c.missing != nullptr && c.missing[row] != 0) return Put::kMissing;
  std::size_t at = row;
  if (c.codes != nullptr) {
    const long long code = c.codes[row];
    if (code == ZK_COLUMN_MISSING) return Put::kMissing;
    if (code < 0 || static_cast<unsigned long long>(code) >= c.count) return Put::kRefused;
    at = static_cast<std::size_t>(code);
  }
  std::int64_t whole = 0;
  switch (c.type) {
    case ZK_COLUMN_BYTES:
      std::memcpy(field, static_cast<const char*>(c.values) + at * (c.stride != 0 ? c.stride : kWidth), kWidth);
      return Put::kPut;
    case ZK_COLUMN_INT64: {
      const std::int64_t value = static_cast<const long long*>(c.values)[at];
      const std::int64_t power = kPow10[static_cast<std::size_t>(c.places)];
      if (value < 0 || value > std::numeric_limits<std::int64_t>::max() / power) return Put::kRefused;
      whole = value * power;
      break;
    }
    default: {
      const double value = static_cast<const double*>(c.values)[at];
      if (std::isnan(value)) return Put::kMissing;
      if (!WholeOf(value, c.places, whole)) return Put::kRefused;
      break;
    }
  }
  return PutDigits<kWidth>(whole, c.digits, field) ? Put::kPut : Put::kRefused;
}

// The working records of a chunk of rows.
struct Chunk {
  char bills[kChunkRows][ZK_BILL_RECORD_SIZE];
  char made[kChunkRows][ZK_BILL_RECORD_SIZE];  // the claims before the call, when asked for
  char pps[kChunkRows][ZK_PPS_RECORD_SIZE];
  int refused[kChunkRows];          // -1, or the first refusing column
  bool index_put[kChunkRows];       // a special wage index was put in
  bool indicator_given[kChunkRows];  // an indicator column had a value
  bool unpaid[kChunkRows];
  char padding[16];  // a key's loads of a field at a record's end stay inside
};

// The rows' values of input column k into their fields of kWidth
// characters.
template <std::size_t kWidth>
void PutColumn(const zk_claim_column& c, int k, std::size_t first, std::size_t n, Chunk& chunk) {
  const bool index = c.offset == ZK_BILL_SPECIAL_WAGE_INDEX_OFF;
  const bool indicator = c.offset == ZK_BILL_SPECIAL_PMT_IND_OFF;
  for (std::size_t i = 0; i < n; ++i) {
    const Put put = PutValue<kWidth>(c, first + i, chunk.bills[i] + c.offset);
    if (put == Put::kRefused && chunk.refused[i] < 0) chunk.refused[i] = k;
    if (index) chunk.index_put[i] = put == Put::kPut;
    if (indicator) chunk.indicator_given[i] |= put != Put::kMissing;
  }
}

using PutColumnFn = void (*)(const zk_claim_column&, int, std::size_t, std::size_t, Chunk&);

template <std::size_t... kWidths>
constexpr std::array<PutColumnFn, sizeof...(kWidths)> ColumnPutters(std::index_sequence<kWidths...>) {
  return {&PutColumn<kWidths + 1>...};
}
// The putter of each width from 1 to kMaxDigitsWidth.
constexpr auto kColumnPutters = ColumnPutters(std::make_index_sequence<kMaxDigitsWidth>{});

void MakeClaims(const zk_claim_column* in, std::size_t in_count, std::size_t first, std::size_t n, Chunk& chunk) {
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(chunk.bills[i], zk::kFreshBillImage, ZK_BILL_RECORD_SIZE);
    chunk.refused[i] = -1;
    chunk.index_put[i] = false;
    chunk.indicator_given[i] = false;
  }
  for (std::size_t k = 0; k < in_count; ++k) {
    const std::size_t width = FieldAt(zk::FieldRecord::kBill, in[k].offset)->width;
    kColumnPutters[width - 1](in[k], static_cast<int>(k), first, n, chunk);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (chunk.index_put[i] && !chunk.indicator_given[i]) chunk.bills[i][ZK_BILL_SPECIAL_PMT_IND_OFF] = '1';
}

// A text of up to 16 characters as two words, zeros past its end.
struct TextKey {
  std::uint64_t low;
  std::uint64_t high;
  bool operator==(const TextKey&) const = default;
};

// The distinct texts of a CODES column and their codes: an open-addressed
// table of keys, each slot holding its key and code, that doubles as it
// fills past half. (No memo of the last key: over columns whose values
// change from row to row its test costs more than the probe it saves.)
class TextCodes {
 public:
  void Reset() {
    slots_.assign(kFirstSlots, Slot{{0, 0}, kEmpty});
    count_ = 0;
  }
  std::size_t size() const { return count_; }

  // The code of `key`, a new one when the key is new (is_new set).
  int CodeOf(TextKey key, bool& is_new) {
    is_new = false;
    std::size_t at = Home(key);
    while (slots_[at].code != kEmpty) {
      if (slots_[at].key == key) return slots_[at].code;
      at = (at + 1) & (slots_.size() - 1);
    }
    is_new = true;
    if (2 * (count_ + 1) > slots_.size()) {
      Grow();
      at = Home(key);
      while (slots_[at].code != kEmpty) at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = Slot{key, static_cast<int>(count_++)};
    return slots_[at].code;
  }

 private:
  struct Slot {
    TextKey key;
    int code;
  };
  static constexpr int kEmpty = -1;
  static constexpr std::size_t kFirstSlots = 64;

  // The product's high bits: every byte of the key reaches them.
  std::size_t Home(TextKey key) const {
    const std::uint64_t mixed = (key.low ^ (key.high * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(mixed >> (64 - std::countr_zero(slots_.size())));
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{{0, 0}, kEmpty});
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.code == kEmpty) continue;
      std::size_t at = Home(s.key);
      while (slots_[at].code != kEmpty) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// Where a result column's field is in a chunk: its first row's, and the
// distance from one row's to the next.
struct FieldPlace {
  const char* first;
  std::size_t stride;
};

FieldPlace PlaceOf(const zk_result_column& c, const Chunk& chunk) {
  if (c.record == ZK_RECORD_PPS) return {chunk.pps[0] + c.offset, ZK_PPS_RECORD_SIZE};
  return {(c.record == ZK_RECORD_BILL ? chunk.bills[0] : chunk.made[0]) + c.offset, ZK_BILL_RECORD_SIZE};
}

void ReadBytes(zk_result_column& c, std::size_t width, std::size_t first, std::size_t n, const Chunk& chunk) {
  const FieldPlace place = PlaceOf(c, chunk);
  char* to = static_cast<char*>(c.values) + first * width;
  for (std::size_t i = 0; i < n; ++i, to += width) {
    if (chunk.refused[i] >= 0) {
      std::memset(to, ' ', width);
    } else {
      std::memcpy(to, place.first + i * place.stride, width);
    }
  }
}

// The numbers of a field of kWidth characters: a width known when compiled
// lets the digit tests and sums run without loops.
template <std::size_t kWidth>
void ReadNumbersOf(zk_result_column& c, std::size_t first, std::size_t n, const Chunk& chunk) {
  const FieldPlace place = PlaceOf(c, chunk);
  long long* values = static_cast<long long*>(c.values) + first;
  unsigned char* missing = c.missing + first;
  const bool unpaid_missing = c.missing_unpaid != 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char* field = place.first + i * place.stride;
    const bool absent =
        chunk.refused[i] >= 0 || (unpaid_missing && chunk.unpaid[i]) || !zk::AllDigits(field, kWidth);
    values[i] = absent ? 0 : zk::digits_internal::UncheckedDigitsValue(field, kWidth);
    missing[i] = absent ? 1 : 0;
  }
}

using ReadNumbersFn = void (*)(zk_result_column&, std::size_t, std::size_t, const Chunk&);

template <std::size_t... kWidths>
constexpr std::array<ReadNumbersFn, sizeof...(kWidths)> NumberReaders(std::index_sequence<kWidths...>) {
  return {&ReadNumbersOf<kWidths + 1>...};
}
// The reader of each width from 1 to kMaxDigitsWidth.
constexpr auto kNumberReaders = NumberReaders(std::make_index_sequence<kMaxDigitsWidth>{});

void ReadCodes(zk_result_column& c, TextCodes& codes, std::size_t width, std::size_t first, std::size_t n,
               const Chunk& chunk) {
  const FieldPlace place = PlaceOf(c, chunk);
  const std::size_t tail = width > 8 ? width - 8 : width;  // the characters in the key's last word
  const std::uint64_t mask = tail == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * tail)) - 1;
  char* distinct = static_cast<char*>(c.values);
  int* out = c.codes + first;
  for (std::size_t i = 0; i < n; ++i) {
    if (chunk.refused[i] >= 0) {
      out[i] = -1;
      continue;
    }
    const char* field = place.first + i * place.stride;
    bool is_new = false;
    // The Chunk's padding covers the loads past a record's last field.
    const TextKey key = width > 8 ? TextKey{zk::Load8(field), zk::Load8(field + 8) & mask}
                                  : TextKey{zk::Load8(field) & mask, 0};
    const int code = codes.CodeOf(key, is_new);
    if (is_new) std::memcpy(distinct + static_cast<std::size_t>(code) * width, field, width);
    out[i] = code;
  }
}

void ReadResults(zk_result_column& c, TextCodes& codes, std::size_t first, std::size_t n, const Chunk& chunk) {
  const std::size_t width =
      FieldAt(c.record == ZK_RECORD_PPS ? zk::FieldRecord::kPps : zk::FieldRecord::kBill, c.offset)->width;
  if (c.type == ZK_RESULT_BYTES) {
    ReadBytes(c, width, first, n, chunk);
  } else if (c.type == ZK_RESULT_INT64) {
    kNumberReaders[width - 1](c, first, n, chunk);
  } else {
    ReadCodes(c, codes, width, first, n, chunk);
  }
}

int PriceChunk(zk_pricer& p, std::size_t n, Chunk& chunk, int status) {
  for (std::size_t i = 0; i < n; ++i) {
    chunk.unpaid[i] = true;
    if (chunk.refused[i] >= 0) continue;
    status = zk::PriceInRun(p, chunk.bills[i], chunk.pps[i], status);
    const char* rtc = chunk.pps[i];
    const bool digits = rtc[0] >= '0' && rtc[0] <= '9' && rtc[1] >= '0' && rtc[1] <= '9';
    chunk.unpaid[i] = !digits || rtc[0] >= '5';
  }
  return status;
}

}  // namespace

extern "C" ZK_EXPORT int zk_batch_price_columns(zk_pricer* p, size_t rows, const zk_claim_column* in,
                                                size_t in_count, zk_result_column* out, size_t out_count,
                                                int* refused) {
  if (p == nullptr || (refused == nullptr && rows > 0) || (in == nullptr && in_count > 0) ||
      (out == nullptr && out_count > 0) || rows > kMaxRows)
    return ZK_STATUS_BAD_ARGUMENT;
  for (std::size_t k = 0; k < in_count; ++k)
    if (!GoodClaimColumn(in[k], rows)) return ZK_STATUS_BAD_ARGUMENT;
  for (std::size_t k = 0; k < out_count; ++k)
    if (!GoodResultColumn(out[k], rows)) return ZK_STATUS_BAD_ARGUMENT;

  // Kept by the thread from its first call: no allocation on later calls
  // but as a CODES column's distinct texts outgrow what it had.
  // (The chunk is on the heap: a thread that never calls the entry keeps
  // no room for it.)
  thread_local std::unique_ptr<Chunk> chunk_storage;
  thread_local std::vector<TextCodes> codes;
  if (!chunk_storage) chunk_storage = std::make_unique<Chunk>();
  Chunk& chunk = *chunk_storage;
  if (codes.size() < out_count) codes.resize(out_count);
  for (std::size_t k = 0; k < out_count; ++k) codes[k].Reset();

  bool keep_made = false;
  bool price = false;  // only when a field of the claim after the call or of the result is asked for
  for (std::size_t k = 0; k < out_count; ++k) {
    keep_made |= out[k].record == ZK_RECORD_CLAIM;
    price |= out[k].record != ZK_RECORD_CLAIM;
  }

  int status = ZK_STATUS_OK;
  zk::StartPricerRun(*p);
  for (std::size_t first = 0; first < rows; first += kChunkRows) {
    const std::size_t n = rows - first < kChunkRows ? rows - first : kChunkRows;
    MakeClaims(in, in_count, first, n, chunk);
    if (keep_made) std::memcpy(chunk.made, chunk.bills, n * sizeof chunk.bills[0]);
    if (price) status = PriceChunk(*p, n, chunk, status);
    for (std::size_t k = 0; k < out_count; ++k) ReadResults(out[k], codes[k], first, n, chunk);
    std::memcpy(refused + first, chunk.refused, n * sizeof chunk.refused[0]);
  }
  for (std::size_t k = 0; k < out_count; ++k) out[k].distinct = codes[k].size();
  return status;
}
