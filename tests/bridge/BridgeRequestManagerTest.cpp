#include "bridge/BridgeRequestManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <random>
#include <thread>

#include "bridge/shared/Service.h"
#include "bridge/drivers/BridgeRequest.h"

namespace sentrova::bridge {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Reports at once, on the delivery's own thread.
class DirectDriver : public TBridgeRequest {
public:
  DirectDriver(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TBridgeRequest(std::move(service), std::move(event)) {}

protected:
  void DoSendRequest() override { Respond(true, "", R"([{"Key":"placa","Value":"ABC1D23"}])"); }
};

// Returns after sending and reports later from another thread, twice: the
// second report must change nothing.
class LaterDriver : public TBridgeRequest {
public:
  LaterDriver(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TBridgeRequest(std::move(service), std::move(event)) {}

protected:
  void DoSendRequest() override {
    DeferResponse();
    std::thread([self = shared_from_this()] {
      thread_local std::minstd_rand random(std::random_device{}());
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      self->Respond(false, "Tempo esgotado", "");
      self->Respond(true, "", "late");
    }).detach();
  }
};

// Finished while it is being made, before its owner listens, as a parked
// driver can be when its callback or time-out comes at once.
class EarlyDriver : public TBridgeRequest {
public:
  EarlyDriver(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TBridgeRequest(std::move(service), std::move(event)) {}

protected:
  void Initialize() override {
    TBridgeRequest::Initialize();
    Respond(true, "", "early");
  }
  void DoSendRequest() override {}
};

class RequestManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    PreviousDirect = TBridgeRequestFactory::RegisterRequestClass(TServiceType::stCortex,
                                                                 &TBridgeRequestFactory::Create<DirectDriver>);
    PreviousLater = TBridgeRequestFactory::RegisterRequestClass(TServiceType::stMuralhaPaulista,
                                                                &TBridgeRequestFactory::Create<LaterDriver>);
  }
  void TearDown() override {
    TBridgeRequestFactory::RegisterRequestClass(TServiceType::stCortex, PreviousDirect);
    TBridgeRequestFactory::RegisterRequestClass(TServiceType::stMuralhaPaulista, PreviousLater);
  }

  std::vector<std::unique_ptr<TService>> Services(std::initializer_list<const char*> types) {
    std::vector<std::unique_ptr<TService>> services;
    for (const char* type : types) {
      services.push_back(Catalogue.FromJSONValue(Json{{"ServiceType", type}, {"ServiceName", std::string(type) + " 1"}}));
    }
    return services;
  }

  TServicesManager Catalogue;
  TBridgeRequestCreator PreviousDirect, PreviousLater;
};

TEST_F(RequestManagerTest, EveryEventIsAnsweredExactlyOnceUnderLoad) {
  constexpr int events = 200;
  TBridgeRequestManager manager;
  std::vector<std::shared_ptr<TBridgeRequestMonitorNode>> nodes;
  for (int i = 0; i < events; ++i) nodes.push_back(manager.RequestMonitor().AddNode("session " + std::to_string(i)));

  std::vector<std::thread> posters;
  std::atomic<int> next{0};
  for (int t = 0; t < 8; ++t) {
    posters.emplace_back([&] {
      for (int i = next++; i < events; i = next++) {
        manager.NewRequest("session " + std::to_string(i), Services({"stCortex", "stMuralhaPaulista"}), std::nullopt,
                           std::make_unique<TLPREventRequest>());
      }
    });
  }
  for (auto& poster : posters) poster.join();

  for (int i = 0; i < events; ++i) {
    const auto answer = nodes[i]->GetQueuedData(10s);
    ASSERT_TRUE(answer) << "event " << i << " got no answer";
    const Json parsed = Json::parse(*answer);
    ASSERT_EQ(parsed["Services"].size(), 2u) << *answer;
    for (const auto& entry : parsed["Services"]) {
      if (entry["ServiceType"] == "stCortex") {
        EXPECT_EQ(entry["Data"][0]["Value"], "ABC1D23");
      } else {
        EXPECT_EQ(entry["Error"], "Tempo esgotado") << "the first report wins";
      }
    }
  }
  std::this_thread::sleep_for(50ms);  // any stray second answer would have arrived by now
  for (int i = 0; i < events; ++i) EXPECT_FALSE(nodes[i]->GetQueuedData()) << "event " << i << " answered twice";

  EXPECT_EQ(manager.RunningCount(), 0u);
  manager.FreeCompletedRequests();
  EXPECT_EQ(manager.CompletedCount(), 0u);
}

TEST_F(RequestManagerTest, AnswerShapes) {
  TBridgeRequestManager manager;
  auto node = manager.RequestMonitor().AddNode("S");
  auto other = manager.RequestMonitor().AddNode("s");  // routing is case-sensitive

  // A type without a driver: the answer completes without an entry.
  manager.NewRequest("S", Services({"stReceitaFederal"}), Json{{"RecordNumber", 7}},
                     std::make_unique<TLPREventRequest>());
  const auto answer = node->GetQueuedData(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"Services":[],"CustomData":{"RecordNumber":7}})");
  EXPECT_FALSE(other->GetQueuedData(100ms));

  TRequestResponseData data;
  const auto service = Catalogue.FromJSONValue(Json{{"ServiceType", "stHTTPRequest"}, {"ServiceName", "Hook"}});
  data.AppendServiceResponse(*service, true, R"([1,2])", "");
  data.AppendServiceResponse(*service, true, "not json", "");
  data.AppendServiceResponse(*service, true, "", "");
  data.AppendServiceResponse(*service, false, "", "falhou");
  data.AppendServiceResponse(*service, false, "ignored", "");
  data.SetCustomData("texto");
  EXPECT_EQ(data.ToText(),
            R"({"Services":[{"ServiceType":"stHTTPRequest","ServiceName":"Hook","Data":[1,2]},)"
            R"({"ServiceType":"stHTTPRequest","ServiceName":"Hook","Data":"not json"},)"
            R"({"ServiceType":"stHTTPRequest","ServiceName":"Hook"},)"
            R"({"ServiceType":"stHTTPRequest","ServiceName":"Hook","Error":"falhou"},)"
            R"({"ServiceType":"stHTTPRequest","ServiceName":"Hook"}],"CustomData":"texto"})");
}

TEST_F(RequestManagerTest, AResultReportedBeforeTheOwnerListensStillCounts) {
  const auto previous = TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasil,
                                                                    &TBridgeRequestFactory::Create<EarlyDriver>);
  TBridgeRequestManager manager;
  auto node = manager.RequestMonitor().AddNode("S");
  manager.NewRequest("S", Services({"stAlertaBrasil"}), std::nullopt, std::make_unique<TLPREventRequest>());
  const auto answer = node->GetQueuedData(5s);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasil, previous);
  ASSERT_TRUE(answer) << "the event must complete";
  EXPECT_EQ(Json::parse(*answer)["Services"][0]["Data"], "early");
}

TEST_F(RequestManagerTest, AFullStreamQueueDropsItsOldestText) {
  TBridgeRequestMonitorNode node("S");
  for (int i = 0; i < 12; ++i) node.Push(std::to_string(i));
  EXPECT_EQ(node.GetQueuedData(), "2");
  node.ShutDown();
  EXPECT_FALSE(node.GetQueuedData(1s));
}

TEST_F(RequestManagerTest, StoppingWithDeliveriesUnderWayIsSafe) {
  // Drivers that report long after the manager is gone: their reports must
  // reach nobody.
  auto manager = std::make_unique<TBridgeRequestManager>();
  for (int i = 0; i < 20; ++i) {
    manager->NewRequest("S", Services({"stMuralhaPaulista", "stMuralhaPaulista"}), std::nullopt,
                        std::make_unique<TLPREventRequest>());
  }
  manager.reset();
  std::this_thread::sleep_for(20ms);
}

}  // namespace
}  // namespace sentrova::bridge
