/* price_parquet.h: Parquet claims priced into a Parquet file in one native
 * loop, for zkpps.price_parquet (loaded with ctypes; the Python writer is
 * the fallback and writes the same columns, values and metadata).
 *
 * The claims are read a batch of rows at a time with Arrow's Parquet
 * reader, priced through zk_batch_price_columns with every field read in
 * place from the records, and written with Parquet's column writers
 * straight from the entry's arrays: no Arrow array and no Python object
 * between the entry and the file. Memory stays bounded by the batch.
 */
#ifndef ZKPPS_PRICE_PARQUET_H
#define ZKPPS_PRICE_PARQUET_H

#include <stddef.h>

#include "zkpps.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZKPQ_MAX_FIELDS 64
#define ZKPQ_MAX_BATCH_ROWS (1 << 22)

/* One result field after `line`, `status` and `reason`, in the file's
 * order: decimals -1 for a text field. */
typedef struct zkpq_field {
  int record;      /* ZK_RECORD_BILL or ZK_RECORD_PPS */
  unsigned offset; /* in its record */
  unsigned width;
  int decimals;
} zkpq_field;

/* What to write: `schema` the serialized Arrow schema of the file (its
 * key/value metadata included), `fields` its result fields, the return
 * code's name column right after field `rtc_field`, named by
 * rtc_names[code] for a two-digit code ("" for another). Statistics are
 * written for `line` alone, decimals as delta-coded integers, every
 * column compressed with snappy. */
typedef struct zkpq_plan {
  const void *schema;
  size_t schema_bytes;
  const zkpq_field *fields;
  size_t field_count;
  size_t rtc_field;
  const char *const *rtc_names; /* 100 texts */
  const char *const *dictionary; /* the columns written with dictionaries */
  size_t dictionary_count;
} zkpq_plan;

/* Prices the claims of Parquet file `source` (a binary or text column
 * `column` of records, an int32 or int64 column `line` or none) into the
 * new Parquet file `target` in batches of batch_rows rows; counts[0..2]
 * are then the rows, priced and rejected. Returns 0, or -1 with the
 * reason in error (NUL-terminated, cut to error_capacity: the Arrow or
 * Parquet library's own, as pyarrow gives it, for a file it cannot read
 * or write); `target` is then left as far as it was written.
 * REQUIRES: 1 <= batch_rows <= ZKPQ_MAX_BATCH_ROWS; the pricer is used by
 * no other thread during the call. */
ZK_EXPORT int zkpq_price_file(zk_pricer *pricer, const char *source, const char *target, const char *column,
                              long long batch_rows, const zkpq_plan *plan, long long *counts, char *error,
                              size_t error_capacity);

#ifdef __cplusplus
}
#endif

#endif /* ZKPPS_PRICE_PARQUET_H */
