// Filter encoders: in-place transforms of byte ranges that code better
// (x86 and Itanium branch targets, audio and RGB prediction, byte delta),
// and the records that tell a reader which standard program undoes them.
#pragma once

#include <cstdint>

struct FilterJob {
  int32_t Type;
  uint8_t RegMask;
  uint32_t Regs[7];
  const uint8_t* Program;
  int32_t ProgramLength;
  const uint8_t* UserData;
  int32_t UserDataLength;
  int32_t BlockStart;
  uint32_t BlockLength;
  uint8_t* Output;
};

// Little-endian bit fields of up to 32 bits inside the four bytes from
// x[bit / 8] on.
uint32_t GetBitField(const uint8_t* x, uint32_t bit, uint32_t width);
void PutBitField(uint8_t* x, uint32_t value, uint32_t bit, uint32_t width);

// The standard filter programs, byte for byte as a new filter carries them.
const uint8_t* StandardFilterProgram(int32_t type, int32_t* length);
