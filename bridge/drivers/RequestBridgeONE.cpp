/*
 * Builds and sends one plate read as a SOAP 1.2 message and turns the answer into the request's
 * result. Initialize sets up the HTTP client and the certificate, then parks the request with the
 * ONE manager. DoSendRequest builds the message with BuildSOAPMessage and starts the transfer. The
 * transfer's callback hands a usable body to ProcessResponseData, which reads cStat and xMotivo.
 * Every path ends in ProcessStatus, whose TakeOut decides whether this answer or the manager's
 * RequestTimedOut gives the one result.
 */
#include "bridge/drivers/RequestBridgeONE.h"
#include "bridge/drivers/BridgeRequestRoutines.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/Utf16.h"
#include "platform/AsciiText.h"
#include "platform/ExceptionText.h"
#include "platform/IntegerText.h"
#include "platform/ProgramFolder.h"

namespace sentrova::bridge {

namespace {

using TONEFields = TServiceONE::TFieldsONE;

// Logged in place of the base64 image, so the log copy does not carry the whole picture.
constexpr std::string_view kImageMarker = "<---IMAGE-DATA--->";

// The constructor and Fields both go through this, so a service with another field set fails when
// the request is made.
const TONEFields& RequireONEFields(const TService& service) {
  return service.RequireFieldsAs<TONEFields>("The ONE driver needs the fields of a ONE service");
}

// Text as XML character data or attribute value: the five special characters
// as entities, and the control characters XML 1.0 cannot carry as '?', so that
// no value can change the document's structure.
std::string EscapeXML(std::string_view text) {
  // Each byte is checked on its own; bytes of 0x80 and above fall to the default branch and stay
  // as they are, so UTF-8 sequences pass unchanged. For example, "A&B<1>" becomes
  // "A&amp;B&lt;1&gt;".
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          escaped += '?';
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string Element(std::string_view name, std::string_view value) {
  std::string text;
  // The 5 covers "<", ">", "</" and ">" around the two names. Escaping can make the text longer,
  // so this is only a starting size.
  text.reserve(value.size() + 2 * name.size() + 5);
  text.append("<").append(name).append(">").append(EscapeXML(value)).append("</").append(name).append(">");
  return text;
}

// The first element below root, in document order, whose qualified name
// equals name without regard to case; root itself is not compared. The walk
// keeps no stack of its own, so any depth of document is safe.
pugi::xml_node FindXMLNode(std::string_view name, const pugi::xml_node& root) {
  if (!root) return {};
  return root.find_node([name](const pugi::xml_node& node) {
    return node.type() == pugi::node_element && platform::SameTextAscii(node.name(), name);
  });
}


}  // namespace

TRequestBridgeONE::TRequestBridgeONE(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  Method = THTTPMethod::hmPost;
  ProcessResponse = true;
  URL = RequireONEFields(*Service).URL;
}

// Without this the manager could keep an entry for a request that no longer exists.
TRequestBridgeONE::~TRequestBridgeONE() { Watch.TakeOut(this); }

const TONEFields& TRequestBridgeONE::Fields() const { return RequireONEFields(*Service); }

// With no event the plate is empty, so it never matches "noPlate".
std::string TRequestBridgeONE::Plate() const { return LPREvent ? LPREvent->LicensePlate() : std::string(); }

void TRequestBridgeONE::Initialize() {
  TBridgeRequestHTTP::Initialize();
  const auto& fields = Fields();
  HTTP.Version = platform::HttpVersion::Http10;
  HTTP.ContentType = "application/soap+xml;charset=UTF-8;action=\"" + std::string(kSOAPAction) + "\"";
  HTTP.Headers.Set("User-Agent", "Sentrova Platewise");
  // The client gives up when nothing has moved on the connection for the
  // service's WaitTimeout; the whole exchange is bounded too, so that a peer
  // that trickles its answer cannot hold the transfer long after the watch
  // has failed the request.
  // The manager's WaitTimeout, with its clamp; its default when the settings
  // cannot be read (the base has logged that).
  const std::chrono::milliseconds wait{TConfig::ReadOrDefault(ConfigKeys::ONEWaitTimeout)};
  // With a WaitTimeout of 30000 ms, the connect and idle limits are 30 s each and the whole answer
  // may take up to 60 s.
  HTTP.ConnectTimeout = wait;
  HTTP.IdleTimeout = wait;
  HTTP.ResponseTimeout = 2 * wait;
  // When ProgramFolderFile fails, it fills CertificateError and no certificate is set;
  // DoSendRequest then fails before anything is sent.
  std::string certificate;
  if (ProgramFolderFile(fields.CertFile, "certificate file (CertFile)", certificate, CertificateError)) {
    HTTP.ClientCertificate =
        platform::HttpClientCertificate{platform::ClientCertificateFormat::Pem, certificate, {}, fields.Password};
  }
  // shared_from_this needs the request to be owned by a shared_ptr already; the manager gets a
  // shared owner, so the request stays alive while it is parked.
  Watch.Park(Plate(), std::static_pointer_cast<TRequestBridgeONE>(shared_from_this()));
}

std::string TRequestBridgeONE::BuildSOAPMessage(bool ForLog) const {
  const auto& fields = Fields();
  const TLPREventRequest empty;
  // A missing event gives a default event, so the plate, the coordinates and the image all come
  // out empty.
  const TLPREventRequest& event = LPREvent ? *LPREvent : empty;
  const auto* camera = Service->CameraAs<TServiceONE::TCameraONE>();
  const std::string cameraID = camera ? camera->ID : std::string();
  const std::string description = camera ? camera->Description : std::string();
  const std::string direction = camera ? core::Utf16Copy(camera->Direction, 0, 1) : std::string();

  const std::string environment = core::Utf16Copy(fields.Environment, 0, 1);
  // For example, Environment "2" gives <tpAmb>2</tpAmb>, while "H1" throws "'H' is not a valid
  // integer value". DoSendRequest catches this and fails the delivery with 499. A single checked
  // digit needs no escaping.
  if (environment.size() != 1 || environment[0] < '0' || environment[0] > '9') {
    throw std::invalid_argument("'" + environment + "' is not a valid integer value");
  }
  std::string image = event.ImageBase64();
  if (ForLog && !TPlatewiseLog::GetLogImageSettings()) image = std::string(kImageMarker);

  std::string message;
  // The 2048 bytes cover the envelope and the short fields around the image.
  message.reserve(image.size() + 2048);
  message += "<soap12:Envelope xmlns:soap12=\"" + std::string(kSOAPEnvelopeNamespace) + "\"><soap12:Body>";
  message += "<oneDadosMsg xmlns=\"" + std::string(kMessageNamespace) + "\">";
  message += "<oneRecepLeitura versao=\"2.00\" xmlns=\"" + std::string(kRecordNamespace) + "\">";
  // Values from outside go through Element and are escaped; only constant text and the checked
  // digit are written directly.
  message += "<tpAmb>" + environment + "</tpAmb>";
  message += "<verAplic>SentrovaPlatewise</verAplic>";
  message += "<tpTransm>N</tpTransm>";
  message += Element("dhTransm", LocalTimeWithZone(DeliveryNow()));
  message += "<infLeitura>";
  // Only the first two UTF-16 units of cUF are sent.
  message += Element("cUF", core::Utf16Copy(fields.cUF, 0, 2));
  message += Element("dhPass", LocalTimeWithZone(DeliveryNow()));
  message += Element("CNPJOper", fields.CNPJOperator);
  message += Element("cEQP", cameraID);
  message += Element("latitude", event.CameraLatitudeStr());
  message += Element("longitude", event.CameraLongitudeStr());
  message += Element("tpSentido", direction);
  message += Element("xEQP", description);
  message += "<tpEQP>2</tpEQP>";
  message += Element("xRefCompl", fields.CompanyName);
  message += Element("placa", event.LicensePlate());
  message += Element("foto", image);
  message += "</infLeitura></oneRecepLeitura></oneDadosMsg></soap12:Body></soap12:Envelope>";
  return message;
}

std::string TRequestBridgeONE::GetPostData() const { return BuildSOAPMessage(false); }

void TRequestBridgeONE::DoSendRequest() {
  const std::string plate = Plate();
  // For example, the plate "NOPLATE" goes to ProcessStatus(200, "NoPlate", "NoPlate"), which
  // succeeds with [{"Request":"NoPlate"}] and never opens a connection.
  if (platform::SameTextAscii(plate, "noPlate")) {
    ProcessStatus(200, "NoPlate", "NoPlate");
    return;
  }
  // When the request is parked, its result comes later from the transfer callback or the time-out,
  // not when this method returns.
  if (Watch.IsParked()) DeferResponse();
  const std::string failureReason = "Sending plate: " + plate;
  // It captures the plate and reason by value, so the transfer callback can still use them after
  // this method has returned.
  const auto sendingFailed = [this, plate, failureReason](const std::string& message) {
    ProcessStatus(499, failureReason, message);
    if (TPlatewiseLog::Active()) TPlatewiseLog::LogErrorSendingPlate(Service->Name, plate, message);
  };
  std::string logCopy;
  try {
    if (TPlatewiseLog::Active()) TPlatewiseLog::LogSendingPlate(Service->Name, plate);
    if (!CertificateError.empty()) throw std::runtime_error(CertificateError);
    std::string url = URL;
    NormalizeURL(url);
    // Sent as UTF-8, the charset the content type declares.
    HTTPStream = GetPostData();
    // The log copy is built only after GetPostData succeeds, so a failure in building the message
    // leaves it empty and nothing is logged.
    logCopy = BuildSOAPMessage(true);
    HTTP.Method = "POST";
    HTTP.Url = url;
    HTTP.Body = HTTPStream;
    Log("FHTTPSsl.Post before");
  } catch (...) {
    sendingFailed(platform::ExceptionText(std::current_exception()));
    if (!logCopy.empty()) Log(logCopy);
    return;
  }
  Transfer(HTTP, [this, sendingFailed, logCopy](const platform::HttpClientResult& answer) {
    if (!answer.Ok()) {
      sendingFailed(answer.Error);
    } else if (answer.Status >= 400 && answer.Status != 401 && answer.Status != 407) {
      sendingFailed("HTTP " + std::to_string(answer.Status) + " " + answer.Reason);
    } else {
      ProcessResponseData(answer.Body);
    }
    Log(logCopy);
  });
}

void TRequestBridgeONE::ProcessResponseData(const std::string& XMLData) {
  // The bytes as they came: the parser reads the encoding from a byte-order
  // mark or the declaration, UTF-8 otherwise.
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(XMLData.data(), XMLData.size(), pugi::parse_default, pugi::encoding_auto);
  // A body with no root element is not a parse failure here; it falls through to the missing-node
  // branch below.
  if (!parsed && parsed.status != pugi::status_no_document_element) {
    ProcessStatus(499, "Sending plate: " + Plate(),
                  std::string("The answer is not well-formed XML: ") + parsed.description());
    return;
  }
  const pugi::xml_node root = document.document_element();
  const pugi::xml_node cStat = FindXMLNode("cStat", root);
  const pugi::xml_node xMotivo = FindXMLNode("xMotivo", root);
  if (!root || !cStat || !xMotivo) {
    // An answer without cStat or xMotivo counts as a success: reason "XML error", data kNoXMLData.
    if (Watch.TakeOut(this)) Respond(true, "XML error", kNoXMLData);
    return;
  }
  // Only cStat is trimmed; xMotivo is passed on as it came.
  const std::string status = platform::TrimBlanksCopy(cStat.text().get());
  const std::string reason = xMotivo.text().get();
  std::int32_t code = 0;
  // For example, cStat "10a" fails with "'10a' is not a valid integer value".
  if (!platform::TryTextToInt(status, code)) {
    ProcessStatus(499, "Sending plate: " + Plate(), "'" + status + "' is not a valid integer value");
    return;
  }
  if (code == 499) {
    ProcessStatus(499, reason, "NotCompleted");
    return;
  }
  // For example, cStat 103 with xMotivo "Recebido" succeeds with [{"Request":"Recebido"}]. The log
  // line that follows is written even when the time-out has already finished the request.
  ProcessStatus(code, reason, reason);
  if (TPlatewiseLog::Active()) TPlatewiseLog::LogPlateSent(Service->Name, Plate(), "HTTP: " + status + " - " + reason);
}

void TRequestBridgeONE::ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content) {
  LogResultData("Code: " + std::to_string(StatusCode) + " Reason:" + StatusText + " Content: " + Content);
  if (!Watch.TakeOut(this)) return;  // finished already (its time-out)
  // Only 499 is a failure; every other code, including 4xx and 5xx values taken from cStat, is
  // reported as success.
  if (StatusCode == 499) {
    Respond(false, StatusText, Content);
    return;
  }
  // Built as JSON, so quotes or control characters in Content are escaped in the data.
  TJSONValue data = TJSONValue::array();
  data.push_back({{"Request", Content}});
  Respond(true, StatusText, CompactJSONText(data));
}

// The manager's reason is not used; the result is always the same fixed failure.
void TRequestBridgeONE::RequestTimedOut(const std::string& /*Reason*/) { Respond(false, "Error", "GatewayError"); }

}  // namespace sentrova::bridge
