#include "bridge/shared/PlatewiseServerTypes.h"

#include <algorithm>
#include <mutex>

#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

namespace sentrova::bridge {

std::atomic<std::int32_t> ServerHTTPPort{8632};
std::atomic<std::int32_t> ServerHTTPSPort{8432};
std::atomic<std::int32_t> RequestsTimeout{10000};

namespace {

// Serialises the check for a missing file with the writing of its defaults, so
// that threads reading at once never write it twice or over each other.
std::mutex fileCreationLock;

struct DefaultEntry {
  const char* Section;
  const char* Key;
  std::string Value;
};

std::vector<DefaultEntry> DefaultEntries() {
  return {
      {"Server", "HTTPPort", std::to_string(ServerHTTPPort.load())},
      {"Server", "HTTPSPort", std::to_string(ServerHTTPSPort.load())},
      {"Requests", "Timeout", "10000"},
      {"Cortex", "ConnectionPort_HTTP", "8091"},
      {"Cortex", "ConnectionPort_HTTPS", "8090"},
      {"Cortex", "WaitTimeout", "15000"},
      {"MuralhaPaulista", "ConnectionPort_HTTP", "8091"},
      {"MuralhaPaulista", "ConnectionPort_HTTPS", "8090"},
      {"MuralhaPaulista", "WaitTimeout", "15000"},
      {"MuralhaPaulistaV1_3", "ConnectionPort_HTTP", "8091"},
      {"MuralhaPaulistaV1_3", "ConnectionPort_HTTPS", "8090"},
      {"MuralhaPaulistaV1_3", "WaitTimeout", "15000"},
      {"MuralhaPaulistaV1_3", "WebAPIConfigAddress", "127.0.0.1"},
      {"MuralhaPaulistaV1_3", "FileSizeMax", "10000"},
      {"MuralhaPaulistaV1_3", "FileDeleteOnError", "1"},
      {"ReceitaFederal", "ConnectionPort_HTTP", "8091"},
      {"ReceitaFederal", "ConnectionPort_HTTPS", "8090"},
      {"ReceitaFederal", "WaitTimeout", "15000"},
      {"ONE", "WaitTimeout", "15000"},
      {"LOG", "LogActivated", "0"},
      {"LOG", "LogPath", ""},
      {"LOG", "LogImage", "0"},
      {"LOG", "LogResultData", "0"},
  };
}

platform::IniDocument DefaultDocument() {
  platform::IniDocument document;
  for (const auto& entry : DefaultEntries()) document.WriteString(entry.Section, entry.Key, entry.Value);
  return document;
}

// The file's current contents, written with the defaults first when missing.
platform::IniDocument OpenFile() {
  const platform::IniFile file(TConfig::FileName());
  if (!file.Exists()) {
    std::lock_guard guard(fileCreationLock);
    if (!file.Exists()) {
      platform::IniDocument document = DefaultDocument();
      file.Save(document);
      return document;
    }
  }
  return file.Load();
}

}  // namespace

std::string TConfig::FileName() { return platform::GetProgramFolder() + "Platewise.ini"; }

std::string TConfig::DefaultFileText() { return DefaultDocument().ToText(); }

void TConfig::EnsureFile() { OpenFile(); }

std::int32_t TConfig::ReadInteger(std::string_view section, std::string_view param, std::int32_t defaultValue) {
  return OpenFile().ReadInteger(section, param, defaultValue);
}

std::string TConfig::ReadString(std::string_view section, std::string_view param, std::string_view defaultValue) {
  return OpenFile().ReadString(section, param, defaultValue);
}

std::int32_t TConfig::Read(const TConfigIntegerKey& key) {
  const std::int32_t value = ReadInteger(key.Section, key.Key, key.Default);
  return key.Clamped ? std::clamp(value, key.Min, key.Max) : value;
}

std::string TConfig::Read(const TConfigStringKey& key) { return ReadString(key.Section, key.Key, key.Default); }

void TConfig::ReadServerSettings() {
  RequestsTimeout = ReadInteger("Requests", "Timeout", RequestsTimeout.load());
  ServerHTTPPort = ReadInteger("Server", "HTTPPort", ServerHTTPPort.load());
  ServerHTTPSPort = ReadInteger("Server", "HTTPSPort", ServerHTTPSPort.load());
}

}  // namespace sentrova::bridge
