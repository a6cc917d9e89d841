/*
 * Turns the text of a token file into a list of SHA-256 hashes and tests request headers against
 * it. Load checks the opened file, reads it whole and hands the text to Parse, which fills hashes_
 * line by line; Allows hashes the presented token and looks for that hash. Parse empties the set
 * first and can stop partway, so the set is to be used only after an ok status.
 */
#include "serve/auth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/printable.h"

namespace zk::serve {

namespace {

constexpr std::string_view kHashPrefix = "sha256:";
constexpr std::string_view kBearer = "Bearer ";
// 1000 * (512 + 80) = 592000 bytes: a longest token for each line, and 80 bytes more for line ends
// and comments. Load checks the size before it allocates.
constexpr std::size_t kMaxFileBytes = kMaxTokens * (kMaxTokenBytes + 80);

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two digits make a byte, the high one first: "a8" gives 10 * 16 + 8 = 168. Uppercase digits are
// refused, and hash may be partly written when the result is false.
bool ParseHash(std::string_view hex, std::array<unsigned char, 32>& hash) {
  if (hex.size() != 2 * hash.size()) return false;
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    hash[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

bool IsTokenText(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (char c : token)
    if (!IsPrintableAscii(c) || c == ' ') return false;
  return true;
}

}  // namespace

Status TokenSet::Load(const std::string& path) {
  // O_NOFOLLOW fails the open when the last part of path is a symbolic link. The checks below go
  // through the descriptor, so they hold for the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Status::Error("cannot open the token file '" + path + "': " + std::strerror(errno));
  struct stat st;
  std::string text;
  Status status = Status::Ok();
  if (::fstat(fd, &st) != 0) {
    status = Status::Error("cannot read the token file '" + path + "': " + std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    status = Status::Error("the token file '" + path + "' is not a regular file");
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    status = Status::Error("the token file '" + path + "' may be read or written by others than its owner; "
                           "chmod 600 it");
  } else if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
    status = Status::Error("the token file '" + path + "' is larger than a file of " + std::to_string(kMaxTokens) +
                           " tokens can be");
  } else {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    status = Parse(text);
    if (!status.ok()) status = Status::Error("the token file '" + path + "': " + status.reason());
    // Wipes the plain tokens before the string gives its memory back; a plain memset here could be
    // optimized away.
    OPENSSL_cleanse(text.data(), text.size());
  }
  ::close(fd);
  return status;
}

Status TokenSet::Parse(std::string_view text) {
  hashes_.clear();
  std::size_t line_no = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without '\n' runs to the end of the text; at then becomes size + 1, which ends
    // the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (hashes_.size() == kMaxTokens) return Status::Error("more than " + std::to_string(kMaxTokens) + " tokens");
    Hash hash;
    // The prefix alone decides: "sha256:abc" is an error, not a token of that text.
    if (line.substr(0, kHashPrefix.size()) == kHashPrefix) {
      if (!ParseHash(line.substr(kHashPrefix.size()), hash))
        return Status::Error("line " + std::to_string(line_no) + ": \"sha256:\" and not 64 lowercase hex digits");
    } else if (IsTokenText(line)) {
      SHA256(reinterpret_cast<const unsigned char*>(line.data()), line.size(), hash.data());
    } else {
      return Status::Error("line " + std::to_string(line_no) + ": a token is 1 to " + std::to_string(kMaxTokenBytes) +
                           " printable characters without spaces");
    }
    hashes_.push_back(hash);
  }
  if (hashes_.empty()) return Status::Error("no token");
  return Status::Ok();
}

bool TokenSet::Allows(std::string_view authorization) const {
  // The scheme is matched case for case, and <= also refuses "Bearer " with nothing after it.
  if (authorization.size() <= kBearer.size() || authorization.substr(0, kBearer.size()) != kBearer) return false;
  const std::string_view token = authorization.substr(kBearer.size());
  if (token.size() > kMaxTokenBytes) return false;
  Hash hash;
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), hash.data());
  int found = 0;
  // |= runs the compare for each hash, where || would skip it after a match.
  for (const Hash& h : hashes_) found |= CRYPTO_memcmp(h.data(), hash.data(), hash.size()) == 0;
  return found != 0;
}

}  // namespace zk::serve
