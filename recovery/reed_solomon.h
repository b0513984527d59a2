// Reed-Solomon erasure coding over GF(2^8) (polynomial 0x11D, alpha = 2):
// one byte from each volume forms a codeword, data first, parity last.
#pragma once

#include <cstdint>

constexpr int kMaxCodewordLength = 255;

struct ReedSolomonCoder {
  int32_t Exp[512];
  int32_t Log[256];
  int32_t Generator[256];     // degrees 0..M-1; degree M is 1
  int32_t ErasureRoots[256];  // degree of each erased position found
  int32_t RootCount;
  int32_t ForneyDenominators[256];
  int32_t ParityCount;
  int32_t Locator[257];
  bool LocatorReady;

  void Setup(int parityCount);
  void ComputeParity(const uint8_t* data, int dataCount, uint8_t* parity);
  // Restores the erased positions in place; false when it cannot.
  bool CorrectErasures(uint8_t* codeword, int length, const int* positions, int count);
  void MultiplyPolynomials(const int32_t* p, const int32_t* q, int32_t* result);

 private:
  void BuildFieldTables();
  void BuildGenerator();
  int32_t Mul(int32_t u, int32_t v) const { return (u == 0 || v == 0) ? 0 : Exp[Log[u] + Log[v]]; }
  int32_t Inv(int32_t v) const { return Exp[255 - Log[v]]; }
};
