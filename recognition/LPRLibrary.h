#pragma once
// The plate-recognition library: the settings of the recognition engines and
// the records with which a surveillance server describes and exchanges its
// plate-recognition configurations, plate lists, plates, categories, plate
// events, live reads and parking zones. The commands that carry them are in
// recognition/LPRLibraryCommands.h; the digit mapping of plates in
// core/ArabicIndicDigits.h.
//
// Engine settings. A configuration names the engine that serves its camera
// and carries that engine's settings as opaque bytes; TLPRConfigurationEngineData
// gives them their meaning. The base holds what every engine shares (trigger
// sensor, image pre-processing, grouping and re-trigger options, plate-text
// filters); an engine kind may add settings of its own (the OpenALPR kind's
// vehicle classification, recognition/LPRLibraryOpenALPR.h). Every sub-record
// is a block of its own (hand-keyed record forms), nested ones held as Bytes:
//   Sensor      Integer "SNT" (ordinal), Bytes "EVT" (the event array)
//   Resize      Boolean "ACT", Integer "WID", "HEI"
//   Crop, ROI   Boolean "ACT", Bytes "CRP" (the crop's own block)
//   Image       Bytes "RSZ", "CRP", "ROI"
//   Retrigger   Integer "RTT", "RTS"
//   Advanced    Integer "PSR", "GTC", "GTM", "PMH", "PMV", "MDS"
//   Options     Boolean "TULP", Bytes "RLP", "ADV"
//   Attributes  Boolean "UCM", String "CMK", Boolean "CMD", "UCC", Integer "CCM", "CCX"
//   engine data Bytes "SNS", "IMG", "OPT", "PAT" (and the kind's own after them)
// Readers reset to the defaults, take a block that does not parse as an empty
// one and read every key with its default; a nested part is read from its
// own current (default) bytes when its key is missing, and a part that does
// not load stops the read with false (the parts before it filled, the rest at
// their defaults). The sub-records are also described records: the record
// diff compares them, and two configuration commands carry the options and
// plate attributes through the class serialiser.
//
// Engine data objects: made by Create with every field zero (not the
// defaults: Deserialize or SetDefaults comes before use), owned by their
// caller, one thread at a time. Assign and AnalyzeDiff take another object of
// the same kind only: mixing kinds is a programming error and throws
// std::invalid_argument.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "media/GraphicsLibrary.h"
#include "model/EventsLibrary.h"

namespace sentrova::recognition {

// ---------------------------------------------------------------------------
// Engine settings

enum TLPREngineType : std::int8_t { lprNone, lprKapta, lprCarmen, lprNeuralLabs, lprOpenALPR };
BOOST_DESCRIBE_ENUM(TLPREngineType, lprNone, lprKapta, lprCarmen, lprNeuralLabs, lprOpenALPR)

enum TLPRSensorType : std::int8_t { lptrVirtual, lptrPhysical, lptrExternal };
BOOST_DESCRIBE_ENUM(TLPRSensorType, lptrVirtual, lptrPhysical, lptrExternal)

// What starts a recognition: the engine's own detection, a physical sensor,
// or the events listed.
struct TLPRConfigurationEngineDataSensor {
  TLPRSensorType SensorType = lptrVirtual;
  model::TEventDataArray Events;

  void SetDefaults();
  core::TBytes Serialize() const;
  // The answer of the event array's reader.
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataSensor, (), (SensorType, Events))

struct TLPRConfigurationEngineDataImageResize {
  bool Activate = false;
  std::int32_t Width = 0;  // default 320
  std::int32_t Height = 0;  // default 240

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataImageResize, (), (Activate, Width, Height))

// A part of the picture (the crop handed to the engine, or the region in
// which plates are looked for).
struct TLPRConfigurationEngineDataImageCropROI {
  bool Activate = false;
  media::TImageCrop Data;

  void SetDefaults();
  core::TBytes Serialize() const;
  // The answer of the crop's reader.
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataImageCropROI, (), (Activate, Data))

struct TLPRConfigurationEngineDataImage {
  TLPRConfigurationEngineDataImageResize Resize;
  TLPRConfigurationEngineDataImageCropROI Crop;
  TLPRConfigurationEngineDataImageCropROI ROI;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataImage, (), (Resize, Crop, ROI))

// How long the same plate is not reported again (seconds), and how similar a
// plate must be to count as the same meanwhile.
struct TLPRConfigurationEngineDataRetriggerPlate {
  std::int32_t RetriggerHoldoff = 0;  // default 60
  std::int32_t RetriggerHoldoffSimilarity = 0;  // default 15

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataRetriggerPlate, (), (RetriggerHoldoff, RetriggerHoldoffSimilarity))

struct TLPRConfigurationEngineDataAdvanced {
  std::int32_t PlateSimilarityRatio = 0;  // default 50
  std::int32_t PlateGroupTimeClose = 0;  // default 1000
  std::int32_t PlateGroupTimeMax = 0;  // default 1500
  std::int32_t PlatePositionMarginH = 0;  // default 5
  std::int32_t PlatePositionMarginV = 0;  // default 5
  std::int32_t MotionSensitivity = 0;  // default 80

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataAdvanced, (),
                      (PlateSimilarityRatio, PlateGroupTimeClose, PlateGroupTimeMax, PlatePositionMarginH,
                       PlatePositionMarginV, MotionSensitivity))

struct TLPRConfigurationEngineDataOptions {
  bool TriggerUnrecognizedLicensePlates = false;
  TLPRConfigurationEngineDataRetriggerPlate RetriggerPlates;
  TLPRConfigurationEngineDataAdvanced Advanced;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataOptions, (), (TriggerUnrecognizedLicensePlates, RetriggerPlates, Advanced))

// The plate-text filters: a character mask and a character count range.
struct TLPRConfigurationEngineDataPlateAttributes {
  bool UseCharMask = false;
  std::string CharMask;
  bool CharMaskDiscard = false;
  bool UseCharCount = false;
  std::int32_t CharCountMin = 0;
  std::int32_t CharCountMax = 0;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataPlateAttributes, (),
                      (UseCharMask, CharMask, CharMaskDiscard, UseCharCount, CharCountMin, CharCountMax))

class TLPRConfigurationEngineData {
public:
  TLPRConfigurationEngineData() = default;
  TLPRConfigurationEngineData(const TLPRConfigurationEngineData&) = delete;
  TLPRConfigurationEngineData& operator=(const TLPRConfigurationEngineData&) = delete;
  virtual ~TLPRConfigurationEngineData() = default;

  // Appends Bytes "SNS", "IMG", "OPT", "PAT".
  virtual void WriteParams(core::TCommParams& Params) const;
  // Reads the four in order, each from its current bytes when missing; false
  // at the first that does not load (the later ones keep their values).
  virtual bool ReadParams(core::TCommParams& Params);
  virtual void SetDefaults();
  // Copies the four sub-records of Value, which must be of this object's kind.
  virtual void Assign(const TLPRConfigurationEngineData& Value);
  // Appends the difference texts of the four sub-records between this object
  // and NewData (of this object's kind), in that order; nothing when equal.
  virtual void AnalyzeDiff(const TLPRConfigurationEngineData& NewData, std::string& Diff) const;

  // The object of EngineType's kind: Carmen, NeuralLabs and OpenALPR have their
  // own classes, every other type (lprNone, lprKapta, unknown values) the base.
  static std::unique_ptr<TLPRConfigurationEngineData> Create(TLPREngineType EngineType);

  // The block WriteParams fills: what a configuration stores as its engine data.
  core::TBytes Serialize() const;
  // SetDefaults, then ReadParams on Data (bytes that do not parse read as an
  // empty block, leaving every default); false when anything raised.
  bool Deserialize(const core::TBytes& Data);

  TLPRConfigurationEngineDataSensor Sensor;
  TLPRConfigurationEngineDataImage Image;
  TLPRConfigurationEngineDataOptions Options;
  TLPRConfigurationEngineDataPlateAttributes PlateAttributes;

protected:
  // Throws std::invalid_argument when Other is not of this object's class.
  void CheckSameKind(const TLPRConfigurationEngineData& Other) const;
};

}  // namespace sentrova::recognition
