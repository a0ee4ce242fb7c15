#pragma once
// What the object-model tests share: the independent block writer's vocabulary
// with the shared command-block helpers (tests/support/CommandBlocks.h), and a
// fixture with the base language active.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/Localization.h"
#include "core/ProfileNames.h"
#include "core/Traducao.h"
#include "model/CamerasLibrary.h"
#include "model/MediaProfilesLibrary.h"
#include "platform/Registry.h"
#include "tests/support/CommandBlocks.h"
#include "tests/support/RawBlock.h"

namespace sentrova::testing::model_support {

using namespace sentrova::testing::raw_block;
using namespace sentrova::testing::command_blocks;

// The base language active, with the localised defaults that follow it (the
// default profile names, the camera's bookmark texts) subscribed as the
// start-up routines do, and the configuration cipher's passphrase taken from
// an empty in-memory registry (the built-in one).
class ActiveLanguageTest : public ::testing::Test {
protected:
  void SetUp() override {
    core::SubscribeProfileNames();
    model::SubscribeCameraTexts();
    core::SetActiveLanguageIndex(1);
  }
  void TearDown() override {
    core::SetActiveLanguageIndex(0);
    model::UnsubscribeCameraTexts();
    core::UnsubscribeProfileNames();
    model::ClearDefaultMediaProfiles();
  }
  platform::ScopedRegistryStore Scope{std::make_shared<platform::MemoryRegistryStore>()};
};

// A block's bytes from a list of byte values, and back.
inline core::TBytes Bytes(const std::vector<std::uint8_t>& v) { return core::TBytes(v.begin(), v.end()); }
inline std::vector<std::uint8_t> V(const core::TBytes& b) { return {b.begin(), b.end()}; }

// A packed list of texts ("<length>-<text>" each), the empty items left out.
inline std::string Packed(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!item.empty()) text += std::to_string(item.size()) + "-" + item;
  }
  return text;
}

}  // namespace sentrova::testing::model_support
