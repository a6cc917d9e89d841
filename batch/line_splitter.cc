#include "batch/line_splitter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "batch/line_check.h"

namespace zk::batch {

namespace {

// Appends bytes to the carry, keeping its first `kept` characters.
void Extend(Carry& carry, std::size_t kept, const char* p, std::size_t n) {
  if (n == 0) return;
  const std::size_t room = kept - carry.stored;
  const std::size_t keep = n < room ? n : room;
  std::memcpy(carry.text + carry.stored, p, keep);
  carry.stored += keep;
  carry.length += n;
  carry.last = p[n - 1];
}

}  // namespace

namespace {

// Whether byte i (of a piece of `bytes`) may stand in a line of a claim
// record or end one.
bool RecordOrLineEnd(const char* data, std::size_t i, std::size_t bytes) {
  const auto c = static_cast<unsigned char>(data[i]);
  return IsRecordByte(c) || c == '\n' || (c == '\r' && i + 1 < bytes && data[i + 1] == '\n');
}

#if defined(__SSE2__)
// The bytes of the 16 at p that may neither stand in a claim record nor
// end a line, as bits: c + 1 < 0x21 as signed bytes exactly when c is
// below 0x20 or above 0x7E; LFs are line ends, and so is a CR just before
// an LF -- the byte after each, looked at only when there is such a byte.
// (Past the piece it is the padding, which may say LF: that CR is after
// the piece's last LF, where nothing is judged.)
inline unsigned Outside(const char* p, __m128i v, __m128i is_lf) {
  const __m128i bad = _mm_cmpgt_epi8(_mm_set1_epi8(0x21), _mm_add_epi8(v, _mm_set1_epi8(1)));
  auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(is_lf, bad)));
  if (mask != 0) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i cr_lf = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
    mask &= ~static_cast<unsigned>(_mm_movemask_epi8(cr_lf));
  }
  return mask;
}
#endif

}  // namespace

PieceScan ScanPiece(const char* data, std::size_t bytes) {
  PieceScan scan;
  std::size_t line_ends = 0;
  std::size_t clean_until = bytes;  // lowered to the first byte found that is neither
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen byte lanes: an LF compares to all ones, which subtracted from
  // a lane counts it; the lanes are summed (sum of absolute differences
  // against zero) before any can pass 255. The same bytes are checked for
  // the printable range in the same pass, 64 at a time: the bytes found
  // outside it there are then looked at 16 at a time.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
  auto bad = [](__m128i v, __m128i is_lf) {
    return _mm_andnot_si128(is_lf, _mm_cmpgt_epi8(_mm_set1_epi8(0x21), _mm_add_epi8(v, _mm_set1_epi8(1))));
  };
  __m128i total = zero;
  constexpr std::size_t kBlock = 64 * 63;  // at most 252 bytes of each lane
  while (bytes - i >= 64) {
    const std::size_t block_end = i + kBlock < bytes ? i + kBlock : bytes - (bytes - i) % 64;
    __m128i lanes = zero;
    for (; i < block_end; i += 64) {
      const __m128i v0 = load(i), v1 = load(i + 16), v2 = load(i + 32), v3 = load(i + 48);
      const __m128i l0 = _mm_cmpeq_epi8(v0, lf), l1 = _mm_cmpeq_epi8(v1, lf);
      const __m128i l2 = _mm_cmpeq_epi8(v2, lf), l3 = _mm_cmpeq_epi8(v3, lf);
      lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, l0), l1);
      lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, l2), l3);
      if (clean_until == bytes) {
        const __m128i odd = _mm_or_si128(_mm_or_si128(bad(v0, l0), bad(v1, l1)), _mm_or_si128(bad(v2, l2), bad(v3, l3)));
        if (_mm_movemask_epi8(odd) != 0) {
          for (std::size_t at = i; at < i + 64; at += 16) {
            const unsigned mask = Outside(data + at, load(at), _mm_cmpeq_epi8(load(at), lf));
            if (mask != 0) {
              clean_until = at + static_cast<std::size_t>(__builtin_ctz(mask));
              break;
            }
          }
        }
      }
    }
    total = _mm_add_epi64(total, _mm_sad_epu8(lanes, zero));
  }
  {
    __m128i lanes = zero;  // fewer than 64 bytes left: at most three vectors
    for (; bytes - i >= 16; i += 16) {
      const __m128i v = load(i);
      const __m128i is_lf = _mm_cmpeq_epi8(v, lf);
      lanes = _mm_sub_epi8(lanes, is_lf);
      if (clean_until == bytes) {
        const unsigned mask = Outside(data + i, v, is_lf);
        if (mask != 0) clean_until = i + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
    total = _mm_add_epi64(total, _mm_sad_epu8(lanes, zero));
  }
  line_ends = static_cast<std::size_t>(_mm_cvtsi128_si64(total)) +
              static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
  for (; i < bytes; ++i) {
    line_ends += data[i] == '\n';
    if (clean_until == bytes && !RecordOrLineEnd(data, i, bytes)) clean_until = i;
  }
  scan.line_ends = line_ends;
  scan.clean_until = clean_until;
  if (line_ends > 0) {
    scan.first_lf = static_cast<std::size_t>(static_cast<const char*>(std::memchr(data, '\n', bytes)) - data);
    scan.last_lf = static_cast<std::size_t>(static_cast<const char*>(memrchr(data, '\n', bytes)) - data);
    // LFs at every stride from the first to the last, as many as the
    // piece has: then there are no others.
    const std::size_t gaps = line_ends - 1;
    const std::size_t span = scan.last_lf - scan.first_lf;
    if (gaps == 0) {
      scan.regular_lfs = true;
    } else if (span % gaps == 0) {
      const std::size_t stride = span / gaps;
      bool all = true;
      for (std::size_t at = scan.first_lf + stride; at < scan.last_lf; at += stride) all &= data[at] == '\n';
      scan.regular_lfs = all;
      scan.lf_stride = all ? stride : 0;
    }
  }
  return scan;
}

PieceLines SplitState::TakeLines(const char* data, const Piece& piece, const PieceScan& scan) {
  PieceLines lines;
  lines.first_line = next_line_;
  if (ended_) return lines;
  if (piece.error != 0) {
    // The line begun before the error is not a line.
    error_ = piece.error;
    ended_ = true;
    return lines;
  }
  bytes_ += piece.bytes;
  lines.head = carry_;
  lines.clean_until = scan.clean_until;
  lines.line_ends = scan.line_ends;
  lines.first_lf = scan.first_lf;
  lines.regular_lfs = scan.regular_lfs;
  lines.lf_stride = scan.lf_stride;
  std::uint64_t count = scan.line_ends;
  if (count > 0) {
    carry_ = Carry{};
    Extend(carry_, kept_, data + scan.last_lf + 1, piece.bytes - scan.last_lf - 1);
  } else {
    Extend(carry_, kept_, data, piece.bytes);  // the line goes on through this piece
  }
  if (piece.last) {
    if (carry_.length > 0) count += 1;  // a last line without a line end
    carry_ = Carry{};
    ended_ = true;
  }
  const std::uint64_t room = next_line_ <= max_lines_ ? max_lines_ - next_line_ + 1 : 0;
  if (count > room) {
    count = room;
    too_many_ = true;
    ended_ = true;
  }
  lines.count = count;
  next_line_ += count;
  return lines;
}

}  // namespace zk::batch
