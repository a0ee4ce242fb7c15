/*
 * Recognises H.264 NAL units in start-code byte streams, reads an SPS up to its timing fields, and
 * assembles coded pictures into frames. AddH264Frame walks one call's units: SPS and PPS units
 * rebuild Header, and ReadSps refreshes Sps. GetSliceFieldKind needs that Sps's frame_num width
 * and frame_mbs_only flag to classify each slice. A frame picture goes to OnFrame at once; a field
 * waits in FrameBuffer, marked by PendingField, until a slice of the opposite field arrives. An
 * IDR that arrives without its own SPS is sent behind a copy of Header.
 */
#include "media/H264.h"

#include <cstring>
#include <exception>

#include "media/BitstreamReader.h"
#include "media/H26XCommon.h"
#include "media/VideoFrameTypes.h"

namespace sentrova::media {

std::uint8_t GetNalType(std::uint8_t headerByte) {
  // Keeps the low five bits: 0x65 gives 5, an IDR slice, while 0x78 gives 24, which becomes 255.
  const std::uint8_t type = headerByte & 0x1F;
  return type < 20 ? type : 255;
}

std::uint8_t GetNalRefIdc(std::uint8_t headerByte) { return (headerByte >> 5) & 3; }

bool IsNalHeaderValid(std::uint8_t headerByte) { return (headerByte & 0x80) == 0; }

int FindNalStart(const void* data, int len, int from) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The predicate checks the byte after the three-byte start code at p, so a start code followed
  // by a header of type 20 to 31 is passed by and the search goes on.
  return FindStartCode(bytes, len, from, [bytes](int p) { return GetNalType(bytes[p + 3]) != 255; });
}

// ---------------------------------------------------------------------------
// SPS

int TH264ParsingCoreSps::GetWidth() const {
  // Crop units of clause 7.4.2.1.1: one sample without chroma (monochrome or
  // separate colour planes), else the chroma subsampling.
  const int chromaArrayType = SeparateColourPlaneFlag ? 0 : ChromaFormatIdc;
  const int cropUnitX = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
  // With 4:2:0 the crop unit is 2: 120 macroblocks give 1920, and CropRight 4 leaves 1912.
  return PicWidthInMbs * 16 - cropUnitX * (CropLeft + CropRight);
}

int TH264ParsingCoreSps::GetHeight() const {
  const int chromaArrayType = SeparateColourPlaneFlag ? 0 : ChromaFormatIdc;
  const int fieldFactor = 2 - (FrameMbsOnlyFlag != 0 ? 1 : 0);
  const int cropUnitY = (chromaArrayType == 1 ? 2 : 1) * fieldFactor;
  // For field-coded 4:2:0, 34 map units give 2 * 34 * 16 = 1088 rows, the crop unit is 2 * 2 = 4,
  // and CropBottom 2 leaves 1080.
  return fieldFactor * PicHeightInMapUnits * 16 - cropUnitY * (CropTop + CropBottom);
}

// ---------------------------------------------------------------------------
// Tables

TH264ParsingCore::TH264ParsingCore() : SpsList(32), PpsList(256) {}

void TH264ParsingCore::Reset() {
  for (auto& sps : SpsList) sps.Reset();
  for (auto& pps : PpsList) pps.Reset();
  CurrentSlice.Reset();
  PreviousSlice.Reset();
  FrameCount = 0;
  FieldCount = 0;
  HasSps = false;
  HasPps = false;
}

void TH264Parser::SoftReset() {
  Buffer.ClearBuffer(false);
  ReadPosition = 0;
  WritePosition = 0;
}

void TH264Parser::Reset() {
  SoftReset();
  Core.Reset();
}

void TH264MediaData::Close() {
  // The buffer is freed only when owned, and every field is zeroed, so a second Close, or the
  // destructor after Close, frees nothing again.
  if (OwnsBuffer) delete[] Buffer;
  Buffer = nullptr;
  Size = 0;
  Position = 0;
  Flags = 0;
  OwnsBuffer = false;
}

// ---------------------------------------------------------------------------
// Stream parser

namespace {

// Indexed by aspect_ratio_idc; ParseSps takes entries 0 to 16 from here and reads an idc of 255 as
// an explicit width and height.
constexpr std::uint16_t kSarTable[17][2] = {{1, 1},   {1, 1},  {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                            {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                            {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Passes the start code and the NAL header byte.
void SkipStartCodeAndHeader(TBitstreamReader& reader) {
  // Zero bytes are consumed up to the 01 that ends the start code, which the condition consumes
  // too, so three- and four-byte codes both work.
  while (reader.GetBits(8) == 0) {
  }
  reader.GetBits(8);
}

// Reads a scaling list only to move the reader past it; the values are not kept.
bool ReadScalingList(TBitstreamReader& reader, int size) {
  int lastScale = 8;
  int nextScale = 8;
  for (int j = 0; j < size; ++j) {
    if (nextScale != 0) {
      const std::int64_t delta = reader.GetSE();
      // A delta outside -128..127 rejects the SPS.
      if (delta < -128 || delta > 127) return false;
      // Adding 256 keeps the left side non-negative, so the result is 0..255; lastScale 8 with
      // delta -8 gives 0, after which no more deltas are read.
      nextScale = static_cast<int>((lastScale + delta + 256) % 256);
    }
    lastScale = nextScale == 0 ? lastScale : nextScale;
  }
  return true;
}

// The profiles whose SPS carries chroma_format_idc, the bit depths and the
// scaling matrices (clause 7.3.2.1.1): High, High 10, High 4:2:2, High 4:4:4
// Predictive, CAVLC 4:4:4 Intra, the scalable, multiview and depth profiles,
// and 144, the High 4:4:4 profile of the standard's first editions, whose
// streams are still met.
bool HasChromaFormatFields(int profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
      return true;
    default:
      return false;
  }
}

// The SPS syntax up to the VUI's timing information (clause 7.3.2.1.1, Annex E).
bool ParseSps(TBitstreamReader& reader, TH264ParsingCoreSps& s) {
  SkipStartCodeAndHeader(reader);
  s.ProfileIdc = static_cast<std::uint8_t>(reader.GetBits(8));
  reader.GetBits(8);  // constraint flags
  s.LevelIdc = static_cast<std::uint8_t>(reader.GetBits(8));
  // The id is range-checked but not kept: ReadSps stores one SPS whatever its id.
  if (reader.GetUE() >= 32) return false;  // seq_parameter_set_id
  if (HasChromaFormatFields(s.ProfileIdc)) {
    const std::uint64_t chromaFormat = reader.GetUE();
    if (chromaFormat > 3) return false;
    s.ChromaFormatIdc = static_cast<std::uint8_t>(chromaFormat);
    if (chromaFormat == 3) s.SeparateColourPlaneFlag = reader.GetBitBoolean();
    if (reader.GetUE() > 6) return false;  // bit_depth_luma_minus8 (up to 14 bits)
    if (reader.GetUE() > 6) return false;  // bit_depth_chroma_minus8
    reader.GetBit();                       // qpprime_y_zero_transform_bypass_flag
    if (reader.GetBitBoolean()) {          // seq_scaling_matrix_present_flag
      // Six 4x4 lists, then the 8x8 lists: two (intra and inter luma), or
      // six with 4:4:4, where Cb and Cr have 8x8 lists of their own.
      const int lists = chromaFormat == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        // A list is read only when its present flag is set, and a list whose deltas fall out of
        // range rejects the SPS.
        if (reader.GetBitBoolean() && !ReadScalingList(reader, i < 6 ? 16 : 64)) return false;
      }
    }
  }
  const std::uint64_t log2MaxFrameNumMinus4 = reader.GetUE();
  if (log2MaxFrameNumMinus4 > 12) return false;  // frame_num is read with this many bits
  // Log2MaxFrameNum is thus 4 to 16, the bit width GetSliceFieldKind uses to read frame_num.
  s.Log2MaxFrameNum = static_cast<std::uint8_t>(log2MaxFrameNumMinus4 + 4);
  const std::uint64_t pocType = reader.GetUE();
  if (pocType > 2) return false;
  s.PocType = static_cast<std::uint8_t>(pocType);
  if (pocType == 0) {
    const std::uint64_t log2MaxPocLsb = reader.GetUE() + 4;
    // Adding 4 to an unsigned value can drop below 4 only by wrapping, which the lower bound
    // catches.
    if (log2MaxPocLsb < 4 || log2MaxPocLsb > 16) return false;
    s.Log2MaxPocLsb = static_cast<std::uint8_t>(log2MaxPocLsb);
  } else if (pocType == 1) {
    s.DeltaPicOrderAlwaysZeroFlag = static_cast<std::uint8_t>(reader.GetBit());
    reader.GetSE();  // offset_for_non_ref_pic
    reader.GetSE();  // offset_for_top_to_bottom_field
    const std::uint64_t cycle = reader.GetUE();
    // Each offset takes at least one bit: a count beyond the bits left cannot be read.
    if (cycle > static_cast<std::uint64_t>(reader.BitsLeft())) return false;
    for (std::uint64_t i = 0; i < cycle; ++i) reader.GetSE();
  }
  reader.GetUE();  // max_num_ref_frames
  reader.GetBit();  // gaps_in_frame_num_value_allowed_flag
  const std::uint64_t widthInMbs = reader.GetUE() + 1;
  const std::uint64_t heightInMapUnits = reader.GetUE() + 1;
  s.FrameMbsOnlyFlag = static_cast<std::uint8_t>(reader.GetBit());
  if (widthInMbs > 4096 || heightInMapUnits > 4096) return false;
  s.PicWidthInMbs = static_cast<std::int32_t>(widthInMbs);
  s.PicHeightInMapUnits = static_cast<std::int32_t>(heightInMapUnits);
  const int codedWidth = s.PicWidthInMbs * 16;
  const int codedHeight = (2 - (s.FrameMbsOnlyFlag != 0 ? 1 : 0)) * s.PicHeightInMapUnits * 16;
  if (!CheckPictureSize(codedWidth, codedHeight)) return false;
  if (s.FrameMbsOnlyFlag == 0) reader.GetBit();  // mb_adaptive_frame_field_flag
  reader.GetBit();                               // direct_8x8_inference_flag
  if (reader.GetBitBoolean()) {                  // frame_cropping_flag
    std::uint64_t crop[4];
    for (auto& value : crop) {
      value = reader.GetUE();
      // Each offset above 65535 rejects the SPS, which keeps the products in GetWidth and
      // GetHeight well inside int.
      if (value > 65535) return false;
    }
    s.CropLeft = static_cast<std::int32_t>(crop[0]);
    s.CropRight = static_cast<std::int32_t>(crop[1]);
    s.CropTop = static_cast<std::int32_t>(crop[2]);
    s.CropBottom = static_cast<std::int32_t>(crop[3]);
    // A window that leaves no picture is not a conforming SPS.
    if (s.GetWidth() <= 0 || s.GetHeight() <= 0) return false;
  }
  if (reader.GetBitBoolean()) {  // vui_parameters_present_flag
    if (reader.GetBitBoolean()) {  // aspect_ratio_info_present_flag
      const auto idc = static_cast<int>(reader.GetBits(8));
      // An idc of 255 means the ratio follows as two explicit 16-bit values; idcs 17 to 254 reject
      // the SPS.
      if (idc == 255) {
        s.SarWidth = static_cast<std::uint16_t>(reader.GetBits(16));
        s.SarHeight = static_cast<std::uint16_t>(reader.GetBits(16));
      } else if (idc <= 16) {
        s.SarWidth = kSarTable[idc][0];
        s.SarHeight = kSarTable[idc][1];
      } else {
        return false;
      }
    }
    if (reader.GetBitBoolean()) reader.GetBit();  // overscan_info_present_flag, overscan_appropriate_flag
    if (reader.GetBitBoolean()) {                 // video_signal_type_present_flag
      reader.GetBits(3);                          // video_format
      reader.GetBit();                            // video_full_range_flag
      if (reader.GetBitBoolean()) reader.GetBits(24);  // colour description
    }
    if (reader.GetBitBoolean()) {  // chroma_loc_info_present_flag
      reader.GetUE();
      reader.GetUE();
    }
    if (reader.GetBitBoolean()) {  // timing_info_present_flag
      // Each 32-bit field is built from two 16-bit reads, high half first; a zero value rejects
      // the SPS, so the stored values are never zero.
      const std::uint64_t unitsInTick = (reader.GetBits(16) << 16) | reader.GetBits(16);
      if (unitsInTick == 0) return false;
      const std::uint64_t timeScale = (reader.GetBits(16) << 16) | reader.GetBits(16);
      if (timeScale == 0) return false;
      s.NumUnitsInTick = static_cast<std::int32_t>(static_cast<std::uint32_t>(unitsInTick));
      s.TimeScale = static_cast<std::int32_t>(static_cast<std::uint32_t>(timeScale));
    }
  }
  // Parsing stops after the timing fields; the rest of the VUI is not read, so its content cannot
  // fail the SPS.
  return true;
}

}  // namespace

TH264StreamParser::TH264StreamParser()
    : Parser(std::make_unique<TH264Parser>()),
      StreamBuffer(std::make_unique<core::TTimestampedBuffer>()),
      FrameBuffer(std::make_unique<core::TBuffer>()),
      Sps(std::make_unique<TH264ParsingCoreSps>()) {}

void TH264StreamParser::Reset() {
  StreamBuffer->ClearBuffer(false);
  Parser->Reset();
  PendingField = 255;
}

bool TH264StreamParser::ReadSps(const void* data, int len) {
  if (data == nullptr || len <= 0) return false;
  try {
    TH26XBitstreamReader reader(data, static_cast<std::size_t>(len));
    TH264ParsingCoreSps s;
    // Parsing goes into a local record, so a rejected or throwing SPS leaves Sps and its Ready
    // flag as they were.
    if (!ParseSps(reader, s)) return false;
    s.SetReady(true);
    Sps->Assign(s);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::uint8_t TH264StreamParser::GetSliceFieldKind(const void* data, int len) const {
  TH26XBitstreamReader reader(data, static_cast<std::size_t>(len));
  while (reader.GetBits(8) == 0) {
  }
  reader.GetBits(8);  // forbidden_zero_bit, nal_ref_idc, nal_unit_type
  reader.GetUE();     // first_mb_in_slice
  reader.GetUE();     // slice_type
  reader.GetUE();     // pic_parameter_set_id
  // frame_num is read with the width of the stored Sps, so the field flags are found only when
  // that SPS belongs to the slice's stream.
  reader.GetBits(Sps->Log2MaxFrameNum);  // frame_num
  // Without field coding there is no field_pic_flag, and the slice is a frame picture.
  if (Sps->FrameMbsOnlyFlag != 0) return 0;
  if (reader.GetBit() != 1) return 0;  // field_pic_flag
  return reader.GetBit() == 1 ? 2 : 1;  // bottom_field_flag
}

void TH264StreamParser::DoFrame(const core::TVideoFrame& frame) {
  if (OnFrame) OnFrame(this, frame);
}

void TH264StreamParser::AddH264Frame(const void* data, int len, core::TDateTime timestamp, std::uint8_t frameKind) {
  if (data == nullptr || len <= 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (!(timestamp > 0)) timestamp = core::Now();
  const std::uint16_t kindType = frameKind <= 2 ? static_cast<std::uint16_t>(kH264KeyFrame + frameKind) : 0;
  // sawSps: this call carries its own SPS, so an IDR in it needs no stored header.
  bool sawSps = false;
  // afterSps: a PPS joins Header only when an SPS came earlier in this call with no slice since.
  bool afterSps = false;
  // FrameBuffer holds exactly Header (set when this call put it there; Header
  // only changes with an SPS or PPS, which clear it).
  bool frameBufferIsHeader = false;
  int position = 0;
  for (;;) {
    const int start = FindNalStart(bytes, len, position);
    if (start < 0) return;
    int next = FindNalStart(bytes, len, start + 1);
    // A unit runs from its start code to the next one found, or to the end of data; a four-byte
    // code's leading zero stays with the unit before it.
    if (next < 0) next = len;
    position = next;
    const std::uint8_t* unit = bytes + start;
    const int unitLen = next - start;
    const std::uint8_t header = unit[3];
    if (SkipInvalidNals && !IsNalHeaderValid(header)) continue;
    const std::uint8_t type = GetNalType(header);
    if (type == 1 || type == 5) {
      afterSps = false;
      std::uint8_t kind;
      try {
        kind = GetSliceFieldKind(unit, unitLen);
      } catch (const std::exception&) {
        continue;  // a slice too short for its first fields is passed over
      }
      // The frame type comes from a frame picture or a first field; the second field of a pair
      // keeps the first field's type.
      if (kind == 0 || PendingField == 255) FrameType = kindType;
      // An IDR in a call without an SPS is sent behind Header: FrameBuffer is emptied and takes
      // the stored SPS and PPS.
      if (type == 5 && !sawSps && !frameBufferIsHeader) {
        // A run of IDR slices of one field copies the stored header once,
        // not once a slice: the frame buffer holds exactly it already.
        FrameBuffer->ClearBuffer(false);
        FrameBuffer->AppendBuffer(Header);
        frameBufferIsHeader = true;
      }
      if (kind == 0) {
        core::TVideoFrame frame{data, len, timestamp, FrameType};
        // With nothing stored, the caller's bytes go out directly; otherwise the whole call's
        // bytes, not just this slice, are appended after Header.
        if (FrameBuffer->Size() > 0) {
          FrameBuffer->AppendBuffer(data, len);
          frame.Data = FrameBuffer->Data();
          frame.Len = FrameBuffer->Size();
        }
        DoFrame(frame);
        PendingField = 255;
        FrameBuffer->ClearBuffer(false);
        // The call ends at the first frame picture; units after it in data are not scanned.
        return;
      }
      if (PendingField == 255) {
        FrameBuffer->AppendBuffer(data, len);
        frameBufferIsHeader = false;
        // The first field waits with all of this call's bytes; further slices of the same kind add
        // nothing.
        PendingField = kind;
      } else if (kind != PendingField) {
        FrameBuffer->AppendBuffer(data, len);
        DoFrame(core::TVideoFrame{FrameBuffer->Data(), FrameBuffer->Size(), timestamp, FrameType});
        FrameBuffer->ClearBuffer(false);
        PendingField = 255;
        return;
      }
    } else if (type == 7) {
      frameBufferIsHeader = false;
      // Header is replaced even when ReadSps below rejects the unit; GetSps then keeps the earlier
      // SPS.
      Header.assign(unit, unit + unitLen);
      sawSps = true;
      afterSps = true;
      ReadSps(unit, unitLen);
    } else if (type == 8) {
      // A PPS with no SPS before it in this call is not stored; several PPS units after one SPS
      // are all appended.
      if (afterSps) {
        frameBufferIsHeader = false;
        Header.insert(Header.end(), unit, unit + unitLen);
      }
    }
  }
}

}  // namespace sentrova::media
