// Data analyzer: judges every piece of input before it is coded. It picks the
// coder (LZ or PPM) with its escape byte and restart, the filter transforms
// and their ranges, and applies the -mc settings to the chosen method. Every
// decision is a heuristic; none changes what a reader must accept.
#pragma once

#include <cstdint>

class Compressor;
struct CompressionSettings;

enum FilterType : int32_t {
  kFilterNone = 0,
  kFilterE8 = 2,
  kFilterE8E9 = 3,
  kFilterText = 4,
  kFilterAudio = 5,
  kFilterRgb = 6,
  kFilterDelta = 7,
  kFilterItanium = 8,
};

struct FilterRegion {
  int32_t Type;
  int32_t Start;
  int32_t Length;
  int32_t Param;  // channel count of a multimedia region
};

// Modes of a compression setting (the -mc table).
enum SettingMode : int32_t {
  kSettingNotGiven = 0,
  kSettingDetect = 1,
  kSettingForce = 2,
  kSettingOff = 3,
};

constexpr int kAnalyzerSlots = 16;
constexpr int kMaxPieces = 128;
constexpr int kPieceSize = 256;

class DataAnalyzer {
 public:
  struct Setting {
    int32_t Mode;
    int32_t Param1;
    int32_t Param2;
  };

  DataAnalyzer();
  ~DataAnalyzer();
  DataAnalyzer(const DataAnalyzer&) = delete;
  DataAnalyzer& operator=(const DataAnalyzer&) = delete;

  void Reset(Compressor* owner, bool solid);
  void SetFilterOptions(const CompressionSettings& settings);
  void AnalyzeBlock(uint32_t windowPos, const uint8_t* bytes, uint32_t n);
  int DetectFilters(const uint8_t* bytes, uint32_t n, FilterRegion* regions, int count, int maximum);
  void ChooseCoder(uint32_t windowPos, bool notPpm, const uint8_t* bytes, uint32_t n);
  void CountBlock(uint32_t n);
  void InitByteCounts();

  int32_t PieceRepeatScore(const uint8_t* bytes, uint32_t length);
  void MarkLongRepeats(uint32_t p, uint32_t n);
  int32_t DetectX86(const uint8_t* bytes, uint32_t n);
  int32_t DetectItanium(const uint8_t* bytes, uint32_t n);
  int DetectMultimedia(const uint8_t* bytes, uint32_t n, FilterRegion* regions, int maximum);
  void EstimateChannels(const uint8_t* bytes, uint32_t n, int32_t* ch, int pieces);
  int32_t ChannelScore(const uint8_t* x, int32_t remaining, int32_t score, int32_t most);
  bool RegionScore(int32_t sum, const uint8_t* x, int32_t length, int32_t ch);
  int32_t ClassifyRegion(const uint8_t* x, int32_t length, int32_t ch);

  Setting Settings[kAnalyzerSlots] = {};
  uint32_t* HashAge = nullptr;
  int32_t Generation = 16;
  int32_t PieceScore[kMaxPieces + 1] = {};
  int32_t PieceCount = 0;
  Compressor* Owner = nullptr;
  bool Disabled = true;
  uint64_t InputBytes = 0;
  int32_t BlockCount = 0;
  bool MultimediaSeen = false;
  int32_t DominantChannels = 0;
  int32_t PrevByteCounts[256] = {};
  uint32_t* PosTable = nullptr;
  int32_t Escape = 2;
};
