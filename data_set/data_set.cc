/*
 * Loads a data set, which is a manifest of KEY = VALUE lines beside two table files, and writes
 * such manifests. Reading goes in stages: parse the manifest, check its fields, read and check
 * both tables, then compare their SHA-256 hashes with the manifest's. Each stage gathers its
 * problems in one shared Errors and the next begins only if there are none, because later stages
 * rely on what earlier ones proved. MakeManifest goes the other way, hashing the tables and
 * writing the manifest, and then passes the result through ReadDataSet so that both directions
 * obey the same rules.
 */
#include "data_set/data_set.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "data_set/table_rules.h"

namespace zk {

using data_set_internal::Errors;

namespace {

constexpr std::size_t kMaxNameLen = 40;
constexpr std::size_t kMaxRevisionLen = 20;
constexpr std::size_t kMaxSourceLen = 200;
constexpr int kMaxManifestLines = 200;
constexpr const char* kKeys[] = {"name", "revision", "source", "label", "msa", "msa_sha256", "cbsa", "cbsa_sha256"};

// The whole of a regular file of at most kMaxDataSetFileBytes; the reason
// in words otherwise.
Status ReadWholeFile(const std::string& path, std::string& out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer. The type check below uses
  // fstat on this descriptor, so it judges the very file that is read, even if the path is
  // replaced meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Status::Error(fmt::format("{}: cannot read ({})", path, std::strerror(errno)));
  struct stat st {};
  std::string reason;
  if (::fstat(fd, &st) != 0) {
    reason = fmt::format("{}: cannot read ({})", path, std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    reason = fmt::format("{}: is not a regular file", path);
  } else if (st.st_size > kMaxDataSetFileBytes) {
    reason = fmt::format("{}: is larger than {} bytes", path, kMaxDataSetFileBytes);
  }
  out.clear();
  char buf[65536];
  // An empty reason means no failure so far, so a file refused above is never read. The size is
  // checked again for each block because the file can grow after fstat. After a failure `out` may
  // hold part of the file.
  while (reason.empty()) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = fmt::format("{}: cannot read ({})", path, std::strerror(errno));
    } else if (out.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxDataSetFileBytes)) {
      reason = fmt::format("{}: is larger than {} bytes", path, kMaxDataSetFileBytes);
    } else {
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reason.empty() ? Status::Ok() : Status::Error(reason);
}

// The allowed set has no space, '=' or line break, so a name that passes reads back unchanged from
// its manifest line.
bool NameChars(const std::string& s, std::size_t max_len) {
  if (s.empty() || s.size() > max_len) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// Refusing control characters also refuses line breaks, so a source text cannot spill onto a
// second manifest line. Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or
// unsigned (above 0x7E). An empty string passes, so callers test for that themselves.
bool Printable(const std::string& s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Hashes are compared as strings with the lower-case output of Sha256Hex, so upper-case digits in
// a manifest must be folded first or a correct hash would not match.
std::optional<std::string> LowerHex(const std::string& s) {
  if (s.size() != 64) return std::nullopt;
  std::string lower = s;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return lower;
}

// Trimming '\r' lets manifests with CRLF line ends parse like those with plain newlines.
std::string Strip(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\v\f");
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\v\f") - first + 1));
}

// The line number is kept so that later checks can point at the manifest line that holds the
// value.
struct ManifestValue {
  std::string value;
  int line;
};
using Manifest = std::map<std::string, ManifestValue>;

// The keys and values of a manifest, each key once.
void ParseManifest(const std::string& path, const std::string& text, Manifest& fields, Errors& errors) {
  int number = 0;
  for (std::size_t start = 0; start < text.size() && number < kMaxManifestLines;) {
    // A last line without a newline still counts: find gives npos, which min turns into the text's
    // size. For "a = 1\nb = 2" the ends are 5 and 11, and start then becomes 12, past the size of
    // 11, which stops the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = Strip(std::string_view(text).substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // The split is at the first '=', so a value may itself contain '='. A '#' starts a comment
    // only as the first character of a stripped line; later on it belongs to the value.
    const std::size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : Strip(std::string_view(line).substr(0, eq));
    const bool known = std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
    const std::string where = fmt::format("{}:{}", path, number);
    if (eq == std::string::npos || !known) {
      errors.Add(where, "expected 'KEY = VALUE' with KEY one of name, revision, source, label, msa, msa_sha256, "
                        "cbsa, cbsa_sha256");
      continue;
    }
    if (fields.count(key)) errors.Add(where, fmt::format("'{}' is given twice", key));
    fields[key] = {Strip(std::string_view(line).substr(eq + 1)), number};
  }
  if (number >= kMaxManifestLines) errors.Add(path, fmt::format("has more than {} lines", kMaxManifestLines));
  for (const char* key : kKeys)
    if (!fields.count(key))
      errors.Add(path, fmt::format("'{}' is missing{}", key,
                                   std::string(key).ends_with("_sha256") ? " (zkpps-data make writes it)" : ""));
}

// The identity the manifest's fields give, with each rule on them checked.
void CheckIdentity(const std::string& path, const Manifest& f, DataSetIdentity& id, Errors& errors) {
  // REQUIRES: every key is present, since at() throws otherwise. ReadDataSet ensures it by
  // stopping when ParseManifest reports a missing key.
  auto where = [&](const char* key) { return fmt::format("{}:{}", path, f.at(key).line); };
  id.name = f.at("name").value;
  id.revision = f.at("revision").value;
  id.source = f.at("source").value;
  if (!NameChars(id.name, kMaxNameLen))
    errors.Add(where("name"), fmt::format("name must be 1 to {} of A-Z a-z 0-9 . _ -", kMaxNameLen));
  if (!NameChars(id.revision, kMaxRevisionLen))
    errors.Add(where("revision"), fmt::format("revision must be 1 to {} of A-Z a-z 0-9 . _ -", kMaxRevisionLen));
  if (id.source.empty() || id.source.size() > kMaxSourceLen || !Printable(id.source))
    errors.Add(where("source"), fmt::format("source must be 1 to {} printable ASCII characters", kMaxSourceLen));
  const std::string& label = f.at("label").value;
  if (label != "sample" && label != "official")
    errors.Add(where("label"), fmt::format("label must be 'sample' or 'official', not '{}'", label));
  id.official = label == "official";
  for (const char* key : {"msa", "cbsa"}) {
    const std::string& name = f.at(key).value;
    // The name is joined to the manifest's directory. An absolute name would replace that
    // directory in the join and ".." would leave it; banning '/' and a leading dot rules out both.
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
      errors.Add(where(key), fmt::format("{} file '{}' must be a plain file name beside the manifest", key, name));
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The test ignores case, so "MSA_Sample.txt" is refused in an official set, while a set
    // labelled sample may use such a name.
    if (id.official && lower.find("sample") != std::string::npos)
      errors.Add(where(key), fmt::format("{} file '{}' is named as sample data but the data set is labelled official",
                                         key, name));
  }
  id.msa_file = f.at("msa").value;
  id.cbsa_file = f.at("cbsa").value;
  for (const char* key : {"msa_sha256", "cbsa_sha256"}) {
    const auto hex = LowerHex(f.at(key).value);
    if (!hex) errors.Add(where(key), fmt::format("{} must be 64 hexadecimal digits", key));
    (std::string(key) == "msa_sha256" ? id.msa_sha256 : id.cbsa_sha256) = hex.value_or("");
  }
}

// REQUIRES: at least one error, as front() needs a non-empty report. The status carries the first
// problem alone; `all`, if given, receives the whole report.
Status Failed(const Errors& errors, std::vector<std::string>* all) {
  std::vector<std::string> report = errors.Report();
  if (all != nullptr) *all = report;
  return Status::Error(report.front());
}

// Reads and checks one table file; its hash into `sha256`.
void ReadTable(const std::string& path, bool msa, DataSetTables& tables, std::string& sha256, Errors& errors) {
  std::string text;
  const Status read = ReadWholeFile(path, text);
  if (!read.ok()) {
    const std::string& r = read.reason();
    // Reasons from ReadWholeFile start with the path and ": ", which are split off here because
    // Add takes the place and the message separately. With the 9-character path "d/msa.txt", the
    // message starts at offset 11.
    errors.Add(r.substr(0, path.size()), r.substr(path.size() + 2));
    return;
  }
  // The hash covers the raw bytes, so even a changed line end alters it. It stays untouched when
  // the read fails, which ReadDataSet uses to tell an unread file.
  sha256 = Sha256Hex(text);
  if (msa) {
    data_set_internal::CheckMsaTable(path, text, tables, errors);
  } else {
    data_set_internal::CheckCbsaTable(path, text, tables, errors);
  }
}

// Depends on the two table hashes alone: renaming or relabelling a set keeps its fingerprint,
// while changing either table gives a new one.
std::string Fingerprint(const DataSetIdentity& id) { return Sha256Hex(id.msa_sha256 + "\n" + id.cbsa_sha256 + "\n"); }

}  // namespace

std::string DataSetIdentity::Title() const {
  return fmt::format("{} revision {} (fingerprint {})", name, revision, ShortFingerprint());
}

// Two digits for each of the 32 digest bytes, zero-padded, give the 64 lower-case digits that
// LowerHex also produces.
std::string Sha256Hex(const std::string& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t md[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof md, md);
  std::string hex;
  for (std::uint8_t b : md) hex += fmt::format("{:02x}", b);
  return hex;
}

Status ReadDataSet(const std::string& dir, CheckedDataSet& out, std::vector<std::string>* all) {
  Errors errors;
  const std::string manifest_path = (std::filesystem::path(dir) / kManifestName).string();
  std::string text;
  const Status read = ReadWholeFile(manifest_path, text);
  if (!read.ok()) {
    if (all != nullptr) *all = {read.reason()};
    return read;
  }
  Manifest fields;
  ParseManifest(manifest_path, text, fields, errors);
  if (errors.count() > 0) return Failed(errors, all);
  DataSetIdentity& id = out.identity;
  CheckIdentity(manifest_path, fields, id, errors);
  if (errors.count() > 0) return Failed(errors, all);
  std::string msa_sha256, cbsa_sha256;
  ReadTable((std::filesystem::path(dir) / id.msa_file).string(), true, out.tables, msa_sha256, errors);
  // The second table is read even if the first had errors, so one run reports the problems of
  // both.
  ReadTable((std::filesystem::path(dir) / id.cbsa_file).string(), false, out.tables, cbsa_sha256, errors);
  for (const char* key : {"msa", "cbsa"}) {
    const std::string& got = std::string(key) == "msa" ? msa_sha256 : cbsa_sha256;
    const std::string& want = std::string(key) == "msa" ? id.msa_sha256 : id.cbsa_sha256;
    // An empty hash means the table could not be read, which is already reported; a mismatch
    // message would only repeat it.
    if (!got.empty() && got != want)
      errors.Add(fmt::format("{}:{}", manifest_path, fields.at(std::string(key) + "_sha256").line),
                 fmt::format("{} file '{}' has SHA-256 {}; the manifest says {}", key, fields.at(key).value, got,
                             want));
  }
  if (errors.count() > 0) return Failed(errors, all);
  // Set last, once the manifest's hashes are known to match the files, so it stands for the bytes
  // actually read.
  id.fingerprint = Fingerprint(id);
  return Status::Ok();
}

Status MakeManifest(const std::string& msa_path, const std::string& cbsa_path, DataSetIdentity& id, bool replace,
                    std::vector<std::string>* all) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path msa = fs::absolute(msa_path, ec), cbsa = fs::absolute(cbsa_path, ec);
  // The manifest records bare file names, so both tables must share the directory it is written
  // to. The paths are compared as spelled, without resolving links.
  if (ec || msa.parent_path() != cbsa.parent_path())
    return Status::Error(fmt::format("'{}' and '{}' must be in the same directory", msa_path, cbsa_path));
  if (!NameChars(id.name, kMaxNameLen))
    return Status::Error(fmt::format("name must be 1 to {} of A-Z a-z 0-9 . _ -", kMaxNameLen));
  if (!NameChars(id.revision, kMaxRevisionLen))
    return Status::Error(fmt::format("revision must be 1 to {} of A-Z a-z 0-9 . _ -", kMaxRevisionLen));
  if (id.source.empty() || id.source.size() > kMaxSourceLen || !Printable(id.source))
    return Status::Error(fmt::format("source must be 1 to {} printable ASCII characters", kMaxSourceLen));
  Errors errors;
  // These tables serve just to run the checks and are dropped on return; the hashes are what is
  // kept.
  auto tables = std::make_unique<DataSetTables>();
  ReadTable(msa_path, true, *tables, id.msa_sha256, errors);
  ReadTable(cbsa_path, false, *tables, id.cbsa_sha256, errors);
  if (errors.count() > 0) return Failed(errors, all);
  id.msa_file = msa.filename().string();
  id.cbsa_file = cbsa.filename().string();
  const std::string text = fmt::format(
      "# A wage-area data set, written by zkpps-data make.\n"
      "name = {}\nrevision = {}\nsource = {}\nlabel = {}\nmsa = {}\nmsa_sha256 = {}\ncbsa = {}\ncbsa_sha256 = {}\n",
      id.name, id.revision, id.source, id.official ? "official" : "sample", id.msa_file, id.msa_sha256, id.cbsa_file,
      id.cbsa_sha256);
  const fs::path manifest = msa.parent_path() / kManifestName;
  // symlink_status does not follow links, so even a dangling link under the manifest's name counts
  // as existing.
  if (!replace && fs::exists(fs::symlink_status(manifest)))
    return Status::Error(fmt::format("{}: exists already (--replace writes over it)", manifest.string()));
  const fs::path tmp = manifest.string() + ".tmp";
  std::remove(tmp.c_str());
  // The "x" mode fails if the file exists, so nothing is written through a file or link that
  // appears after the remove.
  std::FILE* f = std::fopen(tmp.c_str(), "wx");
  if (f == nullptr) return Status::Error(fmt::format("{}: cannot create ({})", tmp.string(), std::strerror(errno)));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so that the file is closed even after a short write, and because buffered
  // data may fail only when flushed there. The rename runs only if both succeeded; within one
  // directory it swaps the manifest in one step, so readers see the old or the new text, never
  // half of one.
  if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), manifest.c_str()) != 0) {
    const std::string reason = fmt::format("{}: cannot write ({})", manifest.string(), std::strerror(errno));
    std::remove(tmp.c_str());
    return Status::Error(reason);
  }
  // The manifest must describe a set that passes every rule as written.
  auto checked = std::make_unique<CheckedDataSet>();
  const Status reread = ReadDataSet(msa.parent_path().string(), *checked, all);
  // Taking the reread identity gives the caller the fingerprint, which is not computed above, and
  // the values as a later reader will see them.
  if (reread.ok()) id = checked->identity;
  return reread;
}

}  // namespace zk
