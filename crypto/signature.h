// Signatures for authenticity information: two SHA-1 digests of the data
// make the message number, a SHA-1 counter generator seeded from the
// private-key text gives the private number and the nonces, and the
// signature is a pair (r, s) on the curve, travelling as hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/big_num.h"

class File;

// Words: 0 how many words the generator hashes, 1 its counter, 2..6 the
// digest of the private-key text, 7..11 and 12..16 the two data digests.
constexpr int kHashStateWords = 18;
using SignHashState = uint32_t[kHashStateWords];

// The out text of SignData: the length prefix, s and r, a terminator.
constexpr int kSignatureTextSize = 2 + 2 * 64 + 1;
// The hexadecimal text of a packed public key (16 limbs) and its end.
constexpr int kKeyTextSize = 4 * kBigNumMaxLimbs + 1;
// A file bound with only the top bit set means no bound.
constexpr uint64_t kNoFileBound = uint64_t(1) << 63;
constexpr int32_t kHashChunkSize = 0x4000;

void HashTextSeed(SignHashState& state, const char* text);
uint16_t NextNonceWord(SignHashState& state);
void MakeNonce(SignHashState& state, BigNum& out);
// The data digests; a block is changed in place as the hashing leaves it.
void HashFileInto(SignHashState& state, File& file, uint64_t bound);
void HashFileToNumber(SignHashState& state, File& file, uint64_t bound);
void HashBlockToNumber(SignHashState& state, uint8_t* block, size_t length);
// The message number from the data digests (count 15).
BigNum MessageNumber(const SignHashState& state);

// Returns the position just after the parsed text. Numbers longer than
// 16 limbs do not fit any key or signature and come out as zero.
const char* BigNumFromHex(const char* text, BigNum& out);
// Out must hold 4 characters per limb and a terminator.
void BigNumToHex(const BigNum& number, char* out, size_t outSize);

// r = (x(k·G) + m) mod n, s = (k - a·r) mod n; false when r is 0.
bool SignNumbers(const BigNum& a, const BigNum& k, const BigNum& m, BigNum& r, BigNum& s);
bool VerifyNumbers(const BigNum& publicNumber, const BigNum& r, const BigNum& s, const BigNum& m);

// Signs the block, or the file from its position to its end when one is
// given; out holds kSignatureTextSize characters. False when the field
// tables cannot be had (out is then empty).
bool SignData(uint8_t* block, size_t length, File* file, const char* privateText, char* out);
// Checks the block's first bound bytes, or the file up to the bound.
bool VerifyData(uint8_t* block, File* file, uint64_t bound, const char* publicText,
                const char* signatureText);
bool SignFile(File& file, const char* privateText, char* out);
bool VerifyFile(File& file, uint64_t bound, const char* publicText, const char* signatureText);
bool VerifyBlock(uint8_t* block, size_t length, const char* publicText, const char* signatureText);
// The public-key text matching a private-key text; out holds kKeyTextSize.
bool DerivePublicKey(const char* privateText, char* out);
