/*
 * Tests TCameraConnectionData and two sibling connection records against the shared connection
 * fixture. The serialised block must equal the fixture's raw params exactly, and blocks with
 * single keys removed show which keys are required and in what order the reader takes them. Clear
 * is checked for the fields it leaves alone.
 */
#include "model/TypesProtocolo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/model/ModelTestSupport.h"
#include "tests/support/CameraConnectionBlocks.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;
using namespace sentrova::testing::camera_connection;

// Copies the fixture's params and drops each one whose name is listed, so the result differs from
// the full block only by the missing keys.
core::TBytes BlockWithout(const std::vector<std::string>& without) {
  std::vector<RawParam> params;
  for (const RawParam& p : ConnectionParams()) {
    bool drop = false;
    for (const std::string& name : without) drop = drop || p.Name == name;
    if (!drop) params.push_back(p);
  }
  const auto block = RawBlock(params);
  return core::TBytes(block.begin(), block.end());
}

TEST(CameraConnectionData, TheBlockWithItsPasswordInPlain) {
  const core::TBytes block = Connection().Serialize();
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), RawBlock(ConnectionParams()));
  TCameraConnectionData back;
  ASSERT_TRUE(back.Deserialize(block));
  EXPECT_EQ(back.Serialize(), block);
  // The password is read back exactly as written, and a Timeout of 4000000000 survives, a value
  // beyond the signed 32-bit range.
  EXPECT_EQ(back.Password, "s3nh@");
  EXPECT_EQ(back.Transport, ttUDP);
  EXPECT_EQ(back.Timeout, 4000000000u);
  EXPECT_EQ(back.Profile.Video.Compression, core::TVideoCompressionType::vcH264);
  EXPECT_EQ(back.PTZ.Home, 3);
}

TEST(CameraConnectionData, RequiredKeysAndTheReadersOrder) {
  struct Case {
    const char* What;
    std::vector<std::string> Without;
    bool Result;
    std::string Fingerprint;  // "FGP", read before "TMO"
    std::string LPRCameraID;  // "LID", read after "APT" and before "LPT"
    std::string Profile;  // "PFE", read last
  };
  // Each case starts from stale values, so a failed load shows how far the reader got. Without
  // TMO, Fingerprint is already read; without VPT, even Fingerprint stays stale; without LPT, LID
  // is read. Missing EXP or PFE still loads, giving an empty port array or the profile's defaults.
  for (const Case& c : std::vector<Case>{
           {"all there", {}, true, "\xAB", "l1", "Alta"},
           {"no TMO", {"TMO"}, false, "\xAB", "stale", "stale"},
           {"no VPT", {"VPT"}, false, "stale", "stale", "stale"},
           {"no APT", {"APT"}, false, "\xAB", "stale", "stale"},
           {"no LPT: LID was read", {"LPT"}, false, "\xAB", "l1", "stale"},
           {"no EXP: an empty port array", {"EXP"}, true, "\xAB", "l1", "Alta"},
           {"no PFE: the profile's defaults", {"PFE"}, true, "\xAB", "l1", ""},
       }) {
    TCameraConnectionData d;
    d.Fingerprint = {'s'};
    d.LPRCameraID = "stale";
    d.Profile.Name = "stale";
    d.ExtraPorts = {{true, "x", 1}};
    EXPECT_EQ(d.Deserialize(BlockWithout(c.Without)), c.Result) << c.What;
    // Wherever Fingerprint was read, Name is read too and the stale ExtraPorts entry is gone.
    if (c.Fingerprint != "stale") {
      EXPECT_EQ(std::string(d.Fingerprint.begin(), d.Fingerprint.end()), c.Fingerprint) << c.What;
      EXPECT_EQ(d.Name, "Gate") << c.What;
      EXPECT_TRUE(d.ExtraPorts.empty()) << c.What;
    }
    EXPECT_EQ(d.LPRCameraID, c.LPRCameraID) << c.What;
    EXPECT_EQ(d.Profile.Name, c.Profile) << c.What;
  }
}

// Clear resets the link fields (address, port, extra ports, and for analytics the ExternalID,
// data, profile and extra parameters) but keeps ProcessingType, and for the LPR record also keeps
// ExternalID.
TEST(CameraConnectionData, ClearKeepsWhatTheLinkDoesNotOwn) {
  TLPRConnectionData lpr;
  lpr.Address = "h";
  lpr.Port = 1;
  lpr.ExtraPorts = {{}};
  lpr.ProcessingType = 3;
  lpr.ExternalID = "cam-7";
  lpr.Clear();
  EXPECT_EQ(lpr.Address, "");
  EXPECT_EQ(lpr.Port, 0);
  EXPECT_TRUE(lpr.ExtraPorts.empty());
  EXPECT_EQ(lpr.ProcessingType, 3);
  EXPECT_EQ(lpr.ExternalID, "cam-7");

  TAnalyticsConnectionData analytics;
  analytics.ExternalID = "x";
  analytics.Data = {1};
  analytics.Profile.Name = "p";
  analytics.ProcessingType = 2;
  analytics.ExtraParameters = {{}};
  analytics.Clear();
  EXPECT_EQ(analytics.ExternalID, "");
  EXPECT_TRUE(analytics.Data.empty());
  EXPECT_EQ(analytics.Profile.Name, "");
  EXPECT_TRUE(analytics.ExtraParameters.empty());
  EXPECT_EQ(analytics.ProcessingType, 2);
}

}  // namespace
}  // namespace sentrova::model
