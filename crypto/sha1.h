// SHA-1. The update step rewrites whole 64-byte blocks of the caller's buffer
// in place, and the digest comes out as five host-order words: the keys of
// encrypted archives and stored signatures depend on both.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
  uint32_t state[5];
  uint32_t bitCount[2];  // low word first
  uint8_t block[64];
};

void Sha1Init(Sha1Context& context);
void Sha1Update(Sha1Context& context, uint8_t* data, size_t length);
void Sha1Final(Sha1Context& context, uint32_t out[5]);
void Sha1Compress(uint32_t state[5], uint8_t block[64]);
