#pragma once
// H.265 elementary streams in the byte-stream format (start codes).
//
// TH265Parser buffers incoming bytes, splits them into NAL units, reads every
// video, sequence and picture parameter set (VPS, SPS, PPS) into tables of 16,
// 32 and 256 entries, reads the first fields of each slice segment header and
// hands the units to TH265FrameBuilder, which gathers the slices of one
// picture into one frame, puts the stored VPS, SPS and PPS in front of key
// frames and fires OnFrame. The GPU H.265 decoder resets a parser, feeds it
// every key frame and reads GetWidth/GetHeight to notice a change of
// resolution.
//
// The parameter-set readers follow the syntax of the standard's clause 7.3.
// The picture size follows it too: the conformance window is counted in the
// chroma format's units (one sample for monochrome pictures), and
// GetWidth/GetHeight answer the SPS most recently read or referred to.
//
// Streams come from cameras: nothing here reads outside the bytes it is
// given, what is buffered is bounded (kMaxBufferedBytes), the PPS table's
// tile tables, one entry a CTB, are shared by layout and bounded together in
// memory and in the work of making them (TH265TileLayouts: a PPS whose new
// layout would pass either bound is not read), and a unit that runs past its
// end is passed over: no exception leaves AddH265Data.
//
// A parser belongs to one thread at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Buffer.h"
#include "core/DateTime.h"
#include "core/Types.h"
#include "media/H265TileLayout.h"

namespace sentrova::media {

class TBitstreamReader;

enum class TH265PixelFormat : std::uint8_t {
  AV_PIX_FMT_GRAY8,
  AV_PIX_FMT_YUV420P,
  AV_PIX_FMT_YUV422P,
  AV_PIX_FMT_YUV444P,
  AV_PIX_FMT_GRAY16,
  AV_PIX_FMT_YUV420P9,
  AV_PIX_FMT_YUV422P9,
  AV_PIX_FMT_YUV444P9,
  AV_PIX_FMT_YUV420P10,
  AV_PIX_FMT_YUV422P10,
  AV_PIX_FMT_YUV444P10,
  AV_PIX_FMT_YUV420P12,
  AV_PIX_FMT_YUV422P12,
  AV_PIX_FMT_YUV444P12,
  AV_PIX_FMT_YUVJ420P,
  AV_PIX_FMT_GBRP,
  AV_PIX_FMT_GBRP10,
  AV_PIX_FMT_GBRP12,
};

enum class TH265SliceType : std::uint8_t { slBSlice = 0, slPSlice = 1, slISlice = 2 };

inline constexpr int kH265MaxSubLayers = 7;

struct TAVRational {
  std::int32_t Num = 0;
  std::int32_t Den = 0;
};

struct TH265PTLCommon {
  std::uint8_t ProfileSpace = 0;
  bool TierFlag = false;
  std::uint8_t ProfileIDC = 0;
  std::uint32_t ProfileCompatibilityFlags = 0;  // first flag most significant
  std::uint64_t ConstraintIndicatorFlags = 0;   // the 48 bits after the compatibility flags
  std::uint8_t LevelIDC = 0;

  bool Parse(TBitstreamReader& bitstream);
};

struct TH265ProfileTierLevel {
  TH265PTLCommon General;
  std::array<TH265PTLCommon, kH265MaxSubLayers> SubLayer{};
  std::array<bool, kH265MaxSubLayers> SubLayerProfilePresentFlag{};
  std::array<bool, kH265MaxSubLayers> SubLayerLevelPresentFlag{};

  bool Parse(TBitstreamReader& bitstream, int maxNumSubLayers);
};

// Offsets in luma samples.
struct TH265Window {
  std::uint32_t LeftOffset = 0;
  std::uint32_t RightOffset = 0;
  std::uint32_t TopOffset = 0;
  std::uint32_t BottomOffset = 0;
  void Clear() { *this = TH265Window(); }
};

struct TH265VPS {
  bool Parsed = false;
  std::vector<std::uint8_t> Raw;  // the NAL unit from its header on
  std::int32_t VPSId = 0;
  std::int32_t MaxLayers = 0;
  std::int32_t MaxSubLayers = 0;
  bool TemporalIdNestingFlag = false;
  TH265ProfileTierLevel ProfileTierLevel;
  bool SubLayerOrderingInfoPresentFlag = false;
  std::array<std::int32_t, kH265MaxSubLayers> MaxDecPicBuffering{};
  std::array<std::int32_t, kH265MaxSubLayers> NumReorderPics{};
  std::array<std::int32_t, kH265MaxSubLayers> MaxLatencyIncrease{};
  std::int32_t MaxLayerID = 0;
  std::int32_t NumLayerSets = 0;
  bool TimingInfoPresentFlag = false;
  std::uint32_t NumUnitsInTick = 0;
  std::uint32_t TimeScale = 0;
  bool PocProportionalToTimingFlag = false;
  std::int32_t NumTicksPocDiffOne = 0;
  std::int32_t NumHrdParameters = 0;

  // data starts at the NAL header.
  bool Parse(const void* data, int len);
};

struct TH265ScalingList {
  std::uint8_t Sl[4][6][64] = {};
  std::uint8_t SlDc[2][6] = {};

  void SetDefaults();
  bool Parse(TBitstreamReader& bitstream, int chromaFormatIdc);
};

struct TH265PCM {
  std::uint8_t BitDepth = 0;
  std::uint8_t BitDepthChroma = 0;
  std::uint32_t Log2MinPcmCbSize = 0;
  std::uint32_t Log2MaxPcmCbSize = 0;
  bool LoopFilterDisableFlag = false;
};

struct TH265SPS;

struct TH265VUI {
  TAVRational Sar;
  bool OverscanInfoPresentFlag = false;
  bool OversanAppropriateFlag = false;
  bool VideoSignalTypePresentFlag = false;
  std::int32_t VideoFormat = 0;
  bool VideoFullRangeFlag = false;
  bool ColorDescriptionPresentFlag = false;
  std::uint8_t ColorPrimaries = 0;
  std::uint8_t TransferCharacteristic = 0;
  std::uint8_t MatrixCoeffs = 0;
  bool ChromaLocInfoPresentFlag = false;
  std::int32_t ChromaSampleLocTypeTopField = 0;
  std::int32_t ChromaSampleLocTypeBottomField = 0;
  bool NeutraChromaIndicationFlag = false;
  bool FieldSeqFlag = false;
  bool FrameFieldInfoPresentFlag = false;
  bool DefaultDisplayWindowFlag = false;
  TH265Window DefDispWin;
  bool VuiTimingInfoPresentFlag = false;
  std::uint32_t VuiNumUnitsInTick = 0;
  std::uint32_t VuiTimeScale = 0;
  bool VuiPocProportionalToTimingFlag = false;
  std::int32_t VuiNumTicksPocDiffOneMinus1 = 0;
  bool VuiHrdParametersPresentFlag = false;
  bool BitstreamRestrictionFlag = false;
  bool TilesFixedStructureFlag = false;
  bool MotionVectorsOverPicBoundariesFlag = false;
  bool RestrictedRefPicListsFlag = false;
  std::int32_t MinSpatialSegmentationIdc = 0;
  std::int32_t MaxBytesPerPicDemon = 0;
  std::int32_t MaxBitsPerMinCuDemon = 0;
  std::int32_t Log2MaxMvLengthHorizontal = 0;
  std::int32_t Log2MaxMvLengthVertical = 0;

  bool Parse(TBitstreamReader& bitstream, bool applyDefDispWin, TH265SPS& sps);
};

struct TH265TemporalLayer {
  std::int32_t MaxDecPicBuffering = 0;
  std::int32_t NumReorderPics = 0;
  std::int32_t MaxLatencyIncrease = 0;
};

struct TH265ShortTermRPS {
  std::int32_t NumNegativePics = 0;
  std::int32_t NumDeltaPocs = 0;
  std::int32_t RpsIdxNumDeltaPocs = 0;  // filled only by slice headers, which are not read that far
  std::int32_t DeltaPoc[32] = {};
  std::uint8_t Used[32] = {};
};

using TH265VPSArray = std::array<TH265VPS, 16>;

struct TH265SPS {
  bool Parsed = false;
  std::vector<std::uint8_t> Raw;
  std::uint32_t VPSId = 0;
  std::int32_t MaxSubLayers = 0;
  bool TemporalIdNestingFlag = false;
  TH265ProfileTierLevel ProfileTierLevel;
  std::uint32_t SPSId = 0;
  std::int32_t ChromaFormatIdc = 0;
  bool SeparateColourPlaneFlag = false;
  std::int32_t Width = 0;   // pic_width_in_luma_samples
  std::int32_t Height = 0;  // pic_height_in_luma_samples
  TH265Window PicConfWin;
  TH265Window OutputWindow;
  std::int32_t OutputWidth = 0;
  std::int32_t OutputHeight = 0;
  std::int32_t BitDepth = 0;
  std::int32_t BitDepthChroma = 0;
  TH265PixelFormat PixelFormat = TH265PixelFormat::AV_PIX_FMT_GRAY8;
  std::uint32_t Log2MaxPocLsb = 0;
  std::array<TH265TemporalLayer, kH265MaxSubLayers> TemporalLayers{};
  std::uint32_t Log2MinCbSize = 0;
  std::uint32_t Log2DiffMaxMinCodingBlockSize = 0;
  std::uint32_t Log2MinTbSize = 0;
  std::uint32_t Log2MaxTrafoSize = 0;
  std::uint32_t Log2CtbSize = 0;
  std::uint32_t Log2MinPuSize = 0;
  std::int32_t MaxTransformHierarchyDepthInter = 0;
  std::int32_t MaxTransformHierarchyDepthIntra = 0;
  bool ScalingListEnableFlag = false;
  TH265ScalingList ScalingList;
  bool AmpEnabledFlag = false;
  bool SaoEnabled = false;
  bool PCMEnabledFlag = false;
  TH265PCM PCM;
  std::uint32_t NbStRps = 0;
  std::array<TH265ShortTermRPS, 65> StRps{};
  bool LongTermRefPicsPresentFlag = false;
  std::array<std::uint16_t, 32> LtRefPicPocLsbSps{};
  std::array<std::uint8_t, 32> UsedByCurrPicLtSpsFlag{};
  std::uint8_t NumLongTermRefPicsSps = 0;
  bool SpsTemporalMvpEnabledFlag = false;
  bool SpsStrongIntraSmoothingEnableFlag = false;
  bool TransformSkipRotationEnabledFlag = false;
  bool TransformSkipContextEnabledFlag = false;
  bool ImplicitRdpcmEnabledFlag = false;
  bool ExplicitRdpcmEnabledFlag = false;
  bool IntraSmoothingDisabledFlag = false;
  bool PersistentRiceAdaptationEnabledFlag = false;
  std::int32_t CtbWidth = 0;
  std::int32_t CtbHeight = 0;
  std::int32_t CtbSize = 0;
  std::int32_t MinCbWidth = 0;
  std::int32_t MinCbHeight = 0;
  std::int32_t MinTbWidth = 0;
  std::int32_t MinTbHeight = 0;
  std::int32_t MinPuWidth = 0;
  std::int32_t MinPuHeight = 0;
  std::int32_t TbMask = 0;
  bool VUIPresent = false;
  TH265VUI VUI;
  std::int32_t QpBdOffset = 0;

  // data starts at the NAL header.
  bool Parse(const void* data, int len, const TH265VPSArray& vpsList, bool applyDefDispWin);
  bool MapPixelFormat();
};

using TH265SPSArray = std::array<TH265SPS, 32>;

struct TH265PPS {
  bool Parsed = false;
  std::vector<std::uint8_t> Raw;
  std::uint32_t PPSId = 0;
  std::uint32_t SPSId = 0;
  bool SignDataHidingFlag = false;
  bool CabacInitPresentFlag = false;
  std::int32_t NumRefIdx10DefaultActive = 0;
  std::int32_t NumRefIdxL1DefaultActive = 0;
  std::int32_t PicInitQpMinus26 = 0;
  bool ConstrainedIntraPredFlag = false;
  bool TransformSkipEnabledFlag = false;
  bool CuQpDeltaEnabledFlag = false;
  std::int32_t DiffCuQpDeltaDepth = 0;
  std::int32_t CbQpOffset = 0;
  std::int32_t CrQpOffset = 0;
  bool PicSliveLevelChromaQpOffsetsPresentFlag = false;
  bool WeightedPredFlag = false;
  bool WeightedBipredFlag = false;
  bool OutputFlagPresentFlag = false;
  bool TransquantBypassEnableFlag = false;
  bool DependentSliceSegmentsEnabledFlag = false;
  bool TilesEnabledFlag = false;
  bool EntropyCodingSyncEnabledFlag = false;
  std::int32_t NumTileColumns = 1;
  std::int32_t NumTileRows = 1;
  bool UniformSpacingFlag = true;
  bool LoopFilterAcrossTilesEnabledFlag = true;
  bool SeqLoopFilterAcrossSlicesEnabledFlag = false;
  bool DeblockingFilterControlPresentFlag = false;
  bool DeblockingFilterOverrideEnabledFlag = false;
  bool DisableDbf = false;
  std::int32_t BetaOffset = 0;
  std::int32_t TcOffset = 0;
  bool ScalingListDataPresentFlag = false;
  TH265ScalingList ScalingList;
  bool ListsModificationPresentFlag = false;
  std::int32_t Log2ParallelMergeLevel = 0;
  std::int32_t NumExtraSliceHeaderBits = 0;
  bool SliceHeaderExtensionPresentFlag = false;
  std::uint8_t Log2MaxTransformSkipBlockSize = 2;
  bool CrossComponentPredictionEnabledFlag = false;
  bool ChromaQpOffsetListEnabledFlag = false;
  std::uint8_t DiffCuChromaQpOffsetDepth = 0;
  std::uint8_t ChromaQpOffsetListLenMinus1 = 0;
  std::array<std::int8_t, 5> CbQpOffsetList{};
  std::array<std::int8_t, 5> CrQpOffsetList{};
  std::uint8_t Log2SaoOffsetScaleLuma = 0;
  std::uint8_t Log2SaoOffsetScaleChroma = 0;
  // Tile tables (the standard's clause 6.5.1; media/H265TileLayout.h): the
  // column and row sizes and boundaries in CTBs, each CTB column's tile
  // column, the maps between the raster and the tile scan of the CTBs, each
  // CTB's tile (by tile-scan address) and each tile's first CTB (by tile
  // index, as a raster address). Sets of one layout share these arrays.
  TH265SharedArray<std::uint32_t> ColumnWidth;
  TH265SharedArray<std::uint32_t> RowHeight;
  TH265SharedArray<std::uint32_t> ColBd;
  TH265SharedArray<std::uint32_t> RowBd;
  TH265SharedArray<std::int32_t> ColIdxX;
  TH265SharedArray<std::int32_t> CtbAddrRsToTs;
  TH265SharedArray<std::int32_t> CtbAddrTsToRs;
  TH265SharedArray<std::int32_t> TileId;
  TH265SharedArray<std::int32_t> TilePosRs;

  // data starts at the NAL header. With layouts, the tile tables come from
  // there (shared, and bounded together); without, they are made for this set.
  bool Parse(const void* data, int len, const TH265SPSArray& spsArray, TH265TileLayouts* layouts = nullptr);
  bool ParseRangeExtensions(TBitstreamReader& bitstream, const TH265SPS& sps);
  // Fills the tile tables from NumTileColumns and NumTileRows with uniform
  // spacing, else from ColumnWidth and RowHeight. False when those do not
  // cover the SPS's CTB grid with tiles of at least one CTB, or when layouts
  // refuses a new layout (its bound); the tables are then empty.
  bool Setup(const TH265SPS& sps, TH265TileLayouts* layouts = nullptr);
  void Clear();
};

using TH265PPSArray = std::array<TH265PPS, 256>;

// hrd_parameters() and sub_layer_hrd_parameters(): read and dropped.
struct TH265HRD {
  static void DecodeHrd(TBitstreamReader& bitstream, bool commonInfPresent, int maxSubLayers);
  static void DecodeSublayerHrd(TBitstreamReader& bitstream, std::uint32_t nbCpb, bool subPicParamsPresent);
};

// True when both are above 0 and (width + 128) * (height + 128) is below
// (2^31 - 1) / 8.
bool CheckImageSize(std::int64_t width, std::int64_t height);
// headerWord is the two header bytes, the first high: forbidden bit 0, type at
// most 40, layer 0, temporal id at least 1.
bool CheckNalHeader(std::uint16_t headerWord, std::uint8_t& nalType);
// The first position p, from <= p <= len - 5, with 00 00 01 at p and a header
// CheckNalHeader accepts at p + 3; -1 when none.
int FindNalStart(const void* data, int len, int from, std::uint8_t& nalType);
bool IsIrapNal(std::uint8_t nalType);

class TH265FrameBuilder {
public:
  using TFrameEvent = std::function<void(TH265FrameBuilder* sender, const core::TVideoFrame& frame)>;

  TH265FrameBuilder() = default;
  TH265FrameBuilder(const TH265FrameBuilder&) = delete;
  TH265FrameBuilder& operator=(const TH265FrameBuilder&) = delete;

  // data starts at the unit's start code.
  void AddSettingsNAL(const void* data, int len);
  // sliceType 0, 1, 2 give the frame types 402, 401, 400; another value
  // leaves the frame type as it is (a dependent slice segment).
  void AddSliceNAL(const void* data, int len, core::TDateTime timestamp, int sliceType);
  void AddData(const void* data, int len, core::TDateTime timestamp);
  void FrameCompleted();

  core::TTimestampedBuffer Buffer;
  std::uint16_t FrameType = 0;
  bool HasSlices = false;
  std::vector<std::uint8_t> Vps;
  std::vector<std::uint8_t> Sps;
  std::vector<std::uint8_t> Pps;
  TFrameEvent OnFrame;
};

class TH265Parser {
public:
  using TFrameEvent = std::function<void(TH265Parser* sender, const core::TVideoFrame& frame)>;

  // The most bytes the parser holds; more makes AddH265Data drop everything.
  static constexpr int kMaxBufferedBytes = 0x500000;

  TH265Parser();
  virtual ~TH265Parser();
  TH265Parser(const TH265Parser&) = delete;
  TH265Parser& operator=(const TH265Parser&) = delete;

  // Appends the bytes (a timestamp not above 0 becomes the current local
  // time) and, with parse, runs one pass over the complete units. False only
  // when the bytes would take the buffer beyond kMaxBufferedBytes: then
  // everything buffered is dropped with them.
  bool AddH265Data(const void* data, int len, bool parse, core::TDateTime timestamp);
  // Empties the byte buffer and forgets the current entries; the tables and
  // the frame builder keep their content.
  virtual void Reset();

  // The output size of the SPS read or referred to last; when that is none,
  // of the first table entry with a size; 0 when there is none.
  int GetWidth() const;
  int GetHeight() const;

  const TH265VPSArray& VPSList() const { return *VPSTable; }
  const TH265SPSArray& SPSList() const { return *SPSTable; }
  const TH265PPSArray& PPSList() const { return *PPSTable; }
  const TH265PPS* CurrentPps = nullptr;
  const TH265SPS* CurrentSps = nullptr;
  const TH265VPS* CurrentVps = nullptr;

  // Fired during AddH265Data; the handler must not call back into the parser.
  TFrameEvent OnFrame;
  TH265FrameBuilder& FrameBuilder() { return *Builder; }
  // Bytes received and not yet consumed.
  int BufferedBytes() const { return Buffer.Size(); }

private:
  void ParsePass();
  // Answers whether the pass goes on after the unit at start..next-1.
  bool ParseUnit(const std::uint8_t* bytes, int start, int next, std::uint8_t nalType);
  bool EnsureParameterSets();
  bool ReadVps(const std::uint8_t* data, int len);
  bool ReadSps(const std::uint8_t* data, int len);
  bool ReadPps(const std::uint8_t* data, int len);
  const TH265SPS* SizeSps() const;

  core::TTimestampedBuffer Buffer;
  // Where the last pass stopped, so that bytes fed in small pieces are
  // scanned once, not once per piece. PendingStart is the offset in Buffer
  // of a unit whose end was not found yet (-1: none found); ScanFrom is where
  // the search for that end (or, without one, for a unit start) goes on:
  // the offsets before it hold no start code the search could answer.
  int PendingStart = -1;
  int ScanFrom = 0;
  std::unique_ptr<TH265VPSArray> VPSTable;
  std::unique_ptr<TH265SPSArray> SPSTable;
  std::unique_ptr<TH265PPSArray> PPSTable;
  // The tile layouts of the PPS table's sets.
  std::unique_ptr<TH265TileLayouts> TileLayouts;
  std::unique_ptr<TH265FrameBuilder> Builder;
  int LastSpsId = -1;
};

}  // namespace sentrova::media
