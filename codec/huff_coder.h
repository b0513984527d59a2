// Huffman block coder of the LZ stream: collects tokens, builds four
// canonical codes per block and writes table header and codes.
//
// The file start and file end markers travel in the same token stream, so the
// coder is where one file's packed bytes end and the next file's begin; it
// reports those points to its owner (the update's queue of file headers).
#pragma once

#include <cstdint>

#include "codec/bit_output.h"
#include "codec/stream_format.h"

class CoderIO;

enum LzTokenType : uint8_t {
  kTokenLiteral = 0,
  kTokenMatch = 1,
  kTokenShortMatch = 2,
  kTokenRepeatLast = 3,
  kTokenRepeatDistance = 4,
  kTokenFileStart = 5,
  kTokenFileEnd = 6,
  kTokenFilterHead = 7,
  kTokenFilterByte = 8,
};

struct LzToken {
  uint8_t Type;     // LzTokenType
  uint8_t Byte;     // literal or filter byte; the distance slot of a match
  uint8_t Length;   // length code; the flags byte of a filter head
  uint32_t RunMark; // 16 where a run of equal low distance bits starts
  uint32_t Value;   // distance - 1, repeat index, or filter body length
};

// Told by the coder, in stream order, where files start and end. The update's
// queue of pending file headers implements it; nobody else listens.
class HuffCoderOwner {
 public:
  virtual void BeginFile(bool alreadyFlushing) = 0;
  virtual void EndFile(bool alreadyFlushing) = 0;
  virtual void Flush() = 0;
  virtual void Compact() = 0;

 protected:
  ~HuffCoderOwner() = default;
};

constexpr uint32_t kHuffBlockTokens = 16384;

class HuffCoder : public BitOutput {
 public:
  explicit HuffCoder(CoderIO* channel);
  ~HuffCoder() override;

  void PushToken(uint8_t type, uint8_t length, uint32_t value) {
    LzToken& token = Tokens[TokenCount];
    token.Type = type;
    token.Length = length;
    token.Value = value;
    if (++TokenCount >= kHuffBlockTokens) EncodeBlock();
  }
  void PushByteToken(uint8_t type, uint8_t byte) {
    LzToken& token = Tokens[TokenCount];
    token.Type = type;
    token.Byte = byte;
    if (++TokenCount >= kHuffBlockTokens) EncodeBlock();
  }
  // Codes the held tokens now unless n more still fit in this block.
  void Reserve(uint32_t n) {
    if (TokenCount + n >= kHuffBlockTokens) EncodeBlock();
  }
  uint32_t PendingTokens() const { return TokenCount; }

  void EncodeBlock();
  void WriteTables(const uint8_t* lengths);
  void FlushBuffer() override;
  void Finish();
  void ResetTables(bool solid);
  void CopyOldLengths(const uint8_t* lengths);
  void SetOwner(HuffCoderOwner* owner) { Owner = owner; }

  CoderIO* Channel;
  LzToken* Tokens;
  uint32_t TokenCount;
  uint32_t PreviousCount;
  bool StartsWithFile;
  uint8_t OldLengths[stream29::kTableLengths];
  HuffCoderOwner* Owner;

 private:
  // The one call into the data channel (see compressor_channel.cpp).
  void WriteOutput(uint8_t* data, int32_t n);
};

// Code lengths (at most 15) and canonical codes for n symbols from their
// counts. `counts` must have room for 2n - 1 entries. Returns the root node.
int BuildHuffmanCode(int n, uint32_t* counts, uint8_t* lengths, uint32_t* codes);
// Gives a table with exactly one used symbol a second one, so that every
// used table has a proper two-leaf code.
void EnsureTwoSymbols(uint32_t* counts, int n);

// Slots of the stream's length and distance codes.
int LengthSlot(uint32_t lengthCode);
int DistanceSlot(uint32_t distanceMinusOne);
int ShortDistanceSlot(uint32_t distanceMinusOne);
