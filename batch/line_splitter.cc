#include "batch/line_splitter.h"

#include "base/code_paths.h"

#if ZK_USE_SSE2
#include <emmintrin.h>
#endif
// The 32-byte form is chosen on a machine that has it.
#if ZK_USE_AVX2
#include <immintrin.h>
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

// Whether byte i (of a piece of `bytes`) may stand in a line of a claim
// record or end one.
bool RecordOrLineEnd(const char* data, std::size_t i, std::size_t bytes) {
  const auto byte = static_cast<unsigned char>(data[i]);
  return IsRecordByte(byte) || byte == '\n' || (byte == '\r' && i + 1 < bytes && data[i + 1] == '\n');
}

// The scan so far: the bytes before `at` are counted and judged.
struct ScanSoFar {
  std::size_t at = 0;
  std::size_t line_ends = 0;
  std::size_t clean_until = 0;  // the piece's size until a byte is found that is neither
};

// The bytes from `at` on, one at a time.
void ScanBytes(const char* data, std::size_t bytes, ScanSoFar& so_far) {
  for (std::size_t i = so_far.at; i < bytes; ++i) {
    so_far.line_ends += data[i] == '\n';
    if (so_far.clean_until == bytes && !RecordOrLineEnd(data, i, bytes)) so_far.clean_until = i;
  }
  so_far.at = bytes;
}

// The vector forms below count LFs in byte lanes: an LF compares to all
// ones, which subtracted from a lane counts it; the lanes are summed (sum
// of absolute differences against zero) before any can pass 255. The same
// bytes are judged in the same pass: c + 1 > 0x20 as signed bytes exactly
// when c is 0x20 to 0x7E, a record byte, and a vector of nothing but
// record bytes and LFs is all ones after that test or'ed with the LFs
// found. Only where a vector is not is it looked at closely: a CR just
// before an LF ends a line too -- the byte after each is looked at, past
// the piece in the padding, which may say LF (such a CR is after the
// piece's last LF, where nothing is judged).

#if ZK_USE_SSE2
// The bytes of the 16 at p that may neither stand in a claim record nor
// end a line, as bits (v: the 16 bytes, is_lf: their LFs).
unsigned Outside16(const char* p, __m128i v, __m128i is_lf) {
  const __m128i bad = _mm_cmpgt_epi8(_mm_set1_epi8(0x21), _mm_add_epi8(v, _mm_set1_epi8(1)));
  auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(is_lf, bad)));
  if (mask != 0) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i cr_lf =
        _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
    mask &= ~static_cast<unsigned>(_mm_movemask_epi8(cr_lf));
  }
  return mask;
}

// Sixteen byte lanes, 64 bytes at a time while there are 64, then 16 at a
// time while there are 16.
void ScanSse2(const char* data, std::size_t bytes, ScanSoFar& so_far) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i one = _mm_set1_epi8(1);
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
  // All ones in the lanes of record bytes and LFs.
  auto fits = [&](__m128i v, __m128i is_lf) { return _mm_or_si128(_mm_cmpgt_epi8(_mm_add_epi8(v, one), low), is_lf); };
  std::size_t i = so_far.at;
  std::size_t clean_until = so_far.clean_until;
  __m128i total = zero;
  constexpr std::size_t kBlock = 64 * 63;  // at most 252 in each lane
  while (bytes - i >= 64) {
    const std::size_t block_end = bytes - i > kBlock ? i + kBlock : bytes - (bytes - i) % 64;
    __m128i lanes = zero;
    if (clean_until == bytes) {
      while (i < block_end) {
        const __m128i v0 = load(i), v1 = load(i + 16), v2 = load(i + 32), v3 = load(i + 48);
        const __m128i l0 = _mm_cmpeq_epi8(v0, lf), l1 = _mm_cmpeq_epi8(v1, lf);
        const __m128i l2 = _mm_cmpeq_epi8(v2, lf), l3 = _mm_cmpeq_epi8(v3, lf);
        lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, l0), l1);
        lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, l2), l3);
        const __m128i all = _mm_and_si128(_mm_and_si128(fits(v0, l0), fits(v1, l1)),
                                          _mm_and_si128(fits(v2, l2), fits(v3, l3)));
        const std::size_t at = i;
        i += 64;
        if (_mm_movemask_epi8(all) != 0xFFFF) {
          const unsigned m0 = Outside16(data + at, v0, l0), m1 = Outside16(data + at + 16, v1, l1);
          const unsigned m2 = Outside16(data + at + 32, v2, l2), m3 = Outside16(data + at + 48, v3, l3);
          const std::uint64_t mask = m0 | m1 << 16 | std::uint64_t{m2} << 32 | std::uint64_t{m3} << 48;
          if (mask != 0) {
            clean_until = at + static_cast<std::size_t>(__builtin_ctzll(mask));
            break;
          }
        }
      }
    }
    for (; i < block_end; i += 64) {
      const __m128i v0 = load(i), v1 = load(i + 16), v2 = load(i + 32), v3 = load(i + 48);
      lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, _mm_cmpeq_epi8(v0, lf)), _mm_cmpeq_epi8(v1, lf));
      lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, _mm_cmpeq_epi8(v2, lf)), _mm_cmpeq_epi8(v3, lf));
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
        const unsigned mask = Outside16(data + i, v, is_lf);
        if (mask != 0) clean_until = i + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
    total = _mm_add_epi64(total, _mm_sad_epu8(lanes, zero));
  }
  so_far.line_ends += static_cast<std::size_t>(_mm_cvtsi128_si64(total)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
  so_far.at = i;
  so_far.clean_until = clean_until;
}
#endif

#if ZK_USE_AVX2
// The same with 32 byte lanes, 64 bytes at a time while there are 64.
// (Written out without lambdas: a lambda does not take on its function's
// target.)
__attribute__((target("avx2"))) std::uint64_t Outside32(const char* p, __m256i v, __m256i is_lf) {
  const __m256i bad = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x21), _mm256_add_epi8(v, _mm256_set1_epi8(1)));
  auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(is_lf, bad)));
  if (mask != 0) {
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i cr_lf = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                           _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n')));
    mask &= ~static_cast<std::uint32_t>(_mm256_movemask_epi8(cr_lf));
  }
  return mask;
}

// The first byte from `from` to `to` (a multiple of 32 bytes on) that
// may neither stand in a claim record nor end a line; `to` if none.
__attribute__((target("avx2"))) std::size_t FirstOutside32(const char* data, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to; at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const std::uint64_t mask = Outside32(data + at, v, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  return to;
}

__attribute__((target("avx2"))) void ScanAvx2(const char* data, std::size_t bytes, ScanSoFar& so_far) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i low = _mm256_set1_epi8(0x20);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = so_far.at;
  std::size_t clean_until = so_far.clean_until;
  bool cr_lf = false;  // a block held a CR LF: the blocks after it are judged 64 bytes at a time
  __m256i total = zero;
  constexpr std::size_t kBlock = 64 * 127;  // at most 254 in each lane
  while (bytes - i >= 64) {
    const std::size_t block_end = bytes - i > kBlock ? i + kBlock : bytes - (bytes - i) % 64;
    __m256i lanes = zero;
    if (clean_until == bytes && !cr_lf) {
      // The LFs and the record bytes are counted side by side: when they
      // make up every byte of the block in every lane (two of each step),
      // it holds no other byte; else it is looked at closely.
      const std::size_t start = i;
      __m256i inside = zero;
      for (; i < block_end; i += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        lanes = _mm256_sub_epi8(_mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v0, lf)), _mm256_cmpeq_epi8(v1, lf));
        inside = _mm256_sub_epi8(inside, _mm256_cmpgt_epi8(_mm256_add_epi8(v0, one), low));
        inside = _mm256_sub_epi8(inside, _mm256_cmpgt_epi8(_mm256_add_epi8(v1, one), low));
      }
      const auto each = static_cast<char>((block_end - start) / 32);
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_add_epi8(lanes, inside), _mm256_set1_epi8(each))) != -1) {
        const std::size_t at = FirstOutside32(data, start, block_end);
        if (at < block_end) {
          clean_until = at;
        } else {
          cr_lf = true;  // only CRs before LFs
        }
      }
    } else if (clean_until == bytes) {
      while (i < block_end) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        const __m256i l0 = _mm256_cmpeq_epi8(v0, lf), l1 = _mm256_cmpeq_epi8(v1, lf);
        lanes = _mm256_sub_epi8(_mm256_sub_epi8(lanes, l0), l1);
        const __m256i f0 = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_add_epi8(v0, one), low), l0);
        const __m256i f1 = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_add_epi8(v1, one), low), l1);
        const std::size_t at = i;
        i += 64;
        if (_mm256_movemask_epi8(_mm256_and_si256(f0, f1)) != -1) {
          const std::uint64_t mask = Outside32(data + at, v0, l0) | Outside32(data + at + 32, v1, l1) << 32;
          if (mask != 0) {
            clean_until = at + static_cast<std::size_t>(__builtin_ctzll(mask));
            break;
          }
        }
      }
    }
    for (; i < block_end; i += 64) {
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
      lanes = _mm256_sub_epi8(_mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v0, lf)), _mm256_cmpeq_epi8(v1, lf));
    }
    total = _mm256_add_epi64(total, _mm256_sad_epu8(lanes, zero));
  }
  const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  so_far.line_ends += static_cast<std::size_t>(_mm_cvtsi128_si64(sum)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
  so_far.at = i;
  so_far.clean_until = clean_until;
}
#endif

// The LFs' places, from the count: the first, the last, and whether they
// stand at one stride.
void FindLineEnds(const char* data, std::size_t bytes, PieceScan& scan) {
  if (scan.line_ends == 0) return;
  scan.first_lf = static_cast<std::size_t>(static_cast<const char*>(std::memchr(data, '\n', bytes)) - data);
  scan.last_lf = static_cast<std::size_t>(static_cast<const char*>(memrchr(data, '\n', bytes)) - data);
  // LFs at every stride from the first to the last, as many as the
  // piece has: then there are no others.
  const std::size_t gaps = scan.line_ends - 1;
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

}  // namespace

bool ScanPathAvailable(ScanPath path) {
  switch (path) {
    case ScanPath::kBytes:
      return true;
    case ScanPath::kSse2:
#if ZK_USE_SSE2
      return true;
#else
      return false;
#endif
    case ScanPath::kAvx2:
#if ZK_USE_AVX2
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

namespace {

ScanPath BestScanPath() {
  for (ScanPath path : {ScanPath::kAvx2, ScanPath::kSse2})
    if (ScanPathAvailable(path)) return path;
  return ScanPath::kBytes;
}

PieceScan Scan(ScanPath path, const char* data, std::size_t bytes) {
  ScanSoFar so_far;
  so_far.clean_until = bytes;
  switch (path) {
    case ScanPath::kAvx2:
#if ZK_USE_AVX2
      ScanAvx2(data, bytes, so_far);
#endif
      [[fallthrough]];  // what is left, fewer than 64 bytes
    case ScanPath::kSse2:
#if ZK_USE_SSE2
      ScanSse2(data, bytes, so_far);
#endif
      [[fallthrough]];
    case ScanPath::kBytes:
      ScanBytes(data, bytes, so_far);
  }
  PieceScan scan;
  scan.line_ends = so_far.line_ends;
  scan.clean_until = so_far.clean_until;
  FindLineEnds(data, bytes, scan);
  return scan;
}

}  // namespace

PieceScan ScanPieceWith(ScanPath path, const char* data, std::size_t bytes) {
  return Scan(ScanPathAvailable(path) ? path : ScanPath::kBytes, data, bytes);
}

PieceScan ScanPiece(const char* data, std::size_t bytes) {
  static const ScanPath best = BestScanPath();  // the machine's, found once
  return Scan(best, data, bytes);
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
