#include "xml/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ClassAndErrorOf;
using testing::ErrorOf;
using testing::kNoError;

TEST(URISplit, PartsOfAddresses) {
  struct Case {
    const char* URI;
    TURIParts Parts;
  };
  const Case cases[] = {
      {"http://user:pw@host:8080/a/b?q=1#frag",
       {"http", "user:pw@host:8080", "/a/b", "q=1", "frag"}},
      // The last "?" and the last "#" count: the first "?" belongs to the path.
      {"http://h/a?b?c", {"http", "h", "/a?b", "c", ""}},
      {"http://h/a#b?c#d", {"http", "h", "/a#b", "c", "d"}},
      {"https://example.com", {"https", "example.com", "", "", ""}},
      {"//h/p", {"", "h", "/p", "", ""}},
      {"/p/q", {"", "", "/p/q", "", ""}},
      {"../x?y", {"", "", "../x", "y", ""}},
      {"mailto:a@b", {"mailto", "", "a@b", "", ""}},
      // The scheme ends at the first ":" met before any character a scheme cannot hold.
      {"a/b:c", {"", "", "a/b:c", "", ""}},
      {"x+y.z-w:rest", {"x+y.z-w", "", "rest", "", ""}},
      {"", {"", "", "", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitURI(c.URI), c.Parts) << c.URI;
}

TEST(URISplit, ComposeWritesAnEmptyPathAsSlash) {
  EXPECT_EQ(ComposeURI("https", "example.com", "", "", ""), "https://example.com/");
  EXPECT_EQ(ComposeURI("http", "h", "/a", "q", "f"), "http://h/a?q#f");
  EXPECT_EQ(ComposeURI("", "", "rel", "", ""), "rel");
  EXPECT_EQ(ComposeURI(SplitURI("http://u@h:1/p?q#f")), "http://u@h:1/p?q#f");
}

TEST(URISplit, Authorities) {
  struct Case {
    const char* Authority;
    const char* User;
    const char* Password;
    const char* Host;
    const char* Port;
  };
  const Case cases[] = {
      {"user:pw@host:8080", "user", "pw", "host", "8080"},
      {"host", "", "", "host", ""},
      {"host:", "", "", "host:", ""},      // a final ":" stays in the host
      {"host:8a", "", "", "host:8a", ""},  // not only digits
      {"u@h", "u", "", "h", ""},
      {"u:p:q@h", "u", "p:q", "h", ""},  // the first ":" splits the user information
      {"a@b@c", "a", "", "b@c", ""},     // the host follows the first "@"
      {"h:80@x", "h", "80", "x", ""},    // the last of ":" and "@" is "@": no port
      {"[::1]:8080", "", "", "[::1]", "8080"},
      {"[::1]", "", "", "[::1]", ""},
  };
  for (const Case& c : cases) {
    std::string user = "x", password = "x", host = "x", port = "x";
    SplitAuthority(c.Authority, user, password, host, port);
    EXPECT_EQ(user, c.User) << c.Authority;
    EXPECT_EQ(password, c.Password) << c.Authority;
    EXPECT_EQ(host, c.Host) << c.Authority;
    EXPECT_EQ(port, c.Port) << c.Authority;
  }
  EXPECT_EQ(ComposeAuthority("u", "p", "h", "1"), "u:p@h:1");
  EXPECT_EQ(ComposeAuthority("", "p", "h", ""), "h");  // no password without a user name
  EXPECT_EQ(ComposeAuthority("u", "", "h", ""), "u@h");
  const TURIPartsEx parts = ParseURIEx("ftp://me:secret@files.example:21/pub?x#y");
  EXPECT_EQ(parts, (TURIPartsEx{"ftp", "me", "secret", "files.example", "21", "/pub", "x", "y"}));
  EXPECT_EQ(ComposeURIEx(parts), "ftp://me:secret@files.example:21/pub?x#y");
}

// What logs, messages and dumps show of an address: no password, no query or fragment value.
TEST(URIShown, PasswordsAndQueryValuesAreMasked) {
  struct Case {
    const char* In;
    const char* Shown;
  } cases[] = {
      {"http://h/p", "http://h/p"},
      {"file:///etc/hostname", "file:///etc/hostname"},
      {"https://h:8443/p?key=s3cret&v=1", "https://h:8443/p?key=********&v=********"},
      {"http://u:pw@h/p?a=", "http://u:***@h/p?a="},
      {"http://u@h/p", "http://u@h/p"},
      {"http://u:p:w@h?x", "http://u:***@h?********"},
      {"/city?city=Oslo&&token", "/city?city=********&&********"},
      {"http://h/p?a=1?b=2#access_token=t&x",
       "http://h/p?a=********#access_token=********&********"},
      {"http://h/p#f?q=1", "http://h/p#f?q=********"},
      {"http://h?", "http://h?"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownURI(c.In), c.Shown) << c.In;
}

TEST(URIPaths, DotSegments) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/../c/./d", "/a/c/d"},
      {"/../a", "/a"},
      {"/a/b/..", "/a/"},
      {"/a/b/.", "/a/b/"},
      {"/a/./../b", "/b"},
      {"/..", "/"},
      {"/", "/"},
      {"", ""},
      {"/a//../b", "/a/b"},
      {"/a/b/../../../c", "/c"},
      {"/.a/..b/c", "/.a/..b/c"},  // only whole segments
      {"x/./y", "x/y"},            // what precedes the first "/" stays
      {"noslash", "noslash"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(RemoveDotSegments(path), expected) << path;
  EXPECT_EQ(MergePaths("/a/b/c", "d"), "/a/b/d");
  EXPECT_EQ(MergePaths("/a/b/", "d"), "/a/b/d");
  EXPECT_EQ(MergePaths("", "d"), "/d");
  EXPECT_EQ(MergePaths("nodir", "d"), "/d");
}

TEST(URIPaths, ResolvingReferences) {
  const char* base = "http://h.example/a/b/c?bq#bf";
  const std::pair<const char*, const char*> cases[] = {
      // One ".." against a three-segment path keeps the first segment and adds the last one.
      {"../d", "http://h.example/a/d"},
      {"", "http://h.example/a/b/c?bq"},  // the base with its query, not its fragment
      {"#f", "http://h.example/a/b/c?bq#f"},
      {"?q", "http://h.example/a/b/c?q"},
      {"d?q#f", "http://h.example/a/b/d?q#f"},
      {"/x/../y", "http://h.example/y"},
      {"//other/p/./q", "http://other/p/q"},
      {"https://s.example/a/../b", "https://s.example/b"},
      {"../../../../z", "http://h.example/z"},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(ResolveURI(base, ref), expected) << ref;

  TURIPartsEx parts = ParseURIEx("../p?x");
  ResolveReference("https://u:pw@host:8443/a/b", parts);
  EXPECT_EQ(parts, (TURIPartsEx{"https", "u", "pw", "host", "8443", "/p", "x", ""}));
}

TEST(URIEncoding, PercentEncodingWithTheSets) {
  // A space and a non-ASCII letter: "%20" and the letter's UTF-8 bytes in upper-case hex.
  EXPECT_EQ(PercentEncode("/a b/\xC3\xA9", kURIPathChars), "/a%20b/%C3%A9");
  // Text of digits and "%" (already encoded) comes back unchanged.
  EXPECT_EQ(PercentEncode("%20%41123", kURIPathChars), "%20%41123");
  EXPECT_EQ(PercentEncode("", kURIPathChars), "");
  struct Case {
    const TURICharSet& Set;
    const char* Kept;
    const char* Encoded;
  };
  const Case cases[] = {
      {kURIUserNameChars, "!$%&'()*+,-.09AZ_az", ":@/;=?~ \"<>`{|}[]"},
      {kURIPathChars, "!$%&'()*+,-./09:;=@AZ[\\]^_az|", "?#~ \"<>`{}"},
      {kURIQueryChars, "!$%&'()*+,-./09:;=?@AZ[\\]^_`az{|}", "#~ \"<>"},
      {kURIFragmentChars, "!#$%&'()*+,-./09:;=?@AZ[\\]^_az{|}", "`~ \"<>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentEncode(c.Kept, c.Set), c.Kept);
    for (const char* p = c.Encoded; *p; ++p) {
      const std::string one(1, *p);
      EXPECT_EQ(PercentEncode(one, c.Set).size(), 3u) << c.Kept << " / " << one;
    }
  }
  EXPECT_EQ(PercentEncode("\x01\x7F\xFF", kURIQueryChars), "%01%7F%FF");
}

TEST(URIEncoding, QueryValuesAreEncodedAsComponents) {
  // Nothing in a value can end the value or the pair, nor pass as an escape.
  EXPECT_EQ(EncodeQueryValue("a&b=c+d/e?f:g@h#i%j"), "a%26b%3Dc%2Bd%2Fe%3Ff%3Ag%40h%23i%25j");
  EXPECT_EQ(EncodeQueryValue("100% sure"), "100%25%20sure");
  EXPECT_EQ(EncodeQueryValue("Az09-._~"), "Az09-._~");
  EXPECT_EQ(EncodeQueryValue("\xD0\x96"), "%D0%96");
  EXPECT_EQ(EncodeQueryValue(""), "");
}

TEST(URIEncoding, EncodingTheParts) {
  TURIPartsEx parts{"http", "us er", "p@ss", "h st", "80", "/a b", "x y#", "f g"};
  EncodeURIPartsEx(parts);
  EXPECT_EQ(parts, (TURIPartsEx{"http", "us%20er", "p%40ss", "h st", "80", "/a%20b", "x%20y%23",
                                "f%20g"}));
}

TEST(URIDecoding, PercentDecoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"}, {"a%20b", "a b"},   {"%c3%A9", "\xC3\xA9"},
      {"100%", "100%"},   {"%zz%4", "%zz%4"}, {"%%41", "%A"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(PercentDecode(text, false), std::string(expected)) << text;
  }
  EXPECT_EQ(PercentDecode("%00x", true), std::string("\0x", 2));
  // Without validation any byte comes out.
  EXPECT_EQ(PercentDecode("%C3", false), "\xC3");
  EXPECT_EQ(PercentDecode("%FF%80", false), "\xFF\x80");
}

TEST(URIDecoding, ValidationOfEscapedUTF8) {
  const char* valid[] = {
      "b%C3%BCcher",    "%E2%82%AC", "%F0%9F%98%80", "%E0%A0%80", "%ED%9F%BF",
      "%F4%8F%BF%BF",   "%7F",       "\xC3\xBC",  // literal bytes are not checked
      "\x80%C3%A9\xFF", "%25C3",
  };
  for (const char* text : valid)
    EXPECT_EQ(ErrorOf([&] { PercentDecode(text, true); }), kNoError) << text;
  const char* invalid[] = {
      "%C3",           // a single escaped lead byte
      "b%C3",          // the text ends inside the sequence
      "%80",           // a continuation byte as lead
      "%C1%BF",        // overlong two-byte form
      "%C3x%A9",       // a literal character inside the sequence
      "%C3\xA9",       // a literal continuation byte
      "%C3%",          // "%" that is no escape inside the sequence
      "%C3%C3",        // a lead byte where a continuation belongs
      "%E0%9F%BF",     // overlong three-byte form
      "%ED%A0%80",     // a surrogate
      "%F0%8F%BF%BF",  // overlong four-byte form
      "%F4%90%80%80",  // above U+10FFFF
      "%F5%80%80%80",  // no UTF-8 lead byte at all
      "%E2%82",        // cut short
  };
  for (const char* text : invalid)
    EXPECT_EQ(ClassAndErrorOf([&] { PercentDecode(text, true); }),
              "EQZException: Invalid percent-encoded UTF8 sequence")
        << text;
}

TEST(URINormalize, AddressesWithTheDefaultPorts) {
  TURIPartsEx parts = ParseURIEx("HTTP://User:Pw@Example.COM:80/a/./b/../c?Q=1#Frag");
  NormalizeURIEx(parts, "", kHTTPDefaultPorts, false);
  EXPECT_EQ(parts, (TURIPartsEx{"http", "User", "Pw", "example.com", "", "/a/c", "Q=1", "Frag"}));

  parts = ParseURIEx("https://example.com:443");
  NormalizeURIEx(parts, "", kHTTPDefaultPorts, false);
  EXPECT_EQ(ComposeURIEx(parts), "https://example.com/");

  // The port must equal the default exactly, for the same scheme.
  for (const char* uri : {"http://h:443/", "https://h:80/", "http://h:080/", "http://h:8080/"}) {
    parts = ParseURIEx(uri);
    NormalizeURIEx(parts, "", kHTTPDefaultPorts, false);
    EXPECT_FALSE(parts.Port.empty()) << uri;
  }

  // Without a scheme the parts are resolved against the base first.
  parts = ParseURIEx("../x y?a b");
  NormalizeURIEx(parts, "HTTPS://Host.Example:443/p/q/r", kHTTPDefaultPorts, true);
  EXPECT_EQ(ComposeURIEx(parts), "https://host.example/p/x%20y?a%20b");

  // The host is decoded and converted: its escaped UTF-8 letter ends as Punycode.
  parts = ParseURIEx("http://B%C3%BCcher.example/");
  NormalizeURIEx(parts, "", kHTTPDefaultPorts, true);
  EXPECT_EQ(parts.Host, "xn--bcher-kva.example");

  parts = ParseURIEx("http://b%C3cher.example/");
  EXPECT_EQ(ErrorOf([&] { NormalizeURIEx(parts, "", kHTTPDefaultPorts, false); }),
            "Invalid percent-encoded UTF8 sequence");
  // Escapes cannot smuggle a separator or a NUL into the host that goes out.
  for (const char* uri :
       {"http://a%2Fb.example/", "http://a%00b.example/", "http://a%40b.example/"}) {
    parts = ParseURIEx(uri);
    EXPECT_EQ(ErrorOf([&] { NormalizeURIEx(parts, "", kHTTPDefaultPorts, false); }),
              "IDNA processing errors:\r\nA label or domain name contains disallowed characters.")
        << uri;
  }
  parts = ParseURIEx("http://a_b.example/");
  EXPECT_EQ(ErrorOf([&] { NormalizeURIEx(parts, "", kHTTPDefaultPorts, false); }),
            "IDNA processing errors:\r\nA label or domain name contains disallowed characters.");
}

TEST(IDNA, ASCIIForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"example.com", "example.com"},
      {"ExAmple.COM", "example.com"},
      {"b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example"},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
       "xn--e1afmkfd.xn--p1ai"},
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]", "[::1]"},
      {"[2001:db8::a]", "[2001:db8::a]"},
      {"example.com.", "example.com."},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(IDNAToASCII(host), expected) << host;
}

TEST(IDNA, ProcessingErrorsRaiseThePlainException) {
  const std::string label63(63, 'a'), label64(64, 'a');
  EXPECT_EQ(IDNAToASCII(label63 + ".example"), label63 + ".example");
  const std::pair<std::string, std::string> cases[] = {
      {"a_b.example", "A label or domain name contains disallowed characters."},
      {label64 + ".example", "A domain name label is longer than 63 bytes."},
      {"-ab.example", "A label starts with a hyphen-minus ('-')."},
      {"ab-.example", "A label ends with a hyphen-minus ('-')."},
      {"ab--c.example", "A label contains hyphen-minus ('-') in the third and fourth positions."},
      {"a..example", "A non-final domain name label (or the whole domain name) is empty."},
      {"xn--999999999.example",
       "A label starts with \"xn--\" but does not contain valid Punycode."},
      {"xn--a.example", "An ACE label does not contain a valid label string."},
      {"[::1", "A label or domain name contains disallowed characters."},
  };
  for (const auto& [host, text] : cases)
    EXPECT_EQ(ClassAndErrorOf([&] { IDNAToASCII(host); }),
              "Exception: IDNA processing errors:\r\n" + text)
        << host;
  // Several errors in the order of their flags.
  EXPECT_EQ(ErrorOf([&] { IDNAToASCII("-a_"); }),
            "IDNA processing errors:\r\nA label starts with a hyphen-minus ('-')."
            "\r\nA label or domain name contains disallowed characters.");
  EXPECT_EQ(IDNAErrorsText(0x1 | 0x4000),
            "IDNA processing errors:\r\nA non-final domain name label (or the whole domain name) "
            "is empty.\r\nA label does not meet the IDNA CONTEXTO requirements for digits.");
}

// A name whose ASCII form is longer than 253 bytes never goes out, also when ICU itself would
// let it pass (253 bytes and a final dot) or the input was shorter than its ASCII form.
TEST(IDNA, NamesTooLongToSend) {
  const std::string label(60, 'a');
  std::string name253 = label + "." + label + "." + label + "." + label + "." + std::string(9, 'b');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_EQ(IDNAToASCII(name253), name253);
  const std::string tooLong =
      "IDNA processing errors:\r\nA domain name is longer than 255 bytes in its storage form.";
  EXPECT_EQ(ErrorOf([&] { IDNAToASCII(name253 + "."); }), tooLong);
  EXPECT_EQ(ErrorOf([&] { IDNAToASCII(name253 + "b"); }), tooLong);
  // 244 bytes of UTF-8 whose ASCII form has 254.
  const char* letters[] = {"\xC3\xA4", "\xC3\xB6", "\xC3\xBC", "\xC3\xA9", "\xC3\xA8",
                           "\xC3\xAA", "\xC3\xAB", "\xC3\xAF", "\xC3\xAE", "\xC3\xB4",
                           "\xC3\xBB", "\xC3\xA0", "\xC3\xA7", "\xC3\xB1"};
  std::string mixed;
  for (int i = 0; i < 16; ++i) mixed.append(letters[i % 14]).append("a");
  const std::string unicode = mixed + "." + mixed + "." + mixed + "." + mixed + "." + mixed;
  ASSERT_EQ(unicode.size(), 244u);
  EXPECT_EQ(ErrorOf([&] { IDNAToASCII(unicode); }), tooLong);
}

// The converter is made by whichever thread comes first; every thread gets the same answers.
TEST(IDNA, FirstUseFromManyThreads) {
  FinalizeIDNA();
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      results[i] = IDNAToASCII(
          "B\xC3\xBC"
          "cher.Example");
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, "xn--bcher-kva.example");
}

}  // namespace
}  // namespace qz
