// The keystore.json text: exact bytes written and the strict reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/keystore_format.hpp"

namespace kelnir::settings {
namespace {

// The five members are written in a fixed order with a two-space indent and no final line feed.
// The line sizes 2 + 27 + 20 + 31 + 24 + 23 + 1 add up to the 128 bytes.
TEST(KeystoreWriter, EmptyRecordIsSevenLinesOf128Bytes) {
  const std::string text = serialize_keystore(KeyStore{});
  EXPECT_EQ(text,
            "{\n"
            "  \"db_encryption_key\": \"\",\n"
            "  \"fernet_key\": \"\",\n"
            "  \"cloud_config_envelope\": \"\",\n"
            "  \"saved_username\": \"\",\n"
            "  \"saved_password\": \"\"\n"
            "}");
  EXPECT_EQ(text.size(), 128u);
}

TEST(KeystoreWriter, EscapesAndRoundTrips) {
  // The fields go in this order: db_encryption_key, fernet_key, cloud_config_envelope,
  // saved_username, saved_password. The NUL is appended separately because a string literal would
  // end at it.
  KeyStore k{"0123abcd", "k\"ey\\", std::string("line\nfeed\x1b/\xC3\xBC") + '\0', "user\t", "p\xE2\x80\xA8w"};
  const std::string text = serialize_keystore(k);
  EXPECT_NE(text.find(R"("cloud_config_envelope": "line\nfeed\u001b/)"
                      "\xC3\xBC"
                      R"(\u0000",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("fernet_key": "k\"ey\\",)"), std::string::npos);
  // Serializing twice gives identical bytes, and parsing those bytes gives back every field, the
  // trailing NUL included.
  EXPECT_EQ(serialize_keystore(k), text);
  auto back = parse_keystore(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, k);
}

// Unknown members are skipped whatever their value, even when they repeat. An empty string reads
// like a missing member, and keys are compared after unescaping and with exact case.
TEST(KeystoreReader, AcceptsTheseTexts) {
  const std::vector<std::tuple<const char*, std::string, KeyStore>> cases = {
      {"empty object", "{}", KeyStore{}},
      {"object without known members", R"({"a":1,"b":[null,{}],"a":"x"})", KeyStore{}},
      {"two members in any order", R"({"saved_username":"u","fernet_key":"f"})", KeyStore{"", "f", "", "u", ""}},
      {"empty string like missing", R"({"fernet_key":""})", KeyStore{}},
      {"carriage returns and final line feed", "{\r\n  \"saved_password\": \"p\"\r\n}\n",
       KeyStore{"", "", "", "", "p"}},
      {"escaped key name", R"({"fernet\u005Fkey":"f"})", KeyStore{"", "f", "", "", ""}},
      {"key in other case ignored", R"({"Fernet_key":"x","fernet_key":"f"})", KeyStore{"", "f", "", "", ""}},
      {"values kept as they are", R"({"db_encryption_key":"ABC","fernet_key":"short"})",
       KeyStore{"ABC", "short", "", "", ""}},
  };
  for (const auto& [name, text, expected] : cases) {
    auto got = parse_keystore(text);
    ASSERT_TRUE(got) << name << ": " << got.error();
    EXPECT_EQ(*got, expected) << name;
  }
}

// Known members must be strings and must appear once. An unknown member's value must still be
// well-formed JSON, and nothing but white space may follow the object. The reader itself refuses a
// byte-order mark.
TEST(KeystoreReader, RefusesTheseTexts) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty file", ""},
      {"white space only", "  \n"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"top-level string", R"("x")"},
      {"top-level null", "null"},
      {"top-level array", R"(["a"])"},
      {"member twice with equal values", R"({"fernet_key":"f","fernet_key":"f"})"},
      {"null value", R"({"fernet_key":null})"},
      {"number value", R"({"saved_username":1})"},
      {"flag value", R"({"saved_password":true})"},
      {"comma before brace", R"({"fernet_key":"f",})"},
      {"comment", R"({"fernet_key":"f"/*c*/})"},
      {"second object", "{}{}"},
      {"stray letter", "{}x"},
      {"NUL after", std::string("{}") + '\0'},
      {"unclosed", R"({"fernet_key":"f")"},
      {"key not a string", R"({1:"f"})"},
      {"missing colon", R"({"fernet_key" "f"})"},
      {"missing comma", R"({"fernet_key":"f" "saved_username":"u"})"},
      {"lone surrogate", R"({"fernet_key":"\udfff"})"},
      {"raw control character", "{\"fernet_key\":\"a\x01\"}"},
      {"malformed unknown value", R"({"x":[1 2]})"},
      {"invalid UTF-8", "{\"fernet_key\":\"\xFF\"}"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_keystore(text)) << name;
  }
}

// The repeated known member makes the parse fail. The message must give a line position but must
// not echo either value.
TEST(KeystoreReader, FailureNamesPlaceButNoValue) {
  auto got = parse_keystore(R"({"saved_password":"hunter2-secret","saved_password":"other-secret"})");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("line 1"), std::string::npos);
  EXPECT_EQ(got.error().text().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kelnir::settings
