#include "hub/crypto.hpp"

#include <gtest/gtest.h>

namespace lumisafe {
namespace {

// Expected keys computed independently with Python:
//   hashlib.pbkdf2_hmac('sha256', unicodedata.normalize('NFKC', password).encode(),
//                       ('lumisafe|' + login.lower()).encode(), 200000, 32).hex()
// (the first row also with `openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:secret
//  -kdfopt salt:lumisafe|x -kdfopt iter:200000 PBKDF2`).
TEST(Crypto, AuthKeyMatchesIndependentDerivation) {
  struct Case {
    const char* login;
    const char* password;
    const char* key;
  } cases[] = {
      {"x", "secret", "a17b010e8eb9a880f69ce18d2c298b9836870606f0e355f1440d242a7e71f79b"},
      {"alice", "secret", "06e3955ccca1fbd1ed2fabbf0f20d48dad8fa5f2efbf3d7c1416e262c2c851f1"},
      {"ALICE", "secret", "06e3955ccca1fbd1ed2fabbf0f20d48dad8fa5f2efbf3d7c1416e262c2c851f1"},
      {" alice ", "secret", "fe29e1951f5c1d155cd7948e62987996f66440c3fc5d90eb371fe0e2f3982bfd"},
      {"alice", "Secret", "0e66ee1c937149ba4a315f79543daf40897d2580d4d9a1f1d1ad7dbe4bf7a719"},
      {"Пётр", "пароль", "4e55e59ee7886f4dd1baa4986e06ae6d8d688e422aa6599288dbf3f3d8306ef9"},
      {"пётр", "пароль", "4e55e59ee7886f4dd1baa4986e06ae6d8d688e422aa6599288dbf3f3d8306ef9"},
      {"bob", "pass1", "ac3c340966eb08be7c2d5f375347ff929ab992fe0500ff5cb903604d531472a2"},
      {"bob", "pass\uFF11", "ac3c340966eb08be7c2d5f375347ff929ab992fe0500ff5cb903604d531472a2"},
      {"bob", "fish", "2d58ce7014b24b44e95df75f5a17fc8f3ad7080b2be5d53f230792e44ec4fb33"},
      {"bob", "\uFB01sh", "2d58ce7014b24b44e95df75f5a17fc8f3ad7080b2be5d53f230792e44ec4fb33"},
  };
  for (const auto& c : cases) EXPECT_EQ(Crypto::authKey(c.login, c.password), c.key) << c.login << " " << c.password;
}

TEST(Crypto, LowerCaseIsTheFullMappingCodePointByCodePoint) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Alice@Example.COM", "alice@example.com"},
      {"ПЁТР", "пётр"},
      {"\u0130", "i\u0307"},         // full mapping, not the Turkish rule
      {"ΟΔΟΣ", "οδοσ"},              // no final-sigma context
      {"\u1E9E", "\u00DF"},          // capital sharp s
      {" Tab\tX ", " tab\tx "},      // nothing trimmed
      {"a\xFF", "a\uFFFD"},          // invalid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(Crypto::lowerCase(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumisafe
