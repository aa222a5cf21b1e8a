/*
 * Checks the GUID routines against fixed expected texts and against each other: one call with and
 * without a namespace, the incremental builder, and the bit stamping on artificial digests. The
 * expected texts pin the byte order as well as the hash, since a swapped field would change the
 * printed GUID.
 */
#include "core/values/name_guid.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/sysutils.h"

namespace qz {
namespace {

std::string Text(const TGUID& g) { return GuidToString(g); }

// Expected values computed independently (python3 uuid.uuid3 and hashlib.md5).
TEST(NameBasedGuid, MatchesRfc4122Version3) {
  struct Case {
    const char* name;
    const char* nameSpace;  // nullptr: no namespace
    const char* expected;
  };
  const Case cases[] = {
      {"www.example.com", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}",
       "{5DF41881-3AED-3515-88A7-2F4A814CF09E}"},  // the RFC's DNS namespace example
      {"DATASOURCE", "{73EE55B3-5DA1-3ED1-825C-EB44995D75F5}",
       "{9DC72A3F-56BF-3BFC-84EC-F979DAF4DA6B}"},
      {"Rate", nullptr, "{DCB66FF6-E4A2-317A-9E22-183779939C9D}"},
      {"", nullptr, "{D41D8CD9-8F00-3204-A980-0998ECF8427E}"},
  };
  for (const Case& c : cases) {
    const TGUID g = c.nameSpace ? CreateNameBasedGuid(c.name, StringToGuid(c.nameSpace))
                                : CreateNameBasedGuid(c.name);
    EXPECT_EQ(Text(g), c.expected) << c.name;
    // D3 carries the version in its top four bits: 3515 shifted right by 12 gives 3.
    EXPECT_EQ(g.D3 >> 12, 3) << c.name;
    // Only the top two bits of the ninth byte are fixed, so its first hex digit may be 8, 9, A or
    // B.
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80) << c.name;
  }
  TGUID t;
  GuidFromText(t, "Rate");
  EXPECT_EQ(t, CreateNameBasedGuid("Rate"));
  // Case matters: folding is the caller's business.
  EXPECT_NE(CreateNameBasedGuid("rate"), CreateNameBasedGuid("Rate"));
}

TEST(NameBasedGuid, IncrementalFormEqualsOneCall) {
  // The chart-case scheme: three code bytes, then the name, in a fixed namespace.
  const TGUID ns = StringToGuid("{6F4693BD-E479-3932-9F51-8DD1706CF875}");
  TQZNameBasedGuidBuilder b;
  NameBasedGuidBegin(b, ns);
  const uint8_t codes[] = {1, 2, 0};
  // The three code bytes include a zero, which is hashed like any other byte because the length is
  // passed explicitly.
  NameBasedGuidAdd(b, codes, sizeof codes);
  NameBasedGuidAddString(b, "Sales");
  EXPECT_EQ(Text(NameBasedGuidEnd(b)), "{4166BFAF-E691-3F08-913B-C84E11790F1C}");

  // The same builder is started again after End, which works because Begin replaces the context.
  NameBasedGuidBegin(b, ns);
  NameBasedGuidAddString(b, "Sa");
  // A null buffer with length 0 between two pieces must not disturb the stream: "Sa" and "les"
  // hash as "Sales".
  NameBasedGuidAdd(b, nullptr, 0);
  NameBasedGuidAddString(b, "les");
  EXPECT_EQ(NameBasedGuidEnd(b), CreateNameBasedGuid("Sales", ns));
}

TEST(NameBasedGuid, DigestVersionAndVariantBits) {
  TQZMD5Digest all;
  all.fill(0xFF);
  // With all bits set, the result shows which bits are cleared: FFFF turns into 5FFF and the byte
  // FF into BF. The zero digest below shows which bits are set.
  const TGUID g = GuidFromDigest(all, 5);
  EXPECT_EQ(Text(g), "{FFFFFFFF-FFFF-5FFF-BFFF-FFFFFFFFFFFF}");
  all.fill(0);
  EXPECT_EQ(Text(GuidFromDigest(all, 3)), "{00000000-0000-3000-8000-000000000000}");
}

}  // namespace
}  // namespace qz
