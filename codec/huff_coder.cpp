/*
 * Turns a block of buffered LZ tokens into Huffman-coded bits. EncodeBlock first counts the
 * symbols of four alphabets, then builds a length-limited canonical code for each, sends the code
 * lengths through WriteTables and finally walks the tokens again to emit them. Both walks must
 * choose the same symbols, or a token would need a code that was never built. OldLengths and
 * PreviousCount carry over from block to block, because a table may be sent as differences from
 * the one before. File marks inside a block flush the output and notify Owner between the bits of
 * two files.
 */
#include "codec/huff_coder.h"

#include <cstring>


using namespace stream29;

namespace {

constexpr int kMaxSymbols = kMainSymbols;  // the largest alphabet
constexpr uint32_t kKeepLengthsMinTokens = 1000;
constexpr uint32_t kRunMarkStart = 16;

// Construction scratch, per call: heap (1-based), children of the internal
// nodes, and the leaves in the order they left the heap.
struct HuffmanScratch {
  // The heap holds node numbers, not counts: 0..n-1 are symbols and n upward are merged nodes. A
  // tree of n leaves has n-1 merged nodes, so 2n entries are enough for the child arrays.
  int heap[kMaxSymbols + 1];
  int left[2 * kMaxSymbols];
  int right[2 * kMaxSymbols];
  int leaves[kMaxSymbols];
  int leafCount;
  int perLength[kMaxCodeLength + 2];
};

// Restores a min-heap on counts below position i, given that both subtrees are already heaps.
// Equal counts leave the node in place and prefer the left child, so ties always resolve the same
// way.
void HeapSiftDown(HuffmanScratch& s, const uint32_t* counts, int size, int i) {
  int node = s.heap[i];
  for (;;) {
    int child = 2 * i;
    if (child > size) break;
    if (child < size && counts[s.heap[child]] > counts[s.heap[child + 1]]) ++child;
    if (counts[node] <= counts[s.heap[child]]) break;
    s.heap[i] = s.heap[child];
    i = child;
  }
  s.heap[i] = node;
}

void CountCodeLengths(HuffmanScratch& s, int n, int root) {
  // Depth-first, left child first, with an explicit stack of (node, depth).
  int stackNode[2 * kMaxSymbols];
  int stackDepth[2 * kMaxSymbols];
  int top = 0;
  stackNode[top] = root;
  stackDepth[top++] = 0;
  while (top > 0) {
    --top;
    int node = stackNode[top];
    int depth = stackDepth[top];
    if (node < n) {
      // Leaves deeper than the limit are counted at the limit, which makes the set of lengths
      // oversubscribed until LimitCodeLengths repairs it.
      s.perLength[depth > kMaxCodeLength ? kMaxCodeLength : depth]++;
      continue;
    }
    stackNode[top] = s.right[node];
    stackDepth[top++] = depth + 1;
    stackNode[top] = s.left[node];
    stackDepth[top++] = depth + 1;
  }
}

// Measures code space in units of one longest code; a full tree fills exactly 1 << kMaxCodeLength,
// and clipped leaves push the sum above that. Each pass takes one leaf from the longest length and
// pairs it with a shorter leaf, both now at l + 1. The number of leaves stays the same and the sum
// drops by exactly one, so the loop ends on a complete code.
void LimitCodeLengths(HuffmanScratch& s) {
  uint32_t sum = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l) sum += static_cast<uint32_t>(s.perLength[l]) << (kMaxCodeLength - l);
  while (sum != (1u << kMaxCodeLength)) {
    s.perLength[kMaxCodeLength]--;
    for (int l = kMaxCodeLength - 1; l >= 1; --l) {
      if (s.perLength[l] != 0) {
        s.perLength[l]--;
        s.perLength[l + 1] += 2;
        break;
      }
    }
    --sum;
  }
}

// Codes of one length are consecutive in symbol order, and each length starts where the shorter
// one stopped, shifted left by a bit. For lengths 1, 2, 2 start[2] is (0 + 1) * 2 = 2, giving the
// codes 0, 10 and 11. Symbols of length zero leave their codes entry unwritten.
void MakeCanonicalCodes(int n, const int* perLength, const uint8_t* lengths, uint32_t* codes) {
  uint32_t start[kMaxCodeLength + 2];
  start[1] = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l) start[l + 1] = (start[l] + perLength[l]) * 2;
  for (int i = 0; i < n; ++i) {
    if (lengths[i] != 0) codes[i] = start[lengths[i]]++;
  }
}

struct TableSet {
  // Twice the alphabet, because BuildHuffmanCode stores the counts of merged nodes after those of
  // the symbols.
  uint32_t counts[kMaxSymbols * 2];
  uint32_t codes[kMaxSymbols];
};

void PutCode(BitOutput& out, const uint8_t* lengths, const uint32_t* codes, int symbol) {
  out.PutBits(lengths[symbol], codes[symbol]);
}

}  // namespace

// Needs room for 2n entries in counts and overwrites those from n on. Counts 5, 2, 1 merge the
// last two symbols into a node of 3, then that with the 5, giving lengths 1, 2, 2. Returns the
// root node, or the sole symbol when fewer than two are in use.
int BuildHuffmanCode(int n, uint32_t* counts, uint8_t* lengths, uint32_t* codes) {
  HuffmanScratch s;
  std::memset(lengths, 0, n);
  int size = 0;
  s.heap[1] = 0;
  for (int i = 0; i < n; ++i) {
    if (counts[i] != 0) s.heap[++size] = i;
  }
  // With fewer than two symbols all lengths stay zero, so PutCode would write no bits; callers run
  // EnsureTwoSymbols first. The earlier heap[1] = 0 keeps this index valid when no symbol is used.
  if (size <= 1) {
    codes[s.heap[1]] = 0;
    return s.heap[1];
  }
  for (int i = size / 2; i >= 1; --i) HeapSiftDown(s, counts, size, i);
  s.leafCount = 0;
  int next = n;
  int root = n;
  while (size > 1) {
    int i = s.heap[1];
    if (i < n) s.leaves[s.leafCount++] = i;
    s.heap[1] = s.heap[size--];
    HeapSiftDown(s, counts, size, 1);
    int j = s.heap[1];
    if (j < n) s.leaves[s.leafCount++] = j;
    int k = next++;
    counts[k] = counts[i] + counts[j];
    s.heap[1] = k;
    HeapSiftDown(s, counts, size, 1);
    s.left[k] = i;
    s.right[k] = j;
    root = k;
  }
  std::memset(s.perLength, 0, sizeof(s.perLength));
  CountCodeLengths(s, n, root);
  LimitCodeLengths(s);
  int leaf = 0;
  // Leaves left the heap in rising order of count, so handing out the longest lengths first gives
  // the rarest symbols the longest codes. Only the number of leaves per length is taken from the
  // tree, which is why limiting needs no change to the tree itself.
  for (int l = kMaxCodeLength; l >= 1; --l) {
    for (int c = 0; c < s.perLength[l]; ++c) lengths[s.leaves[leaf++]] = static_cast<uint8_t>(l);
  }
  MakeCanonicalCodes(n, s.perLength, lengths, codes);
  return root;
}

// Gives a lone symbol a partner so that it gets a real one-bit code. An alphabet with no symbols
// at all is left empty.
void EnsureTwoSymbols(uint32_t* counts, int n) {
  int seen = 0;
  int used = -1;
  for (int i = 0; i < n && seen < 2; ++i) {
    if (counts[i] != 0) {
      ++seen;
      used = i;
    }
  }
  if (seen == 1) counts[used == 0 ? 1 : 0] = 1;
}

// Values from 8 up have four slots per power of two, picked by the two bits below the highest. For
// 20 the high bit is 4 and those bits are 01, so the slot is 12 + 1 = 13.
int LengthSlot(uint32_t v) {
  if (v <= 7) return static_cast<int>(v);
  int high = 31 - __builtin_clz(v);  // 3..7
  return 4 * high - 4 + static_cast<int>((v >> (high - 2)) & 3);
}

// Two slots per power of two up to 0x20000, then slots of 64K up to 0x100000 and of 256K beyond.
// For 100 the high bit is 6 and the next bit is 1, giving slot 13; the ranges join at 33/34 and
// 47/48.
int DistanceSlot(uint32_t d) {
  if (d < 4) return static_cast<int>(d);
  if (d < 0x20000) {
    int high = 31 - __builtin_clz(d);
    return 2 * high + static_cast<int>((d >> (high - 1)) & 1);
  }
  if (d < 0x100000) return 34 + static_cast<int>((d - 0x20000) >> 16);
  return 48 + static_cast<int>((d - 0x100000) >> 18);
}

// Slots 1 to 5 each cover a power of two from 4 to 127; from 128 on each covers 64 values, so 128
// gives 6 and 192 gives 7.
int ShortDistanceSlot(uint32_t d) {
  if (d < 4) return 0;
  if (d >= 128) return 6 + static_cast<int>((d - 128) >> 6);
  return 31 - __builtin_clz(d) - 1;
}

HuffCoder::HuffCoder(CoderIO* channel)
    : Channel(channel), Tokens(new LzToken[kHuffBlockTokens]), TokenCount(0), PreviousCount(0),
      StartsWithFile(false), Owner(nullptr) {
  std::memset(OldLengths, 0, sizeof(OldLengths));
  ResetTables(false);
}

HuffCoder::~HuffCoder() { delete[] Tokens; }

// A solid stream keeps its tokens, pending output and old lengths, so the next table can still be
// sent as differences.
void HuffCoder::ResetTables(bool solid) {
  if (solid) return;
  Reset();
  TokenCount = 0;
  PreviousCount = 0;
  std::memset(OldLengths, 0, sizeof(OldLengths));
}

void HuffCoder::CopyOldLengths(const uint8_t* lengths) { std::memcpy(OldLengths, lengths, sizeof(OldLengths)); }

void HuffCoder::FlushBuffer() {
  // Zeroes the tail up to a multiple of 16 but passes on the true Length: 20 bytes get 12 zeros
  // after them. Buffer therefore needs that much room past Length.
  int32_t padded = (Length + 15) & ~15;
  if (padded > Length) std::memset(Buffer + Length, 0, padded - Length);
  WriteOutput(Buffer, Length);
  Length = 0;
}

// The order matters: pending bits must reach Buffer before it is written out, and Owner flushes
// last.
void HuffCoder::Finish() {
  FlushBits();
  FlushBuffer();
  if (Owner != nullptr) Owner->Flush();
}

namespace {

// Walks the 404 lengths as runs of zeros, repeats of the previous length and
// single lengths; calls emit(symbol, extraBits, extraValue) for each item.
template <typename Emit>
void WalkLengths(const uint8_t* lengths, const uint8_t* old, Emit emit) {
  const int n = kTableLengths;
  int i = 0;
  while (i < n) {
    if (i <= n - 3 && lengths[i] == 0 && lengths[i + 1] == 0 && lengths[i + 2] == 0) {
      // Runs of 3 to 10 fit in 3 extra bits and runs of 11 to 138 in 7; 20 zeros go out as the
      // long form with 9.
      int run = 3;
      while (i + run < n && run < 138 && lengths[i + run] == 0) ++run;
      if (run <= 10) emit(kPreCodeZerosShort, 3, run - 3);
      else emit(kPreCodeZerosLong, 7, run - 11);
      i += run;
    } else if (i >= 1 && i <= n - 3 && lengths[i] == lengths[i - 1] && lengths[i + 1] == lengths[i - 1] &&
               lengths[i + 2] == lengths[i - 1]) {
      int run = 3;
      while (i + run < n && run < 138 && lengths[i + run] == lengths[i + run - 1]) ++run;
      if (run <= 10) emit(kPreCodeRepeatShort, 3, run - 3);
      else emit(kPreCodeRepeatLong, 7, run - 11);
      i += run;
    } else {
      // The difference wraps modulo 16, so old 14 and new 2 give 4, and adding 4 to 14 leads back
      // to 2. Runs are sent as they are, without regard to the old lengths.
      emit((lengths[i] - old[i]) & 15, 0, 0);
      ++i;
    }
  }
}

}  // namespace

void HuffCoder::WriteTables(const uint8_t* lengths) {
  PutBits(1, 0);
  // Differences pay off only against a table drawn from enough tokens, and a table at the start of
  // a file must not depend on earlier ones. Otherwise OldLengths is cleared, which turns the
  // differences into plain lengths.
  bool keep = PreviousCount >= kKeepLengthsMinTokens && !StartsWithFile;
  PutBits(1, keep ? 1 : 0);
  if (!keep) std::memset(OldLengths, 0, sizeof(OldLengths));

  uint32_t counts[kPreCodeSymbols * 2] = {};
  WalkLengths(lengths, OldLengths, [&](int symbol, int, int) { counts[symbol]++; });
  EnsureTwoSymbols(counts, kPreCodeSymbols);
  uint8_t preLengths[kPreCodeSymbols];
  uint32_t preCodes[kPreCodeSymbols];
  BuildHuffmanCode(kPreCodeSymbols, counts, preLengths, preCodes);

  for (int j = 0; j < kPreCodeSymbols;) {
    if (preLengths[j] == 0) {
      int run = 1;
      while (j + run < kPreCodeSymbols && run < 17 && preLengths[j + run] == 0) ++run;
      // The escape followed by 1 to 15 stands for 3 to 17 zeros. A following 0 is kept for a real
      // length equal to the escape value, so shorter zero runs are written out singly.
      if (run >= 3) {
        PutBits(4, kPreCodeLengthEscape);
        PutBits(4, run - 2);
        j += run;
        continue;
      }
    }
    if (preLengths[j] == kPreCodeLengthEscape) {
      PutBits(4, kPreCodeLengthEscape);
      PutBits(4, 0);
    } else {
      PutBits(4, preLengths[j]);
    }
    ++j;
  }

  // Repeats the counting walk with the same inputs, so OldLengths must not change between the two.
  WalkLengths(lengths, OldLengths, [&](int symbol, int bits, int extra) {
    PutCode(*this, preLengths, preCodes, symbol);
    if (bits != 0) PutBits(bits, extra);
  });
}

void HuffCoder::EncodeBlock() {
  if (TokenCount == 0) return;
  StartsWithFile = Tokens[0].Type == kTokenFileStart;

  TableSet main, dist, low, rep;
  std::memset(main.counts, 0, sizeof(main.counts));
  std::memset(dist.counts, 0, sizeof(dist.counts));
  std::memset(low.counts, 0, sizeof(low.counts));
  std::memset(rep.counts, 0, sizeof(rep.counts));

  uint32_t previousLow = 0;
  uint32_t runCount = 0;
  uint32_t runFirst = 0;
  for (uint32_t t = 0; t < TokenCount; ++t) {
    LzToken& token = Tokens[t];
    switch (token.Type) {
      case kTokenLiteral:
        main.counts[token.Byte]++;
        break;
      case kTokenMatch: {
        main.counts[kSymbolMatchFirst + LengthSlot(token.Length)]++;
        int slot = DistanceSlot(token.Value);
        dist.counts[slot]++;
        if (slot >= kFirstLowCodedSlot) {
          uint32_t lowValue = token.Value & 15;
          low.counts[lowValue]++;
          // Finds 16 low-coded matches in a row that repeat the previous low value; other tokens
          // in between do not break the run. The swap to one repeat symbol waits for the next
          // low-coded match, so a run still open at the end of the block is sent plainly. With
          // eighteen 5s after a 0, the first sets previousLow, the next 16 form the run and the
          // last closes it, leaving a count of 2 for 5.
          if (lowValue == previousLow && runCount <= 15) {
            if (++runCount == 1) runFirst = t;
          } else {
            if (runCount == 16) {
              low.counts[previousLow] -= 16;
              low.counts[kLowDistanceRepeatSymbol]++;
              Tokens[runFirst].RunMark = kRunMarkStart;
            }
            runCount = 0;
            previousLow = lowValue;
          }
        }
        // Keeps the slot for the emitting pass, which reads it back from Byte.
        token.Byte = static_cast<uint8_t>(slot);
        // Cleared here; a run's first match gets its mark later, once the
        // run has reached its full length.
        token.RunMark = 0;
        break;
      }
      case kTokenShortMatch:
        main.counts[kSymbolShortFirst + ShortDistanceSlot(token.Value)]++;
        break;
      case kTokenRepeatLast:
        main.counts[kSymbolRepeatLast]++;
        break;
      case kTokenRepeatDistance:
        main.counts[kSymbolRememberedFirst + token.Value]++;
        rep.counts[LengthSlot(token.Length)]++;
        break;
      case kTokenFilterHead:
        main.counts[kSymbolFilter]++;
        break;
      default:
        break;
    }
  }
  // The end symbol has no token of its own, yet needs a code for file ends and the end of the
  // block.
  main.counts[kSymbolEndOfBlock] = 1;

  uint8_t lengths[kTableLengths];
  EnsureTwoSymbols(main.counts, kMainSymbols);
  EnsureTwoSymbols(dist.counts, kDistanceSlots);
  EnsureTwoSymbols(low.counts, kLowDistanceSymbols);
  EnsureTwoSymbols(rep.counts, kRepeatLengthSymbols);
  BuildHuffmanCode(kMainSymbols, main.counts, lengths + kMainLengthsAt, main.codes);
  BuildHuffmanCode(kDistanceSlots, dist.counts, lengths + kDistanceLengthsAt, dist.codes);
  BuildHuffmanCode(kLowDistanceSymbols, low.counts, lengths + kLowDistanceLengthsAt, low.codes);
  BuildHuffmanCode(kRepeatLengthSymbols, rep.counts, lengths + kRepeatLengthLengthsAt, rep.codes);
  const uint8_t* mainLengths = lengths + kMainLengthsAt;
  const uint8_t* distLengths = lengths + kDistanceLengthsAt;
  const uint8_t* lowLengths = lengths + kLowDistanceLengthsAt;
  const uint8_t* repLengths = lengths + kRepeatLengthLengthsAt;

  bool hasTables = false;
  // When the block opens with a file start, the tables wait until that token has flushed the old
  // output and called BeginFile, so that they land in the new file's data.
  if (!StartsWithFile) {
    WriteTables(lengths);
    hasTables = true;
  }
  bool closedByFileEnd = false;
  uint32_t runRemaining = 0;
  for (uint32_t t = 0; t < TokenCount; ++t) {
    const LzToken& token = Tokens[t];
    switch (token.Type) {
      case kTokenLiteral:
        PutCode(*this, mainLengths, main.codes, token.Byte);
        break;
      case kTokenMatch: {
        int lengthSlot = LengthSlot(token.Length);
        PutCode(*this, mainLengths, main.codes, kSymbolMatchFirst + lengthSlot);
        if (kLengthBits[lengthSlot] != 0) PutBits(kLengthBits[lengthSlot], token.Length - kLengthBase[lengthSlot]);
        int slot = token.Byte;
        PutCode(*this, distLengths, dist.codes, slot);
        int bits = kDistanceSlotTables.bits[slot];
        uint32_t extra = token.Value - kDistanceSlotTables.base[slot];
        if (slot < kFirstLowCodedSlot) {
          if (bits != 0) PutBits(bits, extra);
        } else {
          // The upper extra bits go out raw and the lowest four through their own code. Counting
          // used Value & 15 while this uses extra & 15, so the bases of these slots must be
          // multiples of 16.
          if (bits > kLowDistanceBits) PutBits(bits - kLowDistanceBits, extra >> kLowDistanceBits);
          if (runRemaining != 0) {
            --runRemaining;
          } else if (token.RunMark == kRunMarkStart) {
            PutCode(*this, lowLengths, low.codes, kLowDistanceRepeatSymbol);
            runRemaining = kLowDistanceRepeatCount;
          } else {
            PutCode(*this, lowLengths, low.codes, extra & 15);
          }
        }
        break;
      }
      case kTokenShortMatch: {
        int slot = ShortDistanceSlot(token.Value);
        PutCode(*this, mainLengths, main.codes, kSymbolShortFirst + slot);
        PutBits(kShortDistanceBits[slot], token.Value - kShortDistanceBase[slot]);
        break;
      }
      case kTokenRepeatLast:
        PutCode(*this, mainLengths, main.codes, kSymbolRepeatLast);
        break;
      case kTokenRepeatDistance: {
        PutCode(*this, mainLengths, main.codes, kSymbolRememberedFirst + token.Value);
        int lengthSlot = LengthSlot(token.Length);
        PutCode(*this, repLengths, rep.codes, lengthSlot);
        if (kLengthBits[lengthSlot] != 0) PutBits(kLengthBits[lengthSlot], token.Length - kLengthBase[lengthSlot]);
        break;
      }
      case kTokenFileStart:
        Finish();
        if (Owner != nullptr) Owner->BeginFile(false);
        // A block holding only the file start sends no tables, and then no end symbol either.
        if (t == 0 && TokenCount > 1) {
          WriteTables(lengths);
          hasTables = true;
        }
        break;
      case kTokenFileEnd: {
        PutCode(*this, mainLengths, main.codes, kSymbolEndOfBlock);
        bool last = t + 1 == TokenCount;
        // The flag is 1 only when no token follows in this block; in that case the closing end
        // symbol after the loop is left out.
        PutBits(2, last ? 1 : 0);
        if (last) closedByFileEnd = true;
        Finish();
        if (Owner != nullptr) Owner->EndFile(false);
        break;
      }
      case kTokenFilterHead: {
        PutCode(*this, mainLengths, main.codes, kSymbolFilter);
        PutBits(8, token.Length);
        uint32_t bodyLength = token.Value;
        // Bodies of 7 to 262 bytes store the length less 7 in one byte, longer ones the whole
        // length in 16 bits.
        if (bodyLength > 6) {
          if (bodyLength <= 262) PutBits(8, bodyLength - 7);
          else PutBits(16, bodyLength);
        }
        // Advances t past the body tokens so the outer loop does not emit them a second time.
        for (uint32_t k = 0; k < bodyLength && t + 1 < TokenCount; ++k) PutBits(8, Tokens[++t].Byte);
        break;
      }
      default:
        break;
    }
  }
  if (hasTables && !closedByFileEnd) {
    PutCode(*this, mainLengths, main.codes, kSymbolEndOfBlock);
    PutBits(1, 1);
    FlushBits();
  }
  PreviousCount = TokenCount;
  TokenCount = 0;
  // Saved only after WriteTables has used the previous lengths. A lone file start also stores
  // lengths that were not sent, but its PreviousCount of 1 makes the next table start from zeros.
  std::memcpy(OldLengths, lengths, sizeof(OldLengths));
  if (Owner != nullptr) Owner->Compact();
}
