#include "media/JPEGImage.h"

// libjpeg reports fatal errors through a callback that must not return; the
// callback below leaves by longjmp back into the function that started the
// library call. Only libjpeg's frames and the callback are skipped, never a
// C++ object with a destructor: the functions holding the setjmp keep their
// C++ work in calls that have returned before the library is entered again.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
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

}  // namespace

struct TJPEGImage::TDecompressor {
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

  bool Decode(const std::uint8_t* data, unsigned long len, TFastDIB& target, bool eightBit);
};

bool TJPEGImage::TDecompressor::Decode(const std::uint8_t* data, unsigned long len, TFastDIB& target,
                                       bool eightBit) {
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

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::SetCompressionQuality(int value) { Quality = std::clamp(value, 1, 100); }

bool TJPEGImage::LoadFromMemory(const void* data, int len) { return DecodeInto(data, len, Picture); }

bool TJPEGImage::DecodeInto(const void* data, int len, TFastDIB& target) {
  if (data == nullptr || len <= 0) return false;
  if (!Decompressor) Decompressor = std::make_unique<TDecompressor>();
  return Decompressor->Decode(static_cast<const std::uint8_t*>(data), static_cast<unsigned long>(len), target,
                              PixelFormat == TJPEGPixelFormat::jf8Bit);
}

void TJPEGImage::Assign(const TBitmap& bitmap) { Picture = bitmap; }

namespace {

// libjpeg's destination: a malloc'd block grown by doubling. It is ours
// whatever happens inside the library, and the caller frees it.
struct TMemoryDestination {
  jpeg_destination_mgr Pub;  // first, so that libjpeg's pointer to it is ours
  unsigned char* Buffer;
  std::size_t Capacity;
  std::size_t Used;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
  constexpr std::size_t kFirstBlock = 64 * 1024;
  dest->Buffer = static_cast<unsigned char*>(std::malloc(kFirstBlock));
  if (dest->Buffer == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  dest->Capacity = kFirstBlock;
  dest->Pub.next_output_byte = dest->Buffer;
  dest->Pub.free_in_buffer = dest->Capacity;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
  auto* grown = static_cast<unsigned char*>(std::realloc(dest->Buffer, dest->Capacity * 2));
  if (grown == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  dest->Buffer = grown;
  dest->Pub.next_output_byte = grown + dest->Capacity;
  dest->Pub.free_in_buffer = dest->Capacity;
  dest->Capacity *= 2;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
  dest->Used = dest->Capacity - dest->Pub.free_in_buffer;
}

struct TEncodeJob {
  jpeg_compress_struct Info{};
  TErrorManager Errors{};
  TMemoryDestination Destination{};
};

// Encodes picture into job.Destination. rowBuffer holds one row of three
// bytes per pixel for depths that need converting. False on any library error.
bool Encode(TEncodeJob& job, const TFastDIB& picture, int quality, std::uint8_t* rowBuffer) {
  j_compress_ptr cinfo = &job.Info;
  InstallErrorManager(job.Errors);
  cinfo->err = &job.Errors.Pub;
  if (setjmp(job.Errors.Jump)) return false;
  jpeg_create_compress(cinfo);
  job.Destination.Pub.init_destination = InitDestination;
  job.Destination.Pub.empty_output_buffer = EmptyDestination;
  job.Destination.Pub.term_destination = TermDestination;
  cinfo->dest = &job.Destination.Pub;
  cinfo->image_width = static_cast<JDIMENSION>(picture.Width());
  cinfo->image_height = static_cast<JDIMENSION>(picture.AbsHeight());
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_EXT_BGR;
  const bool direct32 = picture.Bpp() == 32 && picture.RChannel().Mask == 0xFF0000 &&
                        picture.GChannel().Mask == 0x00FF00 && picture.BChannel().Mask == 0x0000FF;
  if (direct32) {
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRX;
  }
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  const bool direct = direct32 || picture.Bpp() == 24;
  while (cinfo->next_scanline < cinfo->image_height) {
    const int y = static_cast<int>(cinfo->next_scanline);
    JSAMPROW row = rowBuffer;
    if (direct) {
      row = const_cast<JSAMPROW>(picture.PictureRow(y));
    } else {
      picture.RowToBGR(y, rowBuffer);
    }
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

core::TBytes TJPEGImage::SaveToBytes() const {
  if (Picture.Empty()) return {};
  std::vector<std::uint8_t> rowBuffer(static_cast<std::size_t>(Picture.Width()) * 3);
  TEncodeJob job;
  const bool ok = Encode(job, Picture, Quality, rowBuffer.data());
  core::TBytes bytes;
  if (ok) bytes.assign(job.Destination.Buffer, job.Destination.Buffer + job.Destination.Used);
  jpeg_destroy_compress(&job.Info);
  std::free(job.Destination.Buffer);
  return bytes;
}

bool TJPEGImage::SaveToFile(const std::string& fileName) const {
  const core::TBytes bytes = SaveToBytes();
  return !bytes.empty() && core::WriteFileBytes(fileName, bytes);
}

}  // namespace sentrova::media
