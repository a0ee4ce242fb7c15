#include "media/JPEGImage.h"

// libjpeg reports fatal errors through a callback that must not return; the
// callback below leaves by longjmp back into the function that started the
// library call. Only libjpeg's frames and the callback are skipped, never a
// C++ object with a destructor: the functions holding the setjmp keep their
// C++ work in calls that have returned before the library is entered again.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "core/FileSystem.h"
#include "media/DecoderOptions.h"

namespace sentrova::media {

namespace {

// Corrupt entropy data can make libjpeg warn once per block; past this many
// warnings an image is not worth the time.
constexpr long kMaxJPEGWarnings = 1000;

struct TErrorManager {
  jpeg_error_mgr Pub;  // first, so that libjpeg's pointer to it is ours
  std::jmp_buf Jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<TErrorManager*>(cinfo->err)->Jump, 1);
}

// Warnings: a premature end of the data is a truncated image, which is a
// failure; endless warnings are one too. Nothing is ever printed.
void EmitMessage(j_common_ptr cinfo, int msgLevel) {
  if (msgLevel >= 0) return;
  jpeg_error_mgr* err = cinfo->err;
  if (err->msg_code == JWRN_JPEG_EOF || ++err->num_warnings > kMaxJPEGWarnings) ErrorExit(cinfo);
}

void OutputMessage(j_common_ptr) {}

void InstallErrorManager(TErrorManager& manager) {
  jpeg_std_error(&manager.Pub);
  manager.Pub.error_exit = ErrorExit;
  manager.Pub.emit_message = EmitMessage;
  manager.Pub.output_message = OutputMessage;
}

void ProgressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (dinfo->progressive_mode && dinfo->input_scan_number > kMaxJPEGScans) ErrorExit(cinfo);
}

// The bitmap for the header just read: depth, size and (8-bit) palette.
// False when it cannot be had (no memory). Called between library calls, so
// an exception here never crosses libjpeg.
bool PrepareTarget(j_decompress_ptr cinfo, TFastDIB& target) noexcept {
  try {
    const int bpp = cinfo->output_components == 1 ? 8 : 24;
    target.SetSize(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height), bpp);
    if (bpp == 8 && cinfo->quantize_colors) {
      target.Colors.fill(TFColorA{});
      for (int i = 0; i < cinfo->actual_number_of_colors && i < 256; ++i) {
        target.Colors[i] = {cinfo->colormap[2][i], cinfo->colormap[1][i], cinfo->colormap[0][i], 0};
      }
    } else if (bpp == 8) {
      target.FillColors(0, 255, TFColor{0, 0, 0}, TFColor{255, 255, 255});
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A decompressor of the thread's own (ThreadDecompressor). Not re-entered:
// nothing that runs during a decode decodes.
struct TDecompressor {
  jpeg_decompress_struct Info{};
  TErrorManager Errors{};
  jpeg_progress_mgr Progress{};

  TDecompressor() {
    InstallErrorManager(Errors);
    Info.err = &Errors.Pub;
    // Creating a decompressor fails only when memory for it cannot be had;
    // that is an exception like any other allocation failure.
    if (setjmp(Errors.Jump)) throw std::bad_alloc();
    jpeg_create_decompress(&Info);
    Progress.progress_monitor = ProgressMonitor;
    Info.progress = &Progress;
  }
  ~TDecompressor() { jpeg_destroy_decompress(&Info); }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;

  bool Decode(const std::uint8_t* data, unsigned long len, TFastDIB& target, bool eightBit);
  bool ReadSize(const std::uint8_t* data, unsigned long len, int& width, int& height);
};

bool TDecompressor::ReadSize(const std::uint8_t* data, unsigned long len, int& width, int& height) {
  j_decompress_ptr cinfo = &Info;
  if (setjmp(Errors.Jump)) {
    jpeg_abort_decompress(cinfo);
    return false;
  }
  Errors.Pub.num_warnings = 0;
  jpeg_mem_src(cinfo, data, len);
  const bool read = jpeg_read_header(cinfo, TRUE) == JPEG_HEADER_OK;
  if (read) {
    width = static_cast<int>(cinfo->image_width);
    height = static_cast<int>(cinfo->image_height);
  }
  jpeg_abort_decompress(cinfo);
  return read && width > 0 && height > 0;
}

bool TDecompressor::Decode(const std::uint8_t* data, unsigned long len, TFastDIB& target, bool eightBit) {
  j_decompress_ptr cinfo = &Info;
  const std::uint64_t maxPixels = DecoderOptions().MaxImagePixels.load();
  if (setjmp(Errors.Jump)) {
    jpeg_abort_decompress(cinfo);
    return false;
  }
  Errors.Pub.num_warnings = 0;
  // Whole-image buffers of progressive images: three components of two-byte
  // coefficients for the largest accepted picture, and working memory beside.
  cinfo->mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(maxPixels * 6 + (16u << 20), 1ul << 30));
  jpeg_mem_src(cinfo, data, len);
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(cinfo);
    return false;
  }
  if (static_cast<std::uint64_t>(cinfo->image_width) * cinfo->image_height > maxPixels) {
    jpeg_abort_decompress(cinfo);
    return false;
  }
  const bool grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  if (eightBit) {
    cinfo->out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    cinfo->quantize_colors = grey ? FALSE : TRUE;
    cinfo->desired_number_of_colors = 256;
  } else {
    cinfo->out_color_space = JCS_EXT_BGR;
    cinfo->quantize_colors = FALSE;
  }
  if (!jpeg_start_decompress(cinfo) || !PrepareTarget(cinfo, target)) {
    jpeg_abort_decompress(cinfo);
    return false;
  }
  // Bottom-up: the picture's top row goes to the last memory row.
  const int height = static_cast<int>(cinfo->output_height);
  JSAMPROW rows[16];
  while (cinfo->output_scanline < cinfo->output_height) {
    const int first = static_cast<int>(cinfo->output_scanline);
    const int count = std::min(16, height - first);
    for (int i = 0; i < count; ++i) rows[i] = target.Scanlines(height - 1 - (first + i));
    if (jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(count)) == 0) {
      jpeg_abort_decompress(cinfo);
      return false;
    }
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

// The calling thread's decompressor, made on its first decode and destroyed
// when the thread ends. Between images it holds only libjpeg's tables.
TDecompressor& ThreadDecompressor() {
  thread_local std::unique_ptr<TDecompressor> decompressor;
  if (!decompressor) decompressor = std::make_unique<TDecompressor>();
  return *decompressor;
}

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::SetCompressionQuality(int value) { Quality = std::clamp(value, 1, 100); }

bool TJPEGImage::LoadFromMemory(const void* data, int len) { return DecodeInto(data, len, Picture); }

bool TJPEGImage::DecodeInto(const void* data, int len, TFastDIB& target) {
  if (data == nullptr || len <= 0) return false;
  return ThreadDecompressor().Decode(static_cast<const std::uint8_t*>(data), static_cast<unsigned long>(len), target,
                                     PixelFormat == TJPEGPixelFormat::jf8Bit);
}

bool ReadJPEGSize(const void* data, int len, int& width, int& height) {
  width = 0;
  height = 0;
  if (data == nullptr || len <= 0) return false;
  return ThreadDecompressor().ReadSize(static_cast<const std::uint8_t*>(data), static_cast<unsigned long>(len), width,
                                       height);
}

void TJPEGImage::Assign(const TBitmap& bitmap) { Picture = bitmap; }

void TJPEGImage::Assign(TBitmap&& bitmap) { Picture = std::move(bitmap); }

namespace {

// libjpeg's destination: the caller's byte vector, sized to a guess first and
// doubled while the guess falls short, cut to what was written at the end.
struct TBytesDestination {
  jpeg_destination_mgr Pub;  // first, so that libjpeg's pointer to it is ours
  core::TBytes* Out = nullptr;
  std::size_t FirstSize = 0;
};

// Resizes the vector inside a libjpeg callback: an allocation failure leaves
// through the library's error exit, after the exception is done with.
void ResizeOrExit(j_compress_ptr cinfo, core::TBytes& out, std::size_t size) {
  bool failed = false;
  try {
    out.resize(size);
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TBytesDestination*>(cinfo->dest);
  ResizeOrExit(cinfo, *dest->Out, dest->FirstSize);
  dest->Pub.next_output_byte = dest->Out->data();
  dest->Pub.free_in_buffer = dest->Out->size();
}

boolean EmptyDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TBytesDestination*>(cinfo->dest);
  const std::size_t used = dest->Out->size();
  ResizeOrExit(cinfo, *dest->Out, used * 2);
  dest->Pub.next_output_byte = dest->Out->data() + used;
  dest->Pub.free_in_buffer = dest->Out->size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TBytesDestination*>(cinfo->dest);
  dest->Out->resize(dest->Out->size() - dest->Pub.free_in_buffer);  // shrinking: no allocation
}

// Rows handed to libjpeg at once, as the decoder reads them: one iMCU row of
// the default 2x2 luma sampling.
constexpr int kRowGroup = 16;
// Scratch rows (converted pixels, padded luma) larger than this are let go
// after the image, so that one huge image does not leave a huge buffer behind
// on every thread that saw one.
constexpr std::size_t kKeptScratchBytes = 256 * 1024;
// The first guess of the output size, in bytes a pixel, before a thread has
// encoded anything; after that, what its last image took, with room to spare.
constexpr double kFirstBytesPerPixel = 0.25;

// The grey levels of an 8-bit picture whose palette is all grey (blue = green
// = red in every entry), which the grey road below can encode as luma alone.
struct TGreyLevels {
  std::array<std::uint8_t, 256> Level{};
  bool Identity = true;  // entry i is grey level i: the pixels are the luma
};

std::optional<TGreyLevels> GreyLevelsOf(const TFastDIB& picture) {
  if (picture.Bpp() != 8) return std::nullopt;
  TGreyLevels levels;
  for (int i = 0; i < 256; ++i) {
    const TFColorA& c = picture.Colors[i];
    if (c.r != c.g || c.g != c.b) return std::nullopt;
    levels.Level[i] = c.r;
    levels.Identity = levels.Identity && c.r == i;
  }
  return levels;
}

int RoundUp(int value, int step) { return (value + step - 1) / step * step; }

// The thread's compressor (ThreadCompressor). Not re-entered: nothing that
// runs during an encode encodes.
struct TCompressor {
  jpeg_compress_struct Info{};
  TErrorManager Errors{};
  TBytesDestination Destination{};
  // Whether the library's defaults for colour input are the ones the grey
  // road relies on: YCbCr, luma sampled 2x2, both chroma components 1x1.
  bool DefaultsFitGreyRoad = false;
  // Rows prepared for the library: converted pixels, padded luma, the
  // chroma row. Kept between images up to kKeptScratchBytes.
  std::vector<std::uint8_t> Scratch;
  double BytesPerPixel = kFirstBytesPerPixel;

  TCompressor() {
    InstallErrorManager(Errors);
    Info.err = &Errors.Pub;
    if (setjmp(Errors.Jump)) throw std::bad_alloc();  // as for the decompressor
    jpeg_create_compress(&Info);
    Destination.Pub.init_destination = InitDestination;
    Destination.Pub.empty_output_buffer = EmptyDestination;
    Destination.Pub.term_destination = TermDestination;
    Info.dest = &Destination.Pub;
    Info.input_components = 3;
    Info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&Info);
    const jpeg_component_info* c = Info.comp_info;
    DefaultsFitGreyRoad = Info.jpeg_color_space == JCS_YCbCr && Info.num_components == 3 &&
                          c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 &&
                          c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
  }
  ~TCompressor() { jpeg_destroy_compress(&Info); }
  TCompressor(const TCompressor&) = delete;
  TCompressor& operator=(const TCompressor&) = delete;

  bool Encode(const TFastDIB& picture, int quality, core::TBytes& out);

private:
  // lumaRows is null when the picture's rows are its luma as they stand.
  bool EncodeGrey(const TFastDIB& picture, const TGreyLevels& levels, int quality, std::uint8_t* lumaRows,
                  std::size_t lumaStride, const std::uint8_t* chromaRow);
  // converted is null when the picture's rows go to the library as they stand.
  bool EncodeRows(const TFastDIB& picture, int quality, bool direct32, std::uint8_t* converted);
};

// Sets up the library for picture as rows of input (three or four bytes a
// pixel) at the codec's defaults but for the quality.
void SetUp(j_compress_ptr cinfo, const TFastDIB& picture, int components, J_COLOR_SPACE input, int quality) {
  cinfo->image_width = static_cast<JDIMENSION>(picture.Width());
  cinfo->image_height = static_cast<JDIMENSION>(picture.AbsHeight());
  cinfo->input_components = components;
  cinfo->in_color_space = input;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
}

// The grey road: a picture whose colours are all grey is, in YCbCr, its grey
// levels as luma and 128 in both chroma components, exactly (the library's
// colour conversion gives Y = v, Cb = Cr = 128 for blue = green = red = v, and
// its 2x2 downsampling of a constant gives the constant). So the planes go to
// the library as they are (raw data): the same coefficients and the same
// bytes as from rows of blue, green, red, without the three-byte rows, the
// colour conversion or the downsampling. Luma rows are padded to whole blocks
// by repeating the last pixel and the last row, as the library pads.
bool TCompressor::EncodeGrey(const TFastDIB& picture, const TGreyLevels& levels, int quality,
                             std::uint8_t* lumaRows, std::size_t lumaStride, const std::uint8_t* chromaRow) {
  const bool direct = lumaRows == nullptr;
  j_compress_ptr cinfo = &Info;
  if (setjmp(Errors.Jump)) {
    jpeg_abort_compress(cinfo);
    return false;
  }
  Errors.Pub.num_warnings = 0;
  SetUp(cinfo, picture, 3, JCS_EXT_BGR, quality);
  cinfo->raw_data_in = TRUE;
  jpeg_start_compress(cinfo, TRUE);
  const int width = picture.Width();
  const int height = picture.AbsHeight();
  const int lumaWidth = static_cast<int>(cinfo->comp_info[0].width_in_blocks) * DCTSIZE;
  // The rows handed over must hold whole blocks; the sizes below were made for that.
  if (direct ? lumaWidth != width : static_cast<std::size_t>(lumaWidth) > lumaStride) {
    ERREXIT(cinfo, JERR_WIDTH_OVERFLOW);
  }
  JSAMPROW luma[kRowGroup];
  JSAMPROW chroma[kRowGroup / 2];
  for (JSAMPROW& row : chroma) row = const_cast<JSAMPROW>(chromaRow);  // read only
  JSAMPARRAY planes[3] = {luma, chroma, chroma};
  while (cinfo->next_scanline < cinfo->image_height) {
    const int first = static_cast<int>(cinfo->next_scanline);
    for (int i = 0; i < kRowGroup; ++i) {
      const int y = first + i;
      if (y >= height) {
        luma[i] = luma[i - 1];  // below the picture: its last row again
      } else if (direct) {
        luma[i] = const_cast<JSAMPROW>(picture.PictureRow(y));  // read only
      } else {
        std::uint8_t* out = lumaRows + static_cast<std::size_t>(i) * lumaStride;
        const std::uint8_t* in = picture.PictureRow(y);
        for (int x = 0; x < width; ++x) out[x] = levels.Level[in[x]];
        std::fill(out + width, out + lumaWidth, out[width - 1]);
        luma[i] = out;
      }
    }
    jpeg_write_raw_data(cinfo, planes, kRowGroup);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

// Every other picture: rows of blue, green, red (or blue, green, red and a
// spare byte) straight from the picture where it holds them, else converted
// into the scratch rows.
bool TCompressor::EncodeRows(const TFastDIB& picture, int quality, bool direct32, std::uint8_t* converted) {
  j_compress_ptr cinfo = &Info;
  if (setjmp(Errors.Jump)) {
    jpeg_abort_compress(cinfo);
    return false;
  }
  Errors.Pub.num_warnings = 0;
  const bool direct = converted == nullptr;
  SetUp(cinfo, picture, direct32 ? 4 : 3, direct32 ? JCS_EXT_BGRX : JCS_EXT_BGR, quality);
  jpeg_start_compress(cinfo, TRUE);
  const int height = picture.AbsHeight();
  const std::size_t stride = static_cast<std::size_t>(picture.Width()) * 3;
  JSAMPROW rows[kRowGroup];
  while (cinfo->next_scanline < cinfo->image_height) {
    const int first = static_cast<int>(cinfo->next_scanline);
    const int count = std::min(kRowGroup, height - first);
    for (int i = 0; i < count; ++i) {
      if (direct) {
        rows[i] = const_cast<JSAMPROW>(picture.PictureRow(first + i));  // read only
      } else {
        rows[i] = converted + static_cast<std::size_t>(i) * stride;
        picture.RowToBGR(first + i, rows[i]);
      }
    }
    jpeg_write_scanlines(cinfo, rows, static_cast<JDIMENSION>(count));
  }
  jpeg_finish_compress(cinfo);
  return true;
}

bool TCompressor::Encode(const TFastDIB& picture, int quality, core::TBytes& out) {
  const std::size_t pixels = static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.AbsHeight());
  Destination.Out = &out;
  Destination.FirstSize =
      std::max<std::size_t>(4096, static_cast<std::size_t>(static_cast<double>(pixels) * BytesPerPixel * 1.25) + 4096);
  // Scratch rows are sized here, outside the library calls.
  const std::optional<TGreyLevels> levels = DefaultsFitGreyRoad ? GreyLevelsOf(picture) : std::nullopt;
  bool ok = false;
  if (levels) {
    const int width = picture.Width();
    // Luma rows of whole 16-pixel blocks hold the library's whole 8-pixel
    // blocks; chroma rows hold half as many and a block to spare.
    const std::size_t lumaStride = static_cast<std::size_t>(RoundUp(width, 16));
    const bool direct = levels->Identity && width % DCTSIZE == 0;
    const std::size_t lumaBytes = direct ? 0 : lumaStride * kRowGroup;
    const std::size_t chromaBytes = lumaStride / 2 + DCTSIZE;
    Scratch.resize(lumaBytes + chromaBytes);
    std::fill(Scratch.begin() + static_cast<std::ptrdiff_t>(lumaBytes), Scratch.end(), std::uint8_t{128});
    ok = EncodeGrey(picture, *levels, quality, direct ? nullptr : Scratch.data(), lumaStride,
                    Scratch.data() + lumaBytes);
  } else {
    const bool direct32 = picture.Bpp() == 32 && picture.RChannel().Mask == 0xFF0000 &&
                          picture.GChannel().Mask == 0x00FF00 && picture.BChannel().Mask == 0x0000FF;
    const bool direct = direct32 || picture.Bpp() == 24;
    if (!direct) Scratch.resize(static_cast<std::size_t>(picture.Width()) * 3 * kRowGroup);
    ok = EncodeRows(picture, quality, direct32, direct ? nullptr : Scratch.data());
  }
  if (Scratch.capacity() > kKeptScratchBytes) std::vector<std::uint8_t>().swap(Scratch);
  if (ok && pixels > 0) BytesPerPixel = static_cast<double>(out.size()) / static_cast<double>(pixels);
  return ok;
}

// The calling thread's compressor, made on its first encode and destroyed when
// the thread ends.
TCompressor& ThreadCompressor() {
  thread_local std::unique_ptr<TCompressor> compressor;
  if (!compressor) compressor = std::make_unique<TCompressor>();
  return *compressor;
}

}  // namespace

core::TBytes TJPEGImage::SaveToBytes() const {
  if (Picture.Empty()) return {};
  core::TBytes bytes;
  try {
    if (!ThreadCompressor().Encode(Picture, Quality, bytes)) bytes.clear();
  } catch (const std::exception&) {
    bytes.clear();
  }
  return bytes;
}

bool TJPEGImage::SaveToFile(const std::string& fileName) const {
  const core::TBytes bytes = SaveToBytes();
  return !bytes.empty() && core::WriteFileBytes(fileName, bytes);
}

}  // namespace sentrova::media
