/*
 * Scores each block of input for repetition, then uses the scores to pick between the LZ and PPM
 * coders and to find regions worth filtering. AnalyzeBlock fills PieceScore, one entry per
 * 256-byte piece, and both ChooseCoder and the multimedia search read it. The search sets
 * MultimediaSeen, which AnalyzeBlock clears and ChooseCoder tests, so the useful order for one
 * block is AnalyzeBlock, DetectFilters, ChooseCoder. Window, masks, hash table and mark queue
 * belong to the owning Compressor, so Reset must supply the owner before anything else runs.
 */
#include "codec/data_analyzer.h"

#include <cstring>

#include "base/options.h"
#include "codec/compressor.h"
#include "codec/filter_encoder.h"
#include "codec/match_finder.h"

namespace {

constexpr int kHashAgeEntries = 0x8000;
constexpr int kPosTableEntries = 0x4000;
constexpr int32_t kGenerationLimit = 0x40000000;
// Scores from PieceRepeatScore end at 256, so these two values cannot collide with a measured one.
// They mean that the piece lies in a copy of earlier data that had already matched 128 or 512
// bytes.
constexpr int32_t kScoreLongRepeat = 258;
constexpr int32_t kScoreRepeat = 257;
constexpr int kMaxMultimediaRegions = 32;
constexpr int kMaxChannels = 32;

// Reduces a byte difference modulo 256 to -128..127, so a step from 250 to 4 counts as +10 and not
// as -246.
inline int32_t Signed8(int v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

DataAnalyzer::DataAnalyzer()
    : HashAge(new uint32_t[kHashAgeEntries]()), PosTable(new uint32_t[kPosTableEntries]()) {}

DataAnalyzer::~DataAnalyzer() {
  delete[] HashAge;
  delete[] PosTable;
}

// A solid run keeps the hash ages, positions, escape byte and byte counts, because the earlier
// data still serves as history. All settings go to off here, so SetFilterOptions has to follow or
// the analyzer stays disabled.
void DataAnalyzer::Reset(Compressor* owner, bool solid) {
  Owner = owner;
  if (!solid) {
    std::memset(HashAge, 0, kHashAgeEntries * sizeof(uint32_t));
    // Starting well above zero keeps cleared table entries from looking recent: the first piece
    // runs as generation 17 and accepts ages from 14 up.
    Generation = 16;
    std::memset(PosTable, 0, kPosTableEntries * sizeof(uint32_t));
    Escape = 2;
    std::memset(PrevByteCounts, 0, sizeof(PrevByteCounts));
  }
  InputBytes = 0;
  BlockCount = 0;
  DominantChannels = 0;
  for (Setting& s : Settings) s.Mode = kSettingOff;
  Disabled = true;
  MultimediaSeen = false;
  PieceCount = 0;
}

void DataAnalyzer::SetFilterOptions(const CompressionSettings& settings) {
  Disabled = true;
  uint32_t method = Owner->MethodIndex;
  for (int i = 0; i < kAnalyzerSlots; ++i) {
    Settings[i].Mode = settings[i].Mode;
    Settings[i].Param1 = settings[i].Param1;
    Settings[i].Param2 = settings[i].Param2;
    if (Settings[i].Mode == kSettingNotGiven) {
      // Settings that were not given follow the method: off up to 1, detection above 2. Method 2
      // detects filters but leaves slot 1, the PPM choice, off.
      if (method > 2) Settings[i].Mode = kSettingDetect;
      else if (method <= 1) Settings[i].Mode = kSettingOff;
      else Settings[i].Mode = i == 1 ? kSettingOff : kSettingDetect;
    }
    if (Settings[i].Mode != kSettingOff) Disabled = false;
  }
}

void DataAnalyzer::CountBlock(uint32_t n) {
  ++BlockCount;
  InputBytes += n;
}

void DataAnalyzer::InitByteCounts() {
  std::memset(PrevByteCounts, 0, sizeof(PrevByteCounts));
  const uint8_t* w = Owner->WindowData;
  uint32_t mask = Owner->WindowMask;
  uint32_t p = Owner->ParsePos;
  // Counts the 16 KB before the parse position, wrapping through the mask, as the baseline
  // ChooseCoder compares the next block with.
  for (uint32_t i = 1; i <= 16384; ++i) PrevByteCounts[w[(p - i) & mask]]++;
}

// Returns the share of positions, in 256ths, whose hash slot was used in this piece or in the
// three before it. With 128 hits in 256 bytes the score is 128.
int32_t DataAnalyzer::PieceRepeatScore(const uint8_t* bytes, uint32_t length) {
  ++Generation;
  uint32_t hits = 0;
  uint32_t h = 0;
  const uint32_t recent = static_cast<uint32_t>(Generation - 3);
  for (uint32_t i = 0; i < length; ++i) {
    // Shifting by 5 within 15 bits pushes a byte out after three steps, so the hash depends on
    // just the last three bytes.
    h = ((h * 32) ^ bytes[i]) & 0x7FFF;
    if (HashAge[h] >= recent) ++hits;
    HashAge[h] = static_cast<uint32_t>(Generation);
  }
  // Restarting the count needs the table cleared as well, or the old, larger ages would pass as
  // recent.
  if (Generation >= kGenerationLimit) {
    std::memset(HashAge, 0, kHashAgeEntries * sizeof(uint32_t));
    Generation = 16;
  }
  return length == 0 ? 0 : static_cast<int32_t>(hits * 256 / length);
}

void DataAnalyzer::AnalyzeBlock(uint32_t p, const uint8_t* bytes, uint32_t n) {
  if (Disabled) return;
  MultimediaSeen = false;
  PieceCount = 0;
  for (uint32_t off = 0; off + kPieceSize <= n && PieceCount < kMaxPieces; off += kPieceSize)
    PieceScore[PieceCount++] = PieceRepeatScore(bytes + off, kPieceSize);
  if (static_cast<uint32_t>(PieceCount) < kMaxPieces + 1) PieceScore[PieceCount] = 0;
  MarkLongRepeats(p, n);
  // Going backwards lets a long-repeat mark spread through a whole run: scores 257, 257, 258 all
  // become 258. Pieces that look like one repeated byte value are promoted too.
  for (int i = PieceCount - 1; i >= 0; --i) {
    const uint8_t* piece = bytes + i * kPieceSize;
    if (PieceScore[i] == 256 && piece[0] == piece[1] && piece[0] == piece[128] && piece[0] == piece[255])
      PieceScore[i] = kScoreLongRepeat;
    else if (PieceScore[i] == kScoreRepeat && i + 1 < PieceCount && PieceScore[i + 1] == kScoreLongRepeat)
      PieceScore[i] = kScoreLongRepeat;
  }
}

// Finds copies of at least 128 bytes and overwrites the scores of the pieces they cover. A copy of
// 1000 bytes at offset 0 marks pieces 0 and 1 with 257, since fewer than 512 bytes had matched
// there, and pieces 2 and 3 with 258; AnalyzeBlock then raises the first two.
void DataAnalyzer::MarkLongRepeats(uint32_t p, uint32_t n) {
  if (n <= 5) return;
  const uint8_t* w = Owner->WindowData;
  const uint32_t m = Owner->WindowMask;
  const uint32_t maxDist = Owner->MaxDistance;
  const uint32_t hmask = Owner->Hash5Mask;
  auto hash5 = [&](uint32_t q) {
    // Reads past q without masking, which relies on the mirrored bytes behind the window.
    const uint8_t* b = w + q;
    return LzHash5(LzHash4(LzHash3(b), b), b, hmask);
  };
  auto mark = [&](uint32_t index, int32_t value) {
    if (index <= kMaxPieces) PieceScore[index] = value;
  };
  // Pass 1: every 64th position against the analyzer's own table.
  for (uint32_t o = 0; o < n - 5;) {
    uint32_t q = (p + o) & m;
    uint32_t slot = hash5(q) & 0x3FFF;
    uint32_t src = PosTable[slot] & m;
    PosTable[slot] = q;
    // Storing 16 neighbouring positions lets a later probe find copies whose distance is not a
    // multiple of 64.
    if (o % 256 == 0) {
      for (uint32_t k = 0; k < 16; ++k) {
        uint32_t qk = (q + k) & m;
        PosTable[hash5(qk) & 0x3FFF] = qk;
      }
    }
    uint32_t i = 0;
    // Comparing byte 127 first rejects cheaply the candidates that could not reach the 128 bytes
    // needed for a mark. Sources beyond MaxDistance are ignored.
    if (src != q && ((q - src) & m) <= maxDist && w[(src + 127) & m] == w[(q + 127) & m]) {
      while (i < n - o && w[(src + i) & m] == w[(q + i) & m]) {
        if (i > 127) {
          int32_t value = i > 511 ? kScoreLongRepeat : kScoreRepeat;
          mark((o + i) / 256, value);
          // The source may lie in this same block, and then its pieces are marked as well as those
          // of the copy.
          int64_t s = static_cast<int64_t>(src) - p + i;
          if (s >= 0 && s < n) mark(static_cast<uint32_t>(s) / 256, value);
        }
        ++i;
      }
    }
    // A long match is skipped as a whole, so its bytes are not walked again from each probe inside
    // it.
    if (i > 128) o += i;
    o += 64;
  }
  // Pass 2: every 16th position against the compressor's 5-byte hash.
  const uint32_t* hash5Table = Owner->Hash5;
  // This pass only reads the compressor's table, and position 0 counts as an empty slot. It marks
  // just the copy, not the source.
  for (uint32_t o = 0; o < n - 5;) {
    uint32_t q = (p + o) & m;
    uint32_t src = hash5Table[hash5(q)] & m;
    uint32_t i = 0;
    if (src != 0 && src != q && ((q - src) & m) <= maxDist && w[(src + 127) & m] == w[(q + 127) & m]) {
      while (i < n - o && w[(src + i) & m] == w[(q + i) & m]) {
        if (i > 127) mark((o + i) / 256, i > 511 ? kScoreLongRepeat : kScoreRepeat);
        ++i;
      }
    }
    if (i > 128) o += i;
    o += 16;
  }
}

// notPpm tells which coder is in force at p, and a mark is queued only when the choice differs
// from it. With the setting off, multimedia found or no input, the result is LZ. After the first
// counted block, input under 8 KB does not start PPM.
void DataAnalyzer::ChooseCoder(uint32_t p, bool notPpm, const uint8_t* bytes, uint32_t n) {
  const int32_t s = Settings[1].Mode;
  if (s == kSettingOff || MultimediaSeen || n == 0 || (n <= 8191 && BlockCount > 0 && notPpm)) {
    if (!notPpm) Owner->Marks.Add(p, kMarkToLz);
    return;
  }
  // Counts pieces that repeat very little or sit in long copies, both poor ground for PPM. More
  // than a quarter of them selects LZ, so 33 of 128 pieces are enough, unless PPM is forced.
  int k = 0;
  for (int i = 0; i < PieceCount; ++i) {
    if (PieceScore[i] <= 69 || PieceScore[i] == kScoreRepeat || PieceScore[i] == kScoreLongRepeat) ++k;
  }
  bool useLz = k > PieceCount / 4 && s != kSettingForce;
  // A full block that appears to hold a single byte value goes to PPM after all. Only every 17th
  // and every 31st byte is sampled.
  if (useLz && n >= 32768 && bytes[0] == bytes[n - 1]) {
    bool uniform = true;
    for (uint32_t i = 0; i < n && uniform; i += 17) uniform = bytes[i] == bytes[0];
    for (uint32_t i = 0; i < n && uniform; i += 31) uniform = bytes[i] == bytes[0];
    if (uniform) useLz = false;
  }
  if (!useLz) {
    int32_t h[256] = {};
    for (uint32_t i = 0; i + 4 <= n; i += 4) {
      h[bytes[i]]++;
      h[bytes[i + 1]]++;
      h[bytes[i + 2]]++;
      h[bytes[i + 3]]++;
    }
    int distinct = 0, frequent = 0, changed = 0, rare = 0;
    for (int v = 0; v < 256; ++v) {
      if (h[v] > 0) ++distinct;
      if (h[v] > 9) ++frequent;
      if (h[v] < h[rare]) rare = v;
      if ((h[v] > 50 && PrevByteCounts[v] == 0) || (h[v] == 0 && PrevByteCounts[v] > 50)) ++changed;
    }
    // More than 128 values occurring at least 10 times each means the bytes are spread too widely
    // for PPM, so LZ takes over.
    if (frequent > 128 && s != kSettingForce) {
      useLz = true;
    } else {
      // The escape byte moves to the rarest value only when it occurs over 10 times more often
      // than that value, which avoids changes of little gain.
      if (h[Escape & 0xFF] - h[rare] > 10) Escape = rare;
      if (distinct > 0 && n >= 2048) {
        // A value counts as changed when it goes from absent to over 50 occurrences or the
        // reverse. If more than half as many values changed as are present, the old model no
        // longer fits and PPM restarts. Blocks under 2 KB are too small to judge this or to
        // replace the baseline.
        if (changed > distinct / 2) Owner->PpmRestart = true;
        std::memcpy(PrevByteCounts, h, sizeof(h));
      }
    }
  }
  if (useLz != notPpm) Owner->Marks.Add(p, useLz ? kMarkToLz : kMarkToPpm);
}

// Appends regions in ascending order after the first count entries and returns the new count. An
// executable filter fills the gaps of over 100 bytes that multimedia leaves: with media at
// 4096..8191 of a 32768-byte block, it gets 0..4095 and 8192..32767.
int DataAnalyzer::DetectFilters(const uint8_t* bytes, uint32_t n, FilterRegion* regions, int count, int maximum) {
  if (Owner->MethodIndex <= 1) {
    bool allOff = true;
    for (const Setting& s : Settings) allOff = allOff && s.Mode == kSettingOff;
    if (allOff) return count;
  }
  int32_t t = kFilterNone;
  if (InputBytes <= 0xFFFFFFF) {
    int32_t e = Settings[2].Mode;
    if (e == kSettingForce) t = kFilterE8;
    else if (e != kSettingOff) t = DetectX86(bytes, n);
    int32_t it = Settings[8].Mode;
    if (t == kFilterNone && it != kSettingOff)
      t = it == kSettingForce ? kFilterItanium : DetectItanium(bytes, n);
  }
  FilterRegion media[kMaxMultimediaRegions];
  int mediaCount = DetectMultimedia(bytes, n, media, kMaxMultimediaRegions);
  int32_t last = 0;
  for (int r = 0; r < mediaCount && count < maximum; ++r) {
    if (t != kFilterNone && media[r].Start - last > 100) {
      regions[count++] = {t, last, media[r].Start - last, 0};
      if (count >= maximum) break;
    }
    regions[count++] = media[r];
    last = media[r].Start + media[r].Length;
  }
  if (t != kFilterNone && count < maximum && static_cast<int32_t>(n) - last > 100)
    regions[count++] = {t, last, static_cast<int32_t>(n) - last, 0};
  return count;
}

// Looks for call and jump opcodes with a plausible 32-bit displacement, whose top byte is 0x00 or
// 0xFF. In a 32768-byte block E8 needs 256 of them; E8E9 needs 64 jumps with more than 128 calls,
// and whichever limit is met first decides.
int32_t DataAnalyzer::DetectX86(const uint8_t* bytes, uint32_t n) {
  const uint32_t t = n / 128;
  uint32_t e8 = 0, e9 = 0, hits = 0;
  bool confirmed = false;
  uint32_t previous = 0;
  for (uint32_t i = 0; i + 5 < n; ++i) {
    uint8_t b = bytes[i];
    if (b != 0xE8 && b != 0xE9) continue;
    uint32_t a = bytes[i + 1] | bytes[i + 2] << 8 | bytes[i + 3] << 16 | static_cast<uint32_t>(bytes[i + 4]) << 24;
    uint8_t high = bytes[i + 4];
    if (!(high == 0xFF || (high == 0 && a != 0))) continue;
    if (!confirmed) {
      // Offset plus displacement differs from the real target by a constant, so equal sums mean
      // equal targets. Eight cases of two successive candidates sharing a target confirm real
      // code.
      uint32_t target = a + i;
      if (target == previous && target != 0 && ++hits >= 8) confirmed = true;
      previous = target;
    }
    if (b == 0xE8) {
      ++e8;
      if (e8 >= t && confirmed) return kFilterE8;
    } else {
      ++e9;
      if (e9 >= t / 4 && e8 > t / 2 && BlockCount > 1 && n == 0x8000 && confirmed) return kFilterE8E9;
    }
  }
  return kFilterNone;
}

// Reads the data as 16-byte bundles with three 41-bit slots. The low five bits select a mask of
// the slots to inspect, and one bundle with a -1 template rules out the whole block.
int32_t DataAnalyzer::DetectItanium(const uint8_t* bytes, uint32_t n) {
  static const int8_t kMasks[32] = {0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0,
                                    4, 4, 6, 6, -1, -1, 7, 7, 4, 4, -1, -1, 4, 4, -1, -1};
  uint32_t hits = 0;
  bool havePrevious = false;
  uint32_t prevBundle = 0, prevTarget = 0;
  uint32_t bundle = 0;
  for (uint32_t off = 0; off + 20 < n; off += 16, ++bundle) {
    int mask = kMasks[bytes[off] & 0x1F];
    if (mask < 0) return kFilterNone;
    if (mask == 0) continue;
    for (int k = 0; k < 3; ++k) {
      if ((mask & (1 << k)) == 0) continue;
      if (GetBitField(bytes + off, 42 + 41 * k, 4) != 5) continue;
      if (havePrevious && bundle == prevBundle) continue;
      uint32_t f = GetBitField(bytes + off, 18 + 41 * k, 20);
      // Displacements count bundles: bundle 10 with 30 and bundle 12 with 28 both aim at 40. Five
      // such agreements between successive branches are required.
      if (havePrevious && bundle + f == prevTarget && ++hits > 4) return kFilterItanium;
      havePrevious = true;
      prevBundle = bundle;
      prevTarget = bundle + f;
    }
  }
  return kFilterNone;
}

// Tries each channel count and sums how far successive differences at that spacing disagree;
// smooth samples give a small sum. At most 32 disagreements, capped at 32 each, are added, so 1024
// is the worst case.
int32_t DataAnalyzer::ChannelScore(const uint8_t* x, int32_t remaining, int32_t score, int32_t most) {
  int32_t best = 1024;
  int32_t bestCh = 0;
  for (int32_t ch = 1; ch <= most; ++ch) {
    int32_t e = 0;
    for (int32_t off = 0; off < 256; off += 64) {
      // Each test reads up to 2 * ch bytes ahead, so the sample count shrinks near the end to stay
      // inside the block.
      int32_t avail = remaining - off - 2 * ch;
      if (avail <= 0) continue;
      int32_t count = avail < 8 ? avail : 8;
      for (int32_t j = off; j < off + count; ++j) {
        int32_t d1 = Signed8(x[j + ch] - x[j]);
        int32_t d2 = Signed8(x[j + 2 * ch] - x[j + ch]);
        int32_t diff = Abs(d1 - d2);
        e += diff < 32 ? diff : 32;
      }
    }
    if (e < best) {
      // Once the dominant count of the last block leads, a rival must beat it by more than a
      // fifth: against 100, a sum of 80 is refused and 79 wins. This keeps the choice steady
      // between blocks.
      if (DominantChannels != 0 && bestCh == DominantChannels && 5 * e >= 4 * best) continue;
      best = e;
      bestCh = ch;
      if (e <= 15) break;
    }
  }
  // The more a piece repeats, the smoother it must be, since LZ already handles repeats well. At
  // score 128 the sum may be at most 383; 0 means no multimedia.
  return best * score > 0xBFFF ? 0 : bestCh;
}

// Works from coarse to fine, with -1 marking pieces not yet measured. Each pass that finds no
// count above half its step halves the largest count tried later, from 32 down to 4 at the least.
// A piece between two zeros becomes zero without being measured.
void DataAnalyzer::EstimateChannels(const uint8_t* bytes, uint32_t n, int32_t* ch, int pieces) {
  for (int i = 0; i < pieces; ++i) ch[i] = -1;
  int shift = 0;
  static const int kSteps[4] = {32, 16, 8, 4};
  for (int pass = 0; pass < 4; ++pass) {
    int step = kSteps[pass];
    int stride = pass == 3 ? 1 : step / 2;
    bool above = false;
    for (int i = pass; i < pieces; i += stride) {
      if (ch[i] != -1) continue;
      if (i > 0 && i < pieces - 1 && ch[i - 1] == 0 && ch[i + 1] == 0) {
        ch[i] = 0;
      } else {
        int32_t score = i < kMaxPieces ? PieceScore[i] : 0;
        ch[i] = ChannelScore(bytes + i * kPieceSize, static_cast<int32_t>(n) - i * kPieceSize, score,
                             kMaxChannels >> shift);
      }
      if (ch[i] > step / 2) above = true;
    }
    if (!above) ++shift;
  }
}

bool DataAnalyzer::RegionScore(int32_t sum, const uint8_t* x, int32_t length, int32_t ch) {
  // The caller sums only scores above 237, so this is the weight of highly repetitive pieces in
  // the region, on the 0..258 scale of the scores.
  int64_t avg = static_cast<int64_t>(sum) * 256 / length;
  if (avg > 250) return false;
  bool seenByte[256] = {};
  bool seenResidual[256] = {};
  int64_t err[kMaxChannels] = {};
  for (int32_t j = 0; j < ch; ++j) {
    int32_t last = 0, slope = 0;
    for (int32_t i = j; i < length - ch; i += ch) {
      int32_t b = x[i];
      seenByte[b] = true;
      // Predicts each sample by extending the last step in its channel. If the errors take more
      // than twice as many distinct values as the bytes themselves, prediction does not help.
      int32_t r = (last + slope - b) & 0xFF;
      seenResidual[r] = true;
      slope = Signed8(b - last);
      last = b;
      err[j] += Abs(Signed8(r));
    }
  }
  int bytesSeen = 0, residualsSeen = 0;
  for (int v = 0; v < 256; ++v) {
    bytesSeen += seenByte[v];
    residualsSeen += seenResidual[v];
  }
  if (residualsSeen > 2 * bytesSeen) return false;
  int64_t minErr = err[0];
  for (int32_t j = 1; j < ch; ++j) minErr = err[j] < minErr ? err[j] : minErr;
  // Mean error per sample of the best channel, times 256: the limit of 5120 is a mean of 20, and
  // 2560, for regions under 1 KB, is 10.
  int64_t v = minErr * 256 / length * ch;
  if ((length <= 1023 && v > 2560) || v > 5120) return false;
  // Repetition tightens the limit further: at an average of 200, v may reach only 855, a mean
  // error of about 3.3.
  return (v + 128) * avg <= 0x2FFFF;
}

int32_t DataAnalyzer::ClassifyRegion(const uint8_t* x, int32_t length, int32_t ch) {
  if (length <= 2047) return kFilterDelta;
  int32_t big[kMaxChannels] = {};
  int32_t nib[kMaxChannels][16] = {};
  for (int32_t b = 2 * ch; b < length - ch; b += 4 * ch) {
    for (int32_t j = 0; j < ch; ++j) {
      int32_t d = Signed8(x[b + j] - x[b + j - ch]);
      if (Abs(d) > 15) big[j]++;
      nib[j][d & 15]++;
    }
  }
  int32_t conc[kMaxChannels] = {};
  int32_t maxConc = 0, minConc = 0x7FFFFFFF, minQual = 0x7FFFFFFF;
  for (int32_t j = 0; j < ch; ++j) {
    int32_t top = 0, t = 0, total = 0;
    for (int k = 0; k < 16; ++k) {
      total += nib[j][k];
      if (nib[j][k] > top) {
        top = nib[j][k];
        t = k;
      }
    }
    // Share of the commonest low nibble among the differences, in sixteenths: 250 of 1000 gives 4.
    // An even spread gives about 1, as noisy samples do, and 16 means the nibble never varies.
    conc[j] = total == 0 ? 0 : top * 16 / total;
    if (conc[j] > maxConc) maxConc = conc[j];
    if (conc[j] < minConc) minConc = conc[j];
    bool qualified = ch * big[j] <= length / 4 && (t == 0 || 5 * nib[j][0] > 4 * top);
    if (qualified && conc[j] < minQual) minQual = conc[j];
  }
  if (ch == 3 && conc[0] <= 9 && conc[1] <= 9 && conc[2] <= 9 && maxConc - minConc <= 3) return kFilterRgb;
  // In a region of 16 KB or more, one channel with evenly spread differences outweighs a
  // concentrated one, so two channels at 1 and 14 still become audio.
  if (minQual <= 1 && maxConc > 10 && length > 0x3FFF) maxConc = minQual;
  return maxConc <= 9 && ch <= 4 ? kFilterAudio : kFilterDelta;
}

int DataAnalyzer::DetectMultimedia(const uint8_t* bytes, uint32_t n, FilterRegion* regions, int maximum) {
  const int pieces = static_cast<int>(n / kPieceSize);
  int count = 0;
  int32_t forcedType = kFilterNone;
  int32_t forcedChannels = 0;
  static const int32_t kTypes[3] = {kFilterAudio, kFilterRgb, kFilterDelta};
  for (int32_t type : kTypes) {
    if (Settings[type].Mode == kSettingForce) {
      forcedType = type;
      forcedChannels = type == kFilterRgb ? 3 : Settings[type].Param1;
      if (forcedChannels > 31 || forcedChannels < 0) forcedChannels = 0;
      break;
    }
  }
  // A forced type with a usable channel count takes the whole block unmeasured. Without one, the
  // regions are still searched for and only their type is fixed.
  if (forcedType != kFilterNone && forcedChannels >= 1) {
    if (n == 0 || maximum < 1) return 0;
    regions[0] = {forcedType, 0, static_cast<int32_t>(n), forcedChannels};
    MultimediaSeen = true;
    return 1;
  }
  if (pieces == 0) return 0;
  // Holds one entry per whole piece, so n may not exceed kMaxPieces pieces.
  int32_t ch[kMaxPieces];
  EstimateChannels(bytes, n, ch, pieces);
  int32_t hist[kMaxChannels + 1] = {};
  int total = 0;
  for (int i = 0; i < pieces; ++i) {
    if (ch[i] >= 0 && ch[i] <= kMaxChannels) hist[ch[i]]++;
    if (ch[i] >= 1) ++total;
  }
  int best = 1;
  for (int k = 2; k <= kMaxChannels; ++k)
    if (hist[k] > hist[best]) best = k;
  // Data with 2 channels also fits 4 or 6, so multiples support the commonest count. It becomes
  // dominant when over 16 pieces have channels and more than half of them agree.
  int multiples = 0;
  for (int k = best; k <= kMaxChannels; k += best) multiples += hist[k];
  if (total > 16 && total < 2 * multiples) {
    DominantChannels = best;
    for (int i = 0; i < pieces;) {
      // Short runs of a higher multiple are taken as misreadings and reduced; four or more equal
      // pieces in a row stay.
      if (ch[i] > 4 && ch[i] % best == 0) {
        int r = 1;
        while (i + r < pieces && ch[i + r] == ch[i]) ++r;
        if (r > 3) {
          i += r + 1;
          continue;
        }
        ch[i] = best;
      }
      ++i;
    }
    for (int g = 0; g < pieces - 16; g += 16) {
      int same = 0;
      for (int k = 0; k < 16; ++k) same += ch[g + k] == best;
      if (same >= 12 && same <= 15)
        for (int k = 0; k < 16; ++k) ch[g + k] = best;
    }
  } else {
    DominantChannels = 0;
  }
  // A single odd piece with two equal neighbours on each side would split a region, so it takes
  // their count.
  for (int i = 2; i < pieces - 2; ++i) {
    if (ch[i - 2] == ch[i - 1] && ch[i - 1] == ch[i + 1] && ch[i + 1] == ch[i + 2]) ch[i] = ch[i - 1];
  }
  // Long repeats are left to LZ, and so are gaps of up to 8 pieces between them. This follows the
  // smoothing, which could otherwise give a zeroed piece its channels back.
  int previousLong = -100;
  for (int i = 0; i < pieces; ++i) {
    if (PieceScore[i] != kScoreLongRepeat) continue;
    ch[i] = 0;
    if (i - previousLong <= 9)
      for (int k = previousLong + 1; k < i; ++k) ch[k] = 0;
    previousLong = i;
  }
  for (int i = 0; i < pieces && count < maximum;) {
    if (ch[i] <= 0) {
      ++i;
      continue;
    }
    int m = ch[i];
    int first = i;
    int rep = 0;
    int32_t sum = 0;
    while (i < pieces && ch[i] == m) {
      if (PieceScore[i] > 237) {
        ++rep;
        sum += PieceScore[i];
      }
      ++i;
    }
    int32_t start = first * kPieceSize;
    int32_t end = i * kPieceSize;
    if (end > static_cast<int32_t>(n)) end = static_cast<int32_t>(n);
    if (start >= end) break;
    int32_t length = end - start;
    // Small regions do not repay a filter. With 8 channels, 1024 bytes give 128 samples each and
    // are refused, while 1280 bytes pass.
    if (length <= 512 || (m == 1 && length <= 1024) || length / m <= 128) continue;
    if (!RegionScore(sum, bytes + start, length, m)) continue;
    int32_t type = forcedType;
    if (type == kFilterNone) {
      type = ClassifyRegion(bytes + start, length, m);
      // RGB gives way to delta when there is on average a highly repetitive piece in every 16383
      // bytes or fewer.
      if (type == kFilterRgb && rep > 0 && length / rep <= 0x3FFF) type = kFilterDelta;
    }
    if (Settings[type].Mode == kSettingOff) continue;
    regions[count++] = {type, start, length, m};
    MultimediaSeen = true;
  }
  return count;
}
