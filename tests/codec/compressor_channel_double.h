// A data channel for compressor tests: the source comes from memory in pieces
// of chosen sizes, packed bytes collect in a vector. It stands in for the
// compressor's two channel calls, so include it in one source file of a test
// program only. As the update's header queue would, it records where each
// file's packed bytes begin and end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/compressor.h"
#include "codec/huff_coder.h"

struct PackChannelDouble : HuffCoderOwner {
  std::string input;
  size_t position = 0;
  std::vector<size_t> pieces;  // sizes of successive reads, cycled
  size_t pieceIndex = 0;
  std::vector<uint8_t> output;
  std::vector<size_t> fileStarts;
  std::vector<size_t> fileEnds;
  int flushes = 0;
  int compacts = 0;
  bool paddingDirty = false;  // a flush left non-zero bytes up to the next 16

  CoderIO* AsCoder() { return reinterpret_cast<CoderIO*>(this); }
  void Feed(const std::string& bytes) {
    input = bytes;
    position = 0;
  }
  // The packed bytes of file i, as the queue would measure them.
  std::vector<uint8_t> File(size_t i) const {
    return std::vector<uint8_t>(output.begin() + fileStarts.at(i), output.begin() + fileEnds.at(i));
  }

  void BeginFile(bool) override { fileStarts.push_back(output.size()); }
  void EndFile(bool) override { fileEnds.push_back(output.size()); }
  void Flush() override { ++flushes; }
  void Compact() override { ++compacts; }
};

int32_t Compressor::ReadInput(uint8_t* out, int32_t n) {
  auto* channel = reinterpret_cast<PackChannelDouble*>(Channel);
  size_t count = std::min(static_cast<size_t>(n), channel->input.size() - channel->position);
  if (!channel->pieces.empty()) {
    count = std::min(count, channel->pieces[channel->pieceIndex % channel->pieces.size()]);
    ++channel->pieceIndex;
  }
  if (count > 0) std::memcpy(out, channel->input.data() + channel->position, count);
  channel->position += count;
  return static_cast<int32_t>(count);
}

void HuffCoder::WriteOutput(uint8_t* data, int32_t n) {
  auto* channel = reinterpret_cast<PackChannelDouble*>(Channel);
  for (int32_t k = n; k < ((n + 15) & ~15); ++k) channel->paddingDirty |= data[k] != 0;
  channel->output.insert(channel->output.end(), data, data + n);
}
