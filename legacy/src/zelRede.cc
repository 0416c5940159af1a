#include "legacy/zelRede.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "legacy/zelUtils.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"

extern char** environ;

namespace zel::gov {
namespace {

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kErros[] = {
    {5, "Acesso Negado."},
    {53, "Caminho não encontrado ou inválido ou computador da rede desligado."},
    {66, "Tipo de dispositivo local ou recurso inválido."},
    {170, "Rede congestionada."},
    {1200, "Letra atribuída a unidade já é reservada ou inválida."},
    {1202, "Um mapeamento com esta letra já existe."},
    {1203, "Rede ou caminho não encontrado ou inválido."},
    {1204, "Provedor não encontrado ou inválido."},
    {1205, "Não foi possível abrir o perfil."},
    {1206, "Perfil do usuário não encontrado ou inválido."},
    {1208, "Ocorreu um Erro específico na rede."},
    {1326, "Usuario ou Senha incorretos."},
    {2138, "Rede não encontrada ou fora do ar."},
};

std::string MountPoint(const std::string& unidade) {
  std::string letter = unidade;
  for (char& c : letter) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return "/mnt/" + letter;
}

// Runs a program with its argument list and waits; its exit status, or -1.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mount and mount.cifs split -o at every comma (only a password there may
// double one) and mount also reads quotes, so a value holding one of these
// or a control character cannot be passed as an option.
bool ValorDeOpcao(const std::string& aValor) {
  return std::none_of(aValor.begin(), aValor.end(), [](char c) {
    return c == ',' || c == '"' || c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

// A private folder of our own for the credentials file, so it is never
// readable by others; in the temporary folder, or in /tmp/ when the
// temporary folder's name cannot go into an option. "" when none can be made.
std::string PastaDeCredenciais() {
  for (const std::string& base : {GetTempDir(), std::string("/tmp/")}) {
    if (!ValorDeOpcao(base)) continue;
    std::string tmpl = base + "zelrede-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) return tmpl + "/";
  }
  return {};
}

class MontadorCifs final : public IzelMontador {
 public:
  int Conectar(const std::string& aPath, const std::string& aUnidade, const std::string& aUsuario,
               const std::string& aSenha) override {
    std::string share = fs::NormalizeDelimiters(aPath);
    std::string options = "rw";
    std::string credentials;
    if (!aUsuario.empty()) {
      // A user without password is still that user: the password line is empty.
      const std::string pasta = PastaDeCredenciais();
      if (pasta.empty()) {
        throw EzelRedeException("Não foi possível criar o arquivo de credenciais da rede numa pasta temporária.");
      }
      credentials = pasta + "credenciais";
      try {
        fs::WriteFileAtomic(credentials, "username=" + aUsuario + "\npassword=" + aSenha + "\n", 0600);
      } catch (const std::exception&) {
        ::rmdir(pasta.c_str());
        return -1;
      }
      options += ",credentials=" + credentials;
    }
    // Options first, then "--": a share path starting with "-" stays an argument.
    const int rc = Run({"mount", "-t", "cifs", "-o", options, "--", share, MountPoint(aUnidade)});
    if (!credentials.empty()) {
      ::unlink(credentials.c_str());
      ::rmdir(fs::ExtractFilePath(credentials).c_str());
    }
    return rc;
  }

  int Desconectar(const std::string& aUnidade) override { return Run({"umount", "-f", "--", MountPoint(aUnidade)}); }

  bool UnidadePresente(const std::string& aUnidade) override {
    // Mounted: the folder lies on another device than its parent.
    struct stat self, parent;
    const std::string point = MountPoint(aUnidade);
    return ::stat(point.c_str(), &self) == 0 && S_ISDIR(self.st_mode) && ::stat("/mnt", &parent) == 0 &&
           self.st_dev != parent.st_dev;
  }
};

struct MontadorSlot {
  std::mutex mutex;
  std::shared_ptr<IzelMontador> current;
};

MontadorSlot& Slot() {
  static MontadorSlot slot;
  return slot;
}

std::atomic<int> g_espera{30000};

}  // namespace

std::shared_ptr<IzelMontador> GetMontador() {
  MontadorSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (!slot.current) slot.current = std::make_shared<MontadorCifs>();
  return slot.current;
}

std::shared_ptr<IzelMontador> SetMontador(std::shared_ptr<IzelMontador> aMontador) {
  MontadorSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  std::shared_ptr<IzelMontador> before = std::move(slot.current);
  slot.current = std::move(aMontador);
  return before;
}

void TzelRede::SetPath(const std::string& aValue) {
  fPath = aValue;
  if (!fPath.empty() && fs::IsDelimiter(fPath.back())) fPath.pop_back();
}

void TzelRede::SetUnidade(const std::string& aValue) {
  // One letter: it names the mount point, and "." or "/" would make it /mnt itself.
  const bool letra =
      aValue.size() == 1 && ((aValue[0] >= 'A' && aValue[0] <= 'Z') || (aValue[0] >= 'a' && aValue[0] <= 'z'));
  if (!aValue.empty() && !letra) throw EzelRedeException("Informe somente uma letra para mapear a unidade.");
  fUnidade = aValue;
}

void TzelRede::CheckParams() const {
  if (fUnidade.empty()) throw EzelRedeException("A unidade nao foi informada.");
  if (fPath.empty()) throw EzelRedeException("O caminho da rede nao foi informado.");
}

void TzelRede::Conectar() {
  CheckParams();
  // A user goes with a password or without one; no user, the current login.
  const bool comCredenciais = !fUsuario.empty();
  // They go to mount as lines of a credentials file: a line break would add lines.
  constexpr std::string_view kQuebras("\r\n\0", 3);
  if (comCredenciais &&
      (fUsuario.find_first_of(kQuebras) != std::string::npos || fSenha.find_first_of(kQuebras) != std::string::npos)) {
    throw EzelRedeException("O usuário e a senha da rede não podem ter quebra de linha nem caractere nulo.");
  }
  const int rc = GetMontador()->Conectar(fPath, fUnidade, comCredenciais ? fUsuario : std::string(),
                                         comCredenciais ? fSenha : std::string());
  if (rc == 0) return;
  const char* text = "Falha ao conectar a unidade de rede.";
  for (const CodeText& e : kErros) {
    if (e.code == rc) text = e.text;
  }
  throw EzelRedeException(Format("Error %d %s", {rc, text}));
}

void TzelRede::Desconectar() {
  CheckParams();
  GetMontador()->Desconectar(fUnidade);
}

bool TzelRede::CheckarUnidade() { return !fUnidade.empty() && GetMontador()->UnidadePresente(fUnidade); }

void TzelRede::LoadConfig() {
  const std::string file = GetHostFolder() + "nfeconfig.ini";
  if (!fs::FileExists(file)) return;
  ini::TMemIniFile config(file);
  SetPath(config.ReadString("REDE", "DIRETORIO", ""));
  SetUnidade(config.ReadString("REDE", "UNIDADE", ""));
  SetUsuario(config.ReadString("REDE", "USUARIO", ""));
  SetSenha(ReadStoredValue(config.ReadString("REDE", "SENHA", ""), "REDE", "SENHA"));
}

int SetEsperaUnidadeRede(int aMilliseconds) { return g_espera.exchange(aMilliseconds < 0 ? 0 : aMilliseconds); }

void AssegurarUnidadeRede() {
  TzelRede rede;
  rede.LoadConfig();
  if (rede.GetUnidade().empty() || rede.GetPath().empty() || rede.CheckarUnidade()) return;
  rede.Conectar();
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_espera.load());
  while (!rede.CheckarUnidade()) {
    if (std::chrono::steady_clock::now() >= fim) {
      throw EzelRedeException("Timeout(30s)! A conexão de rede ainda não foi reestabelecida.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace zel::gov
