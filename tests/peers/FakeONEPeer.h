#pragma once
// A fake ONE reading-reception service on loopback: HTTPS that demands a
// client certificate of the test CA (TestCertificates::Shared()), reads each
// posted SOAP 1.2 message with a real XML parser and answers a SOAP document
// carrying the scripted cStat and xMotivo nested inside its body, as the
// service does. A message that is not well-formed XML, or lacks its reading
// (<infLeitura>), gets cStat 215 "Falha no schema XML".
//
//   FakeONEPeer one;
//   one.AnswerStatus("100", "Autorizado");
//   ... deliver to one.Url() ...
//   EXPECT_EQ(one.Readings().back().Plate, "ABC1234");

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::testing {

class FakeONEPeer {
public:
  FakeONEPeer();

  std::string Url() const { return Http.Url("/cmv/ws/cmvRecepcaoLeitura.asmx"); }

  // The cStat and xMotivo of every later answer.
  void AnswerStatus(std::string cStat, std::string xMotivo);

  // One reading as the peer read it from a message: the text of each element
  // of <infLeitura> by name, and <tpAmb>.
  struct Reading {
    std::map<std::string, std::string> Values;
    std::string Plate() const { return Get("placa"); }
    std::string Get(const std::string& name) const {
      const auto found = Values.find(name);
      return found == Values.end() ? std::string() : found->second;
    }
  };
  // Every well-formed reading received, in order.
  std::vector<Reading> Readings() const;

  // A SOAP 1.2 answer document with cStat and xMotivo nested below its body.
  static std::string AnswerDocument(const std::string& cStat, const std::string& xMotivo);

  FakeHttpPeer Http;

private:
  mutable std::mutex Lock;
  std::string Status = "100";
  std::string Motive = "Autorizado";
  std::vector<Reading> Received;
};

}  // namespace sentrova::testing
