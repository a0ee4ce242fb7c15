/*
 * Exercises the bridge service catalogue: the ordinal-to-name tables for service and field types,
 * the schema JSON that TServicesManager::ToJSON writes for each template, reading a configured
 * service from a values element, cloning, and the process-wide manager built and freed by the
 * startup routines. Schema tests reduce each field descriptor to a one-line signature with
 * Signature and compare every entry against ExpectedCatalogue, whose order must match the
 * manager's index order. Values tests build small elements with Element and read the results
 * through FieldsAs and CameraAs casts on the returned service. The process test clears the startup
 * registry before and after it runs, so no registered routines leak into other tests.
 */
#include "bridge/shared/Service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/StartupRoutines.h"

namespace sentrova::bridge {
namespace {

using TJSON = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Names and captions

TEST(ServiceCatalogueNames, ServiceTypeNamesInOrdinalOrder) {
  // Index i of this list is the ordinal of the enum value, so the list must follow the enum's
  // declaration order exactly.
  const std::vector<std::string> names = {
      "stUnknown",       "stDatabase",   "stAlertaBrasil",     "stAlertaBrasilV3_2", "stRadar",
      "stHelios",        "stSESP",       "stLPRSESPv2",        "stPortalRFB",        "stCortex",
      "stMuralhaPaulista", "stMuralhaPaulistaV1_3", "stReceitaFederal", "stSSP_SC",   "stDetectaSP",
      "stSIVVE",         "stHarpia",     "stONE",              "stSpikeBridge",      "stAbsher",
      "stCreateTextFile", "stQueryDatabase", "stHTTPRequest",
  };
  // Guards the loop below: if a name is added or dropped here without matching the enum, the test
  // stops at this line instead of reporting shifted mismatches.
  ASSERT_EQ(names.size(), 23u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each name is checked both ways. Ordinal to name must give names[i], and name back to ordinal
    // must give the same value, so the two lookups stay in step.
    const auto type = static_cast<TServiceType>(i);
    EXPECT_EQ(ServiceTypeName(type), names[i]) << i;
    EXPECT_EQ(ServiceTypeFromName(names[i]), type) << names[i];
  }
  // The first ordinal past the last enum value gives an empty name rather than failing.
  EXPECT_EQ(ServiceTypeName(static_cast<TServiceType>(23)), "");
}

TEST(ServiceCatalogueNames, ServiceTypeFromNameIsExactAndCaseSensitive) {
  // Only the exact spelling matches. Changed case, a bare catalogue-style name, surrounding
  // spaces, an empty string and a prefix all fall back to stUnknown, which is also what
  // "stUnknown" itself maps to.
  for (const char* text : {"stcortex", "STCORTEX", "Cortex", " stCortex", "stCortex ", "", "st"})
    EXPECT_EQ(ServiceTypeFromName(text), TServiceType::stUnknown) << text;
}

// Captions are the texts written as FieldDescription. ftNone's caption is empty, so an empty
// caption alone does not show that a value is out of range.
TEST(ServiceCatalogueNames, FieldTypeNamesAndCaptionsInOrdinalOrder) {
  struct Case {
    const char* name;
    const char* caption;
  };
  // Row i belongs to ordinal i. The caption texts are compared byte for byte, spelling included.
  const std::vector<Case> cases = {
      {"ftNone", ""},
      {"ftFieldsFilter", "Fields Filter"},
      {"ftHost", "Host"},
      {"ftPort", "Port"},
      {"ftEnclosureCode", "Eclosure Code"},
      {"ftOriginSystem", "Origin System"},
      {"ftDirection", "Direction"},
      {"ftAuthorizationToken", "Authorization Token"},
      {"ftURL", "URL"},
      {"ftFTP", "FTP"},
      {"ftHTTPMethod", "HTTP Method"},
      {"ftHTTPHeaders", "HTTP Headers"},
      {"ftHTTPData", "HTTP Data"},
      {"ftAuthorizationURL", "Authorization URL"},
      {"ftClientID", "Client ID"},
      {"ftClientSecret", "Client Secret"},
      {"ftScope", "Scope"},
      {"ftCompany", "Company"},
      {"ftKey", "Key"},
      {"ftPrivateKey", "Private Key"},
      {"ftVersion", "Version"},
      {"ftEnvironment", "Environment Identification"},
      {"ftApplicationVersion", "Application Version"},
      {"ftTransmissionType", "Transmission Type"},
      {"ftUF", "UF"},
      {"ftCNPJ", "CNPJ"},
      {"ftCertFile", "Certificate file"},
      {"ftServerPublicKey", "Server Public Key"},
      {"ftClientPrivateKeyTransmission", "Client Private Key for transmission"},
      {"ftClientPrivateKeyEncryption", "Client Private Key for encryption"},
      {"ftDatabaseType", "Database Type"},
      {"ftConnectionName", "Connection Name"},
      {"ftSourceName", "Source Name"},
      {"ftAdvancedParameters", "Advanced Parameters"},
      {"ftDatabaseQuery", "Database Query"},
      {"ftUsername", "Username"},
      {"ftPassword", "Password"},
      {"ftCameraID", "Camera ID"},
      {"ftDescription", "Description"},
      {"ftLane", "Lane"},
      {"ftImageHitPercentage", "Image Hit Percentage"},
      {"ftCameraFTPType", "Camera FTP Type"},
      {"ftCameraPath", "Camera path"},
      {"ftLocation", "Location"},
      {"ftCountryCode", "Country Code"},
  };
  // Pins the count, so rows that slip out of step with the enum fail here and not as a run of
  // shifted mismatches.
  ASSERT_EQ(cases.size(), 45u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto type = static_cast<TServiceFieldType>(i);
    EXPECT_EQ(ServiceFieldTypeName(type), cases[i].name) << i;
    EXPECT_EQ(ServiceFieldTypeCaption(type), cases[i].caption) << cases[i].name;
  }
  // Past the last field type, both the name and the caption lookups give empty text.
  EXPECT_EQ(ServiceFieldTypeName(static_cast<TServiceFieldType>(45)), "");
  EXPECT_EQ(ServiceFieldTypeCaption(static_cast<TServiceFieldType>(45)), "");
}

// ---------------------------------------------------------------------------
// Schema form

// One line per field descriptor: its FieldName and FieldType, then what else it
// states. Also checks that the descriptor's keys come in the order clients
// expect and that text defaults are never written.
std::string Signature(const TJSON& descriptor) {
  // Collects the keys in document order; ordered_json keeps insertion order, which is what lets
  // the key order be compared below.
  std::vector<std::string> keys;
  for (const auto& item : descriptor.items()) keys.push_back(item.key());
  // Uses at() rather than operator[], so a descriptor missing FieldName, FieldType or FieldLabel
  // throws instead of silently yielding null.
  std::string line = descriptor.at("FieldName").get<std::string>() + " " + descriptor.at("FieldType").get<std::string>();
  const std::string label = descriptor.at("FieldLabel").get<std::string>();
  if (!label.empty()) line += " label=" + label;
  // Integer descriptors use a different key layout: FieldType comes before FieldLabel, there is no
  // FieldSensitive or FieldMultiline, and the range and default keys follow.
  if (descriptor.at("FieldType") == "tkInteger") {
    std::vector<std::string> expectedKeys = {"FieldName", "FieldDescription", "FieldType", "FieldLabel"};
    // The optional keys are expected in this order, max before min, and only when present. So
    // {"FieldMaxValue":"9999","FieldMinValue":"10","FieldDefault":"80"} passes, while the same
    // keys with min first fail.
    for (const char* key : {"FieldMaxValue", "FieldMinValue", "FieldDefault"})
      if (descriptor.contains(key)) expectedKeys.push_back(key);
    EXPECT_EQ(keys, expectedKeys) << descriptor.dump();
    // Range bounds are strings in the JSON. A missing bound prints as empty, so a descriptor with
    // no range reads as "..". The database port therefore becomes "ftPort tkInteger 10..9999
    // default=80".
    line += " " + descriptor.value("FieldMinValue", std::string()) + ".." + descriptor.value("FieldMaxValue", std::string());
    if (descriptor.contains("FieldDefault")) line += " default=" + descriptor["FieldDefault"].get<std::string>();
    return line;
  }
  // Text and array descriptors place FieldLabel and FieldSensitive before FieldType. FieldDefault
  // never appears in this list, so any default written on a non-integer descriptor breaks the key
  // comparison.
  std::vector<std::string> expectedKeys = {"FieldName", "FieldDescription", "FieldLabel", "FieldSensitive",
                                           "FieldType"};
  // FieldOptions sits between FieldType and FieldMultiline, and only when the field has options,
  // which is what marks a tkArray field.
  if (descriptor.contains("FieldOptions")) {
    expectedKeys.push_back("FieldOptions");
    std::string options;
    // Options are joined with "|" in array order, so ["GET","POST"] yields "options=GET|POST".
    for (const auto& option : descriptor["FieldOptions"]) options += (options.empty() ? "" : "|") + option.get<std::string>();
    line += " options=" + options;
  }
  // FieldMultiline is always last, and it is required even when it is false.
  expectedKeys.push_back("FieldMultiline");
  EXPECT_EQ(keys, expectedKeys) << descriptor.dump();
  // The flags are appended in a fixed order, sensitive before multiline, matching lines such as
  // "ftFTP tkUString sensitive multiline".
  if (descriptor.at("FieldSensitive").get<bool>()) line += " sensitive";
  if (descriptor.at("FieldMultiline").get<bool>()) line += " multiline";
  return line;
}

// Keeps descriptor order, so comparing the result with a TLines list also checks the order in
// which fields are listed.
std::vector<std::string> Signatures(const TJSON& descriptors) {
  std::vector<std::string> lines;
  for (const auto& descriptor : descriptors) lines.push_back(Signature(descriptor));
  return lines;
}

using TLines = std::vector<std::string>;

// One field list shared by several token-authenticated services in ExpectedCatalogue. A change
// here changes the expectation for all of them.
const TLines kREST = {"ftURL tkUString", "ftAuthorizationToken tkUString sensitive", "ftFieldsFilter tkUString"};
// Shared by both stAlertaBrasil entries, which differ only in their name and RequireImage.
const TLines kAlertaBrasil = {"ftURL tkUString", "ftHTTPHeaders tkUString multiline", "ftCompany tkUString",
                              "ftKey tkUString sensitive", "ftFieldsFilter tkUString"};
// Shared by stReceitaFederal and stONE. The environment and UF option texts must match byte for
// byte, including the en dash in the environment options.
const TLines kCertifiedDelivery = {
    "ftURL tkUString",
    "ftCertFile tkUString label=(.pem file)",
    "ftPassword tkUString label=(Certificate password) sensitive",
    "ftEnvironment tkArray options=1–Producao|2–Homologacao",
    "ftUF tkArray label=(IBGE cod UF table) options=12-AC|27-AL|16-AP|13-AM|29-BA|23-CE|53-DF|32-ES|52-GO|21-MA|"
    "51-MT|50-MS|31-MG|15-PA|25-PB|41-PR|26-PE|22-PI|24-RN|43-RS|33-RJ|11-RO|14-RR|42-SC|35-SP|28-SE|17-TO",
    "ftCNPJ tkUString",
    "ftCompany tkUString",
    "ftFieldsFilter tkUString",
};
const TLines kCameraID = {"ftCameraID tkUString"};
// The lane is an integer descriptor with range 0..100 and default 0, unlike SpikeBridge's lane,
// which is text.
const TLines kLaneCamera = {"ftCameraID tkUString", "ftLane tkInteger 0..100 default=0"};

// One expected catalogue entry. The name is ServiceName, the display text, not the enum name.
struct TCatalogueEntry {
  TServiceType type;
  const char* name;
  bool requireImage;
  bool multipleInstances;
  TLines fields;
  // std::nullopt means the entry must have no "Camera" key at all. Only stDatabase uses it.
  std::optional<TLines> camera;
};

// Built once as a function-local static. Position i must equal the manager's index i. That order
// is not enum order: HTTP is index 13, ONE index 17 and Hélios index 3, which the byte-for-byte
// test relies on.
const std::vector<TCatalogueEntry>& ExpectedCatalogue() {
  static const std::vector<TCatalogueEntry> entries = {
      {TServiceType::stDatabase, "Database", false, true,
       {"ftHost tkUString", "ftPort tkInteger 10..9999 default=80", "ftDatabaseType tkArray options=ODBC|Oracle",
        "ftConnectionName tkUString", "ftSourceName tkUString", "ftAdvancedParameters tkUString",
        "ftUsername tkUString", "ftPassword tkUString sensitive", "ftDatabaseQuery tkUString multiline"},
       std::nullopt},
      {TServiceType::stRadar, "Radar PM/SP", false, false,
       {"ftHost tkUString", "ftPort tkInteger 10..9999 default=80", "ftFieldsFilter tkUString"}, kCameraID},
      {TServiceType::stPortalRFB, "Portal RFB", false, false,
       {"ftHost tkUString", "ftPort tkInteger 1..9000 default=80", "ftEnclosureCode tkUString",
        "ftOriginSystem tkUString", "ftDirection tkUString", "ftFieldsFilter tkUString"},
       kCameraID},
      {TServiceType::stHelios, "Hélios", true, false, kREST, kCameraID},
      {TServiceType::stSESP, "SESP", true, false, kREST, kCameraID},
      {TServiceType::stLPRSESPv2, "LPRSESPv2", true, false, kREST, kCameraID},
      {TServiceType::stAlertaBrasil, "Alerta Brasil", false, false, kAlertaBrasil, kCameraID},
      {TServiceType::stAlertaBrasilV3_2, "Alerta Brasilv3_2", true, false, kAlertaBrasil, kCameraID},
      {TServiceType::stCortex, "Cortex", true, false, kREST, kLaneCamera},
      {TServiceType::stMuralhaPaulista, "Muralha Paulista", true, false, kREST, kLaneCamera},
      {TServiceType::stMuralhaPaulistaV1_3, "Muralha Paulista V1_3", true, false,
       {"ftApplicationVersion tkArray options=1.3", "ftClientID tkUString label=(Client identifier)",
        "ftCompany tkUString label=(Company identifier)", "ftUF tkUString label=(IBGE municipality code)",
        "ftURL tkUString", "ftAuthorizationToken tkUString sensitive", "ftFieldsFilter tkUString"},
       kLaneCamera},
      {TServiceType::stReceitaFederal, "Receita Federal", true, false, kCertifiedDelivery,
       TLines{"ftCameraID tkUString", "ftDirection tkUString", "ftImageHitPercentage tkUString"}},
      {TServiceType::stSSP_SC, "SSP/SC", true, false, kREST, kCameraID},
      {TServiceType::stHTTPRequest, "HTTP", false, true,
       {"ftURL tkUString", "ftHTTPMethod tkArray options=GET|POST", "ftHTTPHeaders tkUString multiline",
        "ftUsername tkUString", "ftPassword tkUString sensitive", "ftHTTPData tkUString multiline",
        "ftFieldsFilter tkUString"},
       kCameraID},
      {TServiceType::stDetectaSP, "Detecta", false, false,
       {"ftURL tkUString", "ftAuthorizationURL tkUString", "ftClientID tkUString sensitive",
        "ftClientSecret tkUString sensitive", "ftScope tkUString", "ftFieldsFilter tkUString"},
       TLines{"ftCameraID tkUString", "ftDescription tkUString"}},
      {TServiceType::stSIVVE, "SIVVE", false, false,
       {"ftHost tkUString", "ftPort tkInteger 1..9000 default=80", "ftOriginSystem tkUString",
        "ftDescription tkUString", "ftFieldsFilter tkUString"},
       TLines{"ftCameraID tkUString", "ftDirection tkUString"}},
      {TServiceType::stHarpia, "Harpia", true, false, kREST, kCameraID},
      {TServiceType::stONE, "ONE", true, false, kCertifiedDelivery,
       TLines{"ftCameraID tkUString", "ftDescription tkUString",
              "ftDirection tkArray options=E-Entrada|S-Saida|I-Indeterminado"}},
      {TServiceType::stSpikeBridge, "Spike Bridge", true, false,
       {"ftFTP tkUString sensitive multiline", "ftURL tkUString", "ftPassword tkUString sensitive",
        "ftFieldsFilter tkUString"},
       TLines{"ftCameraFTPType tkUString", "ftCameraID tkUString", "ftCameraPath tkUString", "ftLane tkUString",
              "ftDirection tkUString", "ftCountryCode tkUString"}},
      {TServiceType::stAbsher, "Absher", false, false,
       {"ftURL tkUString", "ftClientID tkUString", "ftClientSecret tkUString",
        "ftServerPublicKey tkUString label=(X509)", "ftClientPrivateKeyTransmission tkUString label=(PFX)",
        "ftPassword tkUString label=(Of Client Private Key PFX file) sensitive",
        "ftClientPrivateKeyEncryption tkUString label=(PEM)", "ftFieldsFilter tkUString"},
       kCameraID},
  };
  // Returns 20 entries, the same count the process test expects from ServicesManager()->Count().
  return entries;
}

TEST(ServiceCatalogueSchema, EveryServiceInCatalogueOrder) {
  const TServicesManager manager;
  const TJSON catalogue = manager.ToJSON();
  const auto& expected = ExpectedCatalogue();
  ASSERT_TRUE(catalogue.is_array());
  // Compares both the JSON array length and Count(), so the schema and the template list cannot
  // drift apart in size.
  ASSERT_EQ(catalogue.size(), expected.size());
  ASSERT_EQ(manager.Count(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TCatalogueEntry& want = expected[i];
    const TJSON& entry = catalogue[i];
    // Labels every failure inside this iteration with the expected service name.
    SCOPED_TRACE(want.name);
    std::vector<std::string> keys;
    for (const auto& item : entry.items()) keys.push_back(item.key());
    // Entry keys come in this fixed order, with "Camera" last and present only for services that
    // have a camera field set.
    std::vector<std::string> wantKeys = {"ServiceType", "ServiceName", "RequireImage", "MultipleInstances", "Fields"};
    if (want.camera) wantKeys.push_back("Camera");
    EXPECT_EQ(keys, wantKeys);
    // ServiceType is written as the enum name, for example "stCortex", while ServiceName carries
    // the display text.
    EXPECT_EQ(entry["ServiceType"], std::string(ServiceTypeName(want.type)));
    EXPECT_EQ(entry["ServiceName"], want.name);
    EXPECT_EQ(entry["RequireImage"], want.requireImage);
    EXPECT_EQ(entry["MultipleInstances"], want.multipleInstances);
    EXPECT_EQ(Signatures(entry["Fields"]), want.fields);
    if (want.camera) {
      EXPECT_EQ(Signatures(entry["Camera"]), *want.camera);
    }

    // The template itself, as drivers and Find see it.
    EXPECT_EQ(manager[i].ServiceType, want.type);
    // Find hands back the address of the same template that index access gives, not a copy.
    EXPECT_EQ(manager.Find(want.type), &manager[i]);
    // Every field set but the database's carries the answer filter drivers read.
    EXPECT_EQ(manager[i].FieldsAs<TFieldsGeneralInformation>() != nullptr, want.type != TServiceType::stDatabase);
  }
  // These types have names but no template in the catalogue, so Find gives null for them.
  for (TServiceType none : {TServiceType::stUnknown, TServiceType::stCreateTextFile, TServiceType::stQueryDatabase})
    EXPECT_EQ(manager.Find(none), nullptr);
}

TEST(ServiceCatalogueSchema, DescriptorsByteForByte) {
  const TServicesManager manager;
  // Indices below are catalogue positions from ExpectedCatalogue: 0 is Database, 13 is HTTP, 17 is
  // ONE and 3 is Hélios.
  const TJSON catalogue = manager.ToJSON();
  // Database port: a number descriptor with all three range texts.
  EXPECT_EQ(catalogue[0]["Fields"][1].dump(),
            R"({"FieldName":"ftPort","FieldDescription":"Port","FieldType":"tkInteger","FieldLabel":"",)"
            R"("FieldMaxValue":"9999","FieldMinValue":"10","FieldDefault":"80"})");
  // HTTP method: options make it an array type; the text default is not written.
  EXPECT_EQ(catalogue[13]["Fields"][1].dump(),
            R"({"FieldName":"ftHTTPMethod","FieldDescription":"HTTP Method","FieldLabel":"",)"
            R"("FieldSensitive":false,"FieldType":"tkArray","FieldOptions":["GET","POST"],"FieldMultiline":false})");
  // ONE environment: the en dash stays UTF-8, never a \u escape.
  EXPECT_EQ(catalogue[17]["Fields"][3].dump(),
            "{\"FieldName\":\"ftEnvironment\",\"FieldDescription\":\"Environment Identification\","
            "\"FieldLabel\":\"\",\"FieldSensitive\":false,\"FieldType\":\"tkArray\","
            "\"FieldOptions\":[\"1\xE2\x80\x93Producao\",\"2\xE2\x80\x93Homologacao\"],\"FieldMultiline\":false}");
  // The bytes are the UTF-8 encoding of the é in "Hélios", written raw into the dump.
  EXPECT_EQ(catalogue[3]["ServiceName"].dump(), "\"H\xC3\xA9lios\"");
  // Searches the whole dump, not just the descriptors above, so a character escaped anywhere in
  // the catalogue fails this check.
  EXPECT_EQ(catalogue.dump().find("\\u"), std::string::npos);
}

TEST(ServiceCatalogueSchema, WholeCortexEntryByteForByte) {
  const TServicesManager manager;
  // A single template's ToJSON gives the same object form as its element in the manager's array,
  // including the integer lane descriptor with its own key order.
  EXPECT_EQ(manager.Find(TServiceType::stCortex)->ToJSON().dump(),
            R"({"ServiceType":"stCortex","ServiceName":"Cortex","RequireImage":true,"MultipleInstances":false,)"
            R"("Fields":[)"
            R"({"FieldName":"ftURL","FieldDescription":"URL","FieldLabel":"","FieldSensitive":false,)"
            R"("FieldType":"tkUString","FieldMultiline":false},)"
            R"({"FieldName":"ftAuthorizationToken","FieldDescription":"Authorization Token","FieldLabel":"",)"
            R"("FieldSensitive":true,"FieldType":"tkUString","FieldMultiline":false},)"
            R"({"FieldName":"ftFieldsFilter","FieldDescription":"Fields Filter","FieldLabel":"",)"
            R"("FieldSensitive":false,"FieldType":"tkUString","FieldMultiline":false}],)"
            R"("Camera":[)"
            R"({"FieldName":"ftCameraID","FieldDescription":"Camera ID","FieldLabel":"","FieldSensitive":false,)"
            R"("FieldType":"tkUString","FieldMultiline":false},)"
            R"({"FieldName":"ftLane","FieldDescription":"Lane","FieldType":"tkInteger","FieldLabel":"",)"
            R"("FieldMaxValue":"100","FieldMinValue":"0","FieldDefault":"0"}]})");
}

// ---------------------------------------------------------------------------
// Values form

std::string Element(const std::string& type, const std::string& rest) {
  // Fixes ServiceName to "Mine" and appends rest after a comma only when it is non-empty.
  // Element("stDatabase", "") gives {"ServiceType":"stDatabase","ServiceName":"Mine"}.
  return R"({"ServiceType":")" + type + R"(","ServiceName":"Mine")" + (rest.empty() ? "" : "," + rest) + "}";
}

TEST(ServiceCatalogueValues, ConfiguresTheTemplateOfItsType) {
  const TServicesManager manager;
  // "Other", the caption key "URL" and "ftHost", which is not in this type's field set, are all
  // ignored. Only FieldName keys of the matching set are read.
  const auto service = manager.FromJSON(
      R"({"ServiceType":"stCortex","ServiceName":"Gate cortex","RequireImage":false,"Other":1,)"
      R"("Fields":{"ftURL":"https://cortex.example/api","URL":"ignored","ftHost":"ignored"},)"
      R"("Camera":{"ftLane":"3"}})");
  ASSERT_NE(service, nullptr);
  // FromJSON returns the concrete subclass that matches ServiceType, not a base TService.
  EXPECT_EQ(typeid(*service), typeid(TServiceCortex));
  EXPECT_EQ(service->ServiceType, TServiceType::stCortex);
  EXPECT_EQ(service->Name, "Gate cortex");
  EXPECT_TRUE(service->RequireImage);  // from the class, not the element
  const auto* fields = service->FieldsAs<TFieldsREST>();
  const auto* camera = service->CameraAs<TServiceCortex::TCameraCortex>();
  ASSERT_NE(fields, nullptr);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(fields->URL, "https://cortex.example/api");
  // Fields with no key stay empty. No FieldDefault applies here because these are text fields
  // without defaults.
  EXPECT_EQ(fields->Token, "");
  EXPECT_EQ(fields->FieldsFilter, "");
  EXPECT_EQ(camera->ID, "");
  // The string "3" is read as the integer lane 3.
  EXPECT_EQ(camera->Lane, 3);
}

TEST(ServiceCatalogueValues, ElementsOfAParsedServicesArray) {
  const TServicesManager manager;
  const TJSON services = TJSON::parse(
      R"([{"ServiceType":"stHTTPRequest","ServiceName":"hook","Fields":{"ftURL":"http://h"}},)"
      R"({"ServiceType":"stAbsher","ServiceName":"absher","Camera":{"ftCameraID":"c1"}}])");
  // FromJSONValue works on an already parsed element, so several array members can be read without
  // dumping and reparsing each one.
  const auto http = manager.FromJSONValue(services[0]);
  const auto absher = manager.FromJSONValue(services[1]);
  ASSERT_NE(http, nullptr);
  ASSERT_NE(absher, nullptr);
  EXPECT_EQ(http->Name, "hook");
  EXPECT_EQ(http->FieldsAs<TServiceHTTP::TFieldsHTTP>()->URL, "http://h");
  EXPECT_EQ(absher->CameraAs<TServiceAbsher::TCameraAbsher>()->ID, "c1");
  // A JSON string is a value, not a text to parse.
  EXPECT_THROW(manager.FromJSONValue(TJSON(Element("stHTTPRequest", ""))), EServiceJSONError);
}

TEST(ServiceCatalogueValues, IntegerReadingOfAPort) {
  struct Case {
    const char* member;  // empty: no ftPort member in a present "Fields" object
    std::int32_t port;
  };
  // Each row gives the resulting Port value. A missing key in a present object takes the
  // descriptor default 80. Bad text, fractions, booleans, null and arrays give 0. Values outside
  // 32 bits give 0; "2147483648" is one past the signed 32-bit maximum. "$1F90" is read as
  // hexadecimal: 0x1F90 = 8080. Trailing spaces are not tolerated.
  const std::vector<Case> cases = {
      {R"("ftPort":8080)", 8080},
      {R"("ftPort":"8080")", 8080},
      {"", 80},
      {R"("ftPort":"x")", 0},
      {R"("ftPort":"")", 0},
      {R"("ftPort":99999)", 99999},  // the range is told to clients, not enforced
      {R"("ftPort":-5)", -5},
      {R"("ftPort":4294967296)", 0},  // beyond 32 bits: not an integer
      {R"("ftPort":"2147483648")", 0},
      {R"("ftPort":8080.0)", 0},
      {R"("ftPort":"$1F90")", 8080},
      {R"("ftPort":"8080 ")", 0},
      {R"("ftPort":true)", 0},
      {R"("ftPort":null)", 0},
      {R"("ftPort":[8080])", 0},
  };
  const TServicesManager manager;
  for (const Case& c : cases) {
    // An empty member yields "Fields":{}: the object is present but has no ftPort, which is the
    // case where the default applies.
    const auto service = manager.FromJSON(Element("stDatabase", std::string(R"("Fields":{)") + c.member + "}"));
    ASSERT_NE(service, nullptr) << c.member;
    EXPECT_EQ(service->FieldsAs<TServiceDatabase::TFieldsDatabase>()->Port, c.port) << c.member;
  }
}

TEST(ServiceCatalogueValues, TextOfEachJSONValue) {
  struct Case {
    const char* value;
    const char* text;
  };
  // Strings keep their UTF-8 text. Numbers, booleans and null become their JSON spelling, so null
  // gives the text "null". Objects and arrays give empty text.
  const std::vector<Case> cases = {
      {R"("http://a/b?c=d")", "http://a/b?c=d"},
      {R"("São Paulo – centro")", "São Paulo – centro"},
      {"12", "12"},
      {"-7", "-7"},
      {"1.5", "1.5"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {R"({"a":1})", ""},
      {"[1,2]", ""},
  };
  const TServicesManager manager;
  for (const Case& c : cases) {
    const auto service = manager.FromJSON(Element("stHTTPRequest", std::string(R"("Fields":{"ftURL":)") + c.value + "}"));
    ASSERT_NE(service, nullptr) << c.value;
    EXPECT_EQ(service->FieldsAs<TServiceHTTP::TFieldsHTTP>()->URL, c.text) << c.value;
  }
}

TEST(ServiceCatalogueValues, DefaultsOnlyWhenAFieldSetObjectIsPresent) {
  const TServicesManager manager;
  // With Fields missing, an array, a string or null, no defaults are applied, so Port stays 0
  // rather than the descriptor's 80.
  for (const char* rest : {"", R"("Fields":[])", R"("Fields":"x")", R"("Fields":null)"}) {
    const auto service = manager.FromJSON(Element("stDatabase", rest));
    ASSERT_NE(service, nullptr) << rest;
    const auto* fields = service->FieldsAs<TServiceDatabase::TFieldsDatabase>();
    EXPECT_EQ(fields->Port, 0) << rest;
    EXPECT_EQ(fields->Address, "") << rest;
  }

  // An empty object applies every default, text ones included.
  const auto one = manager.FromJSON(Element("stONE", R"("Fields":{},"Camera":{})"));
  ASSERT_NE(one, nullptr);
  const auto* oneFields = one->FieldsAs<TServiceONE::TFieldsONE>();
  // Text defaults apply too, here the environment option with its en dash and the UF option
  // "43-RS", while fields without a default stay empty.
  EXPECT_EQ(oneFields->Environment, "2\xE2\x80\x93Homologacao");
  EXPECT_EQ(oneFields->cUF, "43-RS");
  EXPECT_EQ(oneFields->URL, "");
  EXPECT_EQ(one->CameraAs<TServiceONE::TCameraONE>()->Direction, "E-Entrada");

  const auto http = manager.FromJSON(Element("stHTTPRequest", R"("Fields":{"ftURL":"u"})"));
  EXPECT_EQ(http->FieldsAs<TServiceHTTP::TFieldsHTTP>()->Method, "GET");
  // Fields was present, so its defaults applied (Method is "GET"). But the camera set gets none,
  // because "Camera" is absent.
  EXPECT_EQ(http->CameraAs<TCameraID>()->ID, "");  // no "Camera": no defaults there either

  const auto muralha = manager.FromJSON(Element("stMuralhaPaulistaV1_3", R"("Fields":{},"Camera":{})"));
  EXPECT_EQ(muralha->FieldsAs<TServiceMuralhaPaulistaV1_3::TFieldsMuralhaPaulistaV1_3>()->AppVersion, "1.3");
  // Lane is 0 both as its descriptor default and as the unset value, so this line does not tell
  // the two apart.
  EXPECT_EQ(muralha->CameraAs<TServiceMuralhaPaulistaV1_3::TCameraMuralhaPaulistaV1_3>()->Lane, 0);

  // A value replaces a default; the options list does not restrict it.
  const auto method = manager.FromJSON(Element("stHTTPRequest", R"("Fields":{"ftHTTPMethod":"DELETE"})"));
  // "DELETE" is not among the GET|POST options, yet it is stored. Options only inform clients.
  EXPECT_EQ(method->FieldsAs<TServiceHTTP::TFieldsHTTP>()->Method, "DELETE");
}

TEST(ServiceCatalogueValues, KeysAreFieldNamesPerFieldSet) {
  const TServicesManager manager;
  // The same FieldName in Fields and Camera fills each set's own property;
  // SpikeBridge's camera reads its ftCameraID into CameraSurroding and ftLane as text.
  const auto service = manager.FromJSON(Element(
      "stSpikeBridge",
      R"("Fields":{"ftURL":"srv","ftFTP":"ftp://a\nftp://b","ftPassword":"p","ftCameraID":"not here"},)"
      R"("Camera":{"ftCameraID":"cam-7","ftLane":"2a","ftURL":"not here","ftCountryCode":"BR"})"));
  ASSERT_NE(service, nullptr);
  const auto* fields = service->FieldsAs<TServiceSpikeBridge::TFieldsSpikeBridge>();
  const auto* camera = service->CameraAs<TServiceSpikeBridge::TCameraSpikeBridge>();
  EXPECT_EQ(fields->SentrovaServer, "srv");
  EXPECT_EQ(fields->FTPAddress, "ftp://a\nftp://b");
  EXPECT_EQ(fields->Password, "p");
  EXPECT_EQ(camera->CameraSurroding, "cam-7");
  // SpikeBridge's ftLane is a text field, so "2a" is stored as given rather than read as an
  // integer.
  EXPECT_EQ(camera->Line, "2a");
  EXPECT_EQ(camera->CountryCode, "BR");
  EXPECT_EQ(camera->CameraFTPType, "");

  // Keys match case-sensitively.
  const auto cortex = manager.FromJSON(Element("stCortex", R"("Fields":{"fturl":"x","FTURL":"y"})"));
  // Neither "fturl" nor "FTURL" matches "ftURL", so URL keeps its empty value.
  EXPECT_EQ(cortex->FieldsAs<TFieldsREST>()->URL, "");
}

TEST(ServiceCatalogueValues, NoServiceForUnknownTypesOrNonJSON) {
  const TServicesManager manager;
  // Every text here yields null without throwing. That covers type names with no template or no
  // exact match, a numeric ServiceType, empty or malformed JSON, and bytes that are not valid
  // UTF-8.
  const std::vector<std::string> texts = {
      Element("stcortex", ""),
      Element("STCORTEX", ""),
      Element("Cortex", ""),  // the catalogue name is not the type name
      Element("stUnknown", ""),
      Element("stCreateTextFile", ""),
      Element("stQueryDatabase", ""),
      R"({"ServiceType":"stCreateTextFile"})",  // no template: the name is never read
      R"({"ServiceType":9,"ServiceName":"Mine"})",
      "",
      "not json",
      R"({"ServiceType":"stCortex","ServiceName":"Mine")",
      "{\"ServiceType\":\"stCortex\",\"ServiceName\":\"\xFF\"}",  // not UTF-8
  };
  for (const std::string& text : texts) {
    std::unique_ptr<TService> service;
    // Assigning inside EXPECT_NO_THROW keeps the result for the null check on the next line.
    EXPECT_NO_THROW(service = manager.FromJSON(text)) << text;
    EXPECT_EQ(service, nullptr) << text;
  }
}

TEST(ServiceCatalogueValues, RaisesForJSONThatCannotBeAService) {
  const TServicesManager manager;
  // These parse as JSON but cannot form a service: ServiceType or ServiceName is missing,
  // ServiceName is not a string, ServiceType is a boolean or array, or the top level is not an
  // object. Note that a numeric ServiceType returns null instead.
  const std::vector<std::string> texts = {
      R"({"ServiceName":"Mine","Fields":{}})",
      R"({"ServiceType":"stCortex","Fields":{"ftURL":"u"},"Camera":{"ftLane":1}})",
      R"({"ServiceType":"stCortex","ServiceName":null})",
      R"({"ServiceType":"stCortex","ServiceName":{}})",
      R"({"ServiceType":true,"ServiceName":"Mine"})",
      R"({"ServiceType":["stCortex"],"ServiceName":"Mine"})",
      R"([{"ServiceType":"stCortex","ServiceName":"Mine"}])",
      R"("stCortex")",
      "42",
      "null",
  };
  for (const std::string& text : texts) {
    EXPECT_THROW(manager.FromJSON(text), EServiceJSONError) << text;
    // A fresh instance per text means one text's partial fill cannot affect the next. The
    // service's own FromJSON raises the same error as the manager's.
    TServiceCortex cortex;
    EXPECT_THROW(cortex.FromJSON(text), EServiceJSONError) << text;
  }
}

TEST(ServiceCatalogueValues, ServiceFromJSONReportsWhetherTheTypeMatches) {
  // The connection test fills a database service straight from the body.
  TServiceDatabase database;
  // Returns true when ServiceType names this class. The integer 5432 is read straight into Port.
  EXPECT_TRUE(database.FromJSON(Element("stDatabase", R"("Fields":{"ftHost":"db1","ftPort":5432})")));
  EXPECT_EQ(database.Name, "Mine");
  EXPECT_EQ(database.FieldsAs<TServiceDatabase::TFieldsDatabase>()->Address, "db1");
  EXPECT_EQ(database.FieldsAs<TServiceDatabase::TFieldsDatabase>()->Port, 5432);

  // Another type: false, yet the name and values are taken.
  TServiceDatabase other;
  // The type mismatch is only reported. Name and field values are still read from the element.
  EXPECT_FALSE(other.FromJSON(R"({"ServiceType":"stCortex","ServiceName":"N","Fields":{"ftHost":"h"}})"));
  EXPECT_EQ(other.Name, "N");
  EXPECT_EQ(other.FieldsAs<TServiceDatabase::TFieldsDatabase>()->Address, "h");

  TServiceDatabase untouched;
  // Text that does not parse returns false and leaves the instance as constructed, keeping its
  // catalogue name "Database".
  EXPECT_FALSE(untouched.FromJSON("{oops"));
  EXPECT_EQ(untouched.Name, "Database");

  TService bare;  // no field sets: never a usable service
  // Returns false even though the JSON is well formed, because a TService with no field sets has
  // nowhere to put values.
  EXPECT_FALSE(bare.FromJSON(R"({"ServiceType":"stUnknown","ServiceName":"N"})"));
}

// ---------------------------------------------------------------------------
// Clone

TEST(ServiceCatalogueClone, ClonesOfATemplateAreIndependent) {
  const TServicesManager manager;
  const TService& cortexTemplate = *manager.Find(TServiceType::stCortex);
  // Two clones of the same template, used to show the copies share nothing with each other or with
  // the template.
  auto first = cortexTemplate.Clone();
  auto second = cortexTemplate.Clone();
  ASSERT_EQ(typeid(*first), typeid(TServiceCortex));
  // Different field-set addresses show that Clone copies the field sets rather than sharing them.
  ASSERT_NE(first->Fields.get(), second->Fields.get());

  first->Name = "changed";
  first->FieldsAs<TFieldsREST>()->URL = "http://first";
  first->CameraAs<TServiceCortex::TCameraCortex>()->Lane = 7;

  // Both the untouched clone and the template still hold their original name, empty URL and lane 0
  // after the first clone was edited.
  for (const TService* service : {static_cast<const TService*>(second.get()), &cortexTemplate}) {
    EXPECT_EQ(service->Name, "Cortex");
    EXPECT_EQ(service->FieldsAs<TFieldsREST>()->URL, "");
    EXPECT_EQ(service->CameraAs<TServiceCortex::TCameraCortex>()->Lane, 0);
  }
}

TEST(ServiceCatalogueClone, CopiesNameAndValuesButTakesTypeAndFlagsFromTheClass) {
  const TServicesManager manager;
  auto configured = manager.FromJSON(Element(
      "stReceitaFederal",
      R"("Fields":{"ftURL":"u","ftCertFile":"c.pem","ftPassword":"pw","ftUF":"35-SP","ftCNPJ":"1"},)"
      R"("Camera":{"ftCameraID":"7","ftDirection":"N","ftImageHitPercentage":"50"})"));
  ASSERT_NE(configured, nullptr);
  // The flags are changed on the instance to show that Clone does not copy them.
  configured->RequireImage = false;
  configured->MultipleInstances = true;

  const auto copy = configured->Clone();
  ASSERT_EQ(typeid(*copy), typeid(TServiceReceitaFederal));
  EXPECT_EQ(copy->Name, "Mine");
  // The clone takes RequireImage and MultipleInstances from its class, true and false for this
  // type, not from the changed instance.
  EXPECT_TRUE(copy->RequireImage);
  EXPECT_FALSE(copy->MultipleInstances);
  const auto* fields = copy->FieldsAs<TServiceReceitaFederal::TFieldsReceitaFederal>();
  EXPECT_EQ(fields->URL, "u");
  EXPECT_EQ(fields->CertFile, "c.pem");
  EXPECT_EQ(fields->Password, "pw");
  // The environment value comes from the default applied when the Fields object was read, and it
  // travels into the copy like any other value.
  EXPECT_EQ(fields->Environment, "2\xE2\x80\x93Homologacao");
  EXPECT_EQ(fields->cUF, "35-SP");
  EXPECT_EQ(fields->CNPJOperator, "1");
  const auto* camera = copy->CameraAs<TServiceReceitaFederal::TCameraReceitaFederal>();
  EXPECT_EQ(camera->ID, "7");
  EXPECT_EQ(camera->Direction, "N");
  // ftImageHitPercentage is stored in the SendImage property and copied as text.
  EXPECT_EQ(camera->SendImage, "50");

  // Integer fields are copied too.
  const auto sivve = manager.FromJSON(Element("stSIVVE", R"("Fields":{"ftPort":"4321","ftDescription":"d"})"));
  const auto sivveCopy = sivve->Clone();
  // The text "4321" was read as an integer port, and the clone keeps that integer.
  EXPECT_EQ(sivveCopy->FieldsAs<TServiceSIVVE::TFieldsSIVVE>()->Port, 4321);
  EXPECT_EQ(sivveCopy->FieldsAs<TServiceSIVVE::TFieldsSIVVE>()->PlaceDetail, "d");
}

// ---------------------------------------------------------------------------
// The process-wide catalogue

TEST(ServiceCatalogueProcess, BuiltAndFreedByTheStartupRoutines) {
  // Clears routines and any manager left by earlier tests, so the null check below starts from an
  // empty state.
  core::ClearStartupRegistry();
  ReleaseServicesManager();
  EXPECT_EQ(ServicesManager(), nullptr);
  // Registers the routines that build and free the catalogue. They only run when the startup
  // routines are run on the next line.
  RegisterServiceRoutines();
  // Running initialization creates the process-wide catalogue; the return value is expected to be
  // 0.
  EXPECT_EQ(core::RunInitializationProcs(nullptr), 0u);
  ASSERT_NE(ServicesManager(), nullptr);
  // 20 templates, the same count as ExpectedCatalogue.
  EXPECT_EQ(ServicesManager()->Count(), 20u);
  // A reader that got the catalogue before the release keeps it for its use.
  const auto held = ServicesManager();
  // Finalization releases the process-wide catalogue, after which ServicesManager() gives null.
  EXPECT_EQ(core::RunFinalizationProcs(nullptr), 0u);
  EXPECT_EQ(ServicesManager(), nullptr);
  // The handle taken before finalization still reaches all 20 templates after the global was
  // released.
  EXPECT_EQ(held->Count(), 20u);
  // Leaves the startup registry empty so later tests do not rerun these routines.
  core::ClearStartupRegistry();
}

}  // namespace
}  // namespace sentrova::bridge
