#include "src/url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/idna.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::url {
namespace {

struct Case {
  std::string input;
  bool expected;
};

void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(is_https_url(c.input), c.expected) << "\"" << c.input << "\"";
  }
}

TEST(IsHttpsUrl, SchemeMustParseAsHttps) {
  check({
      {"https://example.com/", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"hTtPs://example.com", true},
      {"http://example.com/", false},
      {"httpss://example.com/", false},
      {"file:///C:/demo", false},
      {"ftp://example.com/", false},
      {"https", false},
      {"example", false},
      {"example.com/path", false},
      {"//example.com/", false},
      {"/releases/0.3.0", false},
      {"", false},
      {"ht tps://example.com", false},
      {"1https://example.com", false},
      {"https\xc3\xa9://example.com", false},
  });
}

TEST(IsHttpsUrl, InputCleanUpAndSpecialAuthoritySlashes) {
  check({
      {"  https://example.com/  ", true},
      {std::string("\x01\x1f https://example.com/\x00\x1f", 22), true},
      {"ht\ttps://exa\nmple.com/\r", true},
      {"https:example.org", true},
      {"https:/example.org", true},
      {"https://////example.com///", true},
      {"https:\\\\example.com\\path", true},
      {"https:/\\/\\example.com", true},
      {"https:", false},
      {"https://", false},
      {"https:///", false},
      {"https:\\\\?query", false},
      {"https://#fragment", false},
      {" \t\n ", false},
      {"https://example.org/foo bar", true},
      {"https://EXAMPLE.com/../x", true},
      {"https://example.com/[]?[]#[]", true},
      {"https://example/%?%#%", true},
      {"https://example.com/\xff", true},
  });
}

TEST(IsHttpsUrl, CredentialsAndPort) {
  check({
      {"https://user:password@example.org/", true},
      {"https://@example.org/", true},
      {"https://a@b:c@example.org/", true},
      {"https://us er:p@ss@example.org/", true},
      {"https://user@/", false},
      {"https://user:pass@", false},
      {"https://user:pass@:443/", false},
      {"https://:443/", false},
      {"https://example.com:443/", true},
      {"https://example.com:/", true},
      {"https://example.com:0", true},
      {"https://example.com:65535", true},
      {"https://example.com:00000000000000000000443", true},
      {"https://example.com:65536/", false},
      {"https://example.com:99999999999999999999", false},
      {"https://example.com:demo", false},
      {"https://example.com:-1", false},
      {"https://example.com:80:80", false},
      {"https://example.com: 80", false},
  });
}

TEST(IsHttpsUrl, DomainsWithPercentDecodingAndForbiddenCodePoints) {
  check({
      {"https://example%2Ecom/", true},
      {"https://%65xample.com", true},
      {"https://ex_ample.com", true},
      {"https://-leading-.example", true},
      {"https://a..b", true},
      {"https://example.com.", true},
      {"https://ex ample.org/", false},
      {"https://example^example/", false},
      {"https://ex<ample/", false},
      {"https://ex|ample/", false},
      {"https://ex%ample.com/", false},
      {"https://%/", false},
      {"https://a%2Fb/", false},
      {"https://a%00b/", false},
      {"https://a%20b/", false},
      {"https://ex\x7f" "ample/", false},
      {"https://ex]ample/", false},
      {"https://[www.example.com]/", false},
  });
}

TEST(IsHttpsUrl, InternationalDomainsGoThroughUts46) {
#ifdef _WIN32
  if (!platform::idna::to_ascii(u"example.com")) GTEST_SKIP() << testing::NO_ICU_REASON;
#endif
  check({
      {"https://fa\xc3\x9f.example/", true},                       // faß.example, nontransitional
      {"https://xn--fa-hia.example/", true},
      {"https://XN--FA-HIA.example/", true},
      {"https://\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/", true},  // 例え.テスト
      {"https://%E4%BE%8B%E3%81%88.example/", true},
      {"https://EXAMPLE\xef\xbc\x8e" "com/", true},                // full-width dot maps to "."
      {"https://\xef\xbc\xa5xample.com/", true},                   // full-width E maps to "e"
      {"https://\xc2\xad/", false},                                // soft hyphen maps to nothing
      {"https://%C2%AD/", false},
      {"https://\xef\xbf\xbd.example/", false},                    // U+FFFD is disallowed
      {"https://%ff.example/", false},                             // not UTF-8 once decoded
      {"https://\xff.example/", false},
      {"https://a\xe2\x80\x8d" "b.example/", false},               // ZERO WIDTH JOINER without virama
      {"https://a\xd7\x90.example/", false},                       // "a" + Hebrew alef breaks the Bidi rule
      {"https://\xe2\x80\xae" "example.com/", false},              // RIGHT-TO-LEFT OVERRIDE is disallowed
      {"https://ex\xef\xbc\x8f" "ample/", false},                  // full-width solidus maps to "/"
  });
}

TEST(IsHttpsUrl, Ipv4InItsDecimalOctalAndHexadecimalForms) {
  check({
      {"https://0/", true},
      {"https://%30/", true},
      {"https://0x/", true},
      {"https://0xffffffff/", true},
      {"https://4294967295/", true},
      {"https://127.1/", true},
      {"https://127.0.0.1/", true},
      {"https://0x7F.0.0.1/", true},
      {"https://0300.0250.0.1/", true},
      {"https://1.0x/", true},
      {"https://192.168.0.1./", true},
      {"https://09/", false},
      {"https://08.1/", false},
      {"https://example.255/", false},
      {"https://foo.0x/", false},
      {"https://foo.09/", false},
      {"https://1.2.3.4.5/", false},
      {"https://256.0.0.1/", false},
      {"https://1.2.3.256/", false},
      {"https://1.2.65535/", true},
      {"https://1.2.65536/", false},
      {"https://1.2.3.1000/", false},
      {"https://4294967296/", false},
      {"https://0x100000000/", false},
      {"https://999999999999999999999/", false},
      {"https://0xfffffffffffffffffffffff/", false},
      {"https://1.2..3/", false},
      {"https://0x1g/", true},  // not a number, so a domain
  });
}

TEST(IsHttpsUrl, Ipv6Literals) {
  check({
      {"https://[0:0::1]/", true},
      {"https://[::1]:8080/", true},
      {"https://[::]/", true},
      {"https://[1:2:3:4:5:6:7:8]/", true},
      {"https://[1:2:3:4:5:6::]/", true},
      {"https://[::ffff:192.168.0.1]/", true},
      {"https://[1:2:3:4:5:6:1.2.3.4]/", true},
      {"https://[ABCD::ef01]/", true},
      {"https://[0:0::1%5D", false},
      {"https://[0:0::%31]/", false},
      {"https://[::1/", false},
      {"https://[::1]x/", false},
      {"https://[]/", false},
      {"https://[:]/", false},
      {"https://[:1]/", false},
      {"https://[1:]/", false},
      {"https://[1:2:3:4:5:6:7:8:9]/", false},
      {"https://[1:2:3:4:5:6:7]/", false},
      {"https://[1::2::3]/", false},
      {"https://[12345::]/", false},
      {"https://[g::]/", false},
      {"https://[::1.2.3]/", false},
      {"https://[::1.2.3.4.5]/", false},
      {"https://[::01.2.3.4]/", false},
      {"https://[::256.0.0.1]/", false},
      {"https://[1:2:3:4:5:6:7:1.2.3.4]/", false},
      {"https://[.1.2.3.4]/", false},
  });
}

}  // namespace
}  // namespace brivon::url
