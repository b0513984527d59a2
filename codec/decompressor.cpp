/*
 * Decodes packed data into a circular window and sends the bytes on, running filter programs from
 * the stream over marked blocks on the way out. Run picks the decoder; DecodeMethod29 loops over
 * symbols from either Huffman tables or the PPM model, and both write at WindowPos. Filter records
 * met in the stream are queued by window position and used up when FlushWindowWithFilters moves
 * FlushedPos towards WindowPos. Tables, distances, positions and filters survive into the next
 * file only under the solid flag, so solid files must be decoded in order.
 */
#include "codec/decompressor.h"

#include <algorithm>
#include <cstring>

#include "codec/ppm_model.h"

using namespace stream29;

namespace {

// Flush well before a match could reach unflushed bytes: an LZ match is at
// most 260 bytes, a PPM match up to 287.
constexpr uint32_t kFlushMargin = 300;
// Bounds on what a stream may ask the decoder to keep. The writer queues a
// handful of filters at a time; a hostile stream must not make every flush
// walk an endless queue.
constexpr size_t kMaxQueuedFilters = 8192;
constexpr size_t kMaxKnownFilters = 1024;
// A filter block has to fit in the machine's memory.
constexpr uint32_t kMaxFilterBlock = kVmMemorySize;
// The main loop tests for input once per symbol, then reads that symbol's codes and extra bits
// with no further test; this margin keeps those reads within the filled bytes while more input
// remains.
constexpr int32_t kReadBorderMargin = 30;
constexpr int32_t kHeaderMargin = 25;
// Covers one pre-code symbol with its repeat count: at most 15 + 7 = 22 bits, which touch no more
// than 4 bytes from any bit offset.
constexpr int32_t kTableCodeMargin = 5;
constexpr int32_t kMoveThreshold = 0x4000;
constexpr uint32_t kMaxFilterBodyCopy = 0x8000;

}  // namespace

Decompressor::Decompressor(CoderIO* coder) : Coder(coder), Ppm(new PpmModel()) {}

Decompressor::~Decompressor() {
  if (!WindowBorrowed) delete[] Window;
  ForgetFilters();
  delete Ppm;
}

void Decompressor::SetWindow(uint8_t* window) {
  if (Window != nullptr && !WindowBorrowed) delete[] Window;
  if (window != nullptr) {
    Window = window;
    WindowBorrowed = true;
  } else {
    Window = new uint8_t[kWindowSize];
    // A damaged stream may copy from before the first decoded byte; zeroing makes such a match
    // give zeros instead of indeterminate memory.
    std::memset(Window, 0, kWindowSize);
    WindowBorrowed = false;
  }
  // The earlier window contents are gone, so nothing that refers to them (distances, tables,
  // queued blocks) may carry over.
  ResetState(false);
}

void Decompressor::Run(int version, bool solid) {
  if (Window == nullptr) SetWindow(nullptr);
  switch (version) {
    case 15:
      DecodeMethod15(solid);
      break;
    case 20:
    case 26:
      DecodeMethod20(solid);
      break;
    case 29:
      DecodeMethod29(solid);
      break;
    default:
      break;
  }
}

// With solid set, the window positions, code tables, distances and filters stay, so matches can
// reach into earlier files. The part below the condition belongs to a single file and is cleared
// either way: WrittenSize, for one, is compared with that file's TargetSize.
void Decompressor::ResetState(bool solid) {
  if (!solid) {
    TablesRead = false;
    std::memset(OldDistances, 0, sizeof(OldDistances));
    OldDistanceIndex = 0;
    LastLength = 0;
    LastDistance = 0;
    std::memset(OldLengths, 0, sizeof(OldLengths));
    WindowPos = 0;
    FlushedPos = 0;
    EscapeValue = kPpmDefaultEscape;
    PpmNeedsRestart = true;
    ForgetFilters();
  }
  ResetBits();
  Vm.CommandAllowance = kVmStreamCommandAllowance;
  PpmError = false;
  WrittenSize = 0;
  InFilled = 0;
  ReadBorder = 0;
  M20ResetState(solid);
}

// Unread bytes move to the front only after more than 0x4000 have been used up, which keeps the
// moves rare. Reaching the end of the data still returns true, as buffered bytes may remain to be
// decoded; the failure comes on a later call, once InAddr has passed InFilled.
bool Decompressor::RefillInput() {
  int32_t left = InFilled - InAddr;
  if (left < 0) return false;
  if (InAddr > kMoveThreshold) {
    if (left > 0) std::memmove(InBuffer, InBuffer + InAddr, static_cast<size_t>(left));
    InAddr = 0;
    InFilled = left;
  }
  // A channel may hand over fewer bytes than asked before its end; keep
  // asking until the buffer is full or the data ends. Requests stay whole
  // multiples of 16 bytes for the data cipher.
  int32_t got = 0;
  for (;;) {
    // Rounded down to a multiple of 16: 100 free bytes ask for 96, and fewer than 16 end the loop.
    int32_t room = (kBufferSize - InFilled) & ~15;
    if (room <= 0) break;
    got = ReadPacked(InBuffer + InFilled, room);
    if (got <= 0) break;
    InFilled += std::min(got, room);
  }
  // Near the end of the data the border lies behind InAddr (20 bytes filled give -10), so the main
  // loop calls here for each symbol and thereby notices when decoding overruns the input.
  ReadBorder = InFilled - kReadBorderMargin;
  return got != -1;
}

// Slot 0 is the newest distance and the oldest drops out. A distance already in the list is stored
// again, unlike the remembered-distance match, which moves its entry to the front.
void Decompressor::PushDistance(uint32_t distance) {
  OldDistances[3] = OldDistances[2];
  OldDistances[2] = OldDistances[1];
  OldDistances[1] = OldDistances[0];
  OldDistances[0] = distance;
}

void Decompressor::CopyMatch29(uint32_t length, uint32_t distance) {
  // The mask wraps a source before the window's start to its far end: position 5 with distance 10
  // gives kWindowSize - 5. Distance 0, possible while the remembered distances are still clear,
  // copies the bytes onto themselves.
  uint32_t source = (WindowPos - distance) & kWindowMask;
  uint8_t* window = Window;
  // The straight copy is taken only if both ranges end below the window size; WindowPos then needs
  // no masking. Otherwise the slow loop wraps both positions at every byte.
  if (source + length < kWindowSize && WindowPos + length < kWindowSize) {
    uint8_t* to = window + WindowPos;
    const uint8_t* from = window + source;
    // An overlapping copy repeats what it has just written: bytes one by one
    // when the source is nearer than a word, else whole words, each of which
    // lies fully behind the bytes it writes.
    uint32_t i = 0;
    if (distance >= 8) {
      for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, from + i, 8);
        std::memcpy(to + i, &word, 8);
      }
    }
    for (; i < length; ++i) to[i] = from[i];
    WindowPos += length;
  } else {
    for (uint32_t i = 0; i < length; ++i) {
      window[WindowPos] = window[source];
      WindowPos = (WindowPos + 1) & kWindowMask;
      source = (source + 1) & kWindowMask;
    }
  }
}

// Runs until the file ends, the input fails, the target size is exceeded or output is suspended.
// Only suspension clears Finished; a call made with Suspended still set skips the reset and
// header, and goes on from the kept state. Leaving the loop by break leads to the final flush,
// while the returns inside it skip that flush.
void Decompressor::DecodeMethod29(bool solid) {
  Finished = true;
  if (!Suspended) {
    ResetState(solid);
    if (!RefillInput()) return;
    if ((!solid || !TablesRead) && !ReadBlockHeader29()) return;
  }
  if (PpmError) return;

  uint8_t* window = Window;
  for (;;) {
    WindowPos &= kWindowMask;
    if (InAddr > ReadBorder && !RefillInput()) break;
    // The masked difference is the room left before WindowPos runs into unflushed bytes. With
    // FlushedPos 1000, position 800 leaves 200 and flushes, while position 1100 leaves nearly the
    // whole window. Equal positions mean that nothing is waiting, which is why the decoder must
    // never catch up a full lap.
    if (FlushedPos != WindowPos && ((FlushedPos - WindowPos) & kWindowMask) < kFlushMargin) {
      FlushWindowWithFilters();
      if (WrittenSize > TargetSize) return;
      if (Suspended) {
        Finished = false;
        return;
      }
    }

    if (BlockKind == 1) {
      int ch = DecodePpmByte();
      if (ch == -1) {
        PpmError = true;
        break;
      }
      // A byte other than the escape is a literal. After the escape, a second byte selects the
      // action, and a code with no action of its own stands for the escape byte as a literal.
      if (ch != EscapeValue) {
        window[WindowPos++] = static_cast<uint8_t>(ch);
        continue;
      }
      int code = DecodePpmByte();
      if (code == kPpmEscEndOfBlock) {
        if (!ReadBlockHeader29()) break;
      } else if (code == kPpmEscEndOfFile || code == -1) {
        break;
      } else if (code == kPpmEscFilter) {
        if (!ReadFilterFromPpm()) break;
      } else if (code == kPpmEscMatch) {
        uint32_t distance = 0;
        bool failed = false;
        for (int i = 0; i < 3; ++i) {
          int b = DecodePpmByte();
          if (b == -1) failed = true;
          // The distance comes high byte first: 1, 2, 3 give 0x010203. A failed byte is folded in
          // as 255, but the failed flag discards the result before it is used.
          distance = (distance << 8) | static_cast<uint8_t>(b);
        }
        int length = DecodePpmByte();
        if (failed || length == -1) break;
        CopyMatch29(static_cast<uint32_t>(length) + kPpmMatchMinLength, distance + kPpmMatchMinDistance);
      } else if (code == kPpmEscRun) {
        int length = DecodePpmByte();
        if (length == -1) break;
        // Distance 1 makes the overlapping copy repeat the last byte written.
        CopyMatch29(static_cast<uint32_t>(length) + kPpmRunMinLength, 1);
      } else {
        window[WindowPos++] = static_cast<uint8_t>(EscapeValue);
      }
      continue;
    }

    uint32_t symbol = ReadHuffmanSymbol(MainTable);
    if (symbol < 256) {
      window[WindowPos++] = static_cast<uint8_t>(symbol);
      continue;
    }
    if (symbol >= static_cast<uint32_t>(kSymbolMatchFirst)) {
      uint32_t code = symbol - kSymbolMatchFirst;
      uint32_t length = kLengthBase[code] + kNewMatchMinLength + ReadBits(kLengthBits[code]);
      uint32_t slot = ReadHuffmanSymbol(DistanceTable);
      uint32_t distance = kDistanceSlotTables.base[slot] + 1;
      int bits = kDistanceSlotTables.bits[slot];
      // Far distances are split: the upper extra bits are read raw and the low part has its own
      // Huffman code. The repeat symbol uses the previous low part for this match and for the next
      // kLowDistanceRepeatCount far matches, which then carry no low symbol.
      if (slot >= static_cast<uint32_t>(kFirstLowCodedSlot)) {
        if (bits > kLowDistanceBits) distance += ReadBits(bits - kLowDistanceBits) << kLowDistanceBits;
        if (LowDistanceRepeats > 0) {
          --LowDistanceRepeats;
          distance += LowDistanceLast;
        } else {
          uint32_t low = ReadHuffmanSymbol(LowDistanceTable);
          if (low == static_cast<uint32_t>(kLowDistanceRepeatSymbol)) {
            LowDistanceRepeats = kLowDistanceRepeatCount;
            distance += LowDistanceLast;
          } else {
            distance += low;
            LowDistanceLast = low;
          }
        }
      } else {
        distance += ReadBits(bits);
      }
      // Far matches are coded shorter than they are: a length read as 3 becomes 4 from
      // kLongDistance1 on and 5 from kLongDistance2 on. LastLength keeps the adjusted value.
      if (distance >= kLongDistance1) {
        ++length;
        if (distance >= kLongDistance2) ++length;
      }
      PushDistance(distance);
      LastDistance = distance;
      LastLength = length;
      CopyMatch29(length, distance);
      continue;
    }
    if (symbol == static_cast<uint32_t>(kSymbolEndOfBlock)) {
      if (!HandleBlockEnd()) break;
      continue;
    }
    if (symbol == static_cast<uint32_t>(kSymbolFilter)) {
      if (!ReadFilterFromBits()) break;
      continue;
    }
    if (symbol == static_cast<uint32_t>(kSymbolRepeatLast)) {
      if (LastLength != 0) CopyMatch29(LastLength, LastDistance);
      continue;
    }
    if (symbol < static_cast<uint32_t>(kSymbolShortFirst)) {
      uint32_t index = symbol - kSymbolRememberedFirst;
      uint32_t distance = OldDistances[index];
      // Moves the chosen distance to the front: 10, 20, 30, 40 with index 2 becomes 30, 10, 20,
      // 40.
      for (uint32_t i = index; i > 0; --i) OldDistances[i] = OldDistances[i - 1];
      OldDistances[0] = distance;
      uint32_t code = ReadHuffmanSymbol(RepeatLengthTable);
      uint32_t length = kLengthBase[code] + kRememberedMinLength + ReadBits(kLengthBits[code]);
      LastDistance = distance;
      LastLength = length;
      CopyMatch29(length, distance);
      continue;
    }
    // 263..270: length 2 at a short distance.
    uint32_t index = symbol - kSymbolShortFirst;
    uint32_t distance = kShortDistanceBase[index] + 1 + ReadBits(kShortDistanceBits[index]);
    PushDistance(distance);
    LastDistance = distance;
    LastLength = 2;
    CopyMatch29(2, distance);
  }
  FlushWindowWithFilters();
}

// Bit 1 means that another block with its own header follows. Bits 00 end the file and keep the
// tables for the next solid file; bits 01 end it and make that file read a header. False stops the
// main loop.
bool Decompressor::HandleBlockEnd() {
  uint32_t bits = Peek16();
  if (bits & 0x8000) {
    Skip(1);
    TablesRead = false;
    return ReadBlockHeader29();
  }
  Skip(2);
  TablesRead = (bits & 0x4000) == 0;
  return false;
}

bool Decompressor::ReadBlockHeader29() {
  if (InAddr > InFilled - kHeaderMargin && !RefillInput()) return false;
  AlignToByte();
  uint32_t bits = Peek16();
  if (bits & 0x8000) {
    BlockKind = 1;
    // A PPM block replaces the Huffman tables' role, so a solid file that follows must start with
    // a header. The flag bits are not skipped here, as they belong to the byte StartPpmBlock
    // examines.
    TablesRead = false;
    return StartPpmBlock();
  }
  BlockKind = 0;
  LowDistanceLast = 0;
  LowDistanceRepeats = 0;
  // Table lengths are coded as differences from OldLengths; clearing these makes the new ones
  // absolute.
  if ((bits & 0x4000) == 0) std::memset(OldLengths, 0, sizeof(OldLengths));
  Skip(2);

  uint8_t preLengths[kPreCodeSymbols];
  for (int i = 0; i < kPreCodeSymbols;) {
    uint32_t length = ReadBits(4);
    if (length == static_cast<uint32_t>(kPreCodeLengthEscape)) {
      // The escape length is followed by a count: 0 means the escape value itself is the length,
      // while 3 means 5 zero lengths.
      uint32_t zeros = ReadBits(4);
      if (zeros == 0) {
        preLengths[i++] = static_cast<uint8_t>(kPreCodeLengthEscape);
      } else {
        for (zeros += 2; zeros > 0 && i < kPreCodeSymbols; --zeros) preLengths[i++] = 0;
      }
    } else {
      preLengths[i++] = static_cast<uint8_t>(length);
    }
  }
  BuildCanonicalTable(preLengths, PreCodeTable, kPreCodeSymbols);

  uint8_t lengths[kTableLengths];
  for (int i = 0; i < kTableLengths;) {
    if (InAddr > InFilled - kTableCodeMargin && !RefillInput()) return false;
    uint32_t symbol = ReadHuffmanSymbol(PreCodeTable);
    if (symbol < 16) {
      // The sum wraps modulo 16, so lengths can also shrink: old length 14 with symbol 3 gives 1.
      lengths[i] = static_cast<uint8_t>((symbol + OldLengths[i]) & 15);
      ++i;
    } else if (symbol < static_cast<uint32_t>(kPreCodeZerosShort)) {
      // The short form repeats the previous length 3 to 10 times, the long form 11 to 138 times;
      // the loop cuts a run that would pass the end of the array.
      uint32_t count = symbol == static_cast<uint32_t>(kPreCodeRepeatShort) ? 3 + ReadBits(3) : 11 + ReadBits(7);
      // A repeat with nothing to repeat: the writer never makes one.
      if (i == 0) return false;
      for (; count > 0 && i < kTableLengths; --count, ++i) lengths[i] = lengths[i - 1];
    } else {
      uint32_t count = symbol == static_cast<uint32_t>(kPreCodeZerosShort) ? 3 + ReadBits(3) : 11 + ReadBits(7);
      for (; count > 0 && i < kTableLengths; --count) lengths[i++] = 0;
    }
  }
  // Tables count as read only once they are built from data really read.
  if (InAddr > InFilled) return false;
  BuildCanonicalTable(lengths + kMainLengthsAt, MainTable, kMainSymbols);
  BuildCanonicalTable(lengths + kDistanceLengthsAt, DistanceTable, kDistanceSlots);
  BuildCanonicalTable(lengths + kLowDistanceLengthsAt, LowDistanceTable, kLowDistanceSymbols);
  BuildCanonicalTable(lengths + kRepeatLengthLengthsAt, RepeatLengthTable, kRepeatLengthSymbols);
  std::memcpy(OldLengths, lengths, sizeof(OldLengths));
  TablesRead = true;
  return true;
}

// The flag byte is only looked at, without advancing the input. A block that continues an earlier
// model is refused when there is none to continue.
bool Decompressor::StartPpmBlock() {
  bool restart = (InBuffer[InAddr] & kPpmFlagRestart) != 0;
  if (PpmNeedsRestart && !restart) return false;
  if (!Ppm->BeginDecoding(this, EscapeValue)) return false;
  PpmNeedsRestart = false;
  return true;
}

int Decompressor::DecodePpmByte() {
  int byte = Ppm->DecodeByte();
  if (byte < 0) PpmNeedsRestart = true;
  return byte;
}

bool Decompressor::ReadFilterFromBits() {
  uint32_t flags = ReadBits(8);
  uint32_t length = (flags & kFilterBodySizeMask) + 1;
  if (length == kFilterBodySizeByte + 1) {
    // The byte form gives lengths 7 to 262, the word form a plain 16-bit length. The whole body is
    // taken from the input before parsing, so the main reader already stands behind the record.
    length = ReadBits(8) + 7;
  } else if (length == kFilterBodySizeWord + 1) {
    length = ReadBits(16);
  }
  std::vector<uint8_t> body(length);
  for (uint32_t i = 0; i < length; ++i) {
    if (InAddr >= InFilled - 1 && !RefillInput() && i + 1 < length) return false;
    body[i] = static_cast<uint8_t>(ReadBits(8));
  }
  return ParseFilterRecord(flags, body.data(), length);
}

bool Decompressor::ReadFilterFromPpm() {
  int flags = DecodePpmByte();
  if (flags == -1) return false;
  uint32_t length = (static_cast<uint32_t>(flags) & kFilterBodySizeMask) + 1;
  if (length == kFilterBodySizeByte + 1) {
    int b = DecodePpmByte();
    if (b == -1) return false;
    length = static_cast<uint32_t>(b) + 7;
  } else if (length == kFilterBodySizeWord + 1) {
    int high = DecodePpmByte();
    int low = DecodePpmByte();
    if (high == -1 || low == -1) return false;
    length = (static_cast<uint32_t>(high) << 8) | static_cast<uint32_t>(low);
  }
  std::vector<uint8_t> body(length);
  for (uint32_t i = 0; i < length; ++i) {
    int b = DecodePpmByte();
    if (b == -1) return false;
    body[i] = static_cast<uint8_t>(b);
  }
  return ParseFilterRecord(static_cast<uint32_t>(flags), body.data(), length);
}

// Reads and checks the record into locals first, then changes Filters, BlockLengths and Queue.
// Even a request to forget all filters is only noted until then, with the known counts taken as 0
// meanwhile.
bool Decompressor::ParseFilterRecord(uint32_t flags, const uint8_t* body, uint32_t length) {
  BitReader reader;
  uint32_t size = std::min(length, kMaxFilterBodyCopy);
  if (size > 0) std::memcpy(reader.InBuffer, body, size);
  const int64_t endBit = int64_t(size) * 8;
  // Every field must lie inside the body; one that runs past it fails the
  // record. Nothing changes until the whole record has been read and found
  // valid.
  auto overrun = [&reader, endBit]() { return int64_t(reader.InAddr) * 8 + reader.InBit > endBit; };
  Vm.AllocateMemory();

  bool forget = false;
  uint32_t index = LastFilter;
  if (flags & kFilterFlagNewIndex) {
    uint32_t number = FilterVm::ReadNumber(reader);
    if (number == 0) {
      forget = true;
      index = 0;
    } else {
      // With 3 known filters, number 4 gives index 3, a new filter whose code must follow; number
      // 5 gives index 4 and is rejected.
      index = number - 1;
    }
  }
  const size_t known = forget ? 0 : Filters.size();
  const size_t lengthsKnown = forget ? 0 : BlockLengths.size();
  if (overrun() || index > known || index > lengthsKnown) return false;
  const bool isNew = index == known;
  if (isNew && known >= kMaxKnownFilters) return false;

  uint32_t start = FilterVm::ReadNumber(reader);
  if (flags & kFilterFlagStartPlus258) start += kFilterStartBias;
  uint32_t blockLength = index < lengthsKnown ? BlockLengths[index] : 0;
  if (flags & kFilterFlagLength) blockLength = FilterVm::ReadNumber(reader);
  if (overrun() || blockLength > kMaxFilterBlock) return false;

  const uint32_t invocationCount = isNew ? 0 : Filters[index]->InvocationCount + 1;
  uint32_t registers[kVmInitialRegisters] = {};
  registers[3] = kVmGlobalAddress;
  registers[4] = blockLength;
  registers[5] = invocationCount;
  if (flags & kFilterFlagRegisters) {
    uint32_t mask = reader.ReadBits(kFilterRegisterMaskBits);
    // Registers 3 to 5 have the defaults set above, the others 0; each mask bit replaces one of
    // them with a number from the record.
    for (int i = 0; i < kVmInitialRegisters; ++i) {
      if (mask & (1u << i)) registers[i] = FilterVm::ReadNumber(reader);
    }
    if (overrun()) return false;
  }

  std::vector<uint8_t> code;
  if (isNew) {
    uint32_t codeSize = FilterVm::ReadNumber(reader);
    if (overrun() || codeSize == 0 || codeSize > kMaxFilterCodeSize) return false;
    code.resize(codeSize);
    for (uint32_t i = 0; i < codeSize; ++i) {
      code[i] = static_cast<uint8_t>(reader.ReadBits(8));
      if (overrun()) return false;
    }
  }

  std::vector<uint8_t> global(kGlobalFixedSize, 0);
  if (flags & kFilterFlagUserData) {
    uint32_t dataSize = FilterVm::ReadNumber(reader);
    if (overrun() || dataSize > kMaxFilterUserData) return false;
    global.resize(kGlobalFixedSize + dataSize, 0);
    for (uint32_t i = 0; i < dataSize; ++i) {
      global[kGlobalFixedSize + i] = static_cast<uint8_t>(reader.ReadBits(8));
      if (overrun()) return false;
    }
  }

  // The queue, compacted, must have room.
  size_t used = 0;
  for (FilterRecord* record : Queue) used += record != nullptr;
  if (!forget && used >= kMaxQueuedFilters) return false;

  // The record is valid: apply it.
  if (forget) ForgetFilters();
  LastFilter = index;
  if (isNew) {
    Filters.push_back(new FilterRecord());
    BlockLengths.push_back(0);
    Vm.Compile(code.data(), static_cast<uint32_t>(code.size()), Filters.back()->Program);
  } else {
    Filters[index]->InvocationCount = invocationCount;
  }
  FilterRecord* filter = Filters[index];
  BlockLengths[index] = blockLength;

  auto* invocation = new FilterRecord();
  invocation->InvocationCount = invocationCount;
  invocation->BlockStart = (start + WindowPos) & kWindowMask;
  invocation->BlockLength = blockLength;
  // True when the block begins beyond the point where the writer laps the old unflushed data. With
  // WindowPos 1000, FlushedPos 1500 and start 600, the block sits at 1600, inside bytes still
  // waiting from the previous lap, so the next flush must pass over it.
  invocation->NextWindow =
      FlushedPos != WindowPos && ((FlushedPos - WindowPos) & kWindowMask) <= start;
  FilterProgram& program = invocation->Program;
  // The invocation borrows the commands of the entry in Filters, so that entry must outlive it.
  // Growing the vector moves only pointers, not the records.
  program.SharedCommands = &filter->Program.Commands;
  size_t staticSize = filter->Program.StaticData.size();
  if (staticSize > 0 && staticSize <= kVmMaxStaticData) program.StaticData = filter->Program.StaticData;
  std::memcpy(program.InitRegisters, registers, sizeof(registers));

  for (int i = 0; i < kVmInitialRegisters; ++i) FilterVm::PutU32(global.data() + 4 * i, registers[i]);
  FilterVm::PutU32(global.data() + kGlobalBlockLength, blockLength);
  FilterVm::PutU32(global.data() + kGlobalOutputAddress, 0);
  FilterVm::PutU32(global.data() + kGlobalInvocationCount, invocationCount);
  program.GlobalData = std::move(global);

  // Compact the queue, then take its first empty slot.
  used = 0;
  // Closes gaps without changing the order, which the flush relies on to chain filters: A, empty,
  // B becomes A, B, empty. The slot is cleared before the store so that an entry already in place
  // survives.
  for (size_t i = 0; i < Queue.size(); ++i) {
    if (Queue[i] != nullptr) {
      FilterRecord* record = Queue[i];
      Queue[i] = nullptr;
      Queue[used++] = record;
    }
  }
  if (used == Queue.size()) Queue.push_back(invocation);
  else Queue[used] = invocation;
  return true;
}

// Frees the queue together with the filters whose commands its entries borrow. Both lists end up
// empty, so a repeated call does nothing.
void Decompressor::ForgetFilters() {
  BlockLengths.clear();
  LastFilter = 0;
  for (FilterRecord* record : Queue) delete record;
  Queue.clear();
  for (FilterRecord* record : Filters) delete record;
  Filters.clear();
}

void Decompressor::RunFilter(FilterRecord& invocation) {
  FilterProgram& program = invocation.Program;
  if (!program.GlobalData.empty()) {
    // The program sees how much of the file was produced before its block: the low 32 bits in
    // register 6, the full 64-bit count in global memory.
    program.InitRegisters[6] = static_cast<uint32_t>(WrittenSize);
    uint8_t* global = program.GlobalData.data();
    FilterVm::PutU32(global + kGlobalWrittenLow, static_cast<uint32_t>(WrittenSize));
    FilterVm::PutU32(global + kGlobalWrittenHigh, static_cast<uint32_t>(static_cast<uint64_t>(WrittenSize) >> 32));
  }
  Vm.RunProgram(program);
}

// Walks the queue in order, writing plain bytes up to each block and the filtered output in place
// of the block. Filters work on a copy in the machine's memory, so the window keeps the unfiltered
// bytes that later matches refer to.
void Decompressor::FlushWindowWithFilters() {
  uint32_t written = FlushedPos;
  uint32_t available = (WindowPos - written) & kWindowMask;
  for (size_t i = 0; i < Queue.size(); ++i) {
    FilterRecord* invocation = Queue[i];
    if (invocation == nullptr) continue;
    if (invocation->NextWindow) {
      invocation->NextWindow = false;
      continue;
    }
    uint32_t start = invocation->BlockStart;
    uint32_t length = invocation->BlockLength;
    if (((start - written) & kWindowMask) >= available) continue;
    if (written != start) {
      WriteWindowArea(written, start);
      written = start;
      available = (WindowPos - start) & kWindowMask;
    }
    if (available < length) {
      // The block is not fully decoded yet, so flushing stops at its start and resumes there next
      // time. The entries from here on are not visited in this pass, so their one-time skip is
      // used up now.
      for (size_t j = i; j < Queue.size(); ++j) {
        if (Queue[j] != nullptr) Queue[j]->NextWindow = false;
      }
      FlushedPos = written;
      return;
    }

    Vm.AllocateMemory();
    uint32_t blockEnd = (start + length) & kWindowMask;
    if (start + length <= kWindowSize) {
      Vm.CopyToMemory(0, Window + start, length);
    } else {
      uint32_t firstPart = kWindowSize - start;
      Vm.CopyToMemory(0, Window + start, firstPart);
      Vm.CopyToMemory(firstPart, Window, blockEnd);
      WindowWrapped = true;
    }
    RunFilter(*invocation);
    const uint8_t* output = Vm.Memory() + invocation->Program.OutputAddress;
    uint32_t outputSize = invocation->Program.OutputSize;
    delete invocation;
    Queue[i] = nullptr;

    // Neighbouring entries for the same start, whose length equals the previous output size, form
    // a chain: each takes the output of the one before, and only the last result is written.
    while (i + 1 < Queue.size()) {
      FilterRecord* next = Queue[i + 1];
      if (next == nullptr || next->BlockStart != start || next->BlockLength != outputSize) break;
      Vm.CopyToMemory(0, output, outputSize);
      RunFilter(*next);
      output = Vm.Memory() + next->Program.OutputAddress;
      outputSize = next->Program.OutputSize;
      delete next;
      Queue[++i] = nullptr;
    }

    // Cut at the entry's size like plain output: a filter must not make a
    // file longer than its header says.
    OutputStarted = true;
    WriteOutput(output, outputSize);
    // Moves on by the block's length in the window, not by the output size, which may differ.
    written = blockEnd;
    available = (WindowPos - written) & kWindowMask;
  }
  WriteWindowArea(written, WindowPos);
  FlushedPos = WindowPos;
}

// Equal positions mean an empty range, never a full window. An end below the start means that the
// range wraps and goes out in two pieces.
void Decompressor::WriteWindowArea(uint32_t start, uint32_t end) {
  if (start == end) return;
  OutputStarted = true;
  if (end < start) {
    WriteOutput(Window + start, kWindowSize - start);
    WriteOutput(Window, end);
    WindowWrapped = true;
  } else {
    WriteOutput(Window + start, end - start);
  }
}

// Sends no more than TargetSize allows but counts everything: with target 100 and 90 written, 30
// bytes send 10 and raise WrittenSize to 120. That excess is what tells the main loop to stop.
void Decompressor::WriteOutput(const uint8_t* data, size_t size) {
  if (TargetSize > WrittenSize) {
    int64_t room = TargetSize - WrittenSize;
    size_t count = static_cast<int64_t>(size) < room ? size : static_cast<size_t>(room);
    if (count > 0) WriteUnpacked(data, static_cast<int32_t>(count));
  }
  WrittenSize += static_cast<int64_t>(size);
}
