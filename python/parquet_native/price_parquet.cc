#include "price_parquet.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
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

#include "pricing/digits.h"

namespace {

constexpr size_t kRecordBytes = ZK_BILL_RECORD_SIZE;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Check(const arrow::Status& status) {
  if (!status.ok()) throw Failure(status.ToString());
}

template <class T>
T Take(arrow::Result<T> result) {
  Check(result.status());
  return std::move(result).ValueUnsafe();
}

// ---- The file written: the Python writer's schema, metadata and options. ----

std::shared_ptr<parquet::WriterProperties> WriterProperties(const arrow::Schema& schema, const zkpq_plan& plan) {
  parquet::WriterProperties::Builder builder;
  builder.compression(parquet::Compression::SNAPPY)
      ->disable_dictionary()
      ->disable_statistics()
      ->enable_statistics("line")
      ->enable_store_decimal_as_integer()
      ->disable_write_page_index();
  for (size_t i = 0; i < plan.dictionary_count; ++i) builder.enable_dictionary(plan.dictionary[i]);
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
  auto metadata = schema.metadata() ? schema.metadata()->Copy() : std::make_shared<arrow::KeyValueMetadata>();
  auto serialized = Take(arrow::ipc::SerializeSchema(schema));
  metadata->Append("ARROW:schema", arrow::util::base64_encode(std::string_view(
                                       reinterpret_cast<const char*>(serialized->data()), serialized->size())));
  return metadata;
}

std::unique_ptr<parquet::ParquetFileWriter> OpenTarget(const char* target, const zkpq_plan& plan) {
  arrow::io::BufferReader bytes(
      std::make_shared<arrow::Buffer>(static_cast<const uint8_t*>(plan.schema), static_cast<int64_t>(plan.schema_bytes)));
  arrow::ipc::DictionaryMemo memo;
  auto schema = Take(arrow::ipc::ReadSchema(&bytes, &memo));
  auto properties = WriterProperties(*schema, plan);
  std::shared_ptr<parquet::SchemaDescriptor> descriptor;
  Check(parquet::arrow::ToParquetSchema(schema.get(), *properties, *parquet::default_arrow_writer_properties(),
                                        &descriptor));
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
  size_t kept = 0;                 // the rows that are records
  std::vector<char> bills;         // their records, kRecordBytes apart: priced in place
  std::vector<int> index;          // each row's place among them, -1 for a rejected row
  std::vector<std::string> reasons;  // "" but for a rejected row
  std::vector<char> pps;           // the kept rows' result records, ZK_PPS_RECORD_SIZE apart
};

bool Printable(const unsigned char* bytes, size_t count) {
  unsigned bad = 0;
  for (size_t i = 0; i < count; ++i) bad |= static_cast<unsigned char>(bytes[i] - 0x20) > 0x5E;
  return bad == 0;
}

std::string Reason(const unsigned char* bytes, size_t length) {
  char text[96];
  if (length != kRecordBytes) {
    std::snprintf(text, sizeof text, "wrong length: %zu %s, a claim record has %zu", length,
                  length == 1 ? "character" : "characters", kRecordBytes);
  } else {
    size_t at = 0;
    while (Printable(bytes + at, 1)) ++at;
    std::snprintf(text, sizeof text, "byte 0x%02X at position %zu cannot be in a claim record", bytes[at], at + 1);
  }
  return text;
}

// Whether the column's n values are records one after the other.
template <class Offset>
bool WholeRecords(const arrow::Array& column, const Offset* offsets, const unsigned char* data, size_t n) {
  if (column.null_count() != 0 || offsets[n] - offsets[0] != static_cast<Offset>(n * kRecordBytes)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (offsets[i + 1] - offsets[i] != static_cast<Offset>(kRecordBytes)) return false;
  }
  return Printable(data + offsets[0], n * kRecordBytes);
}

// The rows of a column of records, with 32- or 64-bit offsets.
template <class Offset>
void ScanRecords(const arrow::Array& column, const Offset* offsets, const unsigned char* data, Batch& batch) {
  const size_t n = batch.rows;
  batch.reasons.assign(n, std::string());
  batch.index.resize(n);
  if (WholeRecords(column, offsets, data, n)) {
    const char* first = reinterpret_cast<const char*>(data + offsets[0]);
    batch.bills.assign(first, first + n * kRecordBytes);
    for (size_t i = 0; i < n; ++i) batch.index[i] = static_cast<int>(i);
    batch.kept = n;
    return;
  }
  batch.bills.clear();
  batch.kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* bytes = data + offsets[i];
    const auto length = static_cast<size_t>(offsets[i + 1] - offsets[i]);
    batch.index[i] = -1;
    if (column.IsNull(static_cast<int64_t>(i))) {
      batch.reasons[i] = "not a claim record: null";
    } else if (length != kRecordBytes || !Printable(bytes, length)) {
      batch.reasons[i] = Reason(bytes, length);
    } else {
      batch.bills.insert(batch.bills.end(), bytes, bytes + kRecordBytes);
      batch.index[i] = static_cast<int>(batch.kept++);
    }
  }
}

void ReadRecords(const arrow::Array& column, Batch& batch) {
  batch.rows = static_cast<size_t>(column.length());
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

void Price(zk_pricer* pricer, Batch& batch) {
  batch.pps.resize(batch.kept * ZK_PPS_RECORD_SIZE);
  if (batch.kept == 0) return;
  const int status = zk_pricer_price_many(pricer, batch.bills.data(), batch.pps.data(), batch.kept);
  if (status != ZK_STATUS_OK && status != ZK_STATUS_CALC_UNAVAILABLE) {
    throw Failure("the library refused the call's arguments");
  }
}

// ---- Writing a row group from the priced records. ----

struct Columns {
  std::vector<int16_t> levels;
  std::vector<parquet::ByteArray> texts;
  std::vector<int64_t> int64s;
  std::vector<int32_t> int32s;
  std::vector<unsigned char> valid;
};

// Where a field lies in the kept rows' records.
struct Place {
  const char* first;
  size_t stride;
};

Place PlaceOf(const Batch& batch, const zkpq_field& f) {
  if (f.record == ZK_RECORD_PPS) return {batch.pps.data() + f.offset, ZK_PPS_RECORD_SIZE};
  return {batch.bills.data() + f.offset, kRecordBytes};
}

const int16_t* Levels(const parquet::ColumnWriter& writer, Columns& c) {
  return writer.descr()->max_definition_level() == 0 ? nullptr : c.levels.data();
}

// A text column: value(row, its place among the kept rows) for the rows
// `valid` says (null for the others).
template <class Valid, class Value>
void WriteTexts(parquet::RowGroupWriter& group, const Batch& batch, Columns& c, Valid valid, Value value) {
  auto& writer = *static_cast<parquet::ByteArrayWriter*>(group.NextColumn());
  const size_t n = batch.rows;
  c.levels.resize(n);
  c.texts.clear();
  for (size_t i = 0; i < n; ++i) {
    c.levels[i] = valid(i);
    if (c.levels[i]) c.texts.push_back(value(i, static_cast<size_t>(batch.index[i])));
  }
  writer.WriteBatch(static_cast<int64_t>(n), Levels(writer, c), nullptr, c.texts.data());
}

template <class Writer, class Int>
void WriteInts(Writer& writer, size_t n, const long long* values, const unsigned char* valid, std::vector<Int>& kept,
               Columns& c) {
  c.levels.resize(n);
  kept.clear();
  for (size_t i = 0; i < n; ++i) {
    c.levels[i] = valid[i];
    if (valid[i]) kept.push_back(static_cast<Int>(values[i]));
  }
  writer.WriteBatch(static_cast<int64_t>(n), Levels(writer, c), nullptr, kept.data());
}

void WriteNumbers(parquet::RowGroupWriter& group, size_t n, const long long* values, const unsigned char* valid,
                  Columns& c) {
  parquet::ColumnWriter* writer = group.NextColumn();
  if (writer->type() == parquet::Type::INT32) {
    WriteInts(static_cast<parquet::Int32Writer&>(*writer), n, values, valid, c.int32s, c);
  } else {
    WriteInts(static_cast<parquet::Int64Writer&>(*writer), n, values, valid, c.int64s, c);
  }
}

// A number field of kWidth digits of every row: its value where the row
// was priced and the field is all digits, else null.
template <size_t kWidth>
void ReadNumbersOf(const Batch& batch, Place place, long long* values, unsigned char* valid) {
  for (size_t i = 0; i < batch.rows; ++i) {
    const int k = batch.index[i];
    const char* field = place.first + static_cast<size_t>(k < 0 ? 0 : k) * place.stride;
    valid[i] = k >= 0 && zk::AllDigits(field, kWidth);
    values[i] = valid[i] ? zk::digits_internal::UncheckedDigitsValue(field, kWidth) : 0;
  }
}

using ReadNumbersFn = void (*)(const Batch&, Place, long long*, unsigned char*);
constexpr size_t kMaxNumberWidth = 18;

template <size_t... kWidths>
constexpr std::array<ReadNumbersFn, sizeof...(kWidths)> NumberReaders(std::index_sequence<kWidths...>) {
  return {&ReadNumbersOf<kWidths + 1>...};
}
constexpr auto kNumberReaders = NumberReaders(std::make_index_sequence<kMaxNumberWidth>{});

void WriteField(parquet::RowGroupWriter& group, const Batch& batch, const zkpq_field& f, Columns& c,
                std::vector<long long>& numbers) {
  const Place place = PlaceOf(batch, f);
  const auto priced = [&](size_t i) { return batch.index[i] >= 0; };
  if (f.decimals < 0) {
    WriteTexts(group, batch, c, priced, [&](size_t, size_t k) {
      return parquet::ByteArray(f.width, reinterpret_cast<const uint8_t*>(place.first + k * place.stride));
    });
    return;
  }
  numbers.resize(batch.rows);
  c.valid.resize(batch.rows);
  kNumberReaders[f.width - 1](batch, place, numbers.data(), c.valid.data());
  WriteNumbers(group, batch.rows, numbers.data(), c.valid.data(), c);
}

void WriteLines(parquet::RowGroupWriter& group, const arrow::Array* line, size_t n, long long first, Columns& c,
                std::vector<long long>& lines) {
  lines.resize(n);
  c.valid.assign(n, 1);
  for (size_t i = 0; i < n; ++i) {
    const auto at = static_cast<int64_t>(i);
    if (line == nullptr) {
      lines[i] = first + static_cast<long long>(i);
    } else if (line->IsNull(at)) {
      c.valid[i] = 0;
    } else if (line->type_id() == arrow::Type::INT64) {
      lines[i] = static_cast<const arrow::Int64Array&>(*line).Value(at);
    } else {
      lines[i] = static_cast<const arrow::Int32Array&>(*line).Value(at);
    }
  }
  WriteNumbers(group, n, lines.data(), c.valid.data(), c);
}

// The name of the return code of kept row k, "" for a code of other than
// two digits.
parquet::ByteArray RtcName(const zkpq_plan& plan, Place rtc, size_t k) {
  const char* code = rtc.first + k * rtc.stride;
  const bool digits = zk::AllDigits(code, 2);
  return parquet::ByteArray(digits ? plan.rtc_names[(code[0] - '0') * 10 + (code[1] - '0')] : "");
}

void WriteGroup(parquet::ParquetFileWriter& file, const zkpq_plan& plan, const Batch& batch,
                const arrow::Array* line, long long first_line, Columns& c) {
  parquet::RowGroupWriter& group = *file.AppendRowGroup();
  std::vector<long long> numbers;
  WriteLines(group, line, batch.rows, first_line, c, numbers);
  const auto priced = [&](size_t i) { return batch.index[i] >= 0; };
  WriteTexts(group, batch, c, [](size_t) { return true; },
             [&](size_t i, size_t) { return parquet::ByteArray(priced(i) ? "priced" : "rejected"); });
  WriteTexts(group, batch, c, [&](size_t i) { return !priced(i); },
             [&](size_t i, size_t) { return parquet::ByteArray(batch.reasons[i]); });
  for (size_t k = 0; k < plan.field_count; ++k) {
    WriteField(group, batch, plan.fields[k], c, numbers);
    if (k == plan.rtc_field) {
      const Place rtc = PlaceOf(batch, plan.fields[k]);
      WriteTexts(group, batch, c, priced, [&](size_t, size_t kept) { return RtcName(plan, rtc, kept); });
    }
  }
  group.Close();
}

}  // namespace

namespace {

// ---- The loop. ----

int ColumnIndex(const parquet::FileMetaData& metadata, const char* name) {
  return metadata.schema()->ColumnIndex(std::string(name));
}

void PriceFile(zk_pricer* pricer, const char* source, const char* target, const char* column, long long batch_rows,
               const zkpq_plan& plan, long long* counts) {
  auto input = Take(arrow::io::ReadableFile::Open(source));
  std::unique_ptr<parquet::arrow::FileReader> reader;
  Check(parquet::arrow::OpenFile(input, arrow::default_memory_pool(), &reader));
  reader->set_batch_size(batch_rows);
  const auto metadata = reader->parquet_reader()->metadata();
  const int records = ColumnIndex(*metadata, column);
  const int line = std::strcmp(column, "line") == 0 ? -1 : ColumnIndex(*metadata, "line");
  if (records < 0) throw Failure(std::string("no column ") + column);
  std::vector<int> columns{records};
  if (line >= 0) columns.push_back(line);
  std::vector<int> groups(static_cast<size_t>(metadata->num_row_groups()));
  for (size_t g = 0; g < groups.size(); ++g) groups[g] = static_cast<int>(g);
  std::unique_ptr<arrow::RecordBatchReader> batches;
  Check(reader->GetRecordBatchReader(groups, columns, &batches));
  auto file = OpenTarget(target, plan);
  Batch batch;
  Columns c;
  counts[0] = counts[1] = counts[2] = 0;
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> read;
    Check(batches->ReadNext(&read));
    if (read == nullptr) break;
    ReadRecords(*read->column(0), batch);
    const arrow::Array* lines = line >= 0 ? read->column(1).get() : nullptr;
    if (lines != nullptr && lines->type_id() != arrow::Type::INT64 && lines->type_id() != arrow::Type::INT32) {
      throw Failure("a line column is int32 or int64, not " + lines->type()->ToString());
    }
    Price(pricer, batch);
    WriteGroup(*file, plan, batch, lines, counts[0] + 1, c);
    counts[0] += static_cast<long long>(batch.rows);
    counts[1] += static_cast<long long>(batch.kept);
    counts[2] += static_cast<long long>(batch.rows - batch.kept);
  }
  file->Close();
}

}  // namespace

extern "C" int zkpq_price_file(zk_pricer* pricer, const char* source, const char* target, const char* column,
                               long long batch_rows, const zkpq_plan* plan, long long* counts, char* error,
                               size_t error_capacity) {
  try {
    if (pricer == nullptr || source == nullptr || target == nullptr || column == nullptr || plan == nullptr ||
        counts == nullptr || batch_rows < 1 || batch_rows > ZKPQ_MAX_BATCH_ROWS ||
        plan->field_count > ZKPQ_MAX_FIELDS || plan->rtc_field >= plan->field_count) {
      throw Failure("bad arguments");
    }
    PriceFile(pricer, source, target, column, batch_rows, *plan, counts);
    return 0;
  } catch (const std::exception& e) {
    if (error != nullptr && error_capacity > 0) {
      std::snprintf(error, error_capacity, "%s", e.what());
    }
    return -1;
  }
}
