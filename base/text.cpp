/*
 * Provides the string primitives for 8-bit text and 16-bit wide text: case folding, comparison,
 * number and hex conversion, and copying. Case changes touch ASCII letters only and do not depend
 * on the locale. Comparisons without case fold copies in stack buffers, the wide ones after
 * reducing units to bytes, and finish in CompareBytes. Copies that take a size terminate the
 * result whenever the size is positive, while those that take a count n stop after n units and may
 * leave no terminator. Only ToHostCharsetStatic keeps a buffer between calls.
 */
#include "base/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The first two sizes include the terminator; the wide one counts characters and its buffers add
// one.
constexpr int kFoldBuffer = 2048;
constexpr int kFoldBufferN = 512;
constexpr int kWideFoldBufferN = 2047;

const WideChar kEmptyWide[1] = {0};

bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Upper-cased copy into a fixed buffer; over-long text is cut.
void FoldCopy(char* destination, const char* source, int32_t size) {
  CopyText(destination, source, size);
  UpperCaseInPlace(destination);
}

// Compares as unsigned bytes, so 0x80 and above sort after ASCII. Stopping at a shared terminator
// keeps the unwritten rest of the fold buffers from being read.
int32_t CompareBytes(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return int32_t(x) - int32_t(y);
    if (x == 0) break;
  }
  return 0;
}

// Low bytes of at most size - 1 units, terminated.
void WideToNarrowCut(const WideChar* source, char* destination, int32_t size) {
  int32_t i = 0;
  for (; i < size - 1 && source[i] != 0; i++) destination[i] = static_cast<char>(source[i] & 0xFF);
  destination[i] = 0;
}

}  // namespace

const char* EmptyIfNull(const char* s) { return s == nullptr ? "" : s; }

char* ToHostCharset(const char* source, char* destination) {
  // The bytes pass through unchanged. The destination must hold the whole text and its terminator,
  // as no size is checked.
  if (source != destination) std::memmove(destination, source, std::strlen(source) + 1);
  return destination;
}

char* ToArchiveCharset(const char* source, char* destination) {
  if (source != destination) std::memmove(destination, source, std::strlen(source) + 1);
  return destination;
}

// The result stays valid until the next call, which overwrites it; two results cannot be used
// together. A null name gives an empty string.
char* ToHostCharsetStatic(const char* name) {
  static char buffer[kHostCharsetBufferSize];
  return CopyText(buffer, EmptyIfNull(name), kHostCharsetBufferSize);
}

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

char* LowerCaseInPlace(char* s) {
  for (char* p = s; *p != 0; p++) *p = LowerChar(*p);
  return s;
}

char* UpperCaseInPlace(char* s) {
  for (char* p = s; *p != 0; p++) *p = UpperChar(*p);
  return s;
}

// Folding to upper case also fixes the order: '_' (0x5F) sorts after 'B' (0x42), where lower case
// would put it before 'b'. Text past 2047 characters does not take part.
int32_t CaseFoldCompare(const char* a, const char* b) {
  char x[kFoldBuffer], y[kFoldBuffer];
  FoldCopy(x, a, kFoldBuffer);
  FoldCopy(y, b, kFoldBuffer);
  return CompareBytes(x, y, kFoldBuffer);
}

// At most 511 characters are compared, whatever n is. An n of zero or less compares nothing and
// gives 0.
int32_t CaseFoldCompareN(const char* a, const char* b, int32_t n) {
  char x[kFoldBufferN], y[kFoldBufferN];
  FoldCopy(x, a, kFoldBufferN);
  FoldCopy(y, b, kFoldBufferN);
  return CompareBytes(x, y, n < kFoldBufferN ? n : kFoldBufferN);
}

char* TrimTrailingBlanks(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n' || s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  s[n] = 0;
  return s;
}

char* TrimLineBreaks(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) n--;
  s[n] = 0;
  return s;
}

// Reads digits in pairs and skips blanks before a pair; a character that is no hex digit counts as
// 0. "1f 3" gives 0x1F and 0x30, because a lone digit is the high half.
int32_t HexTextToBytes(const char* text, uint8_t* output, int32_t maxBytes) {
  int32_t count = 0;
  const char* p = text;
  while (*p != 0 && count < maxBytes) {
    while (*p == ' ') p++;
    if (*p == 0) break;
    int high = HexValue(p[0]);
    // A lone last digit still gives a byte; never step past the terminator.
    int low = p[1] != 0 ? HexValue(p[1]) : 0;
    output[count++] = static_cast<uint8_t>(high * 16 + low);
    p += (p[1] != 0) ? 2 : 1;
  }
  return count;
}

// Needs 2 * n + 1 characters of output. Byte 0xA5 becomes "a5"; an n of zero or less gives an
// empty string.
void BytesToHexText(const uint8_t* bytes, char* output, int32_t n) {
  static const char kDigits[] = "0123456789abcdef";
  for (int32_t i = 0; i < n; i++) {
    output[2 * i] = kDigits[bytes[i] >> 4];
    output[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  output[n > 0 ? 2 * n : 0] = 0;
}

int32_t DecimalDigitCount(uint32_t value) {
  // Starts at 1 so that 0 counts as one digit; 100 is divided twice and gives 3.
  int32_t digits = 1;
  while (value > 9) {
    value /= 10;
    digits++;
  }
  return digits;
}

bool IsPrintableText(const char* s) {
  for (; *s != 0; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

void Uint64ToDecimal(uint64_t value, char* output) {
  char digits[kDecimal64BufferSize];
  int n = 0;
  // Digits come out lowest first and are reversed below. Testing after the first digit makes 0
  // print as "0". The largest value has 20 digits, so the output needs up to 21 characters.
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; i++) output[i] = digits[n - 1 - i];
  output[n] = 0;
}

// Takes no sign or leading blank and stops at the first other character: "12x" gives 12, and ""
// gives 0. Values past 64 bits wrap.
uint64_t ParseDecimal64(const char* text) {
  uint64_t value = 0;
  for (; IsDigit(static_cast<unsigned char>(*text)); text++) value = value * 10 + uint64_t(*text - '0');
  return value;
}

// Byte 0xE9 widens to 0xFFE9, and WideToNarrow takes the low byte back, so the pair returns the
// original text.
WideChar* NarrowToWide(const char* source, WideChar* destination, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    // Sign extension: signed char -> 16 bits.
    destination[i] = static_cast<WideChar>(static_cast<int16_t>(static_cast<signed char>(source[i])));
    if (source[i] == 0) break;
  }
  return destination;
}

char* WideToNarrow(const WideChar* source, char* destination, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    destination[i] = static_cast<char>(source[i] & 0xFF);
    if (source[i] == 0) break;
  }
  return destination;
}

// Writes the low byte first whatever the host's byte order: 0x0416 becomes 16 04. The destination
// needs room for 2 * n bytes, and the zero unit is written too if reached.
uint8_t* WideToLeBytes(const WideChar* source, uint8_t* destination, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    destination[2 * i] = static_cast<uint8_t>(source[i] & 0xFF);
    destination[2 * i + 1] = static_cast<uint8_t>(source[i] >> 8);
    if (source[i] == 0) break;
  }
  return destination;
}

WideChar* LeBytesToWide(const uint8_t* source, WideChar* destination, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    // The bytes are joined by shifting, so the source needs no 16-bit alignment.
    destination[i] = static_cast<WideChar>(source[2 * i] | (source[2 * i + 1] << 8));
    if (destination[i] == 0) break;
  }
  return destination;
}

const WideChar* EmptyIfNullW(const WideChar* s) { return s == nullptr ? kEmptyWide : s; }

int32_t WideLength(const WideChar* s) {
  int32_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

WideChar* WideCopy(WideChar* destination, const WideChar* source) {
  int32_t i = 0;
  // Copying before the test carries the terminator over as well. Nothing limits the length, so the
  // destination must have room.
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
  return destination;
}

WideChar* WideCopyN(WideChar* destination, const WideChar* source, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    destination[i] = source[i];
    if (source[i] == 0) break;
  }
  return destination;
}

WideChar* WideAppend(WideChar* destination, const WideChar* source) {
  WideCopy(destination + WideLength(destination), source);
  return destination;
}

// Orders by unit value. A prefix sorts first, as its zero meets a larger unit: "ab" against "abc"
// gives -1.
int32_t WideCompare(const WideChar* a, const WideChar* b) {
  for (;; a++, b++) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

int32_t WideCompareNoCase(const WideChar* a, const WideChar* b) {
  char x[kFoldBuffer], y[kFoldBuffer];
  WideToNarrowCut(a, x, kFoldBuffer);
  WideToNarrowCut(b, y, kFoldBuffer);
  return CaseFoldCompare(x, y);
}

int32_t WideCompareNoCaseN(const WideChar* a, const WideChar* b, int32_t n) {
  char x[kWideFoldBufferN + 1], y[kWideFoldBufferN + 1];
  // Clamped so that n + 1 fits the buffers and is at least 1, which WideToNarrowCut needs to place
  // its terminator.
  if (n > kWideFoldBufferN) n = kWideFoldBufferN;
  if (n < 0) n = 0;
  WideToNarrowCut(a, x, n + 1);
  WideToNarrowCut(b, y, n + 1);
  UpperCaseInPlace(x);
  UpperCaseInPlace(y);
  return CompareBytes(x, y, n);
}

// Searching for zero gives null, unlike strchr, because the loop ends before the terminator is
// compared.
WideChar* WideFindChar(const WideChar* s, WideChar c) {
  for (; *s != 0; s++)
    if (*s == c) return const_cast<WideChar*>(s);
  return nullptr;
}

WideChar* WideFindLastChar(const WideChar* s, WideChar c) {
  const WideChar* found = nullptr;
  for (; *s != 0; s++)
    if (*s == c) found = s;
  return const_cast<WideChar*>(found);
}

WideChar* WideFindAny(const WideChar* s, const WideChar* set) {
  for (; *s != 0; s++)
    if (WideFindChar(set, *s) != nullptr) return const_cast<WideChar*>(s);
  return nullptr;
}

// Units above 0x7F are left alone; the cast to char would lose their high byte.
WideChar WideCharToUpper(WideChar c) { return c <= 0x7F ? WideChar(UpperChar(char(c))) : c; }

WideChar* WideLowerCaseInPlace(WideChar* s) {
  for (WideChar* p = s; *p != 0; p++)
    if (*p <= 0x7F) *p = WideChar(LowerChar(char(*p)));
  return s;
}

WideChar* WideUpperCaseInPlace(WideChar* s) {
  for (WideChar* p = s; *p != 0; p++) *p = WideCharToUpper(*p);
  return s;
}

uint32_t WideToInt(const WideChar* s) {
  uint32_t value = 0;
  for (; *s >= '0' && *s <= '9'; s++) value = value * 10u + uint32_t(*s - '0');
  return value;
}

bool IsPrintableAsciiW(const WideChar* s) {
  for (; *s != 0; s++)
    if (*s < 0x20 || *s > 0x7F) return false;
  return true;
}

// The size includes the terminator: "abcdef" with size 4 gives "abc". Copying forward also works
// when source and destination are the same.
char* CopyText(char* destination, const char* source, int32_t size) {
  if (size <= 0) return destination;
  int32_t i = 0;
  for (; i < size - 1 && source[i] != 0; i++) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

char* AppendText(char* destination, const char* source, int32_t size) {
  if (size <= 0) return destination;
  // The search stays inside the buffer even if it holds no terminator. At size - 1 the copy gets a
  // size of 1 and just writes the terminator there.
  int32_t length = 0;
  while (length < size - 1 && destination[length] != 0) length++;
  CopyText(destination + length, source, size - length);
  return destination;
}

WideChar* CopyWide(WideChar* destination, const WideChar* source, int32_t size) {
  if (size <= 0) return destination;
  int32_t i = 0;
  for (; i < size - 1 && source[i] != 0; i++) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

WideChar* AppendWide(WideChar* destination, const WideChar* source, int32_t size) {
  if (size <= 0) return destination;
  int32_t length = 0;
  while (length < size - 1 && destination[length] != 0) length++;
  CopyWide(destination + length, source, size - length);
  return destination;
}

char* FormatText(char* destination, int32_t size, const char* format, ...) {
  if (size <= 0) return destination;
  va_list args;
  va_start(args, format);
  // Cuts the text to size - 1 characters and terminates it. The arguments must not point into
  // destination, since vsnprintf does not allow overlap.
  std::vsnprintf(destination, size_t(size), format, args);
  va_end(args);
  return destination;
}
