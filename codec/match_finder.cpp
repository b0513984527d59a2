// LZ parser of Compressor: hash chains, lazy evaluation, one-step deferral of
// every match and a preference for the four remembered distances.
#include "codec/match_finder.h"

#include <cstring>

#include "codec/compressor.h"

namespace {

// Wider than kMaxMatch, so while ParseLz keeps looping there are at least 273 bytes before the
// next mark and the MaxLength that CompressLz set stays valid. Once fewer remain the loop ends and
// CompressLz works out the limit again.
constexpr uint32_t kMarkMargin = 273;
// The longest length whose code fits a byte: EmitRepeat stores length - 2, and 257 - 2 is 255.
constexpr uint32_t kMaxMatch = 257;
constexpr int kQuickSkips = 6;
// Positions ahead of the parse position whose chains are walked in advance
// (a power of two).
constexpr uint32_t kWalkAhead = 8;
// While the window holds less data than this (a stream's start, or any
// window of 128 KB or less) its chains stay in the cache, and walking ahead
// would only cost time.
constexpr uint32_t kWalkAfter = 0x40000;

inline uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

uint32_t Compressor::Hash5At(uint32_t p) const {
  const uint8_t* b = WindowData + p;
  return LzHash5(LzHash4(LzHash3(b), b), b, Hash5Mask);
}

// The result never exceeds limit. Reads run straight on from a and b without a mask, so both must
// be masked positions and the bytes behind the window's end must mirror its start.
uint32_t Compressor::MatchLength(uint32_t a, uint32_t b, uint32_t limit) const {
  const uint8_t* x = WindowData + a;
  const uint8_t* y = WindowData + b;
  uint32_t n = 0;
  // Eight bytes per step; the first differing byte is the lowest set byte
  // of the difference on this little-endian host.
  while (n + 8 <= limit) {
    uint64_t u;
    uint64_t v;
    std::memcpy(&u, x + n, 8);
    std::memcpy(&v, y + n, 8);
    uint64_t diff = u ^ v;
    // A diff of 0x120000 has its lowest set bit at 17, and 17 >> 3 gives 2 equal bytes before the
    // difference. The zero test matters because __builtin_ctzll is undefined for 0.
    if (diff != 0) return n + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
    n += 8;
  }
  while (n < limit && x[n] == y[n]) ++n;
  return n;
}

// Zero is refused first, so that a zero slot in RepDist, which the repeat searches skip as well,
// does not pass for a remembered distance.
bool Compressor::IsRepDist(uint32_t distance) const {
  return distance != 0 &&
         (distance == RepDist[0] || distance == RepDist[1] || distance == RepDist[2] || distance == RepDist[3]);
}

// Does for positions inside a match what ParseLz does inline for the position it parses. Hash2 and
// Hash3 keep just the low 8 and 16 bits; ParseLz restores the rest from its own position.
void Compressor::InsertPosition(uint32_t p) {
  const uint8_t* b = WindowData + p;
  uint32_t h3 = LzHash3(b);
  uint32_t h4 = LzHash4(h3, b);
  uint32_t h5 = LzHash5(h4, b, Hash5Mask);
  Hash2[LzHash2(b)] = static_cast<uint8_t>(p);
  Hash3[h3] = static_cast<uint16_t>(p);
  Hash4[h4] = p;
  // The old head must be read before p replaces it, or p would link to itself.
  uint32_t c = Hash5[h5] & WindowMask;
  Hash5[h5] = p;
  // Every factor in the hashes is a multiple of 16, so the low four bits of the slot number come
  // from the first byte alone. A head whose byte differs there no longer holds the data it was
  // filed under, and the chain ends with 0.
  Chain[p] = ((WindowData[c] ^ b[0]) & 15) == 0 ? c : 0;
}

void Compressor::PrefetchSlots(uint32_t p) const {
  const uint8_t* b = WindowData + p;
  uint32_t h3 = LzHash3(b);
  uint32_t h4 = LzHash4(h3, b);
  __builtin_prefetch(Hash5 + LzHash5(h4, b, Hash5Mask), 1);
  __builtin_prefetch(Hash4 + h4, 1);
}

// Leaves the 2, 3 and 4 byte tables alone, so p can be found only through its chain. Unlike
// InsertPosition it links the old head without comparing the low four bits.
void Compressor::InsertChainOnly(uint32_t p) {
  uint32_t h5 = Hash5At(p);
  Chain[p] = Hash5[h5] & WindowMask;
  Hash5[h5] = p;
}

// Moves the distance to the front of RepDist and codes the slot it had before. With {10, 20, 30,
// 40} and distance 30 the index is 2 and the list becomes {30, 10, 20, 40}. The distance must be
// in the list: whatever the first three slots do not hold is taken for slot 3.
void Compressor::EmitRepeat(uint32_t length, uint32_t distance) {
  uint32_t i = 0;
  while (i < 3 && RepDist[i] != distance) ++i;
  for (uint32_t k = i; k > 0; --k) RepDist[k] = RepDist[k - 1];
  RepDist[0] = distance;
  Huff.PushToken(kTokenRepeatDistance, static_cast<uint8_t>(length - 2), i);
}

void Compressor::EmitMatch(uint32_t length, uint32_t distance) {
  if (IsRepDist(distance)) {
    // The list needs no reordering here, since the distance coded last already stands in
    // RepDist[0].
    if (distance == LastDist && length == LastLen) {
      Huff.PushToken(kTokenRepeatLast, 0, 0);
    } else {
      LastDist = distance;
      LastLen = length;
      EmitRepeat(length, distance);
    }
    return;
  }
  LastDist = distance;
  LastLen = length;
  RepDist[3] = RepDist[2];
  RepDist[2] = RepDist[1];
  RepDist[1] = RepDist[0];
  RepDist[0] = distance;
  if (length == 2) {
    Huff.PushToken(kTokenShortMatch, 0, distance - 1);
    return;
  }
  // Longer distances have a higher minimum length, which the code leaves out: length 5 at distance
  // 0x40000 gives code 0. Length 3 from 0x2000 on or length 4 from 0x40000 on would wrap below
  // zero, so the searches and DistanceFits keep those pairs out.
  uint32_t code = length - 3;
  if (distance >= 0x2000) --code;
  if (distance >= 0x40000) --code;
  Huff.PushToken(kTokenMatch, static_cast<uint8_t>(code), distance - 1);
}

// Runs before a new literal or match is put on hold and at the end of CompressLz, so tokens leave
// in stream order.
void Compressor::FlushPending() {
  if (HasPendingLiteral) {
    Huff.PushByteToken(kTokenLiteral, static_cast<uint8_t>(PendLiteral));
    HasPendingLiteral = false;
  }
  if (HasPendingMatch) {
    EmitMatch(PendMatchLen, PendMatchDist);
    HasPendingMatch = false;
  }
}

// Improves on BestLen and BestDist as the short hash tables left them, starting at the nonzero
// candidate c. Each round follows at most six links, so `rounds` bounds the walk whatever the
// chains contain. DistByLen collects the distance of each accepted length for ResolvePending.
void Compressor::SearchChain(uint32_t rounds, uint32_t c) {
  const uint8_t* w = WindowData;
  const uint32_t p = ParsePos;
  uint32_t length = BestLen;
  uint32_t distance = BestDist;
  uint8_t quick = w[p + length];
  // The chain may be followed from a byte inside the match instead of its start. With a shift of
  // 3, link 1000 stands for a match that starts at 997, and links are compared with the byte at p
  // + 3.
  uint32_t shift = 0;
  uint8_t nibble = w[p];
  for (uint32_t round = 0; round < rounds; ++round) {
    // A one-byte test at the best length rules out most candidates.
    int tries = 0;
    while (w[((c - shift) & WindowMask) + length] != quick) {
      if (++tries == kQuickSkips) break;
      c = Chain[c];
      if (c == 0) goto done;
    }
    if (tries == kQuickSkips) {
      c = Chain[c];
      if (c == 0 || ((w[c] ^ nibble) & 15) != 0) goto done;
      continue;
    }
    {
      uint32_t start = (c - shift) & WindowMask;
      uint32_t n = MatchLength(p, start, MaxLength);
      if (n >= length) {
        shift = FurthestChainShift(start, n);
        nibble = w[p + shift];
        if (n > length) {
          uint32_t d = (p - start) & WindowMask;
          if (d > MaxDistance || d == 0) goto done;
          // One more byte is worth at most about 32 times the distance. With 6 bytes at distance
          // 100, a 7-byte match is taken at 3200 but not at 3232, while 8 bytes are taken at
          // either.
          if (n > 4 && (n > length + 1 || distance >= d / 32) && Reachable(d)) {
            DistByLen[n] = d;
            distance = d;
            length = n;
            BestLen = n;
            BestDist = d;
            if (n >= MaxLength) goto done;
            quick = w[p + n];
          }
        }
      }
      c = Chain[(start + shift) & WindowMask];
      if (c == 0) goto done;
    }
  }
done:
  // Marks how far the table may be filled, as the next clearing stops at this index.
  if (BestLen > DistByLenTop) DistByLenTop = BestLen;
}

// Tells whether a remembered distance matches well enough at the next position to code this byte
// as a literal. With BestLen 5, a repeat of 4 bytes counts only if BestDist is above 0x7FF, and
// one of 3 bytes only above 0x3FFF.
bool Compressor::ShortRepeatCheck() {
  if (BestLen > 5) return false;
  const uint32_t p = ParsePos;
  const uint32_t p1 = (p + 1) & WindowMask;
  uint32_t limit = MaxLength > 0 ? Min(7, MaxLength - 1) : 0;
  for (int i = 0; i < 4; ++i) {
    // A pending match with a new distance will push slot 3 out of the list before the next match
    // is coded, so its distance is tried in that place.
    uint32_t a = (i == 3 && HasPendingMatch) ? PendMatchDist : RepDist[i];
    if (a == 0 || a > MaxDistance || (!Wrapped && a > p)) continue;
    uint32_t j = MatchLength(p1, (p1 - a) & WindowMask, limit);
    bool usable = (j == 2 && a <= 0xFF) || (j == 3 && a <= 0x1FFF) || (j == 4 && a <= 0x3FFFF) || j > 4;
    int jj = static_cast<int>(j);
    int best = static_cast<int>(BestLen);
    if (usable && jj >= best - 2 && !(jj == best - 1 && BestDist <= 0x7FF) && !(jj == best - 2 && BestDist <= 0x3FFF))
      return true;
  }
  return false;
}

// Decides whether to give up the match at ParsePos for a better one a byte later. Distances still
// in RepDist are cheap and are taken at once; those of the last two postponed matches are refused
// so that one match is not put off again and again.
bool Compressor::LazyCheck(uint32_t rounds) {
  const uint8_t* w = WindowData;
  const uint32_t p = ParsePos;
  const uint32_t p1 = (p + 1) & WindowMask;
  if (IsRepDist(BestDist) || BestDist == LazyDist || BestDist == PrevLazyDist) return false;
  if (ShortRepeatCheck()) return true;
  const uint8_t* b1 = w + p1;
  uint32_t h3 = LzHash3(b1);
  uint32_t h4 = LzHash4(h3, b1);
  if (BestLen <= 4) {
    uint32_t c = Hash4[h4] & WindowMask;
    uint32_t f = (p1 - c) & WindowMask;
    if (MaxLength > 3 && MatchLength(c, p1, 4) == 4 && f >= 1 && f <= 0x3FFFF && f < MaxDistance) {
      // With 2 bytes at distance 200, four bytes at the next position win at distance 799 (799 / 4
      // is 199) but not at 804.
      if ((BestLen <= 2 && BestDist > f / 4) || (BestLen <= 3 && BestDist > f) || f < BestDist / 4) return true;
    }
  }
  uint32_t c = Hash5[LzHash5(h4, b1, Hash5Mask)] & WindowMask;
  if (((w[c] ^ w[p1]) & 15) != 0) return false;
  // From p + 1 this offset lands on p + BestLen, the first byte behind the current match, so the
  // quick test keeps just candidates that can reach beyond it.
  const uint32_t target = BestLen - 1;
  const uint8_t quick = w[p1 + target];
  uint32_t shift = 0;
  for (uint32_t round = 0; round < rounds; ++round) {
    int tries = 0;
    while (w[((c - shift) & WindowMask) + target] != quick) {
      if (++tries == kQuickSkips) break;
      c = Chain[c];
      if (c == 0) return false;
    }
    if (tries == kQuickSkips) {
      c = Chain[c];
      if (c == 0 || ((w[c] ^ w[p1 + shift]) & 15) != 0) return false;
      continue;
    }
    uint32_t start = (c - shift) & WindowMask;
    uint32_t n = MatchLength(p1, start, MaxLength);
    if (n >= target) {
      shift = FurthestChainShift(start, n);
      if (n >= BestLen) {
        uint32_t r = (p - start) & WindowMask;
        if (r > MaxDistance || r == 0) return false;
        // With 6 bytes at distance 1000, the next position needs 6 bytes with r below 250, 7 bytes
        // with r below 2000, or 8 bytes at any r within MaxDistance.
        if (r * 4 < BestDist || (n > BestLen && r < 2 * BestDist) || n > BestLen + 1) return true;
      }
    }
    c = Chain[(start + shift) & WindowMask];
    if (c == 0) return false;
  }
  return false;
}

// Replaces the best match by a repeat that may be up to three bytes shorter. Against 8 bytes, a
// repeat of 7 needs BestDist above 0xFF, one of 6 above 0x7FF and one of 5 above 0xFFFF. On false
// BestLen and BestDist are unchanged.
bool Compressor::TryRepeatDistances() {
  const uint32_t p = ParsePos;
  const bool bestIsRep = IsRepDist(BestDist);
  const int best = static_cast<int>(BestLen);
  uint32_t limit = MaxLength > 3 ? MaxLength - 3 : 0;
  uint32_t takenLen = 0;
  uint32_t takenDist = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t a = RepDist[i];
    if (a == 0 || a > MaxDistance || (!Wrapped && a > p)) continue;
    uint32_t j = MatchLength(p, (p - a) & WindowMask, limit);
    // Signed, because best - 3 is -1 for a match of 2 bytes; unsigned it would wrap and turn down
    // every repeat.
    int jj = static_cast<int>(j);
    if (j <= 1 || a == BestDist || (bestIsRep && j <= BestLen)) continue;
    if (jj >= best - 3 && !(jj == best - 1 && BestDist <= 0xFF) && !(jj == best - 2 && BestDist <= 0x7FF) &&
        !(jj == best - 3 && BestDist <= 0xFFFF) && j > takenLen) {
      takenLen = j;
      takenDist = a;
    }
  }
  if (takenLen == 0) return false;
  BestLen = takenLen;
  BestDist = takenDist;
  return true;
}

// The pending match ends right before ParsePos. If the current match also fits its last bytes, the
// pending one is cut short where PrevDistByLen offers a nearer distance. Pending 6 bytes at 50000
// and current 10 bytes at 300 that reach 2 bytes back become 4 bytes at 700 and 12 at 300, if 700
// was recorded for length 4.
void Compressor::ResolvePending() {
  const uint8_t* w = WindowData;
  const uint32_t p = ParsePos;
  if (HasPendingMatch && !IsRepDist(PendMatchDist) && PendMatchDist != BestDist) {
    uint32_t bestI = 0;
    uint32_t bestE = 0;
    for (uint32_t i = 0; i < PendMatchLen; ++i) {
      uint32_t q = (p - BestDist - i) & WindowMask;
      // Growing the current match backwards must not reach before the
      // stream's start or further back than the window keeps intact.
      if ((!Wrapped && q >= p) || BestLen + i >= MaxLength || BestDist + i > MaxDistance) break;
      if (w[(p - i) & WindowMask] != w[q]) break;
      uint32_t k = PendMatchLen - i;
      uint32_t e = PrevDistByLen[k];
      if ((DistanceFits(k, e) && (bestE == 0 || bestE > e)) || k <= 2 || (k == 3 && bestE > 0x4000)) {
        bestI = i;
        bestE = e;
      }
    }
    if (bestI > 0) {
      uint32_t m = PendMatchLen - bestI;
      if (HasPendingLiteral) {
        if (LazyLen > m && m <= 256 && DistanceFits(m + 1, LazyDist)) {
          ++PendMatchLen;
          ++m;
          bestE = LazyDist;
        } else {
          Huff.PushByteToken(kTokenLiteral, static_cast<uint8_t>(PendLiteral));
        }
        HasPendingLiteral = false;
      }
      uint32_t start = (p - PendMatchLen) & WindowMask;
      if (m == 1) {
        Huff.PushByteToken(kTokenLiteral, w[start]);
      } else if (DistanceFits(m, bestE)) {
        EmitMatch(m, bestE);
      } else {
        // Only a rest of two or three bytes gets here, as longer cuts were accepted with a
        // distance that fits.
        for (uint32_t k = 0; k < m; ++k) Huff.PushByteToken(kTokenLiteral, w[(start + k) & WindowMask]);
      }
      // The added bytes lie before ParsePos, so BestLen itself stays as it is and ParseLz advances
      // by the right amount.
      EmitMatch(BestLen + bestI, BestDist);
      HasPendingMatch = false;
      return;
    }
  }
  // Has to come before the repeat search: coding the pending match changes RepDist, and the slot
  // numbers must refer to the new list.
  FlushPending();
  if (TryRepeatDistances()) {
    EmitMatch(BestLen, BestDist);
    return;
  }
  PendMatchLen = BestLen;
  PendMatchDist = BestDist;
  // Swapping keeps the distances of the match now on hold. The tops must move with their tables,
  // or old entries would survive the next clearing.
  uint32_t* table = DistByLen;
  DistByLen = PrevDistByLen;
  PrevDistByLen = table;
  uint32_t top = DistByLenTop;
  DistByLenTop = PrevDistByLenTop;
  PrevDistByLenTop = top;
  HasPendingMatch = true;
}

void Compressor::CompressLz() {
  // On a mark nothing is coded; the call only moves on to the next mark.
  if (ParsePos == Marks.NextPos) {
    Marks.Advance();
    return;
  }
  MaxLength = Min((Marks.NextPos - ParsePos) & WindowMask, kMaxMatch);
  // Two loops, so that the one without walks carries none of their
  // bookkeeping.
  if ((Wrapped ? WindowSize : ParsePos) >= kWalkAfter)
    ParseLz<true>();
  else
    ParseLz<false>();
  FlushPending();
  for (uint32_t i = 1; i <= DistByLenTop; ++i) DistByLen[i] = 0;
  DistByLenTop = 0;
}

// Takes one literal or match per turn, and at least one before the margin is tested. Each turn
// files the position in the tables, tries the short hashes, then the chain, and either postpones,
// codes or holds the result.
template <bool WalkAhead>
void Compressor::ParseLz() {
  const uint8_t* w = WindowData;
  // Where the data does not repeat, each position walks a chain of links
  // that all miss the caches, one load waiting for the one before. Walking
  // the chains of the next positions a step per position, side by side,
  // overlaps those misses; the search itself then finds its first links in
  // the cache. Only a cache hint: the walks decide nothing.
  [[maybe_unused]] uint32_t walk[kWalkAhead];
  [[maybe_unused]] uint32_t ahead = 0;  // positions after the parse position with a walk
  for (;;) {
    const uint32_t p = ParsePos;
    if constexpr (WalkAhead) {
      for (uint32_t k = 1; k <= ahead; ++k) {
        uint32_t& c = walk[(p + k) & (kWalkAhead - 1)];
        c = Chain[c] & WindowMask;
        __builtin_prefetch(w + c);
      }
      for (; ahead < kWalkAhead - 1; ++ahead) {
        uint32_t q = (p + ahead + 1) & WindowMask;
        uint32_t& c = walk[q & (kWalkAhead - 1)];
        c = Hash5[Hash5At(q)] & WindowMask;
        __builtin_prefetch(w + c);
      }
    }
    const uint8_t* b = w + p;
    uint32_t h2 = LzHash2(b);
    uint32_t h3 = LzHash3(b);
    uint32_t h4 = LzHash4(h3, b);
    uint32_t h5 = LzHash5(h4, b, Hash5Mask);

    // Only 16 bits are stored, so the upper ones come from p. At p = 0x20010 a stored 0xFFF0 gives
    // 0x2FFF0, which is not behind p, and becomes 0x1FFF0, a distance of 0x20. The 2-byte table
    // works alike with 8 bits.
    uint32_t c3 = (Hash3[h3] | (p & 0xFFFF0000u)) & WindowMask;
    if (c3 >= p) c3 = (c3 - 0x10000) & WindowMask;
    uint32_t c2 = (p & ~0xFFu) | Hash2[h2];
    if (c2 >= p) c2 = (c2 - 0x100) & WindowMask;
    uint32_t c4 = Hash4[h4] & WindowMask;
    uint32_t c5 = Hash5[h5] & WindowMask;
    if (((w[c5] ^ b[0]) & 15) != 0) c5 = 0;
    // The candidates above had to be read first; afterwards each slot would return p itself.
    Hash2[h2] = static_cast<uint8_t>(p);
    Hash3[h3] = static_cast<uint16_t>(p);
    Hash4[h4] = p;
    Hash5[h5] = p;
    Chain[p] = c5;

    BestLen = 1;
    for (uint32_t i = 1; i <= DistByLenTop; ++i) DistByLen[i] = 0;
    DistByLenTop = 0;

    uint32_t d = (p - c4) & WindowMask;
    if (MaxLength > 3 && MatchLength(c4, p, 4) == 4 && d >= 1 && d <= 0x3FFFF && d < MaxDistance && Reachable(d)) {
      BestLen = 4;
      BestDist = d;
      DistByLen[4] = d;
    }
    d = (p - c3) & WindowMask;
    // A shorter match replaces a longer one only when much nearer: against 4 bytes at distance
    // 6400, 3 bytes must lie below 200.
    if (MaxLength > 2 && MatchLength(c3, p, 3) == 3 && d >= 1 && d <= 0x1FFF && (BestLen <= 3 || d < BestDist / 32) &&
        Reachable(d)) {
      BestLen = 3;
      BestDist = d;
      DistByLen[3] = d;
    }
    if (BestLen <= 3) {
      d = (p - c2) & WindowMask;
      if (MaxLength > 1 && MatchLength(c2, p, 2) == 2 && d >= 1 && (BestLen == 1 || d < BestDist / 1024) &&
          Reachable(d)) {
        BestLen = 2;
        BestDist = d;
        DistByLen[2] = d;
      }
    }
    // Not BestLen, because a nearer 3-byte match can win while DistByLen[4] is filled too.
    if (BestLen > 1) DistByLenTop = 4;
    if (c5 != 0) SearchChain(ChainLimit, c5);

    bool match = BestLen > 1 && Reachable(BestDist);
    bool lazy = match && MethodIndex >= 2 && BestLen < MaxLength && LazyCheck(LazyLimit);
    if (!match || lazy) {
      FlushPending();
      if (lazy) {
        PendLiteral = w[p];
        PrevLazyDist = LazyDist;
        LazyDist = BestDist;
        LazyLen = BestLen;
        HasPendingLiteral = true;
      } else {
        Huff.PushByteToken(kTokenLiteral, w[p]);
      }
      ParsePos = (p + 1) & WindowMask;
      if constexpr (WalkAhead) {
        if (ahead != 0) --ahead;
      }
    } else {
      // May exchange the match for a shorter repeat, so BestLen must be read after this call for
      // the inserts and the advance.
      ResolvePending();
      // The table slots of the covered positions lie all over the tables;
      // asking for them a few positions ahead overlaps their loads.
      for (uint32_t k = 1; k < BestLen; ++k) {
        PrefetchSlots((p + k + 4) & WindowMask);
        InsertPosition((p + k) & WindowMask);
      }
      ParsePos = (p + BestLen) & WindowMask;
      // With 7 walks and a match of 3 bytes, the walks of p + 4 to p + 7 remain and now belong to
      // the 4 positions after the new one.
      if constexpr (WalkAhead) ahead = ahead > BestLen ? ahead - BestLen : 0;
    }
    if (((Marks.NextPos - ParsePos) & WindowMask) < kMarkMargin) {
      Marks.Advance();
      break;
    }
  }
}
