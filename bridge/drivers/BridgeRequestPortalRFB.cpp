#include "bridge/drivers/BridgeRequestPortalRFB.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "bridge/drivers/PortalRFBProtocol.h"
#include "core/DateTime.h"
#include "platform/ExceptionText.h"

namespace sentrova::bridge {

namespace {

using TFields = TServicePortalRFB::TFieldsPortalRFB;
using namespace PortalRFBProtocol;

const TFields& RequireFields(const TService& service) {
  const auto* fields = service.FieldsAs<TFields>();
  if (!fields) throw std::invalid_argument("The PortalRFB driver needs the fields of a PortalRFB service");
  return *fields;
}

// Reads exactly count decimal digits at text[at].
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::int64_t DaysFromCivil(int year, int month, int day) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                  std::chrono::day{static_cast<unsigned>(day)}}
      .time_since_epoch()
      .count();
}

TUtcDateTime FromUnixSeconds(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds moment{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(moment);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> time{moment - day};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())};
}

}  // namespace

std::optional<TUtcDateTime> ParseISO8601ToUTC(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > core::DaysInMonth(year, month)) return std::nullopt;
  std::size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
    if (!Digits(text, at + 1, 2, hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !Digits(text, at + 4, 2, minute)) {
      return std::nullopt;
    }
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!Digits(text, at + 1, 2, second)) return std::nullopt;
      at += 3;
      if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (at == text.size()) {
    // No zone: local time, as the system's zone has it on that date.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    if (moment == static_cast<std::time_t>(-1)) return std::nullopt;
    return FromUnixSeconds(static_cast<std::int64_t>(moment));
  }
  if (text[at] == 'Z' || text[at] == 'z') {
    if (at + 1 != text.size()) return std::nullopt;
    return FromUnixSeconds(seconds);
  }
  if (text[at] != '+' && text[at] != '-') return std::nullopt;
  const int sign = text[at] == '-' ? -1 : 1;
  int offsetHours = 0, offsetMinutes = 0;
  if (!Digits(text, at + 1, 2, offsetHours)) return std::nullopt;
  at += 3;
  if (at < text.size()) {
    if (text[at] == ':') ++at;
    if (!Digits(text, at, 2, offsetMinutes) || at + 2 != text.size()) return std::nullopt;
  }
  if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
  // Local = UTC + offset.
  seconds -= sign * (offsetHours * 3600 + offsetMinutes * 60);
  return FromUnixSeconds(seconds);
}

TRequestBridgePortalRFB::TRequestBridgePortalRFB(std::unique_ptr<TService> service,
                                                 std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequest(std::move(service), std::move(event)) {
  RequireFields(*Service);
}

void TRequestBridgePortalRFB::DoSendRequest() {
  platform::HttpClientRequest request;
  try {
    const TFields& fields = RequireFields(*Service);
    const TLPREventRequest empty;
    const TLPREventRequest& event = LPREvent ? *LPREvent : empty;
    const auto* camera = Service->CameraAs<TCameraID>();
    const std::string url = "http://" + fields.Address + ":" + std::to_string(fields.Port) +
                            "/portalrfb/servlet/com.portalrfb.awsleituraocr";

    const std::optional<TUtcDateTime> utc = ParseISO8601ToUTC(event.DateTime());
    if (!utc) {
      // Left unanswered, the event's answer would never be sent.
      Log(std::string(kDateTimeNotISO8601) + ": " + event.DateTime());
      Respond(false, kDateTimeNotISO8601, {});
      return;
    }
    char date[16];
    std::snprintf(date, sizeof date, "%.2d%.2d%.4d", utc->Day, utc->Month, utc->Year);
    char moment[32];
    std::snprintf(moment, sizeof moment, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", utc->Year, utc->Month, utc->Day,
                  utc->Hour, utc->Minute, utc->Second);

    LeituraOCRSDT item;
    item.CodigoRecintoAlfandegado = fields.EnclosureCode;
    item.ChaveExterna = fields.OriginSystem + "SNV" + date + event.RecordNumber();
    item.IndicacaoTipoEvento = fields.Direction;
    item.PlacaVeiculoCavalo = event.LicensePlate();
    item.StatusPlacaCavalo = event.Hit();
    item.DHEvento = moment;
    item.LocalEvento = fields.OriginSystem + "-" + (camera ? camera->ID : std::string());
    WSLeituraOCR_Execute parameters;
    parameters.Leituraocrsdt.push_back(std::move(item));

    const auto proxy = GetWSLeituraOCRSoapPort(false, url, TSoapTransport::FromSettings(StopToken()));
    request = proxy->ExecuteRequest(parameters);
  } catch (...) {
    Respond(false, platform::ExceptionText(std::current_exception()), {});
    return;
  }
  Transfer(request, [this](const platform::HttpClientResult& answer) {
    try {
      // The answer says nothing the delivery needs: only that it came.
      (void)WSLeituraOCRSoapPort::ExecuteResult(answer);
      Respond(true, {}, kResultTrueData);
    } catch (...) {
      Respond(false, platform::ExceptionText(std::current_exception()), {});
    }
  });
}

}  // namespace sentrova::bridge
