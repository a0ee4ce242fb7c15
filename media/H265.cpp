/*
 * Splits a start-code delimited H.265 byte stream into units and rebuilds whole pictures from it.
 * TH265Parser::AddH265Data buffers incoming bytes, and ParsePass cuts the buffer at each start
 * code. ParseUnit reads VPS, SPS and PPS units into tables indexed by their ids, and reads just
 * enough of each slice header to find its PPS and slice type. It then hands the unit to
 * TH265FrameBuilder, which gathers the slices of one picture and emits them through OnFrame when a
 * new picture or a non-slice unit begins, putting the stored VPS, SPS and PPS in front of key
 * frames. Order matters: an SPS parses only after its VPS is stored, and a PPS only after its SPS.
 * PPS tile tables share layouts kept by TH265TileLayouts.
 */
#include "media/H265.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "media/BitstreamReader.h"
#include "media/H26XCommon.h"
#include "media/VideoFrameTypes.h"

namespace sentrova::media {

namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// A ue(v) value kept in a 32-bit field: values beyond its range are held at
// its top (nothing reads those fields for more than a check).
std::int32_t Clamp32(std::uint64_t value) {
  // Example: a ue(v) of 3000000000 is stored as 2147483647.
  return value > static_cast<std::uint64_t>(kInt32Max) ? kInt32Max : static_cast<std::int32_t>(value);
}
std::int32_t Clamp32(std::int64_t value) {
  // Signed values are held at either end, so -5000000000 becomes the int32 minimum.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), kInt32Max));
}

// The chroma subsampling of the conformance and display windows (Table 6-1):
// one sample without chroma or with full chroma.
int SubWidthC(int chromaFormatIdc) { return chromaFormatIdc == 1 || chromaFormatIdc == 2 ? 2 : 1; }
// chroma_format_idc 1 gives 2 for both factors, 2 gives 2 for width only, and 0 or 3 give 1 for
// both.
int SubHeightC(int chromaFormatIdc) { return chromaFormatIdc == 1 ? 2 : 1; }

std::uint32_t ScaledOffset(std::uint64_t offset, int unit) {
  // Example: an offset of 4 in 4:2:0 units becomes 8 luma samples. The separate test on offset
  // also catches a 64-bit product that wrapped.
  const std::uint64_t value = offset * static_cast<std::uint64_t>(unit);
  // Held at the top: a window this wide is cleared by the size check.
  return offset > 0xFFFFFFFFu || value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// Readers are made from the bytes after the start code, so the two NAL header bytes come first and
// are passed over.
void SkipHeader(TBitstreamReader& reader) { reader.SkipBits(16); }

// SetDefaults copies this table into matrices 0 to 2 of size ids 1 to 3.
constexpr std::uint8_t kDefaultIntra[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18,
                                            17, 18, 18, 17, 18, 21, 19, 20, 21, 20, 19, 21, 24, 22, 22, 24,
                                            24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29, 31, 35, 35, 31,
                                            29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
// SetDefaults copies this table into matrices 3 to 5 of size ids 1 to 3.
constexpr std::uint8_t kDefaultInter[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18,
                                            18, 18, 18, 18, 18, 20, 20, 20, 20, 20, 20, 20, 24, 24, 24, 24,
                                            24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28, 28, 28, 28, 28,
                                            28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

// Pairs of numerator and denominator indexed by aspect_ratio_idc 0 to 16. TH265VUI::Parse looks up
// only idc values up to 16; idc 255 carries its own pair.
constexpr std::int32_t kVuiSar[17][2] = {{0, 1},   {1, 1},  {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                         {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                         {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// st_ref_pic_set() of an SPS (clause 7.3.7): set index of sets, predicted
// from the set before it when it says so.
bool ParseShortTermRps(TBitstreamReader& r, TH265SPS& sps, std::uint32_t index) {
  TH265ShortTermRPS& rps = sps.StRps[index];
  // The slot is reset first, so a set with fewer deltas than the one held before in this slot
  // keeps no stale entries.
  rps = TH265ShortTermRPS();
  // The && short-circuits, so the first set, which has no set before it, reads no prediction flag
  // from the stream.
  const bool predict = index != 0 && r.GetBitBoolean();
  if (predict) {
    const TH265ShortTermRPS& ref = sps.StRps[index - 1];
    const bool sign = r.GetBitBoolean();
    // abs_delta_rps_minus1 plus one; a value above 32768 fails the whole SPS.
    const std::uint64_t absDelta = r.GetUE() + 1;
    if (absDelta < 1 || absDelta > 32768) return false;
    const std::int32_t deltaRps = (sign ? -1 : 1) * static_cast<std::int32_t>(absDelta);
    int k = 0;
    int k0 = 0;
    // One flag pair is read per picture of the reference set, plus one more at i == NumDeltaPocs.
    // That extra entry stands for the reference set's own picture at delta 0, so its predicted
    // delta is deltaRps alone.
    for (int i = 0; i <= ref.NumDeltaPocs; ++i) {
      // Stops before a 33rd predicted entry would be written.
      if (k >= 32) return false;
      const bool used = r.GetBitBoolean();
      // use_delta_flag is present only when used_by_curr_pic_flag is 0; a used picture counts as
      // kept.
      const bool useDelta = used ? true : r.GetBitBoolean();
      if (used || useDelta) {
        const std::int64_t deltaPoc =
            static_cast<std::int64_t>(deltaRps) + (i < ref.NumDeltaPocs ? ref.DeltaPoc[i] : 0);
        rps.DeltaPoc[k] = Clamp32(deltaPoc);
        rps.Used[k] = used ? 1 : 0;
        // k0 counts negative deltas from the unclamped sum and becomes NumNegativePics.
        if (deltaPoc < 0) ++k0;
        ++k;
      }
    }
    if (k >= 32) return false;
    rps.NumDeltaPocs = k;
    rps.NumNegativePics = k0;
    // Ascending order with the used flags, then the negative ones nearest first.
    for (int i = 1; i < k; ++i) {
      // This is an insertion sort, and each Used flag moves together with its delta; equal deltas
      // keep their order.
      const std::int32_t delta = rps.DeltaPoc[i];
      const std::uint8_t used = rps.Used[i];
      int j = i - 1;
      while (j >= 0 && rps.DeltaPoc[j] > delta) {
        rps.DeltaPoc[j + 1] = rps.DeltaPoc[j];
        rps.Used[j + 1] = rps.Used[j];
        --j;
      }
      rps.DeltaPoc[j + 1] = delta;
      rps.Used[j + 1] = used;
    }
    // The negatives now run from nearest to farthest. Example: reference deltas {-1, 2}, deltaRps
    // -1, every flag set. The predicted values are -2, 1 and -1; sorted they are -2, -1, 1; k0 is
    // 2, and the reverse gives -1, -2, 1.
    std::reverse(rps.DeltaPoc, rps.DeltaPoc + k0);
    std::reverse(rps.Used, rps.Used + k0);
    return true;
  }
  // In explicit coding, the counts of negative and then positive pictures must each be below 16,
  // so NumDeltaPocs is at most 30.
  const std::uint64_t negative = r.GetUE();
  const std::uint64_t positive = r.GetUE();
  if (negative >= 16 || positive >= 16) return false;
  rps.NumNegativePics = static_cast<std::int32_t>(negative);
  rps.NumDeltaPocs = static_cast<std::int32_t>(negative + positive);
  std::int64_t previous = 0;
  for (std::uint64_t i = 0; i < negative; ++i) {
    // Each negative delta lies one more than its ue(v) below the previous one: codes 0 then 1 give
    // -1 then -3.
    previous -= static_cast<std::int64_t>(r.GetUE()) + 1;
    rps.DeltaPoc[i] = Clamp32(previous);
    rps.Used[i] = static_cast<std::uint8_t>(r.GetBit());
  }
  // Positive deltas restart from 0 and are stored after the negative ones in the same arrays.
  previous = 0;
  for (std::uint64_t i = 0; i < positive; ++i) {
    previous += static_cast<std::int64_t>(r.GetUE()) + 1;
    rps.DeltaPoc[negative + i] = Clamp32(previous);
    rps.Used[negative + i] = static_cast<std::uint8_t>(r.GetBit());
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Unit routines

bool CheckImageSize(std::int64_t width, std::int64_t height) { return CheckPictureSize(width, height); }

bool CheckNalHeader(std::uint16_t headerWord, std::uint8_t& nalType) {
  // In the 16-bit header, the top bit must be 0. Bits 9 to 14 give the type, bits 3 to 8 the layer
  // id, and the low three bits the temporal id plus one. Example: 0x4001 gives type 32, layer 0
  // and temporal field 1, so it passes.
  nalType = static_cast<std::uint8_t>((headerWord >> 9) & 0x3F);
  const int layer = (headerWord >> 3) & 0x3F;
  const int temporalIdPlus1 = headerWord & 0x07;
  // Only base-layer units with type up to 40 and a nonzero temporal field are accepted. Any other
  // header word after a start code is not taken as a unit start.
  return (headerWord & 0x8000) == 0 && nalType <= 40 && layer == 0 && temporalIdPlus1 >= 1;
}

int FindNalStart(const void* data, int len, int from, std::uint8_t& nalType) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint8_t type = 0;
  // The header word is read three and four bytes past each candidate position, right after a
  // three-byte start code. type is written on every check, so it is copied out only when a
  // position is returned.
  const int found = FindStartCode(bytes, len, from, [bytes, &type](int p) {
    return CheckNalHeader(static_cast<std::uint16_t>((bytes[p + 3] << 8) | bytes[p + 4]), type);
  });
  if (found >= 0) nalType = type;
  return found;
}

// Types 16 to 23. For these, ParseUnit reads the extra no_output_of_prior_pics_flag.
bool IsIrapNal(std::uint8_t nalType) { return nalType >= 16 && nalType <= 23; }

// ---------------------------------------------------------------------------
// Profile, tier and level

bool TH265PTLCommon::Parse(TBitstreamReader& r) {
  // 2+1+5+32+16+32 = 88 bits are read, so one check up front keeps every GetBits below inside the
  // data.
  if (r.BitsLeft() < 88) return false;
  ProfileSpace = static_cast<std::uint8_t>(r.GetBits(2));
  TierFlag = r.GetBitBoolean();
  ProfileIDC = static_cast<std::uint8_t>(r.GetBits(5));
  ProfileCompatibilityFlags = static_cast<std::uint32_t>(r.GetBits(32));
  const std::uint64_t high = r.GetBits(16);
  ConstraintIndicatorFlags = (high << 32) | r.GetBits(32);
  return true;
}

bool TH265ProfileTierLevel::Parse(TBitstreamReader& r, int maxNumSubLayers) {
  *this = TH265ProfileTierLevel();
  if (!General.Parse(r)) return false;
  // This covers 8 level bits and, with sub-layers, eight two-bit slots: a flag pair for each
  // sub-layer below the top and reserved bits for the rest, 16 bits in all, hence 24.
  if (r.BitsLeft() < (maxNumSubLayers > 1 ? 24 : 8)) return false;
  General.LevelIDC = static_cast<std::uint8_t>(r.GetBits(8));
  for (int i = 0; i < maxNumSubLayers - 1; ++i) {
    SubLayerProfilePresentFlag[i] = r.GetBitBoolean();
    SubLayerLevelPresentFlag[i] = r.GetBitBoolean();
  }
  if (maxNumSubLayers > 1) {
    // Pads the flag pairs to eight slots. With 3 sub-layers, two pairs were read and six reserved
    // pairs follow.
    for (int i = maxNumSubLayers - 1; i < 8; ++i) r.GetBits(2);  // reserved_zero_2bits
  }
  for (int i = 0; i < maxNumSubLayers - 1; ++i) {
    // A sub-layer profile uses the same 88-bit layout as the general one and fails the same way
    // when short.
    if (SubLayerProfilePresentFlag[i] && !SubLayer[i].Parse(r)) return false;
    if (SubLayerLevelPresentFlag[i]) {
      if (r.BitsLeft() < 8) return false;
      SubLayer[i].LevelIDC = static_cast<std::uint8_t>(r.GetBits(8));
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// HRD

void TH265HRD::DecodeSublayerHrd(TBitstreamReader& r, std::uint32_t nbCpb, bool subPicParamsPresent) {
  // Each CPB reads two ue(v) values, two more with sub-picture parameters, and a flag. None are
  // kept; the reader is only moved past them.
  for (std::uint32_t i = 0; i < nbCpb; ++i) {
    r.GetUE();  // bit_rate_value_minus1
    r.GetUE();  // cpb_size_value_minus1
    if (subPicParamsPresent) {
      r.GetUE();  // cpb_size_du_value_minus1
      r.GetUE();  // bit_rate_du_value_minus1
    }
    r.GetBit();  // cbr_flag
  }
}

void TH265HRD::DecodeHrd(TBitstreamReader& r, bool commonInfPresent, int maxSubLayers) {
  // Without common info, both NAL and VCL flags stay false, so only the per-sub-layer timing
  // fields are read.
  bool nalParams = false;
  bool vclParams = false;
  bool subPicParams = false;
  if (commonInfPresent) {
    nalParams = r.GetBitBoolean();
    vclParams = r.GetBitBoolean();
    if (nalParams || vclParams) {
      subPicParams = r.GetBitBoolean();
      // Sub-picture timing fields of 8, 5, 1 and 5 bits are skipped as one block.
      if (subPicParams) r.SkipBits(8 + 5 + 1 + 5);
      r.SkipBits(4 + 4);  // bit_rate_scale, cpb_size_scale
      if (subPicParams) r.SkipBits(4);  // cpb_size_du_scale
      r.SkipBits(5 + 5 + 5);
    }
  }
  for (int i = 0; i < maxSubLayers; ++i) {
    bool lowDelay = false;
    std::uint64_t nbCpb = 1;
    // fixed_pic_rate_within_cvs_flag is present only when the general flag is 0; a set general
    // flag implies it.
    bool fixedRate = r.GetBitBoolean();  // fixed_pic_rate_general_flag
    if (!fixedRate) fixedRate = r.GetBitBoolean();  // fixed_pic_rate_within_cvs_flag
    if (fixedRate) {
      r.GetUE();  // elemental_duration_in_tc_minus1
    } else {
      // low_delay_hrd_flag is read only for a rate that is not fixed; with a fixed rate it stays
      // false, so a CPB count is read.
      lowDelay = r.GetBitBoolean();
    }
    if (!lowDelay) {
      nbCpb = r.GetUE() + 1;
      // A CPB count above 32 ends the HRD read early, and the caller goes on from wherever the
      // reader stands.
      if (nbCpb > 32) return;
    }
    // The NAL parameters come before the VCL parameters, each with the same CPB count.
    if (nalParams) DecodeSublayerHrd(r, static_cast<std::uint32_t>(nbCpb), subPicParams);
    if (vclParams) DecodeSublayerHrd(r, static_cast<std::uint32_t>(nbCpb), subPicParams);
  }
}

// ---------------------------------------------------------------------------
// VPS

bool TH265VPS::Parse(const void* data, int len) {
  *this = TH265VPS();
  // The set is reset before the checks, so a failed parse leaves Parsed false.
  if (data == nullptr || len <= 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  Raw.assign(bytes, bytes + len);
  TH26XBitstreamReader r(data, static_cast<std::size_t>(len));
  SkipHeader(r);
  VPSId = static_cast<std::int32_t>(r.GetBits(4));
  // These two reserved bits must both be set; anything else fails the VPS.
  if (r.GetBits(2) != 3) return false;
  MaxLayers = static_cast<std::int32_t>(r.GetBits(6)) + 1;
  MaxSubLayers = static_cast<std::int32_t>(r.GetBits(3)) + 1;
  if (MaxSubLayers > kH265MaxSubLayers) return false;
  TemporalIdNestingFlag = r.GetBitBoolean();
  r.GetBits(16);  // vps_reserved_0xffff_16bits
  if (!ProfileTierLevel.Parse(r, MaxSubLayers)) return false;
  SubLayerOrderingInfoPresentFlag = r.GetBitBoolean();
  // Without the ordering flag, only the top sub-layer's entry is read and filled; lower entries
  // keep their reset values.
  for (int i = SubLayerOrderingInfoPresentFlag ? 0 : MaxSubLayers - 1; i < MaxSubLayers; ++i) {
    const std::uint64_t maxDec = r.GetUE() + 1;
    const std::uint64_t reorder = r.GetUE();
    const std::uint64_t latencyPlus1 = r.GetUE();
    // max_dec_pic_buffering must be 1 to 16 and num_reorder_pics at most one less. Either breach
    // fails the VPS.
    if (maxDec == 0 || maxDec > 16) return false;
    if (reorder > maxDec - 1) return false;
    MaxDecPicBuffering[i] = static_cast<std::int32_t>(maxDec);
    NumReorderPics[i] = static_cast<std::int32_t>(reorder);
    // A latency_increase_plus1 of 0 is stored as -1.
    MaxLatencyIncrease[i] = Clamp32(static_cast<std::int64_t>(latencyPlus1) - 1);
  }
  MaxLayerID = static_cast<std::int32_t>(r.GetBits(6));
  const std::uint64_t layerSets = r.GetUE() + 1;
  if (layerSets < 1 || layerSets > 1024) return false;
  NumLayerSets = static_cast<std::int32_t>(layerSets);
  // There is one flag per layer id up to MaxLayerID for each layer set after the first. Example: 3
  // sets with MaxLayerID 5 give 12 bits, which are skipped once they are known to be present.
  const std::int64_t layerIdBits = static_cast<std::int64_t>(NumLayerSets - 1) * (MaxLayerID + 1);
  if (layerIdBits > r.BitsLeft()) return false;
  r.SkipBits(layerIdBits);
  TimingInfoPresentFlag = r.GetBitBoolean();
  if (TimingInfoPresentFlag) {
    NumUnitsInTick = static_cast<std::uint32_t>(r.GetBits(32));
    TimeScale = static_cast<std::uint32_t>(r.GetBits(32));
    PocProportionalToTimingFlag = r.GetBitBoolean();
    if (PocProportionalToTimingFlag) NumTicksPocDiffOne = Clamp32(r.GetUE() + 1);
    const std::uint64_t hrdCount = r.GetUE();
    // There can be no more HRD structures than layer sets.
    if (hrdCount > static_cast<std::uint64_t>(NumLayerSets)) return false;
    NumHrdParameters = static_cast<std::int32_t>(hrdCount);
    for (std::int32_t i = 0; i < NumHrdParameters; ++i) {
      r.GetUE();  // hrd_layer_set_idx
      // The first HRD always carries common info; later ones say whether they do.
      const bool commonInf = i == 0 ? true : r.GetBitBoolean();
      TH265HRD::DecodeHrd(r, commonInf, MaxSubLayers);
    }
  }
  // The extension flag is read but no extension data is parsed.
  r.GetBit();  // vps_extension_flag
  Parsed = true;
  return true;
}

// ---------------------------------------------------------------------------
// Scaling lists

void TH265ScalingList::SetDefaults() {
  // Size id 0 gets 16 coefficients of value 16 for each matrix. Size ids 1 to 3 take 64 each from
  // the first table for matrices 0 to 2 and the second for 3 to 5, and every DC value is 16.
  for (int matrix = 0; matrix < 6; ++matrix) {
    std::memset(Sl[0][matrix], 16, 16);
    for (int size = 1; size < 4; ++size) {
      std::memcpy(Sl[size][matrix], matrix < 3 ? kDefaultIntra : kDefaultInter, 64);
    }
  }
  std::memset(SlDc, 16, sizeof(SlDc));
}

bool TH265ScalingList::Parse(TBitstreamReader& r, int chromaFormatIdc) {
  // SetDefaults must run first. A prediction delta of 0 reads nothing and leaves the matrix as it
  // stands.
  for (int size = 0; size < 4; ++size) {
    // Size id 3 steps by 3, so only matrices 0 and 3 are read for it.
    for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
      if (!r.GetBitBoolean()) {  // scaling_list_pred_mode_flag
        std::uint64_t delta = r.GetUE();
        if (delta != 0) {
          // For size id 3 the delta counts in steps of 3, so delta 1 at matrix 3 copies matrix 0.
          if (size == 3) delta *= 3;
          // A delta that would reach before matrix 0 fails the list.
          if (delta > static_cast<std::uint64_t>(matrix)) return false;
          const int source = matrix - static_cast<int>(delta);
          std::memcpy(Sl[size][matrix], Sl[size][source], size > 0 ? 64 : 16);
          // Size ids 2 and 3 also carry a DC value, copied along with the coefficients.
          if (size > 1) SlDc[size - 2][matrix] = SlDc[size - 2][source];
        }
      } else {
        int next = 8;
        // This gives 16 coefficients for size id 0 and 64 for the others.
        const int count = std::min(64, 1 << (4 + (size << 1)));
        if (size > 1) {
          const std::int64_t dcMinus8 = r.GetSE();
          // scaling_list_dc_coef_minus8 must be -7 to 247, giving a DC of 1 to 255, which also
          // starts the delta chain.
          if (dcMinus8 < -7 || dcMinus8 > 247) return false;
          next = static_cast<int>(dcMinus8 + 8);
          SlDc[size - 2][matrix] = static_cast<std::uint8_t>(next);
        }
        for (int i = 0; i < count; ++i) {
          const std::int64_t delta = r.GetSE();
          // Each coefficient is the previous one plus a signed delta, wrapped into 0 to 255.
          // Example: next 8 with delta -10 gives 254.
          next = static_cast<int>(((next + 256 + delta) % 256 + 256) % 256);
          Sl[size][matrix][i] = static_cast<std::uint8_t>(next);
        }
      }
    }
  }
  // For chroma format 3, chroma matrices 1, 2, 4 and 5 of size id 3 are not read from the stream.
  // They copy size id 2, DC included.
  if (chromaFormatIdc == 3) {
    for (int matrix : {1, 2, 4, 5}) {
      std::memcpy(Sl[3][matrix], Sl[2][matrix], 64);
      SlDc[1][matrix] = SlDc[0][matrix];
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// VUI

bool TH265VUI::Parse(TBitstreamReader& r, bool applyDefDispWin, TH265SPS& sps) {
  if (r.GetBitBoolean()) {  // aspect_ratio_info_present_flag
    // aspect_ratio_idc 255 carries its own 16-bit pair; 0 to 16 look up kVuiSar; 17 to 254 end the
    // VUI with false.
    const auto idc = static_cast<int>(r.GetBits(8));
    if (idc == 255) {
      Sar.Num = static_cast<std::int32_t>(r.GetBits(16));
      Sar.Den = static_cast<std::int32_t>(r.GetBits(16));
    } else if (idc <= 16) {
      Sar.Num = kVuiSar[idc][0];
      Sar.Den = kVuiSar[idc][1];
    } else {
      return false;
    }
  }
  OverscanInfoPresentFlag = r.GetBitBoolean();
  if (OverscanInfoPresentFlag) OversanAppropriateFlag = r.GetBitBoolean();
  VideoSignalTypePresentFlag = r.GetBitBoolean();
  if (VideoSignalTypePresentFlag) {
    VideoFormat = static_cast<std::int32_t>(r.GetBits(3));
    VideoFullRangeFlag = r.GetBitBoolean();
    ColorDescriptionPresentFlag = r.GetBitBoolean();
    // Full-range 8-bit 4:2:0 switches the SPS pixel format to its J variant. This reads the format
    // set by MapPixelFormat, so the VUI must be parsed after it.
    if (VideoFullRangeFlag && sps.PixelFormat == TH265PixelFormat::AV_PIX_FMT_YUV420P) {
      sps.PixelFormat = TH265PixelFormat::AV_PIX_FMT_YUVJ420P;
    }
    if (ColorDescriptionPresentFlag) {
      ColorPrimaries = static_cast<std::uint8_t>(r.GetBits(8));
      TransferCharacteristic = static_cast<std::uint8_t>(r.GetBits(8));
      MatrixCoeffs = static_cast<std::uint8_t>(r.GetBits(8));
      // Values above the ranges tested here are replaced by 2.
      if (ColorPrimaries > 10) ColorPrimaries = 2;
      if (TransferCharacteristic > 18) TransferCharacteristic = 2;
      if (MatrixCoeffs > 10) MatrixCoeffs = 2;
      // matrix_coefficients 0 with an 8, 10 or 12-bit 4:4:4 format moves the SPS to the matching
      // GBR format; other formats are kept.
      if (MatrixCoeffs == 0) {
        switch (sps.PixelFormat) {
          case TH265PixelFormat::AV_PIX_FMT_YUV444P: sps.PixelFormat = TH265PixelFormat::AV_PIX_FMT_GBRP; break;
          case TH265PixelFormat::AV_PIX_FMT_YUV444P10: sps.PixelFormat = TH265PixelFormat::AV_PIX_FMT_GBRP10; break;
          case TH265PixelFormat::AV_PIX_FMT_YUV444P12: sps.PixelFormat = TH265PixelFormat::AV_PIX_FMT_GBRP12; break;
          default: break;
        }
      }
    }
  }
  ChromaLocInfoPresentFlag = r.GetBitBoolean();
  if (ChromaLocInfoPresentFlag) {
    ChromaSampleLocTypeTopField = Clamp32(r.GetUE());
    ChromaSampleLocTypeBottomField = Clamp32(r.GetUE());
  }
  NeutraChromaIndicationFlag = r.GetBitBoolean();
  FieldSeqFlag = r.GetBitBoolean();
  FrameFieldInfoPresentFlag = r.GetBitBoolean();

  // Some encoders write the timing information where the default display
  // window belongs: the position before it is kept for a second try.
  TH26XBitstreamReader saved;
  // saved holds the position just before the display window flag, ready for the retry below.
  saved.Assign(r);
  // When at least 68 bits remain and the next 21 bits equal the tested pattern, the window flag is
  // taken as absent and the reader stays put.
  if (r.BitsLeft() >= 68 && r.ShowBits(21) == 0x100000) {
    DefaultDisplayWindowFlag = false;
  } else {
    DefaultDisplayWindowFlag = r.GetBitBoolean();
  }
  if (DefaultDisplayWindowFlag) {
    // Window offsets are coded in chroma units and scaled to luma samples, as for the conformance
    // window.
    const int horizontal = SubWidthC(sps.ChromaFormatIdc);
    const int vertical = SubHeightC(sps.ChromaFormatIdc);
    DefDispWin.LeftOffset = ScaledOffset(r.GetUE(), horizontal);
    DefDispWin.RightOffset = ScaledOffset(r.GetUE(), horizontal);
    DefDispWin.TopOffset = ScaledOffset(r.GetUE(), vertical);
    DefDispWin.BottomOffset = ScaledOffset(r.GetUE(), vertical);
    if (applyDefDispWin) DefDispWin.Clear();
  }
  bool retried = false;
  // Runs at most twice. If a timing flag has too few bits after it the first time, the reader
  // rewinds to saved, drops the window, and reads what was taken as the window flag as the timing
  // flag.
  for (;;) {
    VuiTimingInfoPresentFlag = r.GetBitBoolean();
    if (!VuiTimingInfoPresentFlag) break;
    // 66 bits is the least the timing fields take: two 32-bit words and two flags.
    if (r.BitsLeft() < 66 && !retried) {
      DefaultDisplayWindowFlag = false;
      DefDispWin.Clear();
      r.Assign(saved);
      retried = true;
      continue;
    }
    VuiNumUnitsInTick = static_cast<std::uint32_t>(r.GetBits(32));
    VuiTimeScale = static_cast<std::uint32_t>(r.GetBits(32));
    VuiPocProportionalToTimingFlag = r.GetBitBoolean();
    if (VuiPocProportionalToTimingFlag) VuiNumTicksPocDiffOneMinus1 = Clamp32(r.GetUE());
    VuiHrdParametersPresentFlag = r.GetBitBoolean();
    // VUI HRD parameters always carry common info and cover every sub-layer of the SPS.
    if (VuiHrdParametersPresentFlag) TH265HRD::DecodeHrd(r, true, sps.MaxSubLayers);
    break;
  }
  BitstreamRestrictionFlag = r.GetBitBoolean();
  if (BitstreamRestrictionFlag) {
    TilesFixedStructureFlag = r.GetBitBoolean();
    MotionVectorsOverPicBoundariesFlag = r.GetBitBoolean();
    RestrictedRefPicListsFlag = r.GetBitBoolean();
    MinSpatialSegmentationIdc = Clamp32(r.GetUE());
    MaxBytesPerPicDemon = Clamp32(r.GetUE());
    MaxBitsPerMinCuDemon = Clamp32(r.GetUE());
    Log2MaxMvLengthHorizontal = Clamp32(r.GetUE());
    Log2MaxMvLengthVertical = Clamp32(r.GetUE());
  }
  return true;
}

// ---------------------------------------------------------------------------
// SPS

bool TH265SPS::MapPixelFormat() {
  using enum TH265PixelFormat;
  // Rows are chosen by bit depth and columns by ChromaFormatIdc 0 to 3. Every depth above 8 maps
  // monochrome to GRAY16.
  static constexpr TH265PixelFormat k8[4] = {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,
                                             AV_PIX_FMT_YUV444P};
  static constexpr TH265PixelFormat k9[4] = {AV_PIX_FMT_GRAY16, AV_PIX_FMT_YUV420P9, AV_PIX_FMT_YUV422P9,
                                             AV_PIX_FMT_YUV444P9};
  static constexpr TH265PixelFormat k10[4] = {AV_PIX_FMT_GRAY16, AV_PIX_FMT_YUV420P10, AV_PIX_FMT_YUV422P10,
                                              AV_PIX_FMT_YUV444P10};
  static constexpr TH265PixelFormat k12[4] = {AV_PIX_FMT_GRAY16, AV_PIX_FMT_YUV420P12, AV_PIX_FMT_YUV422P12,
                                              AV_PIX_FMT_YUV444P12};
  if (ChromaFormatIdc < 0 || ChromaFormatIdc > 3) return false;
  // Only depths 8, 9, 10 and 12 have a format; 11 or 13 to 16 fail the SPS.
  switch (BitDepth) {
    case 8: PixelFormat = k8[ChromaFormatIdc]; return true;
    case 9: PixelFormat = k9[ChromaFormatIdc]; return true;
    case 10: PixelFormat = k10[ChromaFormatIdc]; return true;
    case 12: PixelFormat = k12[ChromaFormatIdc]; return true;
    default: return false;
  }
}

bool TH265SPS::Parse(const void* data, int len, const TH265VPSArray& vpsList, bool applyDefDispWin) {
  *this = TH265SPS();
  // Everything is reset before the checks, so a failed parse leaves Parsed false.
  if (data == nullptr || len <= 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  Raw.assign(bytes, bytes + len);
  TH26XBitstreamReader r(data, static_cast<std::size_t>(len));
  SkipHeader(r);
  // 1. VPS, sub-layers, profile
  VPSId = static_cast<std::uint32_t>(r.GetBits(4));
  // The VPS slot named by the 4-bit id must hold a VPS with that same id, so an SPS read before
  // its VPS fails.
  if (vpsList[VPSId].VPSId != static_cast<std::int32_t>(VPSId)) return false;
  MaxSubLayers = static_cast<std::int32_t>(r.GetBits(3)) + 1;
  if (MaxSubLayers > kH265MaxSubLayers) return false;
  TemporalIdNestingFlag = r.GetBitBoolean();
  if (!ProfileTierLevel.Parse(r, MaxSubLayers)) return false;
  // 2. ids and chroma format
  const std::uint64_t spsId = r.GetUE();
  // The SPS id must be below 32, the size of the table it indexes.
  if (spsId >= 32) return false;
  SPSId = static_cast<std::uint32_t>(spsId);
  const std::uint64_t chroma = r.GetUE();
  if (chroma >= 4) return false;
  ChromaFormatIdc = static_cast<std::int32_t>(chroma);
  if (ChromaFormatIdc == 3) {
    SeparateColourPlaneFlag = r.GetBitBoolean();
    // With separate colour planes, each plane is handled as monochrome, so ChromaFormatIdc becomes
    // 0 for the window units and the pixel format.
    if (SeparateColourPlaneFlag) ChromaFormatIdc = 0;
  }
  // 3. picture size
  const std::uint64_t width = r.GetUE();
  const std::uint64_t height = r.GetUE();
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  if (!CheckImageSize(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height))) return false;
  Width = static_cast<std::int32_t>(width);
  Height = static_cast<std::int32_t>(height);
  // 4. conformance window, in the chroma format's units
  if (r.GetBitBoolean()) {
    const int horizontal = SubWidthC(ChromaFormatIdc);
    const int vertical = SubHeightC(ChromaFormatIdc);
    PicConfWin.LeftOffset = ScaledOffset(r.GetUE(), horizontal);
    PicConfWin.RightOffset = ScaledOffset(r.GetUE(), horizontal);
    PicConfWin.TopOffset = ScaledOffset(r.GetUE(), vertical);
    PicConfWin.BottomOffset = ScaledOffset(r.GetUE(), vertical);
    OutputWindow = PicConfWin;
  }
  // 5. bit depths
  const std::uint64_t depth = r.GetUE() + 8;
  const std::uint64_t depthChroma = r.GetUE() + 8;
  if (depth > 16 || depthChroma > 16) return false;  // no format takes more
  BitDepth = static_cast<std::int32_t>(depth);
  BitDepthChroma = static_cast<std::int32_t>(depthChroma);
  // With chroma present, luma and chroma depths must match; monochrome ignores the chroma depth.
  if (ChromaFormatIdc >= 1 && BitDepth != BitDepthChroma) return false;
  if (!MapPixelFormat()) return false;
  // 6.
  const std::uint64_t pocLsb = r.GetUE() + 4;
  // log2_max_pic_order_cnt_lsb must be 4 to 16, so each LtRefPicPocLsbSps value fits in 16 bits.
  if (pocLsb > 16) return false;
  Log2MaxPocLsb = static_cast<std::uint32_t>(pocLsb);
  // 7. sub-layer ordering
  const bool orderingInfo = r.GetBitBoolean();
  const int firstLayer = orderingInfo ? 0 : MaxSubLayers - 1;
  for (int i = firstLayer; i < MaxSubLayers; ++i) {
    std::uint64_t maxDec = r.GetUE() + 1;
    const std::uint64_t reorder = r.GetUE();
    const std::uint64_t latencyPlus1 = r.GetUE();
    if (maxDec > 16) return false;
    // Unlike in the VPS, a reorder count too big for its buffer size raises the size instead of
    // failing. Example: maxDec 4 with reorder 5 becomes 6.
    if (reorder > maxDec - 1) maxDec = reorder + 1;
    TemporalLayers[i] = {Clamp32(maxDec), Clamp32(reorder), Clamp32(static_cast<std::int64_t>(latencyPlus1) - 1)};
  }
  if (!orderingInfo) {
    // Without per-layer info only the top entry was read, so every lower sub-layer copies it.
    for (int i = 0; i < firstLayer; ++i) TemporalLayers[i] = TemporalLayers[firstLayer];
  }
  // 8. block sizes
  const std::uint64_t minCb = r.GetUE() + 3;
  const std::uint64_t diffCb = r.GetUE();
  const std::uint64_t minTb = r.GetUE() + 2;
  const std::uint64_t diffTb = r.GetUE();
  if (minCb < 3 || minCb >= 31 || diffCb >= 31) return false;
  if (minTb < 2 || minTb >= minCb || diffTb > 30) return false;
  Log2MinCbSize = static_cast<std::uint32_t>(minCb);
  Log2DiffMaxMinCodingBlockSize = static_cast<std::uint32_t>(diffCb);
  Log2MinTbSize = static_cast<std::uint32_t>(minTb);
  // Log2MaxTrafoSize is checked against the CTB size in step 18, once that size is known.
  Log2MaxTrafoSize = static_cast<std::uint32_t>(minTb + diffTb);
  // 9.
  MaxTransformHierarchyDepthInter = Clamp32(r.GetUE());
  MaxTransformHierarchyDepthIntra = Clamp32(r.GetUE());
  ScalingListEnableFlag = r.GetBitBoolean();
  if (ScalingListEnableFlag) {
    // Defaults are set whenever lists are enabled; lists are read from the stream only when the
    // next flag says they are there.
    ScalingList.SetDefaults();
    if (r.GetBitBoolean() && !ScalingList.Parse(r, ChromaFormatIdc)) return false;
  }
  // 10.
  AmpEnabledFlag = r.GetBitBoolean();
  SaoEnabled = r.GetBitBoolean();
  PCMEnabledFlag = r.GetBitBoolean();
  if (PCMEnabledFlag) {
    PCM.BitDepth = static_cast<std::uint8_t>(r.GetBits(4) + 1);
    PCM.BitDepthChroma = static_cast<std::uint8_t>(r.GetBits(4) + 1);
    const std::uint64_t minPcm = r.GetUE() + 3;
    // The largest PCM size is the smallest plus a difference; both are held at the 32-bit top.
    const std::uint64_t maxPcm = minPcm + r.GetUE();
    PCM.Log2MinPcmCbSize = minPcm > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(minPcm);
    PCM.Log2MaxPcmCbSize = maxPcm > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(maxPcm);
    // PCM samples may not be deeper than the luma bit depth.
    if (PCM.BitDepth > BitDepth) return false;
    PCM.LoopFilterDisableFlag = r.GetBitBoolean();
  }
  // 11. short-term reference picture sets
  const std::uint64_t stRps = r.GetUE();
  // Up to 64 sets are allowed, parsed in order because each may be predicted from the one before.
  if (stRps > 64) return false;
  NbStRps = static_cast<std::uint32_t>(stRps);
  for (std::uint32_t i = 0; i < NbStRps; ++i) {
    if (!ParseShortTermRps(r, *this, i)) return false;
  }
  // 12. long-term reference pictures
  LongTermRefPicsPresentFlag = r.GetBitBoolean();
  if (LongTermRefPicsPresentFlag) {
    const std::uint64_t count = r.GetUE();
    // At most 31 long-term pictures. Each POC value takes Log2MaxPocLsb bits.
    if (count > 31) return false;
    NumLongTermRefPicsSps = static_cast<std::uint8_t>(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      LtRefPicPocLsbSps[i] = static_cast<std::uint16_t>(r.GetBits(static_cast<int>(Log2MaxPocLsb)));
      UsedByCurrPicLtSpsFlag[i] = static_cast<std::uint8_t>(r.GetBit());
    }
  }
  // 13.
  SpsTemporalMvpEnabledFlag = r.GetBitBoolean();
  SpsStrongIntraSmoothingEnableFlag = r.GetBitBoolean();
  // The SAR defaults to 0:1 whether or not a VUI follows.
  VUI.Sar = {0, 1};
  VUIPresent = r.GetBitBoolean();
  // VUI parsing reads ChromaFormatIdc and MaxSubLayers of this SPS and may change its PixelFormat.
  if (VUIPresent) VUI.Parse(r, applyDefDispWin, *this);
  // 14. extensions
  if (r.GetBitBoolean()) {  // sps_extension_present_flag
    const bool rangeExtension = r.GetBitBoolean();
    // Seven more extension flags are read and not acted on.
    r.GetBits(7);
    if (rangeExtension) {
      TransformSkipRotationEnabledFlag = r.GetBitBoolean();
      TransformSkipContextEnabledFlag = r.GetBitBoolean();
      ImplicitRdpcmEnabledFlag = r.GetBitBoolean();
      ExplicitRdpcmEnabledFlag = r.GetBitBoolean();
      r.GetBit();  // extended_precision_processing_flag
      IntraSmoothingDisabledFlag = r.GetBitBoolean();
      r.GetBit();  // high_precision_offsets_enabled_flag
      PersistentRiceAdaptationEnabledFlag = r.GetBitBoolean();
      r.GetBit();  // cabac_bypass_alignment_enabled_flag
    }
  }
  // 15.
  if (applyDefDispWin) {
    OutputWindow.LeftOffset += VUI.DefDispWin.LeftOffset;
    OutputWindow.RightOffset += VUI.DefDispWin.RightOffset;
    OutputWindow.TopOffset += VUI.DefDispWin.TopOffset;
    OutputWindow.BottomOffset += VUI.DefDispWin.BottomOffset;
  }
  // 16. output size; a window that leaves no picture is dropped
  const std::uint64_t horizontalCut = std::uint64_t{OutputWindow.LeftOffset} + OutputWindow.RightOffset;
  const std::uint64_t verticalCut = std::uint64_t{OutputWindow.TopOffset} + OutputWindow.BottomOffset;
  // Example: Width 1920 with offsets 0 and 8 gives an OutputWidth of 1912. Offsets that add up to
  // the full width or height, or more, drop both windows, and the coded size is output instead.
  if (horizontalCut >= static_cast<std::uint64_t>(Width) || verticalCut >= static_cast<std::uint64_t>(Height)) {
    PicConfWin.Clear();
    OutputWindow.Clear();
    OutputWidth = Width;
    OutputHeight = Height;
  } else {
    OutputWidth = Width - static_cast<std::int32_t>(horizontalCut);
    OutputHeight = Height - static_cast<std::int32_t>(verticalCut);
  }
  // 17. derived sizes
  const std::uint64_t ctb = std::uint64_t{Log2MinCbSize} + Log2DiffMaxMinCodingBlockSize;
  // The log2 CTB size must be 4 to 6, that is 16 to 64 samples.
  if (ctb < 4 || ctb > 6) return false;
  Log2CtbSize = static_cast<std::uint32_t>(ctb);
  Log2MinPuSize = Log2MinCbSize - 1;
  const std::int32_t ctbSamples = 1 << Log2CtbSize;
  // CTB counts round up. Example: 1920x1080 with 64-sample CTBs gives 30 by 17, so CtbSize is 510.
  CtbWidth = (Width + ctbSamples - 1) / ctbSamples;
  CtbHeight = (Height + ctbSamples - 1) / ctbSamples;
  CtbSize = CtbWidth * CtbHeight;
  // The minimum CB, TB and PU counts are truncating shifts, not rounded up.
  MinCbWidth = Width >> Log2MinCbSize;
  MinCbHeight = Height >> Log2MinCbSize;
  MinTbWidth = Width >> Log2MinTbSize;
  MinTbHeight = Height >> Log2MinTbSize;
  MinPuWidth = Width >> Log2MinPuSize;
  MinPuHeight = Height >> Log2MinPuSize;
  // Example: Log2CtbSize 6 and Log2MinTbSize 2 give a TbMask of 15.
  TbMask = (1 << (Log2CtbSize - Log2MinTbSize)) - 1;
  // Example: 10-bit video gives a QpBdOffset of 12.
  QpBdOffset = 6 * (BitDepth - 8);
  // 18.
  const std::int64_t depthLimit = static_cast<std::int64_t>(Log2CtbSize) - Log2MinTbSize;
  // Transform hierarchy depths may not exceed the step from CTB size down to the smallest
  // transform size.
  if (MaxTransformHierarchyDepthInter > depthLimit || MaxTransformHierarchyDepthIntra > depthLimit) return false;
  if (Log2MaxTrafoSize > std::min<std::uint32_t>(Log2CtbSize, 5)) return false;
  Parsed = true;
  return true;
}

// ---------------------------------------------------------------------------
// PPS

void TH265PPS::Clear() { *this = TH265PPS(); }

bool TH265PPS::ParseRangeExtensions(TBitstreamReader& r, const TH265SPS& sps) {
  // The transform-skip size exists only when transform skip is on in this PPS, so
  // TransformSkipEnabledFlag must already be read.
  if (TransformSkipEnabledFlag) {
    const std::uint64_t size = r.GetUE() + 2;
    Log2MaxTransformSkipBlockSize = size > 255 ? 255 : static_cast<std::uint8_t>(size);
  }
  CrossComponentPredictionEnabledFlag = r.GetBitBoolean();
  ChromaQpOffsetListEnabledFlag = r.GetBitBoolean();
  if (ChromaQpOffsetListEnabledFlag) {
    const std::uint64_t depth = r.GetUE();
    DiffCuChromaQpOffsetDepth = depth > 255 ? 255 : static_cast<std::uint8_t>(depth);
    const std::uint64_t lenMinus1 = r.GetUE();
    // The chroma QP offset list holds 1 to 5 entries; anything longer fails the PPS.
    if (lenMinus1 > 4) return false;
    ChromaQpOffsetListLenMinus1 = static_cast<std::uint8_t>(lenMinus1);
    for (std::uint64_t i = 0; i <= lenMinus1; ++i) {
      // Each entry is clamped into the int8 range before it is stored.
      CbQpOffsetList[i] = static_cast<std::int8_t>(std::clamp<std::int64_t>(r.GetSE(), -128, 127));
      CrQpOffsetList[i] = static_cast<std::int8_t>(std::clamp<std::int64_t>(r.GetSE(), -128, 127));
    }
  }
  const std::uint64_t luma = r.GetUE();
  const std::uint64_t chroma = r.GetUE();
  // SAO offset scales are held at 255 to fit their byte fields.
  Log2SaoOffsetScaleLuma = luma > 255 ? 255 : static_cast<std::uint8_t>(luma);
  Log2SaoOffsetScaleChroma = chroma > 255 ? 255 : static_cast<std::uint8_t>(chroma);
  return true;
}

bool TH265PPS::Setup(const TH265SPS& sps, TH265TileLayouts* layouts) {
  std::vector<std::uint32_t> columnWidth;
  std::vector<std::uint32_t> rowHeight;
  // Tile counts must be from 1 up to the SPS's CTB counts. Otherwise no sizes are built and the
  // set is rejected below.
  const bool fits = NumTileColumns >= 1 && NumTileRows >= 1 && NumTileColumns <= sps.CtbWidth && NumTileRows <= sps.CtbHeight;
  if (fits && UniformSpacingFlag) {
    // With uniform spacing, sizes come from UniformTileSizes; otherwise the explicit sizes stored
    // by Parse are used.
    columnWidth = UniformTileSizes(static_cast<std::uint32_t>(sps.CtbWidth), static_cast<std::uint32_t>(NumTileColumns));
    rowHeight = UniformTileSizes(static_cast<std::uint32_t>(sps.CtbHeight), static_cast<std::uint32_t>(NumTileRows));
  } else if (fits) {
    columnWidth = ColumnWidth.ToVector();
    rowHeight = RowHeight.ToVector();
  }
  // Fails when the explicit sizes were never filled or their counts differ from the tile counts.
  const bool counted = columnWidth.size() == static_cast<std::size_t>(NumTileColumns) &&
                       rowHeight.size() == static_cast<std::size_t>(NumTileRows);
  std::shared_ptr<const TH265TileLayout> layout;
  if (fits && counted) {
    // The layout comes from the layouts store when one is given, and is built directly otherwise.
    // A null result clears every tile array and returns false.
    layout = layouts != nullptr ? layouts->Obtain(sps.CtbWidth, sps.CtbHeight, std::move(columnWidth), std::move(rowHeight))
                                : MakeTileLayout(sps.CtbWidth, sps.CtbHeight, std::move(columnWidth), std::move(rowHeight));
  }
  if (!layout) {
    ColumnWidth = RowHeight = ColBd = RowBd = TH265SharedArray<std::uint32_t>();
    ColIdxX = CtbAddrRsToTs = CtbAddrTsToRs = TileId = TilePosRs = TH265SharedArray<std::int32_t>();
    return false;
  }
  // Each array points into the layout and keeps it alive.
  const auto share = [&layout]<typename TValue>(const std::vector<TValue>& member) {
    // Uses the shared_ptr aliasing constructor: each array points at one member vector but shares
    // ownership of the whole layout.
    return TH265SharedArray<TValue>(std::shared_ptr<const std::vector<TValue>>(layout, &member));
  };
  ColumnWidth = share(layout->ColumnWidth);
  RowHeight = share(layout->RowHeight);
  ColBd = share(layout->ColBd);
  RowBd = share(layout->RowBd);
  ColIdxX = share(layout->ColIdxX);
  CtbAddrRsToTs = share(layout->CtbAddrRsToTs);
  CtbAddrTsToRs = share(layout->CtbAddrTsToRs);
  TileId = share(layout->TileId);
  TilePosRs = share(layout->TilePosRs);
  return true;
}

bool TH265PPS::Parse(const void* data, int len, const TH265SPSArray& spsArray, TH265TileLayouts* layouts) {
  // Clearing first means a failed parse leaves Parsed false.
  Clear();
  if (data == nullptr || len <= 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  Raw.assign(bytes, bytes + len);
  TH26XBitstreamReader r(data, static_cast<std::size_t>(len));
  SkipHeader(r);
  const std::uint64_t ppsId = r.GetUE();
  // PPS ids below 256 index the PPS table.
  if (ppsId >= 256) return false;
  PPSId = static_cast<std::uint32_t>(ppsId);
  const std::uint64_t spsId = r.GetUE();
  if (spsId >= 32) return false;
  const TH265SPS& sps = spsArray[spsId];
  // The SPS slot must hold a parsed SPS with that id, so a PPS read before its SPS fails.
  if (!sps.Parsed || sps.SPSId != spsId) return false;
  SPSId = static_cast<std::uint32_t>(spsId);
  DependentSliceSegmentsEnabledFlag = r.GetBitBoolean();
  OutputFlagPresentFlag = r.GetBitBoolean();
  NumExtraSliceHeaderBits = static_cast<std::int32_t>(r.GetBits(3));
  SignDataHidingFlag = r.GetBitBoolean();
  CabacInitPresentFlag = r.GetBitBoolean();
  NumRefIdx10DefaultActive = Clamp32(r.GetUE() + 1);
  NumRefIdxL1DefaultActive = Clamp32(r.GetUE() + 1);
  PicInitQpMinus26 = Clamp32(r.GetSE());
  ConstrainedIntraPredFlag = r.GetBitBoolean();
  TransformSkipEnabledFlag = r.GetBitBoolean();
  CuQpDeltaEnabledFlag = r.GetBitBoolean();
  DiffCuQpDeltaDepth = 0;
  if (CuQpDeltaEnabledFlag) {
    const std::uint64_t depth = r.GetUE();
    // diff_cu_qp_delta_depth may not exceed the SPS difference between the largest and smallest
    // coding block sizes.
    if (depth > sps.Log2DiffMaxMinCodingBlockSize) return false;
    DiffCuQpDeltaDepth = static_cast<std::int32_t>(depth);
  }
  const std::int64_t cb = r.GetSE();
  // Cb and Cr QP offsets must each lie in -12 to 12.
  if (cb < -12 || cb > 12) return false;
  const std::int64_t cr = r.GetSE();
  if (cr < -12 || cr > 12) return false;
  CbQpOffset = static_cast<std::int32_t>(cb);
  CrQpOffset = static_cast<std::int32_t>(cr);
  PicSliveLevelChromaQpOffsetsPresentFlag = r.GetBitBoolean();
  WeightedPredFlag = r.GetBitBoolean();
  WeightedBipredFlag = r.GetBitBoolean();
  TransquantBypassEnableFlag = r.GetBitBoolean();
  TilesEnabledFlag = r.GetBitBoolean();
  EntropyCodingSyncEnabledFlag = r.GetBitBoolean();
  if (TilesEnabledFlag) {
    const std::uint64_t columns = r.GetUE() + 1;
    const std::uint64_t rows = r.GetUE() + 1;
    // Tile counts are coded minus one; these checks against the sample size are looser than the
    // CTB check below.
    if (columns < 1 || columns > static_cast<std::uint64_t>(sps.Width) - 1) return false;
    if (rows < 1 || rows > static_cast<std::uint64_t>(sps.Height) - 1) return false;
    // A tile holds at least one CTB: no more tile columns (rows) than CTB
    // columns (rows), which also bounds the tables by the picture.
    if (columns > static_cast<std::uint64_t>(sps.CtbWidth) || rows > static_cast<std::uint64_t>(sps.CtbHeight)) return false;
    NumTileColumns = static_cast<std::int32_t>(columns);
    NumTileRows = static_cast<std::int32_t>(rows);
    UniformSpacingFlag = r.GetBitBoolean();
    if (!UniformSpacingFlag) {
      // Only widths and heights before the last are coded; the last takes the CTBs left over.
      // Example: CtbWidth 30 and 3 columns with widths 10 and 12 leave 8, but widths 15 and 15
      // reach 30 and fail, since the last column would be empty.
      std::vector<std::uint32_t> columnWidth(columns, 0);
      std::vector<std::uint32_t> rowHeight(rows, 0);
      std::uint64_t sum = 0;
      for (std::uint64_t i = 0; i + 1 < columns; ++i) {
        const std::uint64_t w = r.GetUE() + 1;
        sum += w;
        if (sum >= static_cast<std::uint64_t>(sps.CtbWidth)) return false;
        columnWidth[i] = static_cast<std::uint32_t>(w);
      }
      columnWidth[columns - 1] = static_cast<std::uint32_t>(sps.CtbWidth - sum);
      sum = 0;
      for (std::uint64_t i = 0; i + 1 < rows; ++i) {
        const std::uint64_t h = r.GetUE() + 1;
        sum += h;
        if (sum >= static_cast<std::uint64_t>(sps.CtbHeight)) return false;
        rowHeight[i] = static_cast<std::uint32_t>(h);
      }
      rowHeight[rows - 1] = static_cast<std::uint32_t>(sps.CtbHeight - sum);
      // Stored as shared arrays, which Setup hands on as the explicit sizes of the layout.
      ColumnWidth = TH265SharedArray<std::uint32_t>(std::make_shared<const std::vector<std::uint32_t>>(std::move(columnWidth)));
      RowHeight = TH265SharedArray<std::uint32_t>(std::make_shared<const std::vector<std::uint32_t>>(std::move(rowHeight)));
    }
    LoopFilterAcrossTilesEnabledFlag = r.GetBitBoolean();
  }
  SeqLoopFilterAcrossSlicesEnabledFlag = r.GetBitBoolean();
  DeblockingFilterControlPresentFlag = r.GetBitBoolean();
  if (DeblockingFilterControlPresentFlag) {
    DeblockingFilterOverrideEnabledFlag = r.GetBitBoolean();
    DisableDbf = r.GetBitBoolean();
    if (!DisableDbf) {
      const std::int64_t beta = r.GetSE();
      const std::int64_t tc = r.GetSE();
      if (beta < -6 || beta > 6 || tc < -6 || tc > 6) return false;
      // beta_offset_div2 and tc_offset_div2 must be -6 to 6 and are stored doubled, so 3 becomes
      // 6.
      BetaOffset = static_cast<std::int32_t>(beta * 2);
      TcOffset = static_cast<std::int32_t>(tc * 2);
    }
  }
  ScalingListDataPresentFlag = r.GetBitBoolean();
  if (ScalingListDataPresentFlag) {
    // PPS lists start from the defaults and are always read when present.
    ScalingList.SetDefaults();
    if (!ScalingList.Parse(r, sps.ChromaFormatIdc)) return false;
  }
  ListsModificationPresentFlag = r.GetBitBoolean();
  const std::uint64_t mergeLevel = r.GetUE() + 2;
  // log2_parallel_merge_level runs from 2 up to the CTB size.
  if (mergeLevel > sps.Log2CtbSize) return false;
  Log2ParallelMergeLevel = static_cast<std::int32_t>(mergeLevel);
  SliceHeaderExtensionPresentFlag = r.GetBitBoolean();
  if (r.GetBitBoolean()) {  // pps_extension_present_flag
    const bool rangeExtension = r.GetBitBoolean();
    r.GetBits(7);
    // Range extension fields are read only when the SPS general profile idc is 4; otherwise they
    // stay at their cleared values.
    if (rangeExtension && sps.ProfileTierLevel.General.ProfileIDC == 4 && !ParseRangeExtensions(r, sps)) {
      return false;
    }
  }
  // A new layout beyond what the parser's layouts allow leaves the set unread.
  if (!Setup(sps, layouts)) return false;
  Parsed = true;
  return true;
}

// ---------------------------------------------------------------------------
// Frame builder

void TH265FrameBuilder::AddSettingsNAL(const void* data, int len) {
  std::uint8_t type = 0;
  const int start = FindNalStart(data, len, 0, type);
  // Data without a valid unit start is ignored.
  if (start < 0) return;
  // The picture gathered so far is finished with the parameter sets it was
  // coded with, before a new one replaces them.
  if (HasSlices) FrameCompleted();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Types 32, 33 and 34 replace the stored VPS, SPS or PPS from the start code to the end.
  // FrameCompleted and EnsureParameterSets expect that three-byte prefix.
  std::vector<std::uint8_t>* target = type == 32 ? &Vps : type == 33 ? &Sps : type == 34 ? &Pps : nullptr;
  if (target != nullptr) target->assign(bytes + start, bytes + len);
}

void TH265FrameBuilder::AddSliceNAL(const void* data, int len, core::TDateTime timestamp, int sliceType) {
  std::uint8_t type = 0;
  const int start = FindNalStart(data, len, 0, type);
  if (start < 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (HasSlices) {
    // A parameter set or one of the other listed non-slice types ends the picture gathered so far.
    // So does a slice whose first-slice bit is set.
    const bool otherUnit = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                           (type >= 48 && type <= 55);
    const bool slice = type <= 9 || (type >= 16 && type <= 21);
    // bytes[5] & 0x80 is the first bit after a three-byte start code and two header bytes: the bit
    // ParseUnit reads as firstSlice when the unit starts at offset 0.
    if (otherUnit || (slice && len > 5 && (bytes[5] & 0x80) != 0)) FrameCompleted();
  }
  // slice_type 2, 1 and 0 set key, P and B. The -1 passed for dependent segments keeps the type
  // already set.
  switch (sliceType) {
    case 2: FrameType = kH265KeyFrame; break;
    case 1: FrameType = kH265PFrame; break;
    case 0: FrameType = kH265BFrame; break;
    default: break;
  }
  // The bytes from the found start code on are appended with their timestamp.
  Buffer.AppendBuffer(bytes + start, len - start, timestamp);
  HasSlices = true;
}

void TH265FrameBuilder::AddData(const void* data, int len, core::TDateTime timestamp) {
  // Appended to the current picture's bytes without touching HasSlices or FrameType.
  Buffer.AppendBuffer(data, len, timestamp);
}

void TH265FrameBuilder::FrameCompleted() {
  // Without all three stored parameter sets, the gathered bytes are dropped and nothing is
  // emitted.
  if (Vps.empty() || Sps.empty() || Pps.empty()) {
    Buffer.ClearBuffer(false);
    return;
  }
  // An empty buffer, no slices, or a FrameType that does not map to H.265 compression leaves the
  // buffer untouched.
  if (Buffer.Size() == 0 || !HasSlices || core::VideoFrameTypeToCompression(FrameType) != core::TVideoCompressionType::vcH265) {
    return;
  }
  // The picture takes the timestamp of its first buffered byte.
  const core::TDateTime timestamp = Buffer.GetTimestamp(0);
  // Key frames get the stored VPS, SPS and PPS joined in that order, each with its start code,
  // added to the buffer with the picture's timestamp.
  if (core::IsVideoKeyFrame(FrameType)) {
    std::vector<std::uint8_t> header;
    header.reserve(Vps.size() + Sps.size() + Pps.size());
    header.insert(header.end(), Vps.begin(), Vps.end());
    header.insert(header.end(), Sps.begin(), Sps.end());
    header.insert(header.end(), Pps.begin(), Pps.end());
    Buffer.AddBuffer(header.data(), 0, static_cast<int>(header.size()), timestamp);
  }
  // The frame is built from the buffer's data and size and passed to OnFrame before the buffer is
  // cleared and the picture state reset.
  const core::TVideoFrame frame{Buffer.Data(), Buffer.Size(), timestamp, FrameType};
  if (OnFrame) OnFrame(this, frame);
  Buffer.ClearBuffer(false);
  HasSlices = false;
  FrameType = 0;
}

// ---------------------------------------------------------------------------
// Parser

TH265Parser::TH265Parser()
    : VPSTable(std::make_unique<TH265VPSArray>()),
      SPSTable(std::make_unique<TH265SPSArray>()),
      PPSTable(std::make_unique<TH265PPSArray>()),
      TileLayouts(std::make_unique<TH265TileLayouts>()),
      Builder(std::make_unique<TH265FrameBuilder>()) {
  // Frames from the builder are passed on to the parser's own OnFrame with the parser as sender.
  Builder->OnFrame = [this](TH265FrameBuilder*, const core::TVideoFrame& frame) {
    if (OnFrame) OnFrame(this, frame);
  };
}

TH265Parser::~TH265Parser() = default;

void TH265Parser::Reset() {
  // Drops the buffered bytes and scan state and forgets the current sets; the tables, layouts and
  // builder keep what they hold.
  Buffer.ClearBuffer(false);
  PendingStart = -1;
  ScanFrom = 0;
  CurrentPps = nullptr;
  CurrentSps = nullptr;
  CurrentVps = nullptr;
}

bool TH265Parser::AddH265Data(const void* data, int len, bool parse, core::TDateTime timestamp) {
  // A negative length counts as 0.
  if (len < 0) len = 0;
  // Data that would take the buffer past kMaxBufferedBytes clears it and the scan state and is
  // itself dropped; the call returns false.
  if (static_cast<std::int64_t>(len) + Buffer.Size() > kMaxBufferedBytes) {
    Buffer.ClearBuffer(true);
    PendingStart = -1;
    ScanFrom = 0;
    return false;
  }
  // Timestamps that are not above 0 are replaced by the current time.
  if (!(timestamp > 0)) timestamp = core::Now();
  if (data != nullptr && len > 0) {
    Buffer.AppendBuffer(data, len, timestamp);
    // Each appended byte count is passed to TileLayouts->Earn.
    TileLayouts->Earn(static_cast<std::size_t>(len));
  }
  if (parse) ParsePass();
  return true;
}

const TH265SPS* TH265Parser::SizeSps() const {
  // The SPS named last, by a slice's PPS or a newly read SPS, is preferred when it is parsed and
  // has a size. Otherwise the first slot in id order with a positive size is used.
  if (LastSpsId >= 0) {
    const TH265SPS& last = (*SPSTable)[static_cast<std::size_t>(LastSpsId)];
    if (last.Parsed && last.Width > 0 && last.Height > 0) return &last;
  }
  for (const TH265SPS& sps : *SPSTable) {
    if (sps.Width > 0 && sps.Height > 0) return &sps;
  }
  return nullptr;
}

int TH265Parser::GetWidth() const {
  const TH265SPS* sps = SizeSps();
  // Gives the size after the conformance and display windows, or 0 when no SPS has a size.
  return sps == nullptr ? 0 : sps->OutputWidth;
}

int TH265Parser::GetHeight() const {
  const TH265SPS* sps = SizeSps();
  return sps == nullptr ? 0 : sps->OutputHeight;
}

bool TH265Parser::ReadVps(const std::uint8_t* data, int len) {
  TH265VPS vps;
  // A failed parse leaves the table as it was; the 4-bit id picks one of 16 slots.
  if (!vps.Parse(data, len)) return false;
  (*VPSTable)[static_cast<std::size_t>(vps.VPSId)] = std::move(vps);
  return true;
}

bool TH265Parser::ReadSps(const std::uint8_t* data, int len) {
  // Parsed into its own object, so a failing SPS leaves the stored one untouched; the default
  // display window is always applied here.
  auto sps = std::make_unique<TH265SPS>();
  if (!sps->Parse(data, len, *VPSTable, true)) return false;
  const std::uint32_t id = sps->SPSId;
  TH265SPS& entry = (*SPSTable)[id];
  // A pointer to the entry stays valid; what it points at is the new set.
  entry = std::move(*sps);
  LastSpsId = static_cast<int>(id);
  return true;
}

bool TH265Parser::ReadPps(const std::uint8_t* data, int len) {
  TH265PPS pps;
  // A failing PPS leaves its table entry as it was.
  if (!pps.Parse(data, len, *SPSTable, TileLayouts.get())) return false;
  (*PPSTable)[pps.PPSId] = std::move(pps);
  return true;
}

bool TH265Parser::EnsureParameterSets() {
  const auto anyParsed = [](const auto& table) {
    return std::any_of(table.begin(), table.end(), [](const auto& entry) { return entry.Parsed; });
  };
  // Returns at once when every table holds at least one parsed set.
  if (anyParsed(*VPSTable) && anyParsed(*SPSTable) && anyParsed(*PPSTable)) return true;
  const auto readStored = [this](const std::vector<std::uint8_t>& unit, auto reader) {
    // Stored units start with a three-byte start code, so 3 bytes or fewer hold no unit.
    if (unit.size() <= 3) return;
    try {
      (this->*reader)(unit.data() + 3, static_cast<int>(unit.size() - 3));
    } catch (const std::exception&) {
      // a stored unit that does not read leaves its table as it was
    }
  };
  // VPS, then SPS, then PPS: each parse checks the table read just before it.
  readStored(Builder->Vps, &TH265Parser::ReadVps);
  readStored(Builder->Sps, &TH265Parser::ReadSps);
  readStored(Builder->Pps, &TH265Parser::ReadPps);
  return anyParsed(*VPSTable) && anyParsed(*SPSTable) && anyParsed(*PPSTable);
}

bool TH265Parser::ParseUnit(const std::uint8_t* bytes, int start, int next, std::uint8_t nalType) {
  const std::uint8_t* unit = bytes + start;
  const int unitLen = next - start;
  const core::TDateTime timestamp = Buffer.GetTimestamp(start);
  // Slice unit types 0 to 9 and 16 to 21.
  if (nalType <= 9 || (nalType >= 16 && nalType <= 21)) {
    // Without readable parameter sets, a slice ends the pass.
    if (!EnsureParameterSets()) return false;
    // The reader starts after the start code; the 16-bit header is skipped, and the next bit is
    // first_slice_segment_in_pic_flag.
    TH26XBitstreamReader r(unit + 3, static_cast<std::size_t>(unitLen - 3));
    r.SkipBits(16);
    const bool firstSlice = r.GetBitBoolean();
    if (IsIrapNal(nalType)) r.GetBit();  // no_output_of_prior_pics_flag
    const std::uint64_t ppsId = r.GetUE();
    if (ppsId >= 256) return false;
    const TH265PPS& pps = (*PPSTable)[ppsId];
    // The PPS slot must hold a parsed PPS with that id.
    if (!pps.Parsed || pps.PPSId != ppsId) return false;
    CurrentPps = &pps;
    const TH265SPS* sps = &(*SPSTable)[pps.SPSId];
    // The current pointers refer into the tables, whose entries are overwritten in place, so the
    // pointers stay valid across new sets.
    if (sps != CurrentSps) {
      CurrentSps = sps;
      CurrentVps = &(*VPSTable)[sps->VPSId & 15];
    }
    LastSpsId = static_cast<int>(pps.SPSId);
    bool dependent = false;
    if (!firstSlice) {
      if (pps.DependentSliceSegmentsEnabledFlag) dependent = r.GetBitBoolean();
      // addressBits becomes ceil(log2) of the CTB count. Example: 510 CTBs need 9 bits, because
      // 512 is the first power of two not below 510; a single CTB needs none.
      const std::int64_t ctbs = static_cast<std::int64_t>(sps->CtbWidth) * sps->CtbHeight;
      int addressBits = 0;
      while ((std::int64_t{1} << addressBits) < ctbs) ++addressBits;
      const std::uint64_t address = addressBits > 0 ? r.GetBits(addressBits) : 0;
      // A segment address past the last CTB fails the unit.
      if (static_cast<std::int64_t>(address) >= ctbs) return false;
    }
    if (dependent) {
      // A dependent slice segment carries no slice type: it belongs to the
      // picture of the segment before it and keeps that picture's type.
      Builder->AddSliceNAL(unit, unitLen, timestamp, -1);
      return true;
    }
    // Extra slice header bits come before slice_type and are skipped.
    r.SkipBits(pps.NumExtraSliceHeaderBits);
    const std::uint64_t sliceType = r.GetUE();
    // Only slice types 0 to 2 are accepted.
    if (sliceType >= 3) return false;
    Builder->AddSliceNAL(unit, unitLen, timestamp, static_cast<int>(sliceType));
    return true;
  }
  if (nalType == 32 || nalType == 33 || nalType == 34) {
    // Each set is read into its table first. Only a readable one replaces the builder's copy,
    // which can also complete the current picture.
    const bool read = nalType == 32   ? ReadVps(unit + 3, unitLen - 3)
                      : nalType == 33 ? ReadSps(unit + 3, unitLen - 3)
                                      : ReadPps(unit + 3, unitLen - 3);
    if (!read) return false;
    Builder->AddSettingsNAL(unit, unitLen);
    return true;
  }
  // Types 39 and 40 go into the current picture's bytes; every other type is passed over.
  if (nalType == 39 || nalType == 40) Builder->AddData(unit, unitLen, timestamp);
  return true;
}

void TH265Parser::ParsePass() {
  // Data and size stay fixed during the pass, because bytes are deleted only after the loop.
  const std::uint8_t* bytes = Buffer.Data();
  const int size = Buffer.Size();
  // FindNalStart answers positions up to size - 5; bytes appended later can
  // only make a start code at size - 4 or after.
  const int firstUnscanned = std::max(0, size - 4);
  int position = 0;
  int consumed = 0;
  // PendingStart and ScanFrom steer only the first search; later searches start at the end of the
  // last unit.
  bool resumed = false;
  for (;;) {
    std::uint8_t nalType = 0;
    int start;
    int searchFrom;
    if (!resumed && PendingStart >= 0) {
      // The unit found by an earlier pass: its bytes have not changed.
      start = FindNalStart(bytes, size, PendingStart, nalType);
      // The next start is sought no earlier than ScanFrom, because the positions before it were
      // already searched in an earlier pass over the same bytes.
      searchFrom = std::max(start + 1, ScanFrom);
    } else {
      start = FindNalStart(bytes, size, resumed ? position : std::max(position, ScanFrom), nalType);
      searchFrom = start + 1;
    }
    resumed = true;
    if (start < 0) {
      PendingStart = -1;
      // No unit start remains, so later passes resume the search at the last unit end or at
      // firstUnscanned, whichever is later.
      ScanFrom = std::max(position, firstUnscanned);
      break;
    }
    std::uint8_t nextType = 0;
    const int next = FindNalStart(bytes, size, searchFrom, nextType);
    if (next < 0) {
      // The unit may not be complete yet.
      PendingStart = start;
      // The search for this unit's end resumes near the buffer end once more bytes arrive.
      ScanFrom = std::max(searchFrom, firstUnscanned);
      break;
    }
    // consumed moves to each unit's end, even for units that are skipped or fail.
    consumed = next;
    position = next;
    // Units of 5 bytes or fewer, only a start code and header, carry no payload and are passed
    // over.
    if (next - start - 5 <= 0) continue;
    bool goOn;
    try {
      goOn = ParseUnit(bytes, start, next, nalType);
    } catch (const std::exception&) {
      goOn = true;  // a unit that runs past its end is passed over
    }
    // A false result ends the pass. The failed unit is still consumed, and scanning resumes after
    // it.
    if (!goOn) {
      PendingStart = -1;
      ScanFrom = next;
      break;
    }
  }
  // Example: a 100-byte buffer with units at 0 and 40 and no start code after 40. Unit 0..40 is
  // parsed; 40 has no successor, so PendingStart is 40 and ScanFrom is max(41, 96) = 96. Deleting
  // 40 bytes leaves PendingStart 0 and ScanFrom 56.
  if (consumed > 0) {
    Buffer.DeleteBuffer(consumed);
    if (PendingStart >= 0) PendingStart -= consumed;
    ScanFrom = std::max(0, ScanFrom - consumed);
  }
}

}  // namespace sentrova::media
