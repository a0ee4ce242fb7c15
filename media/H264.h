#pragma once
// H.264 elementary streams in the byte-stream format (start codes).
//
// - FindNalStart finds the next start code whose NAL header is of a type
//   handled here.
// - TH264ParsingCoreSps keeps the part of a sequence parameter set from which
//   the picture size, the sample aspect ratio and the timing follow; it is read
//   by TH264StreamParser::ReadSps.
// - TH264StreamParser takes one coded picture per call, pairs two field
//   pictures into one frame, puts the stored SPS and PPS in front of an IDR
//   picture that came without them, and hands each finished frame to OnFrame.
//   The GPU H.264 decoder feeds it every key frame and reads the picture size
//   of its SPS to notice a change of resolution.
//
// Streams come from cameras: nothing here reads outside the bytes it is given,
// and a damaged unit never makes a call throw: it is passed over.
//
// The picture size follows the standard (clause 7.4.2.1.1): the crop window
// is counted in the chroma format's crop units (for field-coded pictures
// twice as many rows), and the macroblock counts are not cut to a byte.
//
// A parser belongs to one thread at a time.
//
// Splitting a raw stream (README.md, "Using the libraries";
// examples/H264File.h): the parser takes one access unit a call and does not
// cut a stream itself; FindNalStart and GetNalType find the units' NAL
// boundaries and types to cut it with. AddH264Frame's frameKind is kept as
// the numbers 0, 1, 2 for compatibility: media/VideoFrameTypes.h names them
// (kH264KeyFrameKind, ...) and the frame types they give (kH264KeyFrame,
// kH264PFrame, kH264BFrame). The frame handed to OnFrame points into the
// caller's bytes or the parser's buffer and is valid only during the call.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Buffer.h"
#include "core/DateTime.h"
#include "core/Types.h"

namespace sentrova::media {

// The type of a NAL header byte when it is below 20, else 255 (a type not handled here).
std::uint8_t GetNalType(std::uint8_t headerByte);
std::uint8_t GetNalRefIdc(std::uint8_t headerByte);
// forbidden_zero_bit is 0.
bool IsNalHeaderValid(std::uint8_t headerByte);
// The first position p, from <= p <= len - 5, where 00 00 01 stands and the
// byte after it has a type GetNalType handles; -1 when none. A four-byte start
// code is found at its second byte.
int FindNalStart(const void* data, int len, int from);

class TH264ParsingCoreBaseNaluHeader {
public:
  virtual ~TH264ParsingCoreBaseNaluHeader() = default;
  bool Ready = false;
  void SetReady(bool value) { Ready = value; }
};

class TH264ParsingCoreSps : public TH264ParsingCoreBaseNaluHeader {
public:
  // Every field at its reset value, Ready false.
  void Reset() { *this = TH264ParsingCoreSps(); }
  void Assign(const TH264ParsingCoreSps& from) { *this = from; }

  // The luma size of the picture after cropping.
  int GetWidth() const;
  int GetHeight() const;

  std::int32_t TimeScale = 30;
  std::int32_t NumUnitsInTick = 1;
  std::uint16_t SarWidth = 1;
  std::uint16_t SarHeight = 1;
  std::uint8_t ProfileIdc = 0;
  std::uint8_t LevelIdc = 0;
  std::uint8_t ChromaFormatIdc = 1;
  bool SeparateColourPlaneFlag = false;
  std::uint8_t Log2MaxPocLsb = 0;
  std::uint8_t Log2MaxFrameNum = 0;
  std::uint8_t FrameMbsOnlyFlag = 0;
  std::uint8_t PocType = 0;
  std::uint8_t DeltaPicOrderAlwaysZeroFlag = 0;
  std::int32_t PicWidthInMbs = 0;
  std::int32_t PicHeightInMapUnits = 0;
  std::int32_t CropLeft = 0;
  std::int32_t CropRight = 0;
  std::int32_t CropTop = 0;
  std::int32_t CropBottom = 0;
};

class TH264ParsingCorePps : public TH264ParsingCoreBaseNaluHeader {
public:
  void Reset() {
    Ready = false;
    PPSId = 0;
    SPSId = 0;
  }
  std::int32_t PPSId = 0;
  std::int32_t SPSId = 0;
};

class TH264ParsingCoreSlice : public TH264ParsingCoreBaseNaluHeader {
public:
  void Reset() { *this = TH264ParsingCoreSlice(); }
  std::int32_t FirstMbInSlice = 0;
  std::int32_t SliceType = 0;
  std::int32_t PPSId = 0;
  std::int32_t FrameNum = 0;
};

// Tables of parameter-set objects; reset with the stream parser, no parsing of
// their own.
class TH264ParsingCore {
public:
  TH264ParsingCore();
  virtual ~TH264ParsingCore() = default;
  void Reset();

  std::vector<TH264ParsingCoreSps> SpsList;  // 32
  std::vector<TH264ParsingCorePps> PpsList;  // 256
  TH264ParsingCoreSlice CurrentSlice;
  TH264ParsingCoreSlice PreviousSlice;
  std::int32_t FrameCount = 0;
  std::int32_t FieldCount = 0;
  bool HasSps = false;
  bool HasPps = false;
};

class TH264Parser {
public:
  TH264Parser() { Reset(); }
  void SoftReset();
  void Reset();

  core::TTimestampedBuffer Buffer;
  std::int32_t ReadPosition = 0;
  std::int32_t WritePosition = 0;
  TH264ParsingCore Core;
};

// A data block with an owns-buffer flag.
class TH264MediaData {
public:
  ~TH264MediaData() { Close(); }
  void Close();
  std::uint8_t* Buffer = nullptr;
  std::int32_t Size = 0;
  std::int32_t Position = 0;
  std::int32_t Flags = 0;
  bool OwnsBuffer = false;
};

class TH264StreamParser {
public:
  using TFrameEvent = std::function<void(TH264StreamParser* sender, const core::TVideoFrame& frame)>;

  TH264StreamParser();
  virtual ~TH264StreamParser() = default;
  TH264StreamParser(const TH264StreamParser&) = delete;
  TH264StreamParser& operator=(const TH264StreamParser&) = delete;

  // Processes one coded picture with whatever parameter sets precede it.
  // frameKind 0, 1, 2 give the frame types 300, 301, 302; any other value 0.
  // A timestamp not above 0 becomes the current local time. Never throws for
  // any bytes: a unit that does not read is passed over.
  void AddH264Frame(const void* data, int len, core::TDateTime timestamp, std::uint8_t frameKind);
  // Forgets a waiting field; Sps and Header stay.
  virtual void Reset();

  // The last SPS read without error.
  const TH264ParsingCoreSps& GetSps() const { return *Sps; }
  const std::vector<std::uint8_t>& GetHeader() const { return Header; }

  // Reads an SPS unit (data at its start code, len covering the unit) into
  // Sps; false (Sps unchanged) when it does not read.
  bool ReadSps(const void* data, int len);
  // 0 for a frame picture, 1 a top field, 2 a bottom field. Raises the
  // reader's exceptions for a slice too short for those fields.
  std::uint8_t GetSliceFieldKind(const void* data, int len) const;

  bool SkipInvalidNals = true;
  TFrameEvent OnFrame;

  std::unique_ptr<TH264Parser> Parser;
  std::unique_ptr<core::TTimestampedBuffer> StreamBuffer;
  std::unique_ptr<core::TBuffer> FrameBuffer;
  std::uint16_t FrameType = 0;
  // 255 when no field waits, else the kind (1 top, 2 bottom) of the field in FrameBuffer.
  std::uint8_t PendingField = 255;

private:
  void DoFrame(const core::TVideoFrame& frame);

  std::vector<std::uint8_t> Header;
  std::unique_ptr<TH264ParsingCoreSps> Sps;
};

}  // namespace sentrova::media
