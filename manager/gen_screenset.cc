// gen_screenset: writes the screenset definition from its template, with
// every binding's offset and width taken from the form block
// (manager/form_block.h), so that the screenset writes no offset itself.
//
//   gen_screenset TEMPLATE.json.in OUT.json
//
// In the template, @member@ stands for "offset": N, "width": W of that
// member of FormDataBlock, @member[k]@ for line k of a member of equal
// lines (msa_amount[4][6]), and @data_block_version@ and @data_block_size@
// for those numbers. Anything else between two '@' is refused.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "manager/form_block.h"

namespace {

// The text that stands for `name`, or nothing when it names nothing.
std::optional<std::string> Expansion(std::string_view name) {
  if (name == "data_block_version") return std::to_string(zk::kDataBlockVersion);
  if (name == "data_block_size") return std::to_string(zk::kFormDataBlockSize);
  std::string_view member = name;
  std::optional<std::size_t> line;
  if (const std::size_t open = name.find('['); open != std::string_view::npos) {
    if (name.back() != ']' || open + 2 != name.size() - 1 || name[open + 1] < '0' || name[open + 1] > '9')
      return std::nullopt;
    member = name.substr(0, open);
    line = static_cast<std::size_t>(name[open + 1] - '0');
  }
  for (const zk::FormField& f : zk::kFormFields) {
    if (f.member != member) continue;
    if (line.has_value() == (f.elements == 1) || (line && *line >= f.elements)) return std::nullopt;
    const std::size_t width = f.width / f.elements;
    const std::size_t offset = f.offset + line.value_or(0) * width;
    return "\"offset\": " + std::to_string(offset) + ", \"width\": " + std::to_string(width);
  }
  return std::nullopt;
}

bool ReadAll(const char* path, std::string& text) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  const bool ok = std::ferror(in) == 0;
  return std::fclose(in) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_screenset TEMPLATE.json.in OUT.json\n");
    return 2;
  }
  std::string in;
  if (!ReadAll(argv[1], in)) {
    std::perror(argv[1]);
    return 1;
  }
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = in.find('@', at)) != std::string::npos;) {
    const std::size_t close = in.find('@', open + 1);
    const std::string_view name =
        close == std::string::npos ? std::string_view() : std::string_view(in).substr(open + 1, close - open - 1);
    const std::optional<std::string> text = Expansion(name);
    if (!text) {
      std::fprintf(stderr, "%s: \"@%.*s@\" names no field of the form block\n", argv[1], static_cast<int>(name.size()),
                   name.data());
      return 1;
    }
    out.append(in, at, open - at);
    out += *text;
    at = close + 1;
  }
  out.append(in, at, std::string::npos);
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
