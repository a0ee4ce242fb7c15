#pragma once
// The tile layout of an H.265 picture parameter set on its sequence's grid of
// coding tree blocks (CTBs): the column widths and row heights, their
// boundaries, each CTB column's tile column, and the maps between the CTB
// raster scan and the tile scan of the standard's clause 6.5.1.
//
// The maps hold one entry per CTB. The SPS check (CheckImageSize: (width + 128)
// * (height + 128) below 2^28) with CTBs of at least 16 samples keeps a picture
// below 2^20 CTBs, and the PPS reader keeps the tile columns (rows) within the
// CTB columns (rows), so one layout takes at most about 16 MiB (the largest
// picture, 1017 x 1016 CTBs, each its own tile: 15.8 MiB). A parameter set of
// a dozen bytes can ask for that much, and a parser keeps up to 256 of them:
// TH265TileLayouts therefore shares one layout between the sets that use it
// and bounds what the layouts of one parser hold together (kMaxHeldBytes).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sentrova::media {

struct TH265TileLayout {
  std::int32_t CtbWidth = 0;   // PicWidthInCtbsY
  std::int32_t CtbHeight = 0;  // PicHeightInCtbsY
  std::vector<std::uint32_t> ColumnWidth;  // in CTBs, one a tile column
  std::vector<std::uint32_t> RowHeight;    // in CTBs, one a tile row
  std::vector<std::uint32_t> ColBd;        // the columns' left CTB column, and CtbWidth
  std::vector<std::uint32_t> RowBd;        // the rows' top CTB row, and CtbHeight
  std::vector<std::int32_t> ColIdxX;       // each CTB column's tile column
  std::vector<std::int32_t> CtbAddrRsToTs;  // by raster address: the tile-scan address
  std::vector<std::int32_t> CtbAddrTsToRs;  // by tile-scan address: the raster address
  std::vector<std::int32_t> TileId;         // by tile-scan address: the tile's index
  std::vector<std::int32_t> TilePosRs;      // by tile index (tiles in raster order): its first CTB's raster address
};

// The bytes the arrays of a layout of these sizes take.
std::size_t TileLayoutBytes(std::size_t ctbWidth, std::size_t ctbHeight, std::size_t columns, std::size_t rows);

// The widths of columns spread evenly over size CTBs (uniform spacing):
// (i + 1) * size / count - i * size / count.
std::vector<std::uint32_t> UniformTileSizes(std::uint32_t size, std::uint32_t count);

// The layout of these column widths and row heights, which must be at least 1
// each and add up to ctbWidth and ctbHeight; null when they do not.
std::shared_ptr<const TH265TileLayout> MakeTileLayout(std::int32_t ctbWidth, std::int32_t ctbHeight,
                                                      std::vector<std::uint32_t> columnWidth,
                                                      std::vector<std::uint32_t> rowHeight);

// The layouts of one parser's picture parameter sets. A set whose layout is
// held already (the same CTB grid, column widths and row heights) shares it,
// so a stream that repeats its sets costs neither memory nor work. A new
// layout is made only while the layouts still in use and it together stay
// within kMaxHeldBytes, and only while the stream has paid for it: making a
// layout spends its bytes from a credit that starts at kMaxHeldBytes and that
// each byte of the stream refills by kCreditPerStreamByte, up to
// kMaxHeldBytes again. Without it a stream of sets that take turns between
// two large layouts would have each dozen bytes make 16 MiB of tables anew
// (about 10 ms of work); with it the work of making layouts stays within a
// small multiple of the stream's bytes, and a stream that changes its layout
// after some seconds of pictures never meets it. A layout goes when the last
// set using it does.
class TH265TileLayouts {
public:
  // Two layouts of the largest picture: a set replaced by one of another
  // layout is read while the old one is still held.
  static constexpr std::size_t kMaxHeldBytes = std::size_t{32} << 20;
  // Four CTBs' entries for each byte: a layout of the largest picture is paid
  // for by 253 KiB of stream, one of a 4K picture with 64-sample CTBs (about
  // 25 KB) by under half a KiB.
  static constexpr std::size_t kCreditPerStreamByte = 64;

  TH265TileLayouts() = default;
  TH265TileLayouts(const TH265TileLayouts&) = delete;
  TH265TileLayouts& operator=(const TH265TileLayouts&) = delete;

  // As MakeTileLayout, or the layout held already; null also when a new
  // layout would take what is held beyond kMaxHeldBytes.
  std::shared_ptr<const TH265TileLayout> Obtain(std::int32_t ctbWidth, std::int32_t ctbHeight,
                                                std::vector<std::uint32_t> columnWidth,
                                                std::vector<std::uint32_t> rowHeight);
  // The bytes of the layouts still in use.
  std::size_t HeldBytes();
  // Refills the credit for streamBytes more bytes of the stream.
  void Earn(std::size_t streamBytes);

private:
  struct TEntry {
    std::uint64_t Hash = 0;
    std::size_t Bytes = 0;
    std::weak_ptr<const TH265TileLayout> Layout;
  };
  void Prune();

  std::vector<TEntry> Entries;
  std::size_t Credit = kMaxHeldBytes;
};

// A read-only array that copies of a record share: the tile tables of a
// picture parameter set, which point into its TH265TileLayout.
template <typename T>
class TH265SharedArray {
public:
  using value_type = T;

  TH265SharedArray() = default;
  explicit TH265SharedArray(std::shared_ptr<const std::vector<T>> values) : Values(std::move(values)) {}

  std::size_t size() const { return Values ? Values->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t index) const { return (*Values)[index]; }
  const T* begin() const { return Values ? Values->data() : nullptr; }
  const T* end() const { return Values ? Values->data() + Values->size() : nullptr; }
  std::vector<T> ToVector() const { return Values ? *Values : std::vector<T>(); }

private:
  std::shared_ptr<const std::vector<T>> Values;
};

}  // namespace sentrova::media
