// Small routines on 8-bit strings and on wide strings (16-bit units ended by
// a 0 unit). Character classes are plain ASCII: bytes and units above 0x7F
// are never letters and never change under case folding.
#ifndef KEZ_BASE_TEXT_H
#define KEZ_BASE_TEXT_H

#include <cstdint>

// One unit of a wide string.
using WideChar = char16_t;

constexpr int kHostCharsetBufferSize = 1024;
constexpr int kDecimal64BufferSize = 21;  // 20 digits and the terminator

// --- 8-bit helpers ---
const char* EmptyIfNull(const char* s);
// Names pass between archive and host character sets through these hooks; on
// this system both are plain copies (nothing when source is destination).
char* ToHostCharset(const char* source, char* destination);
char* ToArchiveCharset(const char* source, char* destination);
// Into one static 1024-byte buffer, overwritten by each call (not re-entrant).
char* ToHostCharsetStatic(const char* name);

char LowerChar(char c);
char UpperChar(char c);
char* LowerCaseInPlace(char* s);
char* UpperCaseInPlace(char* s);
// Compare the upper-cased strings byte by byte as unsigned values.
int32_t CaseFoldCompare(const char* a, const char* b);
int32_t CaseFoldCompareN(const char* a, const char* b, int32_t n);
char* TrimTrailingBlanks(char* s);  // trailing CR, LF, space, TAB
char* TrimLineBreaks(char* s);      // trailing CR, LF

// Pairs of hexadecimal digits to bytes, spaces skipped before a pair; writes
// at most maxBytes bytes; returns the number written.
int32_t HexTextToBytes(const char* text, uint8_t* output, int32_t maxBytes);
// 2n lower-case digits and a terminator (output holds 2n + 1 bytes).
void BytesToHexText(const uint8_t* bytes, char* output, int32_t n);
int32_t DecimalDigitCount(uint32_t value);
bool IsPrintableText(const char* s);  // every byte in 0x20..0x7F
// Output holds kDecimal64BufferSize bytes.
void Uint64ToDecimal(uint64_t value, char* output);
uint64_t ParseDecimal64(const char* text);  // leading digits, wrapping

// --- 8-bit <-> wide ---
// Each byte becomes one unit by sign extension (0xE9 -> 0xFFE9); at most n
// units, stopping after the terminator. Key derivation and stored names
// depend on the sign extension.
WideChar* NarrowToWide(const char* source, WideChar* destination, int32_t n);
// Each unit becomes its low byte; at most n units, stopping after the terminator.
char* WideToNarrow(const WideChar* source, char* destination, int32_t n);
// Units as little-endian byte pairs; at most n units, stopping after the 0 unit.
uint8_t* WideToLeBytes(const WideChar* source, uint8_t* destination, int32_t n);
WideChar* LeBytesToWide(const uint8_t* source, WideChar* destination, int32_t n);

// --- wide-string family (lengths in units) ---
const WideChar* EmptyIfNullW(const WideChar* s);
int32_t WideLength(const WideChar* s);
WideChar* WideCopy(WideChar* destination, const WideChar* source);
// At most n units; a source of n or more units leaves no terminator.
WideChar* WideCopyN(WideChar* destination, const WideChar* source, int32_t n);
WideChar* WideAppend(WideChar* destination, const WideChar* source);
int32_t WideCompare(const WideChar* a, const WideChar* b);  // -1, 0, 1
// Compares the low bytes of the units with CaseFoldCompare.
int32_t WideCompareNoCase(const WideChar* a, const WideChar* b);
int32_t WideCompareNoCaseN(const WideChar* a, const WideChar* b, int32_t n);
WideChar* WideFindChar(const WideChar* s, WideChar c);
WideChar* WideFindLastChar(const WideChar* s, WideChar c);
WideChar* WideFindAny(const WideChar* s, const WideChar* set);
WideChar* WideLowerCaseInPlace(WideChar* s);
WideChar* WideUpperCaseInPlace(WideChar* s);
WideChar WideCharToUpper(WideChar c);
uint32_t WideToInt(const WideChar* s);  // leading decimal digits, wrapping
bool IsPrintableAsciiW(const WideChar* s);

// --- bounded fixed-buffer helpers: always terminate, never write past size ---
// Copies source into destination of size bytes; returns destination.
char* CopyText(char* destination, const char* source, int32_t size);
// Appends source to the string in destination of size bytes.
char* AppendText(char* destination, const char* source, int32_t size);
WideChar* CopyWide(WideChar* destination, const WideChar* source, int32_t size);
WideChar* AppendWide(WideChar* destination, const WideChar* source, int32_t size);
// snprintf into destination of size bytes; returns destination.
char* FormatText(char* destination, int32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
