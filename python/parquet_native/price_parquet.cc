#include "price_parquet.h"

#include <algorithm>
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

namespace {

constexpr size_t kRecordBytes = ZK_BILL_RECORD_SIZE;
constexpr int kRtcNames = 100;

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
  const unsigned char* records = nullptr;  // the good rows' records, kRecordBytes apart
  std::vector<unsigned char> compact;      // their copy when they do not lie so in the column
  std::vector<long long> codes;            // each row's index among them; empty when all are good
  std::vector<unsigned char> good;
  std::vector<std::string> reasons;  // "" where good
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

// The rows of a column of records, with 32- or 64-bit offsets.
template <class Offset>
void ScanRecords(const arrow::Array& column, const Offset* offsets, const unsigned char* data, Batch& batch) {
  const size_t n = batch.rows;
  const bool whole = column.null_count() == 0 && offsets[n] - offsets[0] == static_cast<Offset>(n * kRecordBytes) &&
                     Printable(data + offsets[0], n * kRecordBytes);
  batch.good.assign(n, 1);
  batch.reasons.assign(n, std::string());
  batch.codes.clear();
  if (whole) {  // then every row is a record, one after the other
    bool spaced = false;
    for (size_t i = 0; i < n && !spaced; ++i) spaced = offsets[i + 1] - offsets[i] != static_cast<Offset>(kRecordBytes);
    if (!spaced) {
      batch.records = data + offsets[0];
      return;
    }
  }
  batch.compact.clear();
  batch.codes.resize(n);
  long long kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* bytes = data + offsets[i];
    const auto length = static_cast<size_t>(offsets[i + 1] - offsets[i]);
    if (column.IsNull(static_cast<int64_t>(i))) {
      batch.reasons[i] = "not a claim record: null";
    } else if (length != kRecordBytes || !Printable(bytes, length)) {
      batch.reasons[i] = Reason(bytes, length);
    } else {
      batch.compact.insert(batch.compact.end(), bytes, bytes + kRecordBytes);
      batch.codes[i] = kept++;
      continue;
    }
    batch.good[i] = 0;
    batch.codes[i] = ZK_COLUMN_REFUSED;
  }
  batch.records = batch.compact.data();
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

// ---- Pricing: the entry's result arrays of a batch. ----

struct Results {
  std::vector<std::vector<unsigned char>> text;  // a text field's bytes, its width a row
  std::vector<std::vector<long long>> numbers;
  std::vector<std::vector<unsigned char>> missing;
  std::vector<int> refused;
};

void Price(zk_pricer* pricer, const zkpq_plan& plan, const Batch& batch, Results& results) {
  const size_t n = batch.rows;
  std::vector<zk_claim_column> in;
  std::vector<zk_result_column> out(plan.field_count);
  results.text.resize(plan.field_count);
  results.numbers.resize(plan.field_count);
  results.missing.resize(plan.field_count);
  for (size_t k = 0; k < plan.field_count; ++k) {
    const zkpq_field& f = plan.fields[k];
    if (f.record == ZK_RECORD_BILL) {
      zk_claim_column c{};
      c.offset = f.offset;
      c.type = ZK_COLUMN_BYTES;
      c.values = batch.records + f.offset;
      c.codes = batch.codes.empty() ? nullptr : batch.codes.data();
      c.count = batch.codes.empty() ? 0 : batch.compact.size() / kRecordBytes;
      c.stride = kRecordBytes;
      in.push_back(c);
    }
    zk_result_column& r = out[k];
    r.record = f.record;
    r.offset = f.offset;
    if (f.decimals < 0) {
      results.text[k].resize(n * f.width);
      r.type = ZK_RESULT_BYTES;
      r.values = results.text[k].data();
    } else {
      results.numbers[k].resize(n);
      results.missing[k].resize(n);
      r.type = ZK_RESULT_INT64;
      r.values = results.numbers[k].data();
      r.missing = results.missing[k].data();
    }
  }
  results.refused.resize(n);
  const int status = zk_batch_price_columns(pricer, n, in.data(), in.size(), out.data(), out.size(),
                                            results.refused.data());
  if (status != ZK_STATUS_OK && status != ZK_STATUS_CALC_UNAVAILABLE) {
    throw Failure("the library refused the call's arguments");
  }
}

// ---- Writing a row group from the entry's arrays. ----

struct Columns {
  std::vector<int16_t> levels;
  std::vector<parquet::ByteArray> texts;
  std::vector<int64_t> int64s;
  std::vector<int32_t> int32s;
};

template <class Writer>
Writer& Next(parquet::RowGroupWriter& group) {
  return *static_cast<Writer*>(group.NextColumn());
}

// A text column: value(i) for the rows `valid` (null for the others).
template <class Value>
void WriteTexts(parquet::RowGroupWriter& group, size_t n, const unsigned char* valid, Columns& c, Value value) {
  auto& writer = Next<parquet::ByteArrayWriter>(group);
  c.levels.resize(n);
  c.texts.clear();
  for (size_t i = 0; i < n; ++i) {
    c.levels[i] = valid[i];
    if (valid[i]) c.texts.push_back(value(i));
  }
  const bool required = writer.descr()->max_definition_level() == 0;
  writer.WriteBatch(static_cast<int64_t>(n), required ? nullptr : c.levels.data(), nullptr, c.texts.data());
}

template <class Writer, class Int>
void WriteInts(Writer& writer, size_t n, const long long* values, const unsigned char* valid, std::vector<Int>& kept,
               Columns& c) {
  c.levels.resize(n);
  kept.clear();
  for (size_t i = 0; i < n; ++i) {
    c.levels[i] = valid == nullptr || valid[i];
    if (c.levels[i]) kept.push_back(static_cast<Int>(values[i]));
  }
  const bool required = writer.descr()->max_definition_level() == 0;
  writer.WriteBatch(static_cast<int64_t>(n), required ? nullptr : c.levels.data(), nullptr, kept.data());
}

void WriteNumber(parquet::RowGroupWriter& group, size_t n, const long long* values, const unsigned char* valid,
                 Columns& c) {
  parquet::ColumnWriter* writer = group.NextColumn();
  if (writer->type() == parquet::Type::INT32) {
    WriteInts(static_cast<parquet::Int32Writer&>(*writer), n, values, valid, c.int32s, c);
  } else {
    WriteInts(static_cast<parquet::Int64Writer&>(*writer), n, values, valid, c.int64s, c);
  }
}

parquet::ByteArray Bytes(const void* data, size_t length) {
  return parquet::ByteArray(static_cast<uint32_t>(length), static_cast<const uint8_t*>(data));
}

void WriteLines(parquet::RowGroupWriter& group, const arrow::Array* line, size_t n, long long first,
                Columns& c) {
  std::vector<unsigned char> valid(n, 1);
  std::vector<long long> lines(n);
  for (size_t i = 0; i < n; ++i) {
    const auto at = static_cast<int64_t>(i);
    if (line == nullptr) {
      lines[i] = first + static_cast<long long>(i);
    } else if (line->IsNull(at)) {
      valid[i] = 0;
    } else if (line->type_id() == arrow::Type::INT64) {
      lines[i] = static_cast<const arrow::Int64Array&>(*line).Value(at);
    } else {
      lines[i] = static_cast<const arrow::Int32Array&>(*line).Value(at);
    }
  }
  WriteNumber(group, n, lines.data(), valid.data(), c);
}

void WriteGroup(parquet::ParquetFileWriter& file, const zkpq_plan& plan, const Batch& batch, const Results& results,
                const arrow::Array* line, long long first_line, Columns& c) {
  const size_t n = batch.rows;
  parquet::RowGroupWriter& group = *file.AppendRowGroup();
  std::vector<unsigned char> good(n), rejected(n), always(n, 1);
  for (size_t i = 0; i < n; ++i) {
    good[i] = results.refused[i] < 0;
    rejected[i] = !good[i];
  }
  WriteLines(group, line, n, first_line, c);
  WriteTexts(group, n, always.data(), c,
             [&](size_t i) { return parquet::ByteArray(good[i] ? "priced" : "rejected"); });
  WriteTexts(group, n, rejected.data(), c, [&](size_t i) { return parquet::ByteArray(batch.reasons[i]); });
  std::vector<unsigned char> valid(n);
  for (size_t k = 0; k < plan.field_count; ++k) {
    const zkpq_field& f = plan.fields[k];
    if (f.decimals < 0) {
      const unsigned char* text = results.text[k].data();
      WriteTexts(group, n, good.data(), c, [&](size_t i) { return Bytes(text + i * f.width, f.width); });
    } else {
      for (size_t i = 0; i < n; ++i) valid[i] = good[i] && results.missing[k][i] == 0;
      WriteNumber(group, n, results.numbers[k].data(), valid.data(), c);
    }
    if (k == plan.rtc_field) {
      WriteTexts(group, n, good.data(), c, [&](size_t i) {
        const unsigned char* code = results.text[k].data() + i * f.width;
        const bool digits = code[0] >= '0' && code[0] <= '9' && code[1] >= '0' && code[1] <= '9';
        return parquet::ByteArray(digits ? plan.rtc_names[(code[0] - '0') * 10 + (code[1] - '0')] : "");
      });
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
  Results results;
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
    Price(pricer, plan, batch, results);
    WriteGroup(*file, plan, batch, results, lines, counts[0] + 1, c);
    const auto rejected = std::count_if(results.refused.begin(), results.refused.end(), [](int r) { return r >= 0; });
    counts[0] += static_cast<long long>(batch.rows);
    counts[1] += static_cast<long long>(batch.rows) - rejected;
    counts[2] += rejected;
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
