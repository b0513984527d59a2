// AES-128 (table driven, tables built at run time) in CBC chaining; the
// chaining value stays in the object so one stream can be fed in pieces.
#pragma once

#include <cstdint>

void AesBuildTables();

class AesCipher {
 public:
  AesCipher();
  // mode 0 encrypts, 1 decrypts.
  void Init(int mode, const uint8_t key[16], const uint8_t iv[16]);
  // Process length >> 4 whole blocks; input and output may be the same buffer.
  int EncryptCbc(const uint8_t* input, int length, uint8_t* output);
  int DecryptCbc(const uint8_t* input, int length, uint8_t* output);
  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  // Overwrites the key schedule and chaining value.
  void Wipe();

 private:
  void ExpandKey(const uint8_t key[16]);
  void MakeDecryptionKeys();

  int mode_ = 0;
  uint8_t iv_[16] = {};
  uint32_t roundKeys_[15][4] = {};
};
