/*
 * Checks attribute lists by passing them through EncodeEaList and DecodeEaList. Lists that fit
 * must come back unchanged, an attribute too long for its length field must be left out and
 * reported, and damaged lists must be refused. The damage is done to bytes of a list that was
 * encoded correctly first.
 */
#include "format/ext_attrs.h"

#include <gtest/gtest.h>

#include "platform/xattr.h"

namespace {

TEST(ExtAttrs, ListRoundTripAndAlignment) {
  std::vector<HostAttribute> in(3);
  in[0].Name = "comment";
  in[0].Value = {'h', 'i'};
  in[1].Name = "empty";
  in[2].Name = "x";
  in[2].Value.assign(300, 0xAB);
  std::vector<uint8_t> list;
  ASSERT_TRUE(EncodeEaList(in, &list));
  EXPECT_EQ(list.size() % 4, 0u);
  std::vector<HostAttribute> out;
  ASSERT_TRUE(DecodeEaList(list.data(), list.size(), &out));
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].Name, in[i].Name);
    EXPECT_EQ(out[i].Value, in[i].Value);
  }
}

TEST(ExtAttrs, AttributesLongerThanTheirLengthFieldsAreReported) {
  struct Case {
    size_t name, value;
    bool fits;
  } cases[] = {{255, 0, true}, {256, 0, false}, {1, 0xFFFF, true}, {1, 0x10000, false}};
  // The limits are 255 for a name and 0xFFFF for a value. One step beyond, encoding returns false,
  // yet the list must still decode and hold "kept".
  for (const Case& c : cases) {
    std::vector<HostAttribute> in(2);
    in[0].Name = "kept";
    in[1].Name.assign(c.name, 'n');
    in[1].Value.assign(c.value, 7);
    std::vector<uint8_t> list;
    EXPECT_EQ(EncodeEaList(in, &list), c.fits) << c.name << " " << c.value;
    std::vector<HostAttribute> out;
    ASSERT_TRUE(DecodeEaList(list.data(), list.size(), &out));
    ASSERT_EQ(out.size(), c.fits ? 2u : 1u);
    if (c.fits) {
      EXPECT_EQ(out[1].Value.size(), c.value);
    }
  }
}

TEST(ExtAttrs, MalformedListsAreRefusedWithoutReadingPastThem) {
  std::vector<HostAttribute> in(1);
  in[0].Name = "name";
  in[0].Value = {1, 2, 3};
  std::vector<uint8_t> good;
  ASSERT_TRUE(EncodeEaList(in, &good));
  std::vector<HostAttribute> out;
  // Every truncation of the list length, a value length that runs past the
  // end, a zero-length name and a next offset pointing backwards.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> bad(good.begin(), good.begin() + static_cast<long>(cut));
    // A cut list may be accepted as long as it yields no attributes; success with a non-empty
    // result is the failure.
    EXPECT_FALSE(DecodeEaList(bad.data(), bad.size(), &out) && !out.empty()) << cut;
  }
  std::vector<uint8_t> bad = good;
  // The first entry starts at offset 4 and its value length at byte 6 of the entry. The real
  // length is 3.
  bad[4 + 6] = 0xFF;
  EXPECT_FALSE(DecodeEaList(bad.data(), bad.size(), &out));
  // Starting again from the good list keeps a single field wrong at a time.
  bad = good;
  bad[4 + 5] = 0;
  EXPECT_FALSE(DecodeEaList(bad.data(), bad.size(), &out));
  bad = good;
  bad[4] = 1;  // next entry offset smaller than the entry
  EXPECT_FALSE(DecodeEaList(bad.data(), bad.size(), &out));
}

}  // namespace
