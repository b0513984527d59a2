// The model's coding strength against sizes the published variant of the
// model reaches on the same texts (with its own range coder, so a few bytes
// of difference are expected). A wrong step anywhere in the model shows as
// a larger size.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/ppm_model.h"

namespace {

const char* kLicenses = "/usr/share/common-licenses";

std::vector<uint8_t> gOut;
uint8_t gBuffer[1 << 16];
int32_t gLength = 0;

// Ignores its owner: it and Encode share the three globals above, so only one encoding can run at
// a time, and gLength must go back to 0 for the next bytes.
void FlushOut(void*) {
  gOut.insert(gOut.end(), gBuffer, gBuffer + gLength);
  gLength = 0;
}

std::vector<uint8_t> Encode(const std::string& data, int order, int memoryMb) {
  gOut.clear();
  gLength = 0;
  PpmModel model;
  PpmByteSink sink;
  sink.Buffer = gBuffer;
  sink.Length = &gLength;
  sink.Flush = FlushOut;
  model.BeginEncoding(sink, order, memoryMb, true, -1);
  for (unsigned char c : data) model.EncodeByte(c);
  model.EndEncoding();
  // The tail still in the buffer has to be appended by hand, once EndEncoding has written its last
  // bytes.
  FlushOut(nullptr);
  return gOut;
}

// The decoder's reader refills a window of the stream; here the window
// slides over the packed bytes held in memory.
struct SlidingInput {
  const std::vector<uint8_t>* packed;
  size_t next = 0;
  uint8_t window[kPpmRefillLimit + 256];
  int32_t position = 0;
};

bool Refill(void* owner) {
  SlidingInput& in = *static_cast<SlidingInput*>(owner);
  // Unread bytes move to the front and the rest is filled from the stream. Behind the last packed
  // byte come zeros, so a refill succeeds even at the end.
  size_t keep = sizeof in.window - static_cast<size_t>(in.position);
  std::memmove(in.window, in.window + in.position, keep);
  size_t room = sizeof in.window - keep;
  size_t take = std::min(room, in.packed->size() - in.next);
  std::memcpy(in.window + keep, in.packed->data() + in.next, take);
  std::memset(in.window + keep + take, 0, room - take);
  in.next += take;
  in.position = 0;
  return true;
}

std::string Decode(const std::vector<uint8_t>& packed, size_t size) {
  SlidingInput in;
  in.packed = &packed;
  // Marks the whole window as used up, so the first Refill keeps nothing and reads none of the
  // uninitialised bytes.
  in.position = sizeof in.window;
  Refill(&in);
  PpmByteSource source;
  source.Buffer = in.window;
  source.Position = &in.position;
  source.Capacity = static_cast<int32_t>(sizeof in.window);
  source.Owner = &in;
  source.Refill = Refill;
  PpmModel model;
  int escape = 2;
  std::string out;
  if (!model.BeginDecoding(source, escape)) return "<header refused>";
  for (size_t i = 0; i < size; ++i) {
    int c = model.DecodeByte();
    if (c < 0) return out + "<corrupt>";
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// A missing file gives an empty string, whose size then makes the test skip.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(PpmReference, SizesWithinATenthOfAPercentOfThePublishedModel) {
  std::string gpl = ReadFile(std::string(kLicenses) + "/GPL-2");
  std::string apache = ReadFile(std::string(kLicenses) + "/Apache-2.0");
  // The reference sizes below hold only for exactly these texts, so their lengths serve as a check
  // that the same editions are installed.
  if (gpl.size() != 18092 || apache.size() != 11358) GTEST_SKIP() << "the reference texts are not on this machine";
  std::vector<std::string> names;
  if (DIR* dir = opendir(kLicenses)) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
  }
  // readdir gives no fixed order, and the joined text must be the same on each machine.
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += ReadFile(std::string(kLicenses) + "/" + n);
  struct Case {
    const char* what;
    const std::string* text;
    int order, memoryMb;
    size_t reference;
  } cases[] = {
      {"GPL-2, order 6, 16 MB", &gpl, 6, 16, 5476},
      {"Apache-2.0, order 8, 25 MB", &apache, 8, 25, 3183},
      {"all licenses, order 64, 1 MB (many restarts)", &all, 64, 1, 82051},
  };
  for (const Case& c : cases) {
    if (c.text == &all && all.size() != 303076) continue;  // another set of licenses here
    std::vector<uint8_t> packed = Encode(*c.text, c.order, c.memoryMb);
    // Both sizes become doubles before the subtraction, as an unsigned difference would wrap when
    // the packed size is the smaller one.
    double off = (static_cast<double>(packed.size()) - static_cast<double>(c.reference)) / c.reference;
    // A tenth of a percent leaves 5 bytes for 5476, 3 for 3183 and 82 for 82051, in either
    // direction.
    EXPECT_LT(off < 0 ? -off : off, 0.001) << c.what << ": " << packed.size() << " bytes";
    EXPECT_TRUE(Decode(packed, c.text->size()) == *c.text) << c.what;
  }
}

}  // namespace
