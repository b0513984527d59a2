// A data channel for decoder tests: packed bytes come from memory in pieces
// of chosen sizes, unpacked bytes collect in a string. It stands in for the
// decompressor's two channel calls, so include it in one source file of a
// test program only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/decompressor.h"

struct ChannelDouble {
  std::vector<uint8_t> input;
  size_t position = 0;
  // Sizes of successive reads, cycled; empty = whatever is asked.
  std::vector<size_t> pieces;
  size_t pieceIndex = 0;
  bool failReads = false;
  std::string output;
  size_t writes = 0;
  // When set, every write suspends this decoder, as the solid feed does.
  Decompressor* suspendOnWrite = nullptr;

  CoderIO* AsCoder() { return reinterpret_cast<CoderIO*>(this); }
  void Feed(const std::vector<uint8_t>& bytes) {
    input = bytes;
    position = 0;
    output.clear();
  }
};

int32_t Decompressor::ReadPacked(uint8_t* buffer, int32_t size) {
  auto* channel = reinterpret_cast<ChannelDouble*>(Coder);
  if (channel->failReads) return -1;
  size_t n = std::min(static_cast<size_t>(size), channel->input.size() - channel->position);
  if (!channel->pieces.empty()) {
    n = std::min(n, channel->pieces[channel->pieceIndex % channel->pieces.size()]);
    ++channel->pieceIndex;
  }
  if (n > 0) std::memcpy(buffer, channel->input.data() + channel->position, n);
  channel->position += n;
  return static_cast<int32_t>(n);
}

void Decompressor::WriteUnpacked(const uint8_t* data, int32_t size) {
  auto* channel = reinterpret_cast<ChannelDouble*>(Coder);
  channel->output.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  ++channel->writes;
  if (channel->suspendOnWrite != nullptr) channel->suspendOnWrite->Suspended = true;
}
