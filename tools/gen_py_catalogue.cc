// gen_py_catalogue: writes the field catalogue (pricing/field_catalogue.h),
// the return codes' names and the fresh-claim image as a Python module,
// so that the zkpps package reads the records by the program's own
// tables and lists no field itself.
//
//   gen_py_catalogue OUT.py
#include <cstdio>
#include <string>
#include <string_view>

#include "pricing/field_catalogue.h"
#include "pricing/records.h"
#include "pricing/return_codes.h"

namespace {

std::string Quoted(std::string_view s) {
  std::string quoted(s.size() + 2, '"');
  s.copy(quoted.data() + 1, s.size());
  return quoted;
}

// (column, offset, width, decimals): decimals None for a field that is
// not a number.
std::string Entry(const zk::FieldInfo& f) {
  std::string entry = "(";
  entry += Quoted(f.column);
  entry += ", ";
  entry += std::to_string(f.offset);
  entry += ", ";
  entry += std::to_string(f.width);
  entry += ", ";
  entry += f.kind == zk::FieldKind::kNumber ? std::to_string(f.decimals) : std::string("None");
  entry += ")";
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_py_catalogue OUT.py\n");
    return 2;
  }
  std::string py = "# Written by the build from pricing/field_catalogue.h and pricing/return_codes.h: not to be edited.\n";
  py += "BILL_SIZE = ";
  py += std::to_string(sizeof(zk::BillRecord));
  py += "\nPPS_SIZE = ";
  py += std::to_string(sizeof(zk::PpsRecord));
  py += "\n\n# Every field but the spares, in record order, by the batch CSV's column names:\n";
  py += "# (column, offset, width, decimals), decimals None for a field that is not a number.\n";
  py += "BILL_FIELDS = (\n";
  for (const zk::FieldInfo* f : zk::kFieldsWhere<zk::FieldRecord::kBill, zk::IsNamedField>)
    py += "    " + Entry(*f) + ",\n";
  py += ")\nPPS_FIELDS = (\n";
  for (const zk::FieldInfo* f : zk::kFieldsWhere<zk::FieldRecord::kPps, zk::IsNamedField>)
    py += "    " + Entry(*f) + ",\n";
  py += ")\n\n# The return codes the system sets and their names (\"\" for the manager's own).\nRTC_NAMES = {\n";
  for (const zk::ReturnCodeInfo& info : zk::kReturnCodes)
    py += "    " + Quoted(std::string_view(info.code, 2)) + ": " + Quoted(info.name) + ",\n";
  py += "}\n\n# The fresh-claim image.\nFRESH_CLAIM = " + Quoted(std::string_view(zk::kFreshBillImage, sizeof(zk::BillRecord))) +
        "\n";
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(py.data(), 1, py.size(), out) != py.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
