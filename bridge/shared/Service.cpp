/*
 * Holds, for each outside service the bridge can feed, a table of its settable fields, and turns
 * those fields to and from JSON. Each fields class reaches its table through DescribeFields. That
 * table is a static built once from the class's own properties followed by its parent's.
 * SetDefaults, Assign, ToJSON and FromJSON all walk the table and apply its member pointers to the
 * object. A TService pairs a type, a display name and two flags with an owned fields object and an
 * optional camera object. TServicesManager keeps one template of each service; FromJSONValue
 * clones the template that matches the text's ServiceType and loads the rest into the clone,
 * inside a process-wide catalogue that lives between InitServicesManager and
 * ReleaseServicesManager.
 */
#include "bridge/shared/Service.h"
#include "bridge/shared/PlatewiseServerUtils.h"

#include <nlohmann/json.hpp>

#include <boost/describe/enum_to_string.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/JSONText.h"
#include "core/ProcessInstance.h"
#include "core/StartupRoutines.h"
#include "core/StringHelpers.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge {

using TJSON = nlohmann::ordered_json;

// The table of one field set. Member pointers are held as pointers to members
// of the base; each table is only ever applied to an object of the class it
// describes (it is reached through that object's DescribeFields), whose dynamic
// type therefore holds every member named here.
struct TFieldSetDescription {
  using TTextMember = std::string TFieldsInformation::*;
  using TIntegerMember = std::int32_t TFieldsInformation::*;

  // A string member together with how it is shown and defaulted. SetDefaults, FromJSON and
  // FieldDescriptor read its Attributes.
  struct TTextProperty {
    // A member of the derived class, seen as a member of TFieldsInformation; Text makes the cast.
    TTextMember Member;
    // Its field type picks both the FieldName that ToJSON writes and the JSON key that FromJSON
    // reads. Its default text is what SetDefaults stores.
    TFieldTextAttributes Attributes;
  };
  // An int32 member. DefaultInteger turns its default text into a number, and TryTextToInt turns
  // text read from JSON into one.
  struct TNumberProperty {
    TIntegerMember Member;
    // Field type, default and bounds. The bounds reach only the descriptor, as text; FromJSON
    // stores any integer that parses without comparing it to them.
    TFieldNumberAttributes Attributes;
  };
  struct TProperty {
    std::string_view Name;  // the property's name, as drivers read it
    // Which alternative is held decides the FieldDescriptor overload, the TypeKindName and the
    // branch taken in SetDefaults, Assign and FromJSON.
    std::variant<TTextProperty, TNumberProperty> Kind;
  };
  // A text field without a property: copied by Assign, never seen in JSON.
  struct TPlainTextField {
    // Assign pairs source and target plain fields by this name.
    std::string_view Name;
    TTextMember Member;
  };

  std::vector<TProperty> Properties;  // in property order
  // Own plain fields first, then the parent's, as Describe joins them.
  std::vector<TPlainTextField> PlainTextFields;
};

namespace {

using TProperty = TFieldSetDescription::TProperty;
using TPlainTextField = TFieldSetDescription::TPlainTextField;

// Casts a pointer to a member of C into a pointer to a member of the base, so one table type can
// hold every class's members. The static_assert limits C to classes that have TFieldsInformation
// as a base, so the cast only compiles for field classes.
template <class C>
TProperty Text(std::string_view name, std::string C::*member, const TFieldTextAttributes& attributes) {
  static_assert(std::is_base_of_v<TFieldsInformation, C>);
  return {name, TFieldSetDescription::TTextProperty{static_cast<TFieldSetDescription::TTextMember>(member),
                                                    attributes}};
}

// As Text, for an int32 member.
template <class C>
TProperty Number(std::string_view name, std::int32_t C::*member, const TFieldNumberAttributes& attributes) {
  static_assert(std::is_base_of_v<TFieldsInformation, C>);
  return {name, TFieldSetDescription::TNumberProperty{static_cast<TFieldSetDescription::TIntegerMember>(member),
                                                      attributes}};
}

// As Text, for a member kept out of the property list. Assign is the only walk that sees it.
template <class C>
TPlainTextField PlainText(std::string_view name, std::string C::*member) {
  static_assert(std::is_base_of_v<TFieldsInformation, C>);
  return {name, static_cast<TFieldSetDescription::TTextMember>(member)};
}

// A class's own properties first, then everything its parent's table holds.
TFieldSetDescription Describe(std::vector<TProperty> own, const TFieldSetDescription& parent,
                              std::vector<TPlainTextField> plainTextFields = {}) {
  // The parent's properties go after the own ones, so ToJSON lists the most derived fields first.
  // For example, TFieldsREST yields URL, Token, FieldsFilter.
  own.insert(own.end(), parent.Properties.begin(), parent.Properties.end());
  // Plain fields are joined in the same order, own before inherited.
  plainTextFields.insert(plainTextFields.end(), parent.PlainTextFields.begin(), parent.PlainTextFields.end());
  return {std::move(own), std::move(plainTextFields)};
}

using enum TServiceFieldType;

// Field sets that several classes share in content (each class keeps its own
// type so that a driver cannot be handed another service's fields).

template <class C>
std::vector<TProperty> AlertaBrasilProperties() {
  // Shared in content by the two Alerta Brasil field classes. It is a template so that each class
  // names its own members and the two types stay distinct.
  return {
      Text("URL", &C::URL, {ftURL}),
      Text("Headers", &C::Headers, {ftHTTPHeaders, "", "", false, true}),
      Text("Company", &C::Company, {ftCompany}),
      Text("Key", &C::Key, {ftKey, "", "", true}),
  };
}

// The options and default carry U+2013 (EN DASH) in UTF-8.
template <class C>
std::vector<TProperty> CertifiedDeliveryProperties() {
  // Shared by the Receita Federal and ONE field classes, which also list FVersion as a plain text
  // field.
  return {
      Text("URL", &C::URL, {ftURL}),
      Text("CertFile", &C::CertFile, {ftCertFile, "", "", false, false, "(.pem file)"}),
      Text("Password", &C::Password, {ftPassword, "", "", true, false, "(Certificate password)"}),
      Text("Environment", &C::Environment, {ftEnvironment, "2–Homologacao", "1–Producao,2–Homologacao"}),
      Text("cUF", &C::cUF,
           {ftUF, "43-RS",
            "12-AC,27-AL,16-AP,13-AM,29-BA,23-CE,53-DF,32-ES,52-GO,21-MA,51-MT,50-MS,31-MG,15-PA,25-PB,41-PR,"
            "26-PE,22-PI,24-RN,43-RS,33-RJ,11-RO,14-RR,42-SC,35-SP,28-SE,17-TO",
            false, false, "(IBGE cod UF table)"}),
      Text("CNPJOperator", &C::CNPJOperator, {ftCNPJ}),
      Text("CompanyName", &C::CompanyName, {ftCompany}),
  };
}

// Shared by the Cortex and Muralha Paulista camera classes: a camera ID and a numeric lane.
template <class C>
std::vector<TProperty> LaneCameraProperties() {
  return {
      Text("ID", &C::ID, {ftCameraID}),
      Number("Lane", &C::Lane, {ftLane, "0", "0", "100"}),
  };
}

// The text of a member in the values form: a string's content, a number's
// text, "true"/"false"/"null" for the literals, empty for objects and arrays.
std::string ValueText(const TJSON& value) {
  // Numbers go through dump, so 5 gives "5" and 1.5 gives "1.5". Objects and arrays fall through
  // to the default branch and give empty text.
  switch (value.type()) {
    case TJSON::value_t::string:
      return value.get_ref<const std::string&>();
    case TJSON::value_t::number_integer:
    case TJSON::value_t::number_unsigned:
    case TJSON::value_t::number_float:
      return value.dump();
    case TJSON::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case TJSON::value_t::null:
      return "null";
    default:
      return {};
  }
}

// A member that must be present and read as text. Strings and numbers (as
// their text) can; literals, objects and arrays cannot.
std::string RequiredText(const TJSON& object, const char* key) {
  // Callers run RequireObject first, so the lookup is always made in an object.
  const auto it = object.find(key);
  if (it == object.end()) throw EServiceJSONError(std::string("Value '") + key + "' not found");
  // A ServiceType or ServiceName written as a number is still accepted, read as its dump text.
  // true, false and null are refused, even though ValueText could render them.
  if (it->is_string() || it->is_number()) return ValueText(*it);
  throw EServiceJSONError(std::string("Value '") + key + "' cannot be read as text");
}

// Throws rather than answering false. A malformed service object therefore reaches callers as
// EServiceJSONError, while text that does not parse is reported by a false or null answer instead.
void RequireObject(const TJSON& value) {
  if (!value.is_object()) throw EServiceJSONError("The service is not a JSON object");
}

// The kind name written as a descriptor's FieldType, chosen by overload on the property's
// alternative.
const char* TypeKindName(const TFieldSetDescription::TTextProperty&) { return "tkUString"; }
const char* TypeKindName(const TFieldSetDescription::TNumberProperty&) { return "tkInteger"; }

// FieldName is the field type's enumerator name, not the property's Name. It is the same key that
// FromJSON reads back.
TJSON FieldDescriptor(const TFieldSetDescription::TTextProperty& property) {
  const TFieldTextAttributes& a = property.Attributes;
  TJSON result = TJSON::object();
  result["FieldName"] = std::string(ServiceFieldTypeName(a.FieldType));
  result["FieldDescription"] = std::string(ServiceFieldTypeCaption(a.FieldType));
  result["FieldLabel"] = std::string(a.FieldLabel);
  result["FieldSensitive"] = a.Sensitive;
  // A text field with options is offered as a choice: FieldType becomes tkArray and FieldOptions
  // holds the comma-split options. For example, "GET,POST" gives ["GET","POST"].
  result["FieldType"] = a.Options.empty() ? TypeKindName(property) : "tkArray";
  if (!a.Options.empty()) result["FieldOptions"] = core::SplitText(a.Options, ',');
  result["FieldMultiline"] = a.Multiline;
  return result;
}

// Unlike a text descriptor, this writes no sensitive, multiline or options keys. Bounds and
// default appear only when their text is not empty.
TJSON FieldDescriptor(const TFieldSetDescription::TNumberProperty& property) {
  const TFieldNumberAttributes& a = property.Attributes;
  TJSON result = TJSON::object();
  result["FieldName"] = std::string(ServiceFieldTypeName(a.FieldType));
  result["FieldDescription"] = std::string(ServiceFieldTypeCaption(a.FieldType));
  result["FieldType"] = TypeKindName(property);
  result["FieldLabel"] = std::string(a.FieldLabel);
  if (!a.MaxValue.empty()) result["FieldMaxValue"] = std::string(a.MaxValue);
  if (!a.MinValue.empty()) result["FieldMinValue"] = std::string(a.MinValue);
  if (!a.Default.empty()) result["FieldDefault"] = std::string(a.Default);
  return result;
}

// Number defaults are fixed data; one that is not an integer is a fault in
// the table, raised like the platform's conversion error.
std::int32_t DefaultInteger(std::string_view text) {
  // An empty default means 0. A default such as "12" gives 12; text that is no integer throws.
  if (text.empty()) return 0;
  std::int32_t value = 0;
  if (!platform::TryTextToInt(text, value))
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

// Lets each service's NewInstance return a fresh object of its own class.
template <class S>
std::unique_ptr<TService> MakeService() {
  return std::make_unique<S>();
}

// Set between InitServicesManager and ReleaseServicesManager.
constinit core::TProcessInstance<const TServicesManager> servicesManager;

}  // namespace

// Names and captions.

constexpr std::array<std::string_view, 45> kFieldTypeCaptions = {
    "",
    "Fields Filter",
    "Host",
    "Port",
    "Eclosure Code",
    "Origin System",
    "Direction",
    "Authorization Token",
    "URL",
    "FTP",
    "HTTP Method",
    "HTTP Headers",
    "HTTP Data",
    "Authorization URL",
    "Client ID",
    "Client Secret",
    "Scope",
    "Company",
    "Key",
    "Private Key",
    "Version",
    "Environment Identification",
    "Application Version",
    "Transmission Type",
    "UF",
    "CNPJ",
    "Certificate file",
    "Server Public Key",
    "Client Private Key for transmission",
    "Client Private Key for encryption",
    "Database Type",
    "Connection Name",
    "Source Name",
    "Advanced Parameters",
    "Database Query",
    "Username",
    "Password",
    "Camera ID",
    "Description",
    "Lane",
    "Image Hit Percentage",
    "Camera FTP Type",
    "Camera path",
    "Location",
    "Country Code",
};
// Ties the caption table to the enumerator count at compile time, so adding a field type without a
// caption fails to build.
static_assert(kFieldTypeCaptions.size() ==
              boost::mp11::mp_size<boost::describe::describe_enumerators<TServiceFieldType>>::value);

// enum_to_string returns the given fallback, here nullptr, for a value that is no described
// enumerator; that fallback becomes an empty view.
std::string_view ServiceTypeName(TServiceType serviceType) {
  const char* name = boost::describe::enum_to_string(serviceType, nullptr);
  return name ? std::string_view(name) : std::string_view();
}

// Compares exactly, case included. The first matching enumerator wins, and no match leaves
// stUnknown, which TServicesManager::FromJSONValue turns into a null answer.
TServiceType ServiceTypeFromName(std::string_view name) {
  TServiceType result = TServiceType::stUnknown;
  bool found = false;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<TServiceType>>([&](auto enumerator) {
    if (!found && name == enumerator.name) {
      result = enumerator.value;
      found = true;
    }
  });
  return result;
}

std::string_view ServiceFieldTypeName(TServiceFieldType fieldType) {
  const char* name = boost::describe::enum_to_string(fieldType, nullptr);
  return name ? std::string_view(name) : std::string_view();
}

// Indexes the caption table by the enumerator's numeric value. Any value at or past the table's
// size gives an empty caption instead of reading past its end.
std::string_view ServiceFieldTypeCaption(TServiceFieldType fieldType) {
  const auto index = static_cast<std::size_t>(fieldType);
  return index < kFieldTypeCaptions.size() ? kFieldTypeCaptions[index] : std::string_view();
}

// The common walk over a field set's table.

void TFieldsInformation::SetDefaults() {
  // Only properties are walked, so plain text fields keep whatever they held.
  for (const TProperty& property : DescribeFields().Properties) {
    if (const auto* text = std::get_if<TFieldSetDescription::TTextProperty>(&property.Kind)) {
      this->*(text->Member) = std::string(text->Attributes.Default);
    } else if (const auto* number = std::get_if<TFieldSetDescription::TNumberProperty>(&property.Kind)) {
      // DefaultInteger throws for a default that is no integer, so a bad table entry shows up the
      // first time that class's defaults are set.
      this->*(number->Member) = DefaultInteger(number->Attributes.Default);
    }
  }
}

// Copies by property name, so source and target may be different field classes. Each name present
// in both tables with the same kind is copied; a name only one side has is skipped.
void TFieldsInformation::Assign(const TFieldsInformation& source) {
  const TFieldSetDescription& from = source.DescribeFields();
  const TFieldSetDescription& to = DescribeFields();
  // Each member pointer is applied only to the object whose table holds it.
  auto findTarget = [&to](std::string_view name) -> const TProperty* {
    for (const TProperty& property : to.Properties)
      if (property.Name == name) return &property;
    return nullptr;
  };
  // Each source member pointer comes from the source's own table and is applied only to source;
  // target pointers are applied only to this.
  for (const TProperty& property : from.Properties) {
    const TProperty* target = findTarget(property.Name);
    if (!target) continue;
    const auto* sourceText = std::get_if<TFieldSetDescription::TTextProperty>(&property.Kind);
    const auto* targetText = std::get_if<TFieldSetDescription::TTextProperty>(&target->Kind);
    const auto* sourceNumber = std::get_if<TFieldSetDescription::TNumberProperty>(&property.Kind);
    const auto* targetNumber = std::get_if<TFieldSetDescription::TNumberProperty>(&target->Kind);
    // A text property and a number property of the same name are not converted into each other;
    // neither assignment runs for them.
    if (sourceText && targetText) this->*(targetText->Member) = source.*(sourceText->Member);
    if (sourceNumber && targetNumber) this->*(targetNumber->Member) = source.*(sourceNumber->Member);
  }
  // Plain fields are paired the same way, by name.
  for (const TPlainTextField& field : from.PlainTextFields) {
    for (const TPlainTextField& target : to.PlainTextFields)
      if (target.Name == field.Name) this->*(target.Member) = source.*(field.Member);
  }
}

// One descriptor per property, in table order: own properties before inherited ones.
TJSON TFieldsInformation::ToJSON() const {
  TJSON result = TJSON::array();
  for (const TProperty& property : DescribeFields().Properties)
    result.push_back(std::visit([](const auto& kind) { return FieldDescriptor(kind); }, property.Kind));
  return result;
}

// Defaults are set first. Members missing from values, or a values that is no object at all,
// therefore leave the defaults in place.
void TFieldsInformation::FromJSON(const TJSON& values) {
  SetDefaults();
  if (!values.is_object()) return;
  for (const TProperty& property : DescribeFields().Properties) {
    if (const auto* text = std::get_if<TFieldSetDescription::TTextProperty>(&property.Kind)) {
      // Keys are field type names, not property names. If two properties of one table had the same
      // field type, both would read the same key.
      const auto it = values.find(std::string(ServiceFieldTypeName(text->Attributes.FieldType)));
      // An object or array given for a text field stores empty text, through ValueText.
      if (it != values.end()) this->*(text->Member) = ValueText(*it);
    } else if (const auto* number = std::get_if<TFieldSetDescription::TNumberProperty>(&property.Kind)) {
      const auto it = values.find(std::string(ServiceFieldTypeName(number->Attributes.FieldType)));
      if (it == values.end()) continue;
      std::int32_t value = 0;
      // Text that does not parse as an int32 stores 0, not the default. For example, "abc" gives
      // 0, while the JSON number 8 reads as "8" and gives 8.
      this->*(number->Member) = platform::TryTextToInt(ValueText(*it), value) ? value : 0;
    }
  }
}

// The tables. Each lists the class's own properties in declaration order and
// then takes its parent's.

const TFieldSetDescription& TFieldsInformation::DescribeFields() const {
  // The root table is empty, and every other table ends with its contents.
  static const TFieldSetDescription description;
  return description;
}

// Each table is a function-local static, built once on the first call. The nested call to the
// parent's DescribeFields builds the parent's table first.
const TFieldSetDescription& TFieldsGeneralInformation::DescribeFields() const {
  using C = TFieldsGeneralInformation;
  static const TFieldSetDescription description = Describe(
      {
          Text("FieldsFilter", &C::FieldsFilter, {ftFieldsFilter}),
      },
      TFieldsInformation::DescribeFields());
  return description;
}

// Several services use this class whole as their fields, and it is the parent of the Muralha
// Paulista V1_3 fields.
const TFieldSetDescription& TFieldsREST::DescribeFields() const {
  using C = TFieldsREST;
  static const TFieldSetDescription description = Describe(
      {
          Text("URL", &C::URL, {ftURL}),
          Text("Token", &C::Token, {ftAuthorizationToken, "", "", true}),
      },
      TFieldsGeneralInformation::DescribeFields());
  return description;
}

// The camera class most services use: just an ID.
const TFieldSetDescription& TCameraID::DescribeFields() const {
  using C = TCameraID;
  static const TFieldSetDescription description =
      Describe({Text("ID", &C::ID, {ftCameraID})}, TFieldsInformation::DescribeFields());
  return description;
}

// Its parent is the root, not TFieldsGeneralInformation, so the database fields carry no
// FieldsFilter.
const TFieldSetDescription& TServiceDatabase::TFieldsDatabase::DescribeFields() const {
  using C = TFieldsDatabase;
  static const TFieldSetDescription description = Describe(
      {
          Text("Address", &C::Address, {ftHost}),
          Number("Port", &C::Port, {ftPort, "80", "10", "9999"}),
          Text("DatabaseType", &C::DatabaseType, {ftDatabaseType, "", "ODBC,Oracle"}),
          Text("ConnectionName", &C::ConnectionName, {ftConnectionName}),
          Text("SourceName", &C::SourceName, {ftSourceName}),
          Text("AdvancedParameters", &C::AdvancedParameters, {ftAdvancedParameters}),
          Text("Username", &C::Username, {ftUsername}),
          Text("Password", &C::Password, {ftPassword, "", "", true}),
          Text("Query", &C::Query, {ftDatabaseQuery, "", "", false, true}),
      },
      TFieldsInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceRadar::TFieldsRadar::DescribeFields() const {
  using C = TFieldsRadar;
  static const TFieldSetDescription description = Describe(
      {
          Text("Address", &C::Address, {ftHost}),
          Number("Port", &C::Port, {ftPort, "80", "10", "9999"}),
      },
      TFieldsGeneralInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServicePortalRFB::TFieldsPortalRFB::DescribeFields() const {
  using C = TFieldsPortalRFB;
  static const TFieldSetDescription description = Describe(
      {
          Text("Address", &C::Address, {ftHost}),
          Number("Port", &C::Port, {ftPort, "80", "1", "9000"}),
          Text("EnclosureCode", &C::EnclosureCode, {ftEnclosureCode}),
          Text("OriginSystem", &C::OriginSystem, {ftOriginSystem}),
          Text("Direction", &C::Direction, {ftDirection}),
      },
      TFieldsGeneralInformation::DescribeFields());
  return description;
}

// Same properties as the V3_2 class, kept in a separate type.
const TFieldSetDescription& TServiceAlertaBrasil::TFieldsAlertaBrasil::DescribeFields() const {
  static const TFieldSetDescription description =
      Describe(AlertaBrasilProperties<TFieldsAlertaBrasil>(), TFieldsGeneralInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceAlertaBrasilV3_2::TFieldsAlertaBrasilV3_2::DescribeFields() const {
  static const TFieldSetDescription description =
      Describe(AlertaBrasilProperties<TFieldsAlertaBrasilV3_2>(), TFieldsGeneralInformation::DescribeFields());
  return description;
}

// Same properties as the other lane cameras; only the class differs.
const TFieldSetDescription& TServiceCortex::TCameraCortex::DescribeFields() const {
  static const TFieldSetDescription description =
      Describe(LaneCameraProperties<TCameraCortex>(), TFieldsInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceMuralhaPaulista::TCameraMuralhaPaulista::DescribeFields() const {
  static const TFieldSetDescription description =
      Describe(LaneCameraProperties<TCameraMuralhaPaulista>(), TFieldsInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceMuralhaPaulistaV1_3::TFieldsMuralhaPaulistaV1_3::DescribeFields() const {
  using C = TFieldsMuralhaPaulistaV1_3;
  static const TFieldSetDescription description = Describe(
      {
          Text("AppVersion", &C::AppVersion, {ftApplicationVersion, "1.3", "1.3"}),
          Text("ClientID", &C::ClientID, {ftClientID, "", "", false, false, "(Client identifier)"}),
          Text("CompanyID", &C::CompanyID, {ftCompany, "", "", false, false, "(Company identifier)"}),
          Text("IBGECode", &C::IBGECode, {ftUF, "", "", false, false, "(IBGE municipality code)"}),
      },
      TFieldsREST::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceMuralhaPaulistaV1_3::TCameraMuralhaPaulistaV1_3::DescribeFields() const {
  static const TFieldSetDescription description =
      Describe(LaneCameraProperties<TCameraMuralhaPaulistaV1_3>(), TFieldsInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceReceitaFederal::TFieldsReceitaFederal::DescribeFields() const {
  using C = TFieldsReceitaFederal;
  // FVersion is copied by Assign, but ToJSON never shows it and FromJSON never reads it.
  static const TFieldSetDescription description =
      Describe(CertifiedDeliveryProperties<C>(), TFieldsGeneralInformation::DescribeFields(),
               {PlainText("FVersion", &C::FVersion)});
  return description;
}

const TFieldSetDescription& TServiceReceitaFederal::TCameraReceitaFederal::DescribeFields() const {
  using C = TCameraReceitaFederal;
  static const TFieldSetDescription description = Describe(
      {
          Text("ID", &C::ID, {ftCameraID}),
          Text("Direction", &C::Direction, {ftDirection}),
          Text("SendImage", &C::SendImage, {ftImageHitPercentage}),
      },
      TFieldsInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceHTTP::TFieldsHTTP::DescribeFields() const {
  using C = TFieldsHTTP;
  static const TFieldSetDescription description = Describe(
      {
          Text("URL", &C::URL, {ftURL}),
          Text("Method", &C::Method, {ftHTTPMethod, "GET", "GET,POST"}),
          Text("Headers", &C::Headers, {ftHTTPHeaders, "", "", false, true}),
          Text("Username", &C::Username, {ftUsername}),
          Text("Password", &C::Password, {ftPassword, "", "", true}),
          Text("Data", &C::Data, {ftHTTPData, "", "", false, true}),
      },
      TFieldsGeneralInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceDetecta::TFieldsDetecta::DescribeFields() const {
  using C = TFieldsDetecta;
  static const TFieldSetDescription description = Describe(
      {
          Text("URL", &C::URL, {ftURL}),
          Text("AuthorizationURL", &C::AuthorizationURL, {ftAuthorizationURL}),
          Text("ClientID", &C::ClientID, {ftClientID, "", "", true}),
          Text("ClientSecret", &C::ClientSecret, {ftClientSecret, "", "", true}),
          Text("Scope", &C::Scope, {ftScope}),
      },
      TFieldsGeneralInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceDetecta::TCameraDetecta::DescribeFields() const {
  using C = TCameraDetecta;
  static const TFieldSetDescription description = Describe(
      {
          Text("ID", &C::ID, {ftCameraID}),
          Text("Description", &C::Description, {ftDescription}),
      },
      TFieldsInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceSIVVE::TFieldsSIVVE::DescribeFields() const {
  using C = TFieldsSIVVE;
  static const TFieldSetDescription description = Describe(
      {
          Text("Address", &C::Address, {ftHost}),
          Number("Port", &C::Port, {ftPort, "80", "1", "9000"}),
          Text("Origin", &C::Origin, {ftOriginSystem}),
          Text("PlaceDetail", &C::PlaceDetail, {ftDescription}),
      },
      TFieldsGeneralInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceSIVVE::TCameraSIVVE::DescribeFields() const {
  using C = TCameraSIVVE;
  static const TFieldSetDescription description = Describe(
      {
          Text("ID", &C::ID, {ftCameraID}),
          Text("Direction", &C::Direction, {ftDirection}),
      },
      TFieldsInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceONE::TFieldsONE::DescribeFields() const {
  using C = TFieldsONE;
  static const TFieldSetDescription description =
      Describe(CertifiedDeliveryProperties<C>(), TFieldsGeneralInformation::DescribeFields(),
               {PlainText("FVersion", &C::FVersion)});
  return description;
}

const TFieldSetDescription& TServiceONE::TCameraONE::DescribeFields() const {
  using C = TCameraONE;
  static const TFieldSetDescription description = Describe(
      {
          Text("ID", &C::ID, {ftCameraID}),
          Text("Description", &C::Description, {ftDescription}),
          Text("Direction", &C::Direction, {ftDirection, "E-Entrada", "E-Entrada,S-Saida,I-Indeterminado"}),
      },
      TFieldsInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceSpikeBridge::TFieldsSpikeBridge::DescribeFields() const {
  using C = TFieldsSpikeBridge;
  static const TFieldSetDescription description = Describe(
      {
          Text("FTPAddress", &C::FTPAddress, {ftFTP, "", "", true, true}),
          Text("SentrovaServer", &C::SentrovaServer, {ftURL}),
          Text("Password", &C::Password, {ftPassword, "", "", true}),
      },
      TFieldsGeneralInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceSpikeBridge::TCameraSpikeBridge::DescribeFields() const {
  using C = TCameraSpikeBridge;
  // Line carries the lane field type but is held as text, so FromJSON stores it unparsed.
  static const TFieldSetDescription description = Describe(
      {
          Text("CameraFTPType", &C::CameraFTPType, {ftCameraFTPType}),
          Text("CameraSurroding", &C::CameraSurroding, {ftCameraID}),
          Text("CameraPath", &C::CameraPath, {ftCameraPath}),
          Text("Line", &C::Line, {ftLane}),
          Text("Direction", &C::Direction, {ftDirection}),
          Text("CountryCode", &C::CountryCode, {ftCountryCode}),
      },
      TFieldsInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceAbsher::TFieldsAbsher::DescribeFields() const {
  using C = TFieldsAbsher;
  static const TFieldSetDescription description = Describe(
      {
          Text("URL", &C::URL, {ftURL}),
          Text("ClientId", &C::ClientId, {ftClientID}),
          Text("ClientSecret", &C::ClientSecret, {ftClientSecret}),
          Text("ServerPublicKey", &C::ServerPublicKey, {ftServerPublicKey, "", "", false, false, "(X509)"}),
          Text("ClientPrivateKeyForTransmission", &C::ClientPrivateKeyForTransmission,
               {ftClientPrivateKeyTransmission, "", "", false, false, "(PFX)"}),
          Text("CertificatePrivatePass", &C::CertificatePrivatePass,
               {ftPassword, "", "", true, false, "(Of Client Private Key PFX file)"}),
          Text("ClientPrivateKeyForEncryption", &C::ClientPrivateKeyForEncryption,
               {ftClientPrivateKeyEncryption, "", "", false, false, "(PEM)"}),
      },
      TFieldsGeneralInformation::DescribeFields());
  return description;
}

const TFieldSetDescription& TServiceAbsher::TCameraAbsher::DescribeFields() const {
  using C = TCameraAbsher;
  static const TFieldSetDescription description =
      Describe({Text("ID", &C::ID, {ftCameraID})}, TFieldsInformation::DescribeFields());
  return description;
}

// TService.

TService::TService() = default;
TService::~TService() = default;

// The arguments fix the service's type, display name, whether it needs an image and whether it may
// run more than once. The service owns fields and camera, and camera may be null.
TService::TService(TServiceType serviceType, std::string_view name, bool requireImage, bool multipleInstances,
                   std::unique_ptr<TFieldsInformation> fields, std::unique_ptr<TFieldsInformation> camera)
    : ServiceType(serviceType),
      Name(name),
      RequireImage(requireImage),
      MultipleInstances(multipleInstances),
      Fields(std::move(fields)),
      Camera(std::move(camera)) {}

// The base gives a TService with no Fields and no Camera; each service class overrides this to
// make its own kind.
std::unique_ptr<TService> TService::NewInstance() const { return std::make_unique<TService>(); }

// NewInstance makes a fresh object of the same class, so type, flags and the fields objects come
// from that class's constructor. The Name is then copied, and each field value is copied by
// Assign, but only when both sides hold that object.
std::unique_ptr<TService> TService::Clone() const {
  std::unique_ptr<TService> result = NewInstance();
  result->Name = Name;
  if (Fields && result->Fields) result->Fields->Assign(*Fields);
  if (Camera && result->Camera) result->Camera->Assign(*Camera);
  return result;
}

// Carries the service's metadata and the descriptors of its fields and camera, not their current
// values. Because Fields and Camera are written as arrays, FromJSONValue, which loads them only
// from objects, skips them if this output is read back.
TJSON TService::ToJSON() const {
  TJSON result = TJSON::object();
  result["ServiceType"] = std::string(ServiceTypeName(ServiceType));
  result["ServiceName"] = Name;
  result["RequireImage"] = RequireImage;
  result["MultipleInstances"] = MultipleInstances;
  if (Fields) result["Fields"] = Fields->ToJSON();
  if (Camera) result["Camera"] = Camera->ToJSON();
  return result;
}

// Text that fails to parse gives false. Parsed text that is no service object throws from
// FromJSONValue.
bool TService::FromJSON(std::string_view text) {
  const TJSON value = core::ParseJSONText(text);
  if (value.is_discarded()) return false;
  return FromJSONValue(value);
}

// Name and field values are stored before the type is compared, so a false answer still leaves
// them changed. The answer is true only when the named type is this service's own and a fields
// object exists.
bool TService::FromJSONValue(const TJSON& value) {
  RequireObject(value);
  const TServiceType requested = ServiceTypeFromName(RequiredText(value, "ServiceType"));
  const auto fieldsValue = value.find("Fields");
  const auto cameraValue = value.find("Camera");
  Name = RequiredText(value, "ServiceName");
  // A Fields or Camera member that is missing, or is not an object, leaves that object's values
  // untouched; even defaults are not set.
  if (Fields && fieldsValue != value.end() && fieldsValue->is_object()) Fields->FromJSON(*fieldsValue);
  if (Camera && cameraValue != value.end() && cameraValue->is_object()) Camera->FromJSON(*cameraValue);
  return requested == ServiceType && Fields != nullptr;
}

// The service classes.

TServiceDatabase::TServiceDatabase()
    : TService(TServiceType::stDatabase, "Database", false, true, std::make_unique<TFieldsDatabase>(), nullptr) {}
// Clone relies on each NewInstance returning its own class, so a clone keeps its type, flags and
// fields class.
std::unique_ptr<TService> TServiceDatabase::NewInstance() const { return MakeService<TServiceDatabase>(); }

TServiceRadar::TServiceRadar()
    : TService(TServiceType::stRadar, "Radar PM/SP", false, false, std::make_unique<TFieldsRadar>(),
               std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServiceRadar::NewInstance() const { return MakeService<TServiceRadar>(); }

TServicePortalRFB::TServicePortalRFB()
    : TService(TServiceType::stPortalRFB, "Portal RFB", false, false, std::make_unique<TFieldsPortalRFB>(),
               std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServicePortalRFB::NewInstance() const { return MakeService<TServicePortalRFB>(); }

TServiceHelios::TServiceHelios()
    : TService(TServiceType::stHelios, "Hélios", true, false, std::make_unique<TFieldsREST>(),
               std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServiceHelios::NewInstance() const { return MakeService<TServiceHelios>(); }

TServiceSESP::TServiceSESP()
    : TService(TServiceType::stSESP, "SESP", true, false, std::make_unique<TFieldsREST>(),
               std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServiceSESP::NewInstance() const { return MakeService<TServiceSESP>(); }

TServiceLPRSESPv2::TServiceLPRSESPv2()
    : TService(TServiceType::stLPRSESPv2, "LPRSESPv2", true, false, std::make_unique<TFieldsREST>(),
               std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServiceLPRSESPv2::NewInstance() const { return MakeService<TServiceLPRSESPv2>(); }

TServiceAlertaBrasil::TServiceAlertaBrasil()
    : TService(TServiceType::stAlertaBrasil, "Alerta Brasil", false, false, std::make_unique<TFieldsAlertaBrasil>(),
               std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServiceAlertaBrasil::NewInstance() const { return MakeService<TServiceAlertaBrasil>(); }

TServiceAlertaBrasilV3_2::TServiceAlertaBrasilV3_2()
    : TService(TServiceType::stAlertaBrasilV3_2, "Alerta Brasilv3_2", true, false,
               std::make_unique<TFieldsAlertaBrasilV3_2>(), std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServiceAlertaBrasilV3_2::NewInstance() const {
  return MakeService<TServiceAlertaBrasilV3_2>();
}

TServiceCortex::TServiceCortex()
    : TService(TServiceType::stCortex, "Cortex", true, false, std::make_unique<TFieldsREST>(),
               std::make_unique<TCameraCortex>()) {}
std::unique_ptr<TService> TServiceCortex::NewInstance() const { return MakeService<TServiceCortex>(); }

TServiceMuralhaPaulista::TServiceMuralhaPaulista()
    : TService(TServiceType::stMuralhaPaulista, "Muralha Paulista", true, false, std::make_unique<TFieldsREST>(),
               std::make_unique<TCameraMuralhaPaulista>()) {}
std::unique_ptr<TService> TServiceMuralhaPaulista::NewInstance() const {
  return MakeService<TServiceMuralhaPaulista>();
}

TServiceMuralhaPaulistaV1_3::TServiceMuralhaPaulistaV1_3()
    : TService(TServiceType::stMuralhaPaulistaV1_3, "Muralha Paulista V1_3", true, false,
               std::make_unique<TFieldsMuralhaPaulistaV1_3>(), std::make_unique<TCameraMuralhaPaulistaV1_3>()) {}
std::unique_ptr<TService> TServiceMuralhaPaulistaV1_3::NewInstance() const {
  return MakeService<TServiceMuralhaPaulistaV1_3>();
}

TServiceReceitaFederal::TServiceReceitaFederal()
    : TService(TServiceType::stReceitaFederal, "Receita Federal", true, false,
               std::make_unique<TFieldsReceitaFederal>(), std::make_unique<TCameraReceitaFederal>()) {}
std::unique_ptr<TService> TServiceReceitaFederal::NewInstance() const {
  return MakeService<TServiceReceitaFederal>();
}

TServiceSSPSC::TServiceSSPSC()
    : TService(TServiceType::stSSP_SC, "SSP/SC", true, false, std::make_unique<TFieldsREST>(),
               std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServiceSSPSC::NewInstance() const { return MakeService<TServiceSSPSC>(); }

TServiceHTTP::TServiceHTTP()
    : TService(TServiceType::stHTTPRequest, "HTTP", false, true, std::make_unique<TFieldsHTTP>(),
               std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServiceHTTP::NewInstance() const { return MakeService<TServiceHTTP>(); }

TServiceDetecta::TServiceDetecta()
    : TService(TServiceType::stDetectaSP, "Detecta", false, false, std::make_unique<TFieldsDetecta>(),
               std::make_unique<TCameraDetecta>()) {}
std::unique_ptr<TService> TServiceDetecta::NewInstance() const { return MakeService<TServiceDetecta>(); }

TServiceSIVVE::TServiceSIVVE()
    : TService(TServiceType::stSIVVE, "SIVVE", false, false, std::make_unique<TFieldsSIVVE>(),
               std::make_unique<TCameraSIVVE>()) {}
std::unique_ptr<TService> TServiceSIVVE::NewInstance() const { return MakeService<TServiceSIVVE>(); }

TServiceHarpia::TServiceHarpia()
    : TService(TServiceType::stHarpia, "Harpia", true, false, std::make_unique<TFieldsREST>(),
               std::make_unique<TCameraID>()) {}
std::unique_ptr<TService> TServiceHarpia::NewInstance() const { return MakeService<TServiceHarpia>(); }

TServiceONE::TServiceONE()
    : TService(TServiceType::stONE, "ONE", true, false, std::make_unique<TFieldsONE>(),
               std::make_unique<TCameraONE>()) {}
std::unique_ptr<TService> TServiceONE::NewInstance() const { return MakeService<TServiceONE>(); }

TServiceSpikeBridge::TServiceSpikeBridge()
    : TService(TServiceType::stSpikeBridge, "Spike Bridge", true, false, std::make_unique<TFieldsSpikeBridge>(),
               std::make_unique<TCameraSpikeBridge>()) {}
std::unique_ptr<TService> TServiceSpikeBridge::NewInstance() const { return MakeService<TServiceSpikeBridge>(); }

TServiceAbsher::TServiceAbsher()
    : TService(TServiceType::stAbsher, "Absher", false, false, std::make_unique<TFieldsAbsher>(),
               std::make_unique<TCameraAbsher>()) {}
std::unique_ptr<TService> TServiceAbsher::NewInstance() const { return MakeService<TServiceAbsher>(); }

// TServicesManager.

TServicesManager::TServicesManager() {
  // Room for the twenty templates pushed below.
  FItems.reserve(20);
  // This order is the order ToJSON lists the catalogue in.
  FItems.push_back(std::make_unique<TServiceDatabase>());
  FItems.push_back(std::make_unique<TServiceRadar>());
  FItems.push_back(std::make_unique<TServicePortalRFB>());
  FItems.push_back(std::make_unique<TServiceHelios>());
  FItems.push_back(std::make_unique<TServiceSESP>());
  FItems.push_back(std::make_unique<TServiceLPRSESPv2>());
  FItems.push_back(std::make_unique<TServiceAlertaBrasil>());
  FItems.push_back(std::make_unique<TServiceAlertaBrasilV3_2>());
  FItems.push_back(std::make_unique<TServiceCortex>());
  FItems.push_back(std::make_unique<TServiceMuralhaPaulista>());
  FItems.push_back(std::make_unique<TServiceMuralhaPaulistaV1_3>());
  FItems.push_back(std::make_unique<TServiceReceitaFederal>());
  FItems.push_back(std::make_unique<TServiceSSPSC>());
  FItems.push_back(std::make_unique<TServiceHTTP>());
  FItems.push_back(std::make_unique<TServiceDetecta>());
  FItems.push_back(std::make_unique<TServiceSIVVE>());
  FItems.push_back(std::make_unique<TServiceHarpia>());
  FItems.push_back(std::make_unique<TServiceONE>());
  FItems.push_back(std::make_unique<TServiceSpikeBridge>());
  FItems.push_back(std::make_unique<TServiceAbsher>());
}

TServicesManager::~TServicesManager() = default;

// Linear search that returns the first template of the type, or null when none has it, stUnknown
// included.
const TService* TServicesManager::Find(TServiceType serviceType) const {
  for (const auto& item : FItems)
    if (item->ServiceType == serviceType) return item.get();
  return nullptr;
}

// One entry per template, each showing descriptors rather than values.
TJSON TServicesManager::ToJSON() const {
  TJSON result = TJSON::array();
  for (const auto& item : FItems) result.push_back(item->ToJSON());
  return result;
}

// Unparsable text gives null. A malformed object throws from FromJSONValue.
std::unique_ptr<TService> TServicesManager::FromJSON(std::string_view text) const {
  const TJSON value = core::ParseJSONText(text);
  if (value.is_discarded()) return nullptr;
  return FromJSONValue(value);
}

// A missing or unreadable ServiceType throws EServiceJSONError, while a name that matches no type
// gives null.
std::unique_ptr<TService> TServicesManager::FromJSONValue(const TJSON& value) const {
  RequireObject(value);
  const TServiceType serviceType = ServiceTypeFromName(RequiredText(value, "ServiceType"));
  if (serviceType == TServiceType::stUnknown) return nullptr;
  const TService* serviceTemplate = Find(serviceType);
  if (!serviceTemplate) return nullptr;
  // The template itself never changes; the clone takes the loaded values.
  std::unique_ptr<TService> result = serviceTemplate->Clone();
  result->FromJSONValue(value);  // its answer only says whether the type matched, which it does
  return result;
}

// The process-wide catalogue.

std::shared_ptr<const TServicesManager> ServicesManager() { return servicesManager.Get(); }

// A second call while a catalogue is set keeps the existing one.
void InitServicesManager() {
  if (servicesManager.Get()) return;
  servicesManager.Exchange(std::make_shared<const TServicesManager>());
}

// Pointers already handed out by ServicesManager share ownership, so they keep their catalogue
// alive after this drops the process-wide one.
void ReleaseServicesManager() { servicesManager.Release(); }

// Registers both routines under one label, so the catalogue is built during start-up and dropped
// during shut-down.
void RegisterServiceRoutines() {
  core::RegisterInitializationProc(&InitServicesManager, "service catalogue");
  core::RegisterFinalizationProc(&ReleaseServicesManager, "service catalogue");
}

}  // namespace sentrova::bridge
