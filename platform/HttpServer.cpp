// The HttpServer facade: a session (HttpServerSession.h) per Start..Stop.

#include "platform/HttpServer.h"

#include <atomic>
#include <stdexcept>

#include "platform/HttpServerSession.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform {

// ---------------------------------------------------------------------------
// HttpServer

using http_server::Session;

// Config and Handler are set once by the constructor and handed to each new Session by Start;
// Running is the only state the queries and Stop share across threads, so it is read under Mutex.
struct HttpServer::Impl {
  HttpServerConfig Config;
  HttpHandler Handler;
  mutable TMutex Mutex;                                // guards Running for the queries
  std::unique_ptr<Session> Running GUARDED_BY(Mutex);  // set while active
  // Stored by Start after Begin and read without the mutex, so it keeps the last started session's
  // value after Stop.
  std::atomic<bool> CipherFallback{false};
};

HttpServer::HttpServer(HttpServerConfig config, HttpHandler handler) : State(std::make_unique<Impl>()) {
  State->Config = std::move(config);
  State->Handler = std::move(handler);
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
  {
    TMutexLock lock(State->Mutex);
    if (State->Running) return;
  }
  // The session is built and begun outside the mutex, so the queries stay answerable while Begin
  // binds; if Begin throws, the local session is destroyed and Running stays empty.
  auto session = std::make_unique<Session>(State->Config, State->Handler);
  session->Begin();
  State->CipherFallback.store(session->CipherListFallbackUsed());
  TMutexLock lock(State->Mutex);
  State->Running = std::move(session);
}

void HttpServer::Stop() {
  std::unique_ptr<Session> session;
  {
    TMutexLock lock(State->Mutex);
    // Session shutdown waits for every running handler, so a handler calling Stop would wait for
    // itself; the check compares the session of a handler running on this thread, if any, with the
    // active one.
    if (State->Running && http_server::SessionOfRunningHandler() == State->Running.get()) {
      throw std::logic_error("HttpServer::Stop called from one of its own handlers");
    }
    session = std::move(State->Running);
  }
  // Running is cleared under the mutex but Shutdown runs outside it, so queries made during the
  // stop see the server inactive instead of blocking.
  if (session) session->Shutdown();
}

void HttpServer::StopAccepting() {
  Session* session;
  {
    TMutexLock lock(State->Mutex);
    session = State->Running.get();
  }
  // Start, Stop and this run on the owner thread only, so the session stays.
  if (session) session->CloseListeners();
}

bool HttpServer::FinishRequests(std::chrono::steady_clock::time_point until) {
  Session* session;
  {
    TMutexLock lock(State->Mutex);
    session = State->Running.get();
  }
  // Owner thread, as Start and Stop: the session stays.
  return session != nullptr && session->FinishRequests(until);
}

bool HttpServer::Active() const {
  TMutexLock lock(State->Mutex);
  return State->Running != nullptr;
}

std::vector<std::uint16_t> HttpServer::BoundPorts() const {
  TMutexLock lock(State->Mutex);
  return State->Running ? State->Running->Ports() : std::vector<std::uint16_t>{};
}

bool HttpServer::CipherListFallbackUsed() const { return State->CipherFallback.load(); }

std::size_t HttpServer::OpenConnectionCount() const {
  TMutexLock lock(State->Mutex);
  return State->Running ? State->Running->OpenConnections() : 0;
}

std::size_t HttpServer::WaitingRequestCount() const {
  TMutexLock lock(State->Mutex);
  return State->Running ? State->Running->WaitingRequests() : 0;
}

}  // namespace sentrova::platform
