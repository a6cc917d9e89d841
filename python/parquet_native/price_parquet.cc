/*
 * Prices a column of claim records from one Parquet file into a new one, a batch at a time. The C
 * entry point checks the plan, then a loop reads a batch, sorts out the rows that are not records,
 * prices the rest in chunks, and writes the batch as one row group. Columns are written strictly
 * in schema order: line, status, reason, then the plan's fields, with the return code's name right
 * after the return code. Buffers are reused from batch to batch, and flags, not cleared memory,
 * tell which values count. Errors travel as exceptions and become a message and -1 at the entry
 * point.
 */
#include "price_parquet.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/base64.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/column_writer.h>
#include <parquet/file_writer.h>
#include <parquet/properties.h>

#include "batch/line_check.h"
#include "batch/reject_reason.h"
#include "pricing/digits.h"

namespace {

constexpr size_t kRecordBytes = ZK_BILL_RECORD_SIZE;

// Derives from std::runtime_error so that the entry point's single handler catches it along with
// the libraries' exceptions.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Check(const arrow::Status& status) {
  if (!status.ok()) throw Failure(status.message());
}

template <class T>
T Take(arrow::Result<T> result) {
  // Throws on a failed result, so the unchecked access below is reached only when there is a
  // value.
  Check(result.status());
  return std::move(result).ValueUnsafe();
}

// ---- The file written: the Python writer's schema, metadata and options. ----

std::shared_ptr<parquet::WriterProperties> WriterProperties(const arrow::Schema& schema, const zkpq_plan& plan) {
  // The general settings switch dictionaries and statistics off for the whole file; the calls
  // naming a column then switch them on for just that column.
  parquet::WriterProperties::Builder builder;
  builder.compression(parquet::Compression::SNAPPY)
      ->disable_dictionary()
      ->disable_statistics()
      ->enable_statistics("line")
      ->enable_store_decimal_as_integer()
      ->disable_write_page_index();
  for (size_t i = 0; i < plan.dictionary_count; ++i) builder.enable_dictionary(plan.dictionary[i]);
  // Decimals of up to 18 digits are stored as 32- or 64-bit integers under the setting above, and
  // delta packing is an encoding for integers only.
  for (const auto& field : schema.fields()) {
    if (field->type()->id() == arrow::Type::DECIMAL128) {
      builder.encoding(field->name(), parquet::Encoding::DELTA_BINARY_PACKED);
    }
  }
  return builder.build();
}

// The key/value metadata the Arrow writer gives a schema: its own, and the
// schema itself for Arrow readers.
std::shared_ptr<const arrow::KeyValueMetadata> FileMetadata(const arrow::Schema& schema) {
  // Works on a copy, so the entry added below does not alter the schema's own metadata. A schema
  // without metadata starts from an empty list.
  auto metadata = schema.metadata() ? schema.metadata()->Copy() : std::make_shared<arrow::KeyValueMetadata>();
  auto serialized = Take(arrow::ipc::SerializeSchema(schema));
  // Arrow readers look under this key for the serialized schema, in base64, to restore types
  // Parquet itself does not keep.
  metadata->Append("ARROW:schema", arrow::util::base64_encode(std::string_view(
                                       reinterpret_cast<const char*>(serialized->data()), serialized->size())));
  return metadata;
}

// Everything that can be checked from the plan is checked before the target is opened, because
// opening it empties an existing file.
std::unique_ptr<parquet::ParquetFileWriter> OpenTarget(const char* target, const zkpq_plan& plan) {
  // The buffer wraps the plan's bytes without copying them.
  arrow::io::BufferReader bytes(
      std::make_shared<arrow::Buffer>(static_cast<const uint8_t*>(plan.schema), static_cast<int64_t>(plan.schema_bytes)));
  arrow::ipc::DictionaryMemo memo;
  auto schema = Take(arrow::ipc::ReadSchema(&bytes, &memo));
  auto properties = WriterProperties(*schema, plan);
  std::shared_ptr<parquet::SchemaDescriptor> descriptor;
  Check(parquet::arrow::ToParquetSchema(schema.get(), *properties, *parquet::default_arrow_writer_properties(),
                                        &descriptor));
  // The 4 are the columns the plan does not list: line, status, reason and the name of the return
  // code. A plan of 10 fields needs a schema of 14 columns.
  if (static_cast<size_t>(descriptor->num_columns()) != plan.field_count + 4) {
    throw Failure("the schema does not hold the plan's fields");
  }
  auto root = std::static_pointer_cast<parquet::schema::GroupNode>(descriptor->schema_root());
  auto sink = Take(arrow::io::FileOutputStream::Open(target));
  return parquet::ParquetFileWriter::Open(sink, root, properties, FileMetadata(*schema));
}

// ---- A batch of claims: the records read, the rejected rows' reasons. ----

struct Batch {
  size_t rows = 0;
  size_t kept = 0;                              // the rows that are records
  // These point into the Arrow column, so they hold only as long as the record batch just read is
  // alive.
  std::vector<const unsigned char*> records;  // each row's record in the column, null for a rejected row
  std::vector<std::string> reasons;           // "" but for a rejected row
};

// Why a row is not a claim record, in the batch's words, or "" for a record.
std::string Reason(const unsigned char* bytes, size_t length) {
  // An empty result doubles as the verdict: ScanRecords keeps a row exactly when no reason comes
  // back.
  const zk::batch::LineVerdict verdict = zk::batch::CheckLine(reinterpret_cast<const char*>(bytes), length);
  if (verdict.fault == zk::batch::LineFault::kNone) return std::string();
  char text[zk::batch::kMaxRejectReason];
  return std::string(text, zk::batch::RejectReasonText(verdict, length, text));
}

// The rows of a column of records, with 32- or 64-bit offsets.
template <class Offset>
void ScanRecords(const arrow::Array& column, const Offset* offsets, const unsigned char* data, Batch& batch) {
  const size_t n = batch.rows;
  batch.reasons.assign(n, std::string());
  batch.records.resize(n);
  batch.kept = 0;
  // Asked once for the column, so a column without nulls skips the test on each row.
  const bool nulls = column.null_count() != 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* bytes = data + offsets[i];
    // Neighbouring offsets bound a row: 10 and 25 mean 15 bytes starting at data + 10.
    const auto length = static_cast<size_t>(offsets[i + 1] - offsets[i]);
    batch.records[i] = nullptr;
    // Null is tested before the bytes are judged; otherwise a null row would be reported by its
    // length and not as null.
    if (nulls && column.IsNull(static_cast<int64_t>(i))) {
      batch.reasons[i] = "not a claim record: null";
    } else if (batch.reasons[i] = Reason(bytes, length); batch.reasons[i].empty()) {
      batch.records[i] = bytes;
      ++batch.kept;
    }
  }
}

void ReadRecords(const arrow::Array& column, Batch& batch) {
  batch.rows = static_cast<size_t>(column.length());
  // The regular and large types differ in offset width, 32 against 64 bits, which ScanRecords
  // takes from the pointer it is given. Arrow's text arrays derive from its binary arrays, so one
  // cast serves both.
  switch (column.type_id()) {
    case arrow::Type::BINARY:
    case arrow::Type::STRING: {
      const auto& a = static_cast<const arrow::BinaryArray&>(column);
      ScanRecords(column, a.raw_value_offsets(), a.raw_data(), batch);
      break;
    }
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::LARGE_STRING: {
      const auto& a = static_cast<const arrow::LargeBinaryArray&>(column);
      ScanRecords(column, a.raw_value_offsets(), a.raw_data(), batch);
      break;
    }
    default:
      throw Failure("a column of claim records is binary or text, not " + column.type()->ToString());
  }
}

// ---- Pricing a chunk of a batch at a time, its fields taken out while its records are in the cache. ----

constexpr size_t kChunkRows = 2048;

// Kept rows are packed together without gaps, so a row's place differs from its number once a row
// is rejected: record, rejected, record gives the index 0, -1, 1.
struct Chunk {
  std::array<char, kChunkRows * kRecordBytes> bills;       // the kept rows' claims, priced in place
  std::array<char, kChunkRows * ZK_PPS_RECORD_SIZE> pps;  // their result records
  std::array<int, kChunkRows> index;                      // a row's place among them, -1 if rejected
};

// Every result field of a batch's rows, one array a field: a text field's
// bytes (its width a row), a number field's values and valid flags (set
// where the row was priced and the field is all digits).
struct Fields {
  // The outer vectors of text, numbers and valid are indexed by the field's position in the plan.
  // A field fills either text or the other two, and its remaining vectors stay empty.
  std::vector<std::vector<char>> text;
  std::vector<std::vector<long long>> numbers;
  std::vector<std::vector<unsigned char>> valid;
  std::vector<unsigned char> priced;  // a row's flag: priced
  std::vector<long long> lines;
  std::vector<unsigned char> lines_valid;
  std::vector<unsigned char> always, rejected;  // a row's flags: 1, and not priced
};

// Gathers the chunk's kept records, prices them in one call and leaves claims and results in c for
// ReadChunk.
void PriceChunk(zk_pricer* pricer, const Batch& batch, size_t first, size_t rows, Chunk& c, Fields& f) {
  size_t kept = 0;
  for (size_t i = 0; i < rows; ++i) {
    const unsigned char* record = batch.records[first + i];
    c.index[i] = -1;
    f.priced[first + i] = record != nullptr;
    if (record == nullptr) continue;
    // Copied because pricing works in place and takes the records side by side, while the column's
    // bytes are read-only and may have rejected rows between them.
    std::memcpy(c.bills.data() + kept * kRecordBytes, record, kRecordBytes);
    c.index[i] = static_cast<int>(kept++);
  }
  // With every row rejected there is nothing to price; each index is already -1, which is all
  // ReadChunk looks at.
  if (kept == 0) return;
  const int status = zk_pricer_price_many(pricer, c.bills.data(), c.pps.data(), kept);
  // An unavailable calculator does not stop the file: its rows still count as priced and are
  // written with what their records hold.
  if (status != ZK_STATUS_OK && status != ZK_STATUS_CALC_UNAVAILABLE) {
    throw Failure("the library refused the call's arguments");
  }
}

// Where a field lies in the chunk's kept records.
struct Place {
  // The field of kept record k starts at first + k * stride.
  const char* first;
  size_t stride;
};

// Fields of the claim are also taken from the chunk, so they show the record as it stands after
// pricing.
Place PlaceOf(const Chunk& c, const zkpq_field& f) {
  if (f.record == ZK_RECORD_PPS) return {c.pps.data() + f.offset, ZK_PPS_RECORD_SIZE};
  return {c.bills.data() + f.offset, kRecordBytes};
}

// A number field of kWidth digits of a chunk's rows.
template <size_t kWidth>
void ReadNumbersOf(const Chunk& c, Place place, size_t rows, long long* values, unsigned char* valid) {
  for (size_t i = 0; i < rows; ++i) {
    const int k = c.index[i];
    // A rejected row borrows record 0 only to keep the address inside the chunk; the test of k
    // below fails before those bytes are read.
    const char* field = place.first + static_cast<size_t>(k < 0 ? 0 : k) * place.stride;
    valid[i] = k >= 0 && zk::AllDigits(field, kWidth);
    // A field that is not all digits, such as a blank one, gets 0 here and is written as null
    // because its flag is 0.
    values[i] = valid[i] ? zk::digits_internal::UncheckedDigitsValue(field, kWidth) : 0;
  }
}

using ReadNumbersFn = void (*)(const Chunk&, Place, size_t, long long*, unsigned char*);
// Eighteen nines still fit a signed 64-bit integer. FieldsFit refuses wider number fields, so the
// reader table needs no more entries.
constexpr size_t kMaxNumberWidth = 18;

template <size_t... kWidths>
constexpr std::array<ReadNumbersFn, sizeof...(kWidths)> NumberReaders(std::index_sequence<kWidths...>) {
  // Entry w - 1 reads fields of w digits. Making the width a template argument lets each loop be
  // compiled for its fixed width.
  return {&ReadNumbersOf<kWidths + 1>...};
}
constexpr auto kNumberReaders = NumberReaders(std::make_index_sequence<kMaxNumberWidth>{});

void ReadChunk(const zkpq_plan& plan, const Chunk& c, size_t first, size_t rows, Fields& f) {
  for (size_t k = 0; k < plan.field_count; ++k) {
    const zkpq_field& field = plan.fields[k];
    const Place place = PlaceOf(c, field);
    if (field.decimals >= 0) {
      // A 6-digit field uses entry 5. A width of 0 would index before the table, which FieldsFit
      // rules out.
      kNumberReaders[field.width - 1](c, place, rows, f.numbers[k].data() + first, f.valid[k].data() + first);
      continue;
    }
    char* to = f.text[k].data() + first * field.width;
    for (size_t i = 0; i < rows; ++i, to += field.width) {
      // A rejected row keeps whatever an earlier batch left in its place; the priced flag later
      // turns it into a null.
      if (c.index[i] >= 0) std::memcpy(to, place.first + static_cast<size_t>(c.index[i]) * place.stride, field.width);
    }
  }
}

// Sizes every array to the batch before the chunks run, since the readers write through raw
// pointers. Resizing keeps the capacity gained by earlier batches.
void PriceBatch(zk_pricer* pricer, const zkpq_plan& plan, const Batch& batch, Chunk& c, Fields& f) {
  const size_t n = batch.rows;
  f.text.resize(plan.field_count);
  f.numbers.resize(plan.field_count);
  f.valid.resize(plan.field_count);
  f.priced.resize(n);
  for (size_t k = 0; k < plan.field_count; ++k) {
    if (plan.fields[k].decimals < 0) {
      f.text[k].resize(n * plan.fields[k].width);
    } else {
      f.numbers[k].resize(n);
      f.valid[k].resize(n);
    }
  }
  for (size_t first = 0; first < n; first += kChunkRows) {
    // The last chunk may be short: 5000 rows go as 2048, 2048 and 904.
    const size_t rows = std::min(kChunkRows, n - first);
    PriceChunk(pricer, batch, first, rows, c, f);
    // Has to follow each PriceChunk at once, because the next one overwrites the chunk.
    ReadChunk(plan, c, first, rows, f);
  }
}

// ---- Writing a batch as a row group, a column at a time. ----

struct Columns {
  // One definition level a row: 1 for a value, 0 for null. The vectors are scratch space shared by
  // all columns of a group.
  std::vector<int16_t> levels;
  std::vector<parquet::ByteArray> texts;
  std::vector<int64_t> int64s;
  std::vector<int32_t> int32s;
};

const int16_t* Levels(const parquet::ColumnWriter& writer, const Columns& c) {
  // A required column has no levels to write; Parquet then takes n values as they come.
  return writer.descr()->max_definition_level() == 0 ? nullptr : c.levels.data();
}

// A text column of n rows: value(row) where valid (null elsewhere).
template <class Value>
void WriteTexts(parquet::RowGroupWriter& group, size_t n, const unsigned char* valid, Columns& c, Value value) {
  // Columns can only be taken in schema order, so the order of the Write calls in WriteGroup is
  // itself part of the file layout.
  parquet::ColumnWriter* column = group.NextColumn();
  // The cast below is unchecked, so the physical type is verified first.
  if (column->type() != parquet::Type::BYTE_ARRAY) throw Failure("the schema does not hold the plan's texts");
  auto& writer = *static_cast<parquet::ByteArrayWriter*>(column);
  c.levels.resize(n);
  c.texts.resize(n);
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    c.levels[i] = valid[i];
    // Values are packed while levels keep one entry a row: valid flags 1, 0, 1 give levels 1, 0, 1
    // and two values. A ByteArray is only a pointer and a length, so the text must outlive the
    // WriteBatch call.
    if (valid[i]) c.texts[kept++] = value(i);
  }
  writer.WriteBatch(static_cast<int64_t>(n), Levels(writer, c), nullptr, c.texts.data());
}

template <class Writer, class Int>
void WriteInts(Writer& writer, size_t n, const long long* values, const unsigned char* valid, std::vector<Int>& kept,
               Columns& c) {
  c.levels.resize(n);
  kept.resize(n);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    c.levels[i] = valid[i];
    // Stores every value but moves on only past a valid one, so the next overwrites a null's: 7,
    // 0, 9 with flags 1, 0, 1 leaves 7, 9. The flags must be exactly 0 or 1, as they are added to
    // the position.
    kept[k] = static_cast<Int>(values[i]);
    k += valid[i];
  }
  writer.WriteBatch(static_cast<int64_t>(n), Levels(writer, c), nullptr, kept.data());
}

void WriteNumbers(parquet::RowGroupWriter& group, size_t n, const long long* values, const unsigned char* valid,
                  Columns& c) {
  parquet::ColumnWriter* writer = group.NextColumn();
  // The schema decides the integer size; the values are held as long long until here and narrowed
  // to it.
  if (writer->type() == parquet::Type::INT32) {
    WriteInts(static_cast<parquet::Int32Writer&>(*writer), n, values, valid, c.int32s, c);
  } else if (writer->type() == parquet::Type::INT64) {
    WriteInts(static_cast<parquet::Int64Writer&>(*writer), n, values, valid, c.int64s, c);
  } else {
    throw Failure("the schema does not hold the plan's numbers");
  }
}

// Without a line column, rows are numbered on from first. A null line keeps a stale number in
// lines, masked by its flag.
void ReadLines(const arrow::Array* line, size_t n, long long first, Fields& f) {
  f.lines.resize(n);
  f.lines_valid.assign(n, 1);
  for (size_t i = 0; i < n; ++i) {
    const auto at = static_cast<int64_t>(i);
    if (line == nullptr) {
      f.lines[i] = first + at;
    } else if (line->IsNull(at)) {
      f.lines_valid[i] = 0;
    } else if (line->type_id() == arrow::Type::INT64) {
      f.lines[i] = static_cast<const arrow::Int64Array&>(*line).Value(at);
    } else {
      // Neither null nor INT64 leaves INT32, since PriceFile has already refused other types.
      f.lines[i] = static_cast<const arrow::Int32Array&>(*line).Value(at);
    }
  }
}

// The name of a return code, "" for a code of other than two digits.
parquet::ByteArray RtcName(const zkpq_plan& plan, const char* code) {
  // The digit test comes first because the characters become an array index: "61" selects entry
  // 61. The plan's names must therefore cover 00 to 99.
  const bool digits = zk::AllDigits(code, 2);
  return parquet::ByteArray(digits ? plan.rtc_names[(code[0] - '0') * 10 + (code[1] - '0')] : "");
}

void WriteGroup(parquet::ParquetFileWriter& file, const zkpq_plan& plan, const Batch& batch, Fields& f,
                Columns& c) {
  const size_t n = batch.rows;
  // One batch makes one row group.
  parquet::RowGroupWriter& group = *file.AppendRowGroup();
  WriteNumbers(group, n, f.lines.data(), f.lines_valid.data(), c);
  f.always.assign(n, 1);
  f.rejected.resize(n);
  // The reason column is null exactly where the row was priced, and the field texts exactly where
  // it was not.
  for (size_t i = 0; i < n; ++i) f.rejected[i] = !f.priced[i];
  WriteTexts(group, n, f.always.data(), c,
             [&](size_t i) { return parquet::ByteArray(f.priced[i] ? "priced" : "rejected"); });
  WriteTexts(group, n, f.rejected.data(), c, [&](size_t i) { return parquet::ByteArray(batch.reasons[i]); });
  for (size_t k = 0; k < plan.field_count; ++k) {
    const unsigned width = plan.fields[k].width;
    const char* text = f.text[k].data();
    if (plan.fields[k].decimals >= 0) {
      WriteNumbers(group, n, f.numbers[k].data(), f.valid[k].data(), c);
    } else {
      WriteTexts(group, n, f.priced.data(), c, [&](size_t i) {
        return parquet::ByteArray(width, reinterpret_cast<const uint8_t*>(text + i * width));
      });
    }
    // The name follows its code directly, wherever the plan puts the code, and the schema must
    // have the column there.
    if (k == plan.rtc_field) {
      WriteTexts(group, n, f.priced.data(), c, [&](size_t i) { return RtcName(plan, text + i * width); });
    }
  }
  group.Close();
}

// ---- The loop. ----

int ColumnIndex(const parquet::FileMetaData& metadata, const char* name) {
  return metadata.schema()->ColumnIndex(std::string(name));
}

void PriceFile(zk_pricer* pricer, const char* source, const char* target, const char* column, long long batch_rows,
               const zkpq_plan& plan, long long* counts) {
  // A row group's columns read as they are needed (buffering them ahead
  // would hold every row group's at once), on this thread.
  parquet::ArrowReaderProperties options;
  options.set_pre_buffer(false);
  options.set_use_threads(false);
  // Also caps the rows of a written row group, and with them the size of the reused buffers.
  options.set_batch_size(batch_rows);
  parquet::arrow::FileReaderBuilder builder;
  Check(builder.Open(Take(arrow::io::ReadableFile::Open(source))));
  std::unique_ptr<parquet::arrow::FileReader> reader;
  Check(builder.properties(options)->Build(&reader));
  const auto metadata = reader->parquet_reader()->metadata();
  const int records = ColumnIndex(*metadata, column);
  // When the records column is itself called "line" it is not read a second time as line numbers;
  // the rows are counted instead. A missing line column gives -1 as well.
  const int line = std::strcmp(column, "line") == 0 ? -1 : ColumnIndex(*metadata, "line");
  if (records < 0) throw Failure(std::string("no column ") + column);
  std::vector<int> columns{records};
  // The records are requested first, which is why the loop takes them from column 0 and the lines
  // from column 1.
  if (line >= 0) columns.push_back(line);
  std::vector<int> groups(static_cast<size_t>(metadata->num_row_groups()));
  for (size_t g = 0; g < groups.size(); ++g) groups[g] = static_cast<int>(g);
  std::unique_ptr<arrow::RecordBatchReader> batches;
  Check(reader->GetRecordBatchReader(groups, columns, &batches));
  // Opened only once the source has been found readable and to hold the column, so those failures
  // leave an existing target alone.
  auto file = OpenTarget(target, plan);
  Batch batch;
  // On the heap, as 2048 claims with their results are too much for a stack frame.
  auto chunk = std::make_unique<Chunk>();
  Fields fields;
  Columns writing;
  // Rows read, rows priced, rows rejected. They grow after each batch is written, so after a
  // failure they cover the batches before it.
  counts[0] = counts[1] = counts[2] = 0;
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> read;
    Check(batches->ReadNext(&read));
    // The reader signals the end of the file with a null batch.
    if (read == nullptr) break;
    ReadRecords(*read->column(0), batch);
    const arrow::Array* lines = line >= 0 ? read->column(1).get() : nullptr;
    if (lines != nullptr && lines->type_id() != arrow::Type::INT64 && lines->type_id() != arrow::Type::INT32) {
      throw Failure("a line column is int32 or int64, not " + lines->type()->ToString());
    }
    PriceBatch(pricer, plan, batch, *chunk, fields);
    ReadLines(lines, batch.rows, counts[0] + 1, fields);
    WriteGroup(*file, plan, batch, fields, writing);
    counts[0] += static_cast<long long>(batch.rows);
    counts[1] += static_cast<long long>(batch.kept);
    counts[2] += static_cast<long long>(batch.rows - batch.kept);
  }
  // Writes the footer with the schema and the position of each row group, which a reader needs to
  // open the file.
  file->Close();
}

}  // namespace

namespace {

// Whether the plan's fields lie in their records, a number of up to 18
// digits each.
bool FieldsFit(const zkpq_plan& plan) {
  // The test of rtc_field also refuses a plan without fields, as no position is below 0.
  if (plan.field_count > ZKPQ_MAX_FIELDS || plan.rtc_field >= plan.field_count || plan.rtc_names == nullptr ||
      plan.fields == nullptr || plan.schema == nullptr || (plan.dictionary == nullptr && plan.dictionary_count > 0)) {
    return false;
  }
  for (size_t k = 0; k < plan.field_count; ++k) {
    const zkpq_field& f = plan.fields[k];
    // The limit depends on the record the field is taken from; a field may end exactly at the
    // record's end.
    const size_t size = f.record == ZK_RECORD_PPS ? ZK_PPS_RECORD_SIZE : kRecordBytes;
    if ((f.record != ZK_RECORD_PPS && f.record != ZK_RECORD_BILL) || f.width == 0 || f.offset + f.width > size ||
        (f.decimals >= 0 && f.width > kMaxNumberWidth)) {
      return false;
    }
  }
  // RtcName reads two characters of this field.
  return plan.fields[plan.rtc_field].width >= 2;
}

}  // namespace

// Returns 0, or -1 with a message in error if the caller gave room for one. Exceptions must end
// here, since a C caller cannot handle them.
extern "C" int zkpq_price_file(zk_pricer* pricer, const char* source, const char* target, const char* column,
                               long long batch_rows, const zkpq_plan* plan, long long* counts, char* error,
                               size_t error_capacity) {
  try {
    // The null tests stand before FieldsFit, which dereferences the plan.
    if (pricer == nullptr || source == nullptr || target == nullptr || column == nullptr || plan == nullptr ||
        counts == nullptr || batch_rows < 1 || batch_rows > ZKPQ_MAX_BATCH_ROWS || !FieldsFit(*plan)) {
      throw Failure("bad arguments");
    }
    PriceFile(pricer, source, target, column, batch_rows, *plan, counts);
    return 0;
  } catch (const std::exception& e) {
    if (error != nullptr && error_capacity > 0) {
      // Cuts a long message to the capacity and always ends it with a NUL; the "%s" keeps percent
      // signs in a message from being read as a format.
      std::snprintf(error, error_capacity, "%s", e.what());
    }
    return -1;
  }
}
