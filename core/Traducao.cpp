/*
 * Serves user-facing texts by id: one process-wide module, created on demand under moduleLock and
 * released at shutdown, answers each lookup from the fixed base-language table and falls back to
 * the id. The module's constructor subscribes a free procedure to the language notifier. That
 * procedure fetches whichever module is stored at the time and forwards the change, so a change
 * reaches nobody once the module is freed. The active language sits in an atomic, so any thread
 * may read it without the lock.
 */
#include "core/Traducao.h"

#include <unordered_map>

#include "core/StartupRoutines.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {

namespace {

// The built-in table of the base language. Each unit that asks for a text
// adds its entry here.
const std::unordered_map<std::string_view, std::string_view>& BuiltInTable() {
  // A function-local static is built once, on the first lookup, with initialisation the language
  // makes thread-safe. Keys and texts are views of string literals, so they stay valid for the
  // whole run. Ids are matched character by character, so "ids_16000" finds nothing.
  static const std::unordered_map<std::string_view, std::string_view> table = {
      // Default media profiles.
      {"IDS_16000", "Gravacao"},
      {"IDS_16002", "Visualizacao"},
      {"IDS_33001", "Perfil padrão de gravação de vídeo"},
      {"IDS_33003", "Perfil padrão de visualização de vídeo"},
      // Bookmark texts of a camera's recording (self-healing, profile change).
      {"IDS_201000", "Auto-Cura"},
      {"IDS_201001", "Troca de perfil de gravação"},
      // States and details of the plate-recognition drivers.
      {"IDS_209001", "Conexão: %s"},
      {"IDS_209002", "Dados: %s"},
      {"IDS_209003", "Erro: %s"},
      {"IDS_209015", "Procurando servidor de LPR..."},
      {"IDS_209016", "Processando..."},
      // States and details of the analytics drivers.
      {"IDS_39001", "Conexão: %s"},
      {"IDS_39002", "Dados: %s"},
      {"IDS_39003", "Erro: %s"},
      {"IDS_39016", "Procurando servidor de analítico..."},
      {"IDS_39017", "Processando..."},
      // Default object classes of the VCA analytics engine.
      {"IDS_41011", "Pessoa"},
      {"IDS_41012", "Grupo de pessoas"},
      {"IDS_41013", "Veículo"},
      // Client titles of the device drivers.
      {"IDS_8000", "%s - Cliente de Monitoramento"},
      {"IDS_8001", "%s - Cliente de Administração"},
      // Advice shown while a media driver is configured.
      {"IDS_10000", "O seu equipamento não suporta configuração de taxa de quadros, resolução e qualidade de imagem em sessões de mídia."},
      {"IDS_10001", "Para configurar a taxa de quadros, resolução e a qualidade de imagem desejada você deve entrar nas configurações do seu equipamento diretamente pelo seu browser."},
      {"IDS_10002", "OBS: As configurações de taxa de quadros, resolução e qualidade de imagem configuradas diretamente no equipamento serão válidas para todos os perfis de mídia criados."},
      {"IDS_10003", "O seu equipamento não suporta configuração de resolução e qualidade de imagem em sessões de mídia."},
      {"IDS_10004", "Para configurar a resolução e a qualidade de imagem desejada você deve entrar nas configurações do seu equipamento diretamente pelo seu browser."},
      {"IDS_10005", "OBS: As configurações de resolução e qualidade de imagem configuradas diretamente no equipamento serão válidas para todos os perfis de mídia criados."},
      {"IDS_10006", "O driver genérico de HTTP-Push não suporta configuração de taxa de quadros, resolução e qualidade de imagem em sessões de mídia."},
      {"IDS_10007", "Como o driver não suporta configuração de taxa de quadros por sessão de mídia, o sistema poderá limitar os quadros recebidos através de um mecanismo que descarta os quadros não desejados, isto porém acarreta em um maior consumo de banda, uma vez que o equipamento poderá estar transmitindo em uma taxa de 30 FPS e o software poderá estar configurado para limitar em 7 FPS, então 23 quadros serão recebidos e descartados. Para desabilitar o limitador de frames configure em 30 quadros por segundo."},
      {"IDS_10008", "O seu equipamento não suporta configuração de taxa de quadros em sessões de mídia."},
      {"IDS_10009", "OBS: A configuração de taxa de quadros configurada diretamente no equipamento será válida para todos os perfis de mídia criados."},
      {"IDS_10010", "O seu equipamento não suporta configuração de qualidade de imagem em sessões de mídia."},
      {"IDS_10011", "Para configurar a qualidade de imagem desejada você deve entrar nas configurações do seu equipamento diretamente pelo seu browser."},
      {"IDS_10012", "OBS: A configuração de qualidade de imagem configurada diretamente no equipamento será válida para todos os perfis de mídia criados."},
      {"IDS_10013", "O seu equipamento não suporta configuração de taxa de quadros e qualidade de imagem em sessões de mídia."},
      {"IDS_10014", "Para configurar a taxa de quadros e a qualidade de imagem desejada você deve entrar nas configurações do seu equipamento diretamente pelo seu browser."},
      {"IDS_10015", "OBS: As configurações de taxa de quadros e qualidade de imagem configuradas diretamente no equipamento serão válidas para todos os perfis de mídia criados."},
      {"IDS_10016", "Atenção: A configuração de compressão de vídeo do Encoder no seu equipamento deve estar configurada em \"MPEG4 Compliant\""},
      {"IDS_10017", "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera para enviar vídeo no formato MJPEG. Para isto, acesse a página de configurações da sua câmera através do seu browser."},
      {"IDS_10018", "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera para enviar vídeo no formato MPEG-4. Para isto, acesse a página de configurações da sua câmera através do seu browser."},
      {"IDS_10019", "O seu equipamento não tem suporte nativo para a compressão Motion JPEG. Este recurso é emulado pelo sistema utilizando pooling e devido a isto a taxa de quadros pode ser baixa."},
      {"IDS_10020", "O método de streaming do seu equipamento deve estar configurado como TCP"},
      {"IDS_10021", "O seu equipamento não suporta configuração de resolução de imagem em sessões de mídia."},
      {"IDS_10022", "Para configurar a resolução de imagem desejada você deve entrar nas configurações do seu equipamento diretamente pelo seu browser."},
      {"IDS_10023", "OBS: A configuração de resolução de imagem configurada diretamente no equipamento será válida para todos os perfis de mídia criados."},
      {"IDS_10024", "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera para enviar vídeo no formato H.264. Para isto, acesse a página de configurações da sua câmera através do seu browser."},
      {"IDS_10025", "Atenção: Para utilizar este perfil de vídeo corretamente, você deve desativar a transmissão por RTSP."},
      {"IDS_10026", "Atenção: Para utilizar este perfil de vídeo corretamente, você deve ativar a transmissão por RTSP."},
      {"IDS_10027", "Atenção: Para utilizar este perfil de vídeo corretamente, você deve desativar o transporte por HTTP."},
      {"IDS_10028", "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera para enviar vídeo no formato H.265. Para isto, acesse a página de configurações da sua câmera através do seu browser."},
  };
  return table;
}

// Every read or write of module holds moduleLock. Callers get a shared_ptr copy, so the module
// outlives the slot while they use it. The slot is empty before the first D_Traducao and again
// after FreeTraducao.
platform::TMutex moduleLock;
std::shared_ptr<TD_Traducao> module GUARDED_BY(moduleLock);

}  // namespace

std::string BuiltInText(std::string_view textID) {
  const auto& table = BuiltInTable();
  const auto found = table.find(textID);
  return found == table.end() ? std::string() : std::string(found->second);
}

namespace {

// Tells the module of the moment of a language change. This one procedure is
// subscribed, never a module: a module left for the statics' destruction at
// exit (a process that never ran the shutdown routines) then has nothing to
// unsubscribe from a notifier whose lists may already be gone.
void TellModuleOfLanguageChange() {
  // The pointer is copied under the lock and used after the lock is released, so LanguageChanged
  // runs without moduleLock held. A concurrent FreeTraducao only empties the slot, because current
  // keeps the module alive until this call returns. While D_Traducao is still constructing a
  // module under the lock, this call waits and then finds the stored module.
  std::shared_ptr<TD_Traducao> current;
  {
    platform::TMutexLock guard(moduleLock);
    current = module;
  }
  // With no module, before the first creation or after shutdown, the change is dropped. The next
  // module reads the active language itself in its constructor.
  if (current) current->LanguageChanged();
}

}  // namespace

// Through D_Traducao this runs with moduleLock held. That is why it calls LanguageChanged on
// itself directly instead of going through TellModuleOfLanguageChange, which takes that same lock.
TD_Traducao::TD_Traducao()
    : FResources(std::make_unique<TLocalizationResources>(TLocalizationModuleType::lmLibrary)),
      FActiveLanguage(GetDefaultLanguageIndex()) {
  // Subscribed first, then read: a change after the read reaches the module
  // through the procedure once D_Traducao has stored it.
  LanguageUpdateNotifier().Subscribe(&TellModuleOfLanguageChange, false);
  // An active index below 1 leaves in place the default index set in the initializer. An index of
  // 2, for example, is stored at once, so ActiveLanguage is right before any notification arrives.
  if (GetActiveLanguageIndex() >= 1) LanguageChanged();
}

TD_Traducao::~TD_Traducao() = default;

// The dispatcher's index is read anew rather than passed in, so a late or repeated notification
// still stores the index current at that moment.
void TD_Traducao::LanguageChanged() { FActiveLanguage.store(GetActiveLanguageIndex()); }

int TD_Traducao::ActiveLanguage() const { return FActiveLanguage.load(); }

std::string TD_Traducao::GetTextOrDefault(std::string_view textID) const {
  // The library's resources carry no text format of ours: every language
  // answers with the base language's table.
  std::string text = BuiltInText(textID);
  // For example, "IDS_16000" gives "Gravacao", while an unknown "IDS_99999" comes back unchanged.
  // Callers therefore never receive an empty string for a non-empty id.
  return text.empty() ? std::string(textID) : text;
}

// Creation happens under the lock, so when two threads ask at once the second waits and gets the
// same pointer. Called after FreeTraducao, it makes a new module, which subscribes again.
std::shared_ptr<TD_Traducao> D_Traducao() {
  platform::TMutexLock guard(moduleLock);
  if (!module) module = std::make_shared<TD_Traducao>();
  return module;
}

// The answer can be out of date as soon as the lock is released, and this call never creates the
// module.
bool D_TraducaoAssigned() {
  platform::TMutexLock guard(moduleLock);
  return module != nullptr;
}

std::string TranslateText(std::string_view textID) { return D_Traducao()->GetTextOrDefault(textID); }

void CreateTraducao() { D_Traducao(); }

// The module is swapped out under the lock but destroyed only when taken goes out of scope, after
// the lock is released, so its destructor never runs with moduleLock held. If a reader still holds
// a copy, destruction happens when that reader's last copy goes.
void FreeTraducao() {
  std::shared_ptr<TD_Traducao> taken;
  {
    platform::TMutexLock guard(moduleLock);
    taken.swap(module);
  }
}

void RegisterTraducaoRoutines() {
  RegisterInitializationProc(&CreateTraducao, "translation module");
  RegisterFinalizationProc(&FreeTraducao, "translation module");
}

}  // namespace sentrova::core
