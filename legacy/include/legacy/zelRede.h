// Network drive: a share named in "nfeconfig.ini" (host folder, section
// "REDE": "DIRETORIO", "UNIDADE", "USUARIO", "SENHA") mounted on the drive's
// folder before the library loads or saves files through TzelStringList.
//
// Mounting runs the mount program with an argument list (never a shell); the
// user name and password go in a private file (mode 0600) that is removed
// again, never on a command line, and the file's name goes into the options
// only when no comma or quote can split it. Tests put a fake in place of the
// mounter.
#pragma once

#include "legacy/zelGovExport.h"

#include <memory>
#include <string>

#include "legacy/zelException.h"

namespace zel::gov {

// Mounts and unmounts shares. Results are 0 for success or a failure code.
class ZEL_GOV_EXPORT IzelMontador {
 public:
  virtual ~IzelMontador() = default;
  // aUsuario set: that user, with aSenha as the password (maybe empty);
  // aUsuario empty: the current login's credentials (aSenha empty too).
  virtual int Conectar(const std::string& aPath, const std::string& aUnidade, const std::string& aUsuario,
                       const std::string& aSenha) = 0;
  virtual int Desconectar(const std::string& aUnidade) = 0;
  // The drive is mounted and its folder can be reached.
  virtual bool UnidadePresente(const std::string& aUnidade) = 0;
};

// The mounter in use: by default one running mount.cifs/umount on
// "/mnt/<letter>" (a "\\server\share" path becomes "//server/share").
ZEL_GOV_EXPORT std::shared_ptr<IzelMontador> GetMontador();
// Puts another mounter in place (nullptr: the default); returns the one before.
ZEL_GOV_EXPORT std::shared_ptr<IzelMontador> SetMontador(std::shared_ptr<IzelMontador> aMontador);

class ZEL_GOV_EXPORT TzelRede {
 public:
  TzelRede() = default;
  virtual ~TzelRede() = default;

  virtual std::string GetPath() const { return fPath; }
  virtual std::string GetSenha() const { return fSenha; }
  virtual std::string GetUnidade() const { return fUnidade; }
  virtual std::string GetUsuario() const { return fUsuario; }
  // One trailing "\" or "/" is removed.
  virtual void SetPath(const std::string& aValue);
  // Empty, or one letter A-Z/a-z; anything else: EzelRedeException
  // "Informe somente uma letra para mapear a unidade."
  virtual void SetUnidade(const std::string& aValue);
  virtual void SetUsuario(const std::string& aValue) { fUsuario = aValue; }
  virtual void SetSenha(const std::string& aValue) { fSenha = aValue; }

  // EzelRedeException "A unidade nao foi informada." / "O caminho da rede
  // nao foi informado."
  virtual void CheckParams() const;
  // Mounts the share; every non-zero result is EzelRedeException "Error <code>
  // <text>". A user name or password with CR, LF or NUL is refused first.
  virtual void Conectar();
  // Unmounts; the result is not examined.
  virtual void Desconectar();
  virtual bool CheckarUnidade();
  // Reads section "REDE" of "nfeconfig.ini" in the host folder, when the file
  // exists; a stored password may be protected, scrambled or plain.
  virtual void LoadConfig();

 private:
  std::string fPath;
  std::string fUnidade;
  std::string fUsuario;
  std::string fSenha;
};

// Connects the configured network drive when it is missing and waits for it
// (bounded): EzelRedeException "Timeout(30s)! A conexão de rede ainda não foi
// reestabelecida." when it does not appear. Nothing when no drive is set up.
ZEL_GOV_EXPORT void AssegurarUnidadeRede();
// The wait of AssegurarUnidadeRede in milliseconds (default 30000); returns
// the one before.
ZEL_GOV_EXPORT int SetEsperaUnidadeRede(int aMilliseconds);

}  // namespace zel::gov
