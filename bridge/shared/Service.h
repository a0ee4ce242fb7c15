#pragma once
// The catalogue of outside service types: every kind of outside service a plate
// read can be delivered to, with the configuration fields a client fills in for
// the service as a whole (Fields) and for each camera (Camera).
//
// Two uses. Clients ask for the catalogue (SupportedServices) and get the
// schema form, TServicesManager::ToJSON. Each posted event carries configured
// services in the values form; TServicesManager::FromJSON turns one into a new
// TService of the right class, whose typed field sets the driver of that type
// reads through the member names below. Those names and the classes that hold
// them are the schema every driver relies on.
//
// Each field set is described once, by a static table of its properties (member
// pointer, name and attribute) kept in Service.cpp; defaults, copy and both JSON
// forms walk that table, so no field set has code of its own.
//
// Threads: the process-wide catalogue is built on the main thread before the
// server starts and only read afterwards; any thread may call ToJSON, FromJSON
// and Clone on it at the same time without a lock. Whatever those calls return
// is a new object that belongs to the caller.

#include <nlohmann/json_fwd.hpp>

#include <boost/describe/enum.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::bridge {

// Outside service types. The member names are the texts the JSON carries under
// "ServiceType"; the order (ordinals 0 to 22) is part of the contract.
enum class TServiceType : std::uint8_t {
  stUnknown,
  stDatabase,
  stAlertaBrasil,
  stAlertaBrasilV3_2,
  stRadar,
  stHelios,
  stSESP,
  stLPRSESPv2,
  stPortalRFB,
  stCortex,
  stMuralhaPaulista,
  stMuralhaPaulistaV1_3,
  stReceitaFederal,
  stSSP_SC,
  stDetectaSP,
  stSIVVE,
  stHarpia,
  stONE,
  stSpikeBridge,
  stAbsher,
  stCreateTextFile,
  stQueryDatabase,
  stHTTPRequest,
};
BOOST_DESCRIBE_ENUM(TServiceType, stUnknown, stDatabase, stAlertaBrasil, stAlertaBrasilV3_2, stRadar, stHelios,
                    stSESP, stLPRSESPv2, stPortalRFB, stCortex, stMuralhaPaulista, stMuralhaPaulistaV1_3,
                    stReceitaFederal, stSSP_SC, stDetectaSP, stSIVVE, stHarpia, stONE, stSpikeBridge, stAbsher,
                    stCreateTextFile, stQueryDatabase, stHTTPRequest)

// Field kinds. The member name is the field's key in both JSON forms
// ("FieldName" in the catalogue, the value's key in a configured service).
enum class TServiceFieldType : std::uint8_t {
  ftNone,
  ftFieldsFilter,
  ftHost,
  ftPort,
  ftEnclosureCode,
  ftOriginSystem,
  ftDirection,
  ftAuthorizationToken,
  ftURL,
  ftFTP,
  ftHTTPMethod,
  ftHTTPHeaders,
  ftHTTPData,
  ftAuthorizationURL,
  ftClientID,
  ftClientSecret,
  ftScope,
  ftCompany,
  ftKey,
  ftPrivateKey,
  ftVersion,
  ftEnvironment,
  ftApplicationVersion,
  ftTransmissionType,
  ftUF,
  ftCNPJ,
  ftCertFile,
  ftServerPublicKey,
  ftClientPrivateKeyTransmission,
  ftClientPrivateKeyEncryption,
  ftDatabaseType,
  ftConnectionName,
  ftSourceName,
  ftAdvancedParameters,
  ftDatabaseQuery,
  ftUsername,
  ftPassword,
  ftCameraID,
  ftDescription,
  ftLane,
  ftImageHitPercentage,
  ftCameraFTPType,
  ftCameraPath,
  ftLocation,
  ftCountryCode,
};
BOOST_DESCRIBE_ENUM(TServiceFieldType, ftNone, ftFieldsFilter, ftHost, ftPort, ftEnclosureCode, ftOriginSystem,
                    ftDirection, ftAuthorizationToken, ftURL, ftFTP, ftHTTPMethod, ftHTTPHeaders, ftHTTPData,
                    ftAuthorizationURL, ftClientID, ftClientSecret, ftScope, ftCompany, ftKey, ftPrivateKey,
                    ftVersion, ftEnvironment, ftApplicationVersion, ftTransmissionType, ftUF, ftCNPJ, ftCertFile,
                    ftServerPublicKey, ftClientPrivateKeyTransmission, ftClientPrivateKeyEncryption,
                    ftDatabaseType, ftConnectionName, ftSourceName, ftAdvancedParameters, ftDatabaseQuery,
                    ftUsername, ftPassword, ftCameraID, ftDescription, ftLane, ftImageHitPercentage,
                    ftCameraFTPType, ftCameraPath, ftLocation, ftCountryCode)

// The member name ("stCortex"); empty for a value outside the enumeration.
std::string_view ServiceTypeName(TServiceType serviceType);
// The type whose member name equals name exactly (case-sensitive), trying the
// ordinals in order; stUnknown when none does.
TServiceType ServiceTypeFromName(std::string_view name);
// The member name ("ftPort"); empty for a value outside the enumeration.
std::string_view ServiceFieldTypeName(TServiceFieldType fieldType);
// The caption shown to users ("Port"); empty for ftNone and for a value
// outside the enumeration.
std::string_view ServiceFieldTypeCaption(TServiceFieldType fieldType);

// Raised by the values-form readers for JSON that parses but cannot be a
// configured service: not an object, a missing "ServiceType" or "ServiceName",
// or one of those two not readable as text. Callers answer "invalid body".
class EServiceJSONError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The attribute of a text property. The texts refer to static data.
struct TFieldTextAttributes {
  constexpr TFieldTextAttributes(TServiceFieldType fieldType, std::string_view defaultValue = {},
                                 std::string_view options = {}, bool sensitive = false, bool multiline = false,
                                 std::string_view fieldLabel = {})
      : FieldType(fieldType),
        Default(defaultValue),
        Options(options),
        Sensitive(sensitive),
        Multiline(multiline),
        FieldLabel(fieldLabel) {}

  TServiceFieldType FieldType;
  std::string_view Default;     // applied by SetDefaults, never written to the catalogue
  std::string_view Options;     // comma-separated choices; empty for free text
  bool Sensitive;               // a secret clients mask
  bool Multiline;               // multi-line input
  std::string_view FieldLabel;  // hint shown next to the field, usually empty
};

// The attribute of an integer property; all but FieldType are held as text.
struct TFieldNumberAttributes {
  constexpr TFieldNumberAttributes(TServiceFieldType fieldType, std::string_view defaultValue = {},
                                   std::string_view minValue = {}, std::string_view maxValue = {},
                                   std::string_view fieldLabel = {})
      : FieldType(fieldType), Default(defaultValue), MinValue(minValue), MaxValue(maxValue), FieldLabel(fieldLabel) {}

  TServiceFieldType FieldType;
  std::string_view Default;  // must be integer text when not empty
  std::string_view MinValue;  // reported to clients only, never enforced
  std::string_view MaxValue;  // reported to clients only, never enforced
  std::string_view FieldLabel;
};

// The table that describes one field set (Service.cpp).
struct TFieldSetDescription;

// Base of every field set; holds no data itself. A field set is used by one
// thread at a time (the templates of the catalogue are only read).
class TFieldsInformation {
public:
  TFieldsInformation() = default;
  virtual ~TFieldsInformation() = default;

  // Puts each property's default in place: a text property takes its Default
  // text, an integer property the integer reading of its Default text.
  void SetDefaults();
  // Copies every text and integer field of source into the field of the same
  // name here (fields without a JSON property included). Meant for two objects
  // of the same class; fields source has and this object lacks are skipped.
  void Assign(const TFieldsInformation& source);
  // The schema form: one descriptor object per property, in property order.
  nlohmann::ordered_json ToJSON() const;
  // The values form: SetDefaults, then each property whose "FieldName" is a
  // member of values takes that member's text (an integer property its integer
  // reading, 0 when it is none). values that is not an object leaves defaults.
  void FromJSON(const nlohmann::ordered_json& values);

protected:
  // Copy only as a whole derived object, never sliced through the base.
  TFieldsInformation(const TFieldsInformation&) = default;
  TFieldsInformation& operator=(const TFieldsInformation&) = default;

  // The class's table; a derived class lists its own properties followed by
  // those of its parent's table.
  virtual const TFieldSetDescription& DescribeFields() const;
};

// Field sets shared by several services.

class TFieldsGeneralInformation : public TFieldsInformation {
public:
  std::string FieldsFilter;  // comma list of the answer members a driver keeps

protected:
  const TFieldSetDescription& DescribeFields() const override;
};

class TFieldsREST : public TFieldsGeneralInformation {
public:
  std::string URL;
  std::string Token;

protected:
  const TFieldSetDescription& DescribeFields() const override;
};

class TCameraID : public TFieldsInformation {
public:
  std::string ID;

protected:
  const TFieldSetDescription& DescribeFields() const override;
};

// One outside service: a template of the catalogue, or a configured service
// made from one by FromJSON. Owns its field sets. A configured service belongs
// to one thread at a time (the driver it is handed to owns it).
class TService {
public:
  // The virtual constructor's base case: stUnknown, no name, no field sets.
  TService();
  virtual ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  TServiceType ServiceType = TServiceType::stUnknown;
  std::string Name;  // the catalogue name; in a configured service the client's name for it
  bool RequireImage = false;       // reported to clients only
  bool MultipleInstances = false;  // reported to clients only
  std::unique_ptr<TFieldsInformation> Fields;
  std::unique_ptr<TFieldsInformation> Camera;  // null when the type has no camera fields

  // A new object of the same class, with Name and the values of Fields and
  // Camera copied from this one; type, flags and field-set classes come from
  // the class. The caller owns it.
  std::unique_ptr<TService> Clone() const;

  // The schema form: "ServiceType", "ServiceName", "RequireImage",
  // "MultipleInstances", then "Fields" and "Camera" when present.
  nlohmann::ordered_json ToJSON() const;

  // Fills Name, Fields and Camera from one configured service in the values
  // form. Text that is not JSON gives false. Throws EServiceJSONError for JSON
  // that is not an object or lacks a readable "ServiceType" or "ServiceName".
  // "Fields"/"Camera" that are absent or not objects leave that field set as it
  // is. True when "ServiceType" names this object's type and it has Fields;
  // Name and the field sets are filled either way.
  bool FromJSON(std::string_view text);
  // The same for an element already parsed (an item of an event's "Services").
  // A separate name, so that a text is never taken for a JSON string value.
  bool FromJSONValue(const nlohmann::ordered_json& value);

  // The field sets as the class a driver expects; null when they are not.
  template <class T>
  const T* FieldsAs() const {
    return dynamic_cast<const T*>(Fields.get());
  }
  template <class T>
  T* FieldsAs() {
    return dynamic_cast<T*>(Fields.get());
  }
  // The field sets as T, for a driver that cannot work with any other:
  // std::invalid_argument(why) when they are not.
  template <class T>
  const T& RequireFieldsAs(const char* why) const {
    const T* fields = FieldsAs<T>();
    if (!fields) throw std::invalid_argument(why);
    return *fields;
  }
  template <class T>
  const T* CameraAs() const {
    return dynamic_cast<const T*>(Camera.get());
  }
  template <class T>
  T* CameraAs() {
    return dynamic_cast<T*>(Camera.get());
  }

protected:
  TService(TServiceType serviceType, std::string_view name, bool requireImage, bool multipleInstances,
           std::unique_ptr<TFieldsInformation> fields, std::unique_ptr<TFieldsInformation> camera);

private:
  // The virtual constructor: a new object of this object's class as its
  // constructor makes it (field values empty and 0).
  virtual std::unique_ptr<TService> NewInstance() const;
};

// The service classes of the catalogue, each with the field sets of its own.

class TServiceDatabase final : public TService {
public:
  class TFieldsDatabase final : public TFieldsInformation {
  public:
    std::string Address;
    std::int32_t Port = 0;
    std::string DatabaseType;
    std::string ConnectionName;
    std::string SourceName;
    std::string AdvancedParameters;
    std::string Username;
    std::string Password;
    std::string Query;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceDatabase();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceRadar final : public TService {
public:
  class TFieldsRadar final : public TFieldsGeneralInformation {
  public:
    std::string Address;
    std::int32_t Port = 0;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceRadar();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServicePortalRFB final : public TService {
public:
  class TFieldsPortalRFB final : public TFieldsGeneralInformation {
  public:
    std::string Address;
    std::int32_t Port = 0;
    std::string EnclosureCode;
    std::string OriginSystem;
    std::string Direction;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServicePortalRFB();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceHelios final : public TService {
public:
  TServiceHelios();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceSESP final : public TService {
public:
  TServiceSESP();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceLPRSESPv2 final : public TService {
public:
  TServiceLPRSESPv2();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceAlertaBrasil final : public TService {
public:
  class TFieldsAlertaBrasil final : public TFieldsGeneralInformation {
  public:
    std::string URL;
    std::string Headers;  // extra request headers, one "name: value" per line
    std::string Company;
    std::string Key;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceAlertaBrasil();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceAlertaBrasilV3_2 final : public TService {
public:
  class TFieldsAlertaBrasilV3_2 final : public TFieldsGeneralInformation {
  public:
    std::string URL;
    std::string Headers;
    std::string Company;
    std::string Key;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceAlertaBrasilV3_2();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceCortex final : public TService {
public:
  class TCameraCortex final : public TFieldsInformation {
  public:
    std::string ID;
    std::int32_t Lane = 0;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceCortex();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceMuralhaPaulista final : public TService {
public:
  class TCameraMuralhaPaulista final : public TFieldsInformation {
  public:
    std::string ID;
    std::int32_t Lane = 0;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceMuralhaPaulista();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceMuralhaPaulistaV1_3 final : public TService {
public:
  class TFieldsMuralhaPaulistaV1_3 final : public TFieldsREST {
  public:
    std::string AppVersion;
    std::string ClientID;
    std::string CompanyID;
    std::string IBGECode;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  class TCameraMuralhaPaulistaV1_3 final : public TFieldsInformation {
  public:
    std::string ID;
    std::int32_t Lane = 0;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceMuralhaPaulistaV1_3();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceReceitaFederal final : public TService {
public:
  class TFieldsReceitaFederal final : public TFieldsGeneralInformation {
  public:
    std::string URL;
    std::string CertFile;  // PEM file with certificate and key, relative to the program folder
    std::string Password;  // pass phrase of that key
    std::string Environment;
    std::string cUF;
    std::string CNPJOperator;
    std::string CompanyName;

  protected:
    const TFieldSetDescription& DescribeFields() const override;

  private:
    // Has no property: never read from or written to JSON, only copied by Assign.
    std::string FVersion;
  };

  class TCameraReceitaFederal final : public TFieldsInformation {
  public:
    std::string ID;
    std::string Direction;
    std::string SendImage;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceReceitaFederal();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceSSPSC final : public TService {
public:
  TServiceSSPSC();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceHTTP final : public TService {
public:
  class TFieldsHTTP final : public TFieldsGeneralInformation {
  public:
    std::string URL;
    std::string Method;
    std::string Headers;
    std::string Username;
    std::string Password;
    std::string Data;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceHTTP();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceDetecta final : public TService {
public:
  class TFieldsDetecta final : public TFieldsGeneralInformation {
  public:
    std::string URL;
    std::string AuthorizationURL;
    std::string ClientID;
    std::string ClientSecret;
    std::string Scope;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  class TCameraDetecta final : public TFieldsInformation {
  public:
    std::string ID;
    std::string Description;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceDetecta();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceSIVVE final : public TService {
public:
  class TFieldsSIVVE final : public TFieldsGeneralInformation {
  public:
    std::string Address;
    std::int32_t Port = 0;
    std::string Origin;
    std::string PlaceDetail;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  class TCameraSIVVE final : public TFieldsInformation {
  public:
    std::string ID;
    std::string Direction;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceSIVVE();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceHarpia final : public TService {
public:
  TServiceHarpia();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceONE final : public TService {
public:
  class TFieldsONE final : public TFieldsGeneralInformation {
  public:
    std::string URL;
    std::string CertFile;  // PEM file with certificate and key, relative to the program folder
    std::string Password;  // pass phrase of that key
    std::string Environment;
    std::string cUF;
    std::string CNPJOperator;
    std::string CompanyName;

  protected:
    const TFieldSetDescription& DescribeFields() const override;

  private:
    // Has no property: never read from or written to JSON, only copied by Assign.
    std::string FVersion;
  };

  class TCameraONE final : public TFieldsInformation {
  public:
    std::string ID;
    std::string Description;
    std::string Direction;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceONE();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceSpikeBridge final : public TService {
public:
  class TFieldsSpikeBridge final : public TFieldsGeneralInformation {
  public:
    std::string FTPAddress;
    std::string SentrovaServer;
    std::string Password;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  class TCameraSpikeBridge final : public TFieldsInformation {
  public:
    std::string CameraFTPType;
    std::string CameraSurroding;
    std::string CameraPath;
    std::string Line;  // a text property, unlike the other lanes
    std::string Direction;
    std::string CountryCode;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceSpikeBridge();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

class TServiceAbsher final : public TService {
public:
  class TFieldsAbsher final : public TFieldsGeneralInformation {
  public:
    std::string URL;
    std::string ClientId;
    std::string ClientSecret;
    std::string ServerPublicKey;
    std::string ClientPrivateKeyForTransmission;
    std::string CertificatePrivatePass;
    std::string ClientPrivateKeyForEncryption;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  class TCameraAbsher final : public TFieldsInformation {
  public:
    std::string ID;

  protected:
    const TFieldSetDescription& DescribeFields() const override;
  };

  TServiceAbsher();

private:
  std::unique_ptr<TService> NewInstance() const override;
};

// The catalogue: an owning list of one template per supported service type.
// Templates are never changed once built, so any thread may read them.
class TServicesManager {
public:
  // Builds the whole catalogue, one template of each class in catalogue order.
  TServicesManager();
  ~TServicesManager();
  TServicesManager(const TServicesManager&) = delete;
  TServicesManager& operator=(const TServicesManager&) = delete;

  std::size_t Count() const { return FItems.size(); }
  const TService& operator[](std::size_t index) const { return *FItems.at(index); }
  // The first template of serviceType; null when the type has none.
  const TService* Find(TServiceType serviceType) const;

  // The schema form of every template, in catalogue order.
  nlohmann::ordered_json ToJSON() const;

  // A new configured service from one element in the values form: the
  // template of its "ServiceType" cloned and filled by TService::FromJSON.
  // Null for text that is not JSON, and for a "ServiceType" that names no
  // template (other letter case included). Throws EServiceJSONError as
  // TService::FromJSON does. The caller owns the result.
  std::unique_ptr<TService> FromJSON(std::string_view text) const;
  std::unique_ptr<TService> FromJSONValue(const nlohmann::ordered_json& value) const;

private:
  std::vector<std::unique_ptr<TService>> FItems;
};

// The process-wide catalogue; null before InitServicesManager and after
// ReleaseServicesManager. Any thread; the reference keeps the catalogue alive
// for the caller's use even while ReleaseServicesManager runs.
std::shared_ptr<const TServicesManager> ServicesManager();
// Builds the process-wide catalogue; a second call keeps the first one. Main
// thread, before the server starts.
void InitServicesManager();
// Frees the process-wide catalogue. Main thread, once nothing serves requests.
void ReleaseServicesManager();
// Registers InitServicesManager and ReleaseServicesManager with the
// process-wide start-up routine registry.
void RegisterServiceRoutines();

}  // namespace sentrova::bridge
