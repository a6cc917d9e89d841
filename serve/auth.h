// Bearer tokens from a token file: who may call the service.
//
// The file holds one token a line, as the token itself or as the
// lowercase hex of its SHA-256 after "sha256:" (so that the file need not
// hold the token in the clear); blank lines and lines starting with '#'
// are skipped. It is refused unless it is a regular file that only its
// owner may read or write, and holds from 1 to kMaxTokens tokens of at
// most kMaxTokenBytes printable characters without spaces.
//
// Only the SHA-256 of each token is kept. A request's token is hashed and
// compared with every kept hash, each in constant time and all of them
// every time, so that neither the time taken nor the order of the file
// tells how near a guess came.
#ifndef ZK_SERVE_AUTH_H_
#define ZK_SERVE_AUTH_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace zk::serve {

inline constexpr std::size_t kMaxTokens = 1000;
inline constexpr std::size_t kMaxTokenBytes = 512;

class TokenSet {
 public:
  // Reads the token file at `path`.
  Status Load(const std::string& path);
  // The tokens in `text`, a token file's content (Load's rules but the
  // file's own).
  Status Parse(std::string_view text);

  // Whether an Authorization field's value ("Bearer <token>") names a
  // token of the set.
  bool Allows(std::string_view authorization) const;

  std::size_t size() const { return hashes_.size(); }

 private:
  using Hash = std::array<unsigned char, 32>;
  std::vector<Hash> hashes_;
};

}  // namespace zk::serve

#endif  // ZK_SERVE_AUTH_H_
