#pragma once
// One test for every driver whose report its service's answer decides: for
// each answer of the driver's peer, one delivery and the one report it must
// lead to. A driver joins with a table of answers in its own test file,
// instantiating the test with an adaptor of its own fixture:
//
//   class AbsherAnswers : public AbsherTest {
//   public:
//     static constexpr const char* kServiceName = "Absher";  // the log it writes to
//     static std::vector<DriverAnswerRow> AnswerRows() { return {{"204 without body", ...}, ...}; }
//     void GiveAnswer(const PeerAnswer& answer);        // the peer's answer to the next delivery
//     std::shared_ptr<TBridgeRequest> DriverToPeer();   // a driver for one delivery to that peer
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(AbsherAnswers, DriverAnswers, AbsherAnswers);
//
// The fixture keeps setting up what the driver needs (its settings, key files,
// clock); the adaptor adds only the peer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/drivers/BridgeRequest.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"

// In sentrova::bridge rather than its testing namespace: the instantiation in
// each driver's file finds the suite from there.
namespace sentrova::bridge {

// An answer of the peer and the report it must lead to. Reason and Data take
// the exact text, or a matcher where only the kind of text is promised.
struct DriverAnswerRow {
  const char* Name;
  sentrova::testing::PeerAnswer Answer;
  bool Success;
  ::testing::Matcher<std::string> Reason;
  ::testing::Matcher<std::string> Data;
};

// A text with something in it, whatever it says.
inline ::testing::Matcher<std::string> SomeText() { return ::testing::Not(::testing::IsEmpty()); }

template <class TDriverAnswers>
class DriverAnswers : public TDriverAnswers {};

TYPED_TEST_SUITE_P(DriverAnswers);

TYPED_TEST_P(DriverAnswers, DecideTheOneReport) {
  for (const DriverAnswerRow& row : TypeParam::AnswerRows()) {
    SCOPED_TRACE(row.Name);
    this->GiveAnswer(row.Answer);
    const TBridgeRequestResult result = testing::SendAndReport(this->DriverToPeer());
    EXPECT_EQ(result.Success, row.Success) << result.Reason << " " << result.ResponseData;
    EXPECT_THAT(result.Reason, row.Reason);
    EXPECT_THAT(result.ResponseData, row.Data);
  }
  EXPECT_EQ(this->LogOf(TypeParam::kServiceName).find("A further result was ignored"), std::string::npos)
      << "one report per delivery";
}

REGISTER_TYPED_TEST_SUITE_P(DriverAnswers, DecideTheOneReport);

}  // namespace sentrova::bridge
