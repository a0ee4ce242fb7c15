// A request's head before its body (see HttpServerAdmission.h).

#include "platform/HttpServerAdmission.h"

#include <algorithm>

#include "platform/HttpServerHeads.h"

namespace sentrova::platform::http_server {

// Connection facts are set after FillHead, so they override anything the input put in those
// fields.
std::shared_ptr<HttpRequest> MakeHead(const RequestInput& input, const ConnectionFacts& facts) {
  auto head = std::make_shared<HttpRequest>();
  input.FillHead(*head);
  head->LocalPort = facts.LocalPort;
  head->Tls = facts.Tls;
  head->PeerAddress = facts.Peer.address().to_string();
  head->PeerPort = facts.Peer.port();
  return head;
}

// With no body the share is always KnownSender. Kept needs a nonzero MaxKeptBodyBytes and a
// KeptShare that accepts the head. Without SenderKnown, every sender counts as known.
BodyShareKind BodyShareOf(const HttpServerConfig& config, const HttpRequest* head, bool bodyFollows) {
  if (!bodyFollows) return BodyShareKind::KnownSender;
  if (config.MaxKeptBodyBytes != 0 && config.KeptShare && config.KeptShare(*head)) return BodyShareKind::Kept;
  const bool known = !config.SenderKnown || config.SenderKnown(*head);
  return known ? BodyShareKind::KnownSender : BodyShareKind::UnknownSender;
}

std::optional<HttpResponse> CheckHead(const HttpServerConfig& config, RequestInput& input, const ConnectionFacts& facts,
                                      const std::function<std::size_t(BodyShareKind)>& roomFor,
                                      std::shared_ptr<HttpRequest>& head, BodyShareKind& share) {
  const auto length = input.DeclaredLength();
  // A declared length of zero counts as no body.
  const bool bodyFollows = input.Chunked() || (length && *length > 0);
  // The head is the request's: the connection adds the body to it.
  if (config.BodyLimit || config.AnswerBeforeBody || config.SenderKnown || config.KeptShare) {
    // When none of these callbacks is set, head stays null; every later dereference sits behind
    // one of them.
    head = MakeHead(input, facts);
  }
  if (bodyFollows && config.AnswerBeforeBody) {
    if (auto answer = config.AnswerBeforeBody(*head)) return answer;
  }
  std::size_t limit = kHttpMaxBodyBytes;
  // A larger configured limit is clamped to kHttpMaxBodyBytes.
  if (config.BodyLimit) limit = std::min(config.BodyLimit(*head), kHttpMaxBodyBytes);
  // Returns before share is set and before input gets its limit.
  if (length && *length > limit) return LayerAnswer(413);
  input.LimitBody(limit);
  // Whose body it is decides which share of the bound it may hold.
  share = BodyShareOf(config, head.get(), bodyFollows);
  // Only a declared length is checked here, and share has already been assigned.
  if (length && *length > roomFor(share)) return LayerAnswer(503);
  return std::nullopt;
}

}  // namespace sentrova::platform::http_server
