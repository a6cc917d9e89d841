/*
 * Checks TokenSet from both ends: texts given straight to Parse, then files on disk given to Load,
 * with Allows showing which headers the resulting set accepts. Refusals are matched by a part of
 * their reason, so the wording around it may change.
 */
#include "serve/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "test_support/test_dir.h"

namespace zk::serve {
namespace {

// SHA-256 of "s3cret-token".
constexpr char kHashOfToken[] = "sha256:a81e611a041b13f078bf8ebe5dab4d4fd63fcc5594661c918bec093a2f416a7e";

TEST(TokenSetTest, AllowsOnlyABearerOfAToken) {
  TokenSet tokens;
  // The comment and the blank line add no token, and the '\r' must be dropped or "Bearer
  // first-token" would not match.
  ASSERT_TRUE(tokens.Parse("# service tokens\n\nfirst-token\r\nsecond-token\n").ok());
  EXPECT_EQ(tokens.size(), 2u);
  const struct {
    const char* authorization;
    bool allowed;
  } kCases[] = {
      {"Bearer first-token", true},  {"Bearer second-token", true}, {"Bearer first-toke", false},
      {"Bearer first-token ", false}, {"bearer first-token", false}, {"first-token", false},
      {"Bearer ", false},             {"", false},                   {"Basic Zmlyc3QtdG9rZW4=", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(tokens.Allows(c.authorization), c.allowed) << c.authorization;
}

TEST(TokenSetTest, TakesTokensAsTheirHashes) {
  TokenSet plain, hashed;
  ASSERT_TRUE(plain.Parse("s3cret-token\n").ok());
  ASSERT_TRUE(hashed.Parse(std::string(kHashOfToken) + "\n").ok());
  // The same token either way: a hash line allows what its plain line does.
  EXPECT_TRUE(plain.Allows("Bearer s3cret-token"));
  EXPECT_TRUE(hashed.Allows("Bearer s3cret-token"));
  // Knowing the hash does not let a caller in: the presented text is hashed again, which gives
  // another value.
  EXPECT_FALSE(hashed.Allows(std::string("Bearer ") + kHashOfToken));
}

// The "ok" line is a good token, so that case shows the reason counting lines up to 2; the tab is
// refused as not printable.
TEST(TokenSetTest, RefusesFilesItCannotTrust) {
  const struct {
    const char* text;
    const char* reason;
  } kCases[] = {
      {"", "no token"},
      {"# only a comment\n", "no token"},
      {"two words\n", "line 1: a token is"},
      {"ok\nsha256:abc\n", "line 2: \"sha256:\""},
      {"tab\there\n", "line 1"},
  };
  for (const auto& c : kCases) {
    TokenSet tokens;
    const Status s = tokens.Parse(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.reason().find(c.reason), std::string::npos) << s.reason();
  }
}

TEST(TokenSetTest, LoadsOnlyAFileOfItsOwnerAlone) {
  testing::TestDir dir;
  const std::string path = dir / "tokens";
  // The temporary stream closes at the end of the statement, so the text is written before Load
  // reads it.
  std::ofstream(path) << "a-token\n";
  const struct {
    mode_t mode;
    bool ok;
  } kModes[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0620, false}};
  for (const auto& m : kModes) {
    ASSERT_EQ(::chmod(path.c_str(), m.mode), 0);
    TokenSet tokens;
    const Status s = tokens.Load(path);
    EXPECT_EQ(s.ok(), m.ok) << std::oct << m.mode << " " << s.reason();
    EXPECT_EQ(s.ok() && tokens.Allows("Bearer a-token"), m.ok);
  }
  TokenSet tokens;
  EXPECT_FALSE(tokens.Load(dir / "none").ok());
  // A directory can be opened for reading, so here it is the regular-file check that refuses.
  EXPECT_FALSE(tokens.Load(dir.path().string()).ok());
}

}  // namespace
}  // namespace zk::serve
