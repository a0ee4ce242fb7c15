#pragma once
// A connection for handlers called in process: writes succeed and go nowhere,
// it never closes, and it opens no stream.

#include "platform/HttpServer.h"

namespace sentrova::testing {

class NullHttpConnection : public platform::HttpConnection {
public:
  bool WriteHead(const platform::HttpResponse&) override { return true; }
  bool WriteRaw(std::string_view) override { return true; }
  bool IsOpen() override { return true; }
  bool WaitUntilClosed(std::chrono::milliseconds) override { return false; }
  std::stop_token StopToken() const override { return {}; }
  std::shared_ptr<platform::HttpStream> OpenStream(const platform::HttpResponse&) override { return nullptr; }
};

}  // namespace sentrova::testing
