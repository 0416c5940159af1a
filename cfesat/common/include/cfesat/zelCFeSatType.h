// Value types, settings holders and event signatures shared by the component,
// its dataset model, its TX2 converter, the COM control and the desktop programs.
#pragma once

#include "cfesat/zelCFeSatExport.h"

#include <functional>
#include <string>

namespace zel {

// A new value needs a case in VersaoEsquemaToStr, which returns "" for a value its switch does not
// list, and a branch in StrToVersaoEsquema, which throws for a text it does not know.
enum class TVersaoEsquema { ve0006 };

// Values go to the driver unchanged.
enum class TCertificadoAtivacaoSat : int { caACSATSEFAZ = 1, caICPBRASIL = 2, caRENOVACAOICPBRASIL = 3 };
enum class TOpcaoCodigoAtivacaoSat : int { caNormal = 1, caEmergencia = 2 };
enum class TFormatoExportacao : int { fePDF = 1, feHTML = 2 };

// Numbers the fields of a sale or cancellation answer from 1.
enum class TRetornoEnviarCancelarVenda : int {
  // RetornaCampoRespostaSAT casts the enumerator to int and uses it as the field position, so
  // these numbers are the layout of the answer: in "a|b|c", rcCodigoRetorno (2) selects "b".
  // Renumbering one makes its callers read another field.
  rcNumeroSessao = 1,
  rcCodigoRetorno = 2,
  rcCodigoAlerta = 3,
  rcMensagem = 4,
  rcCod = 5,
  rcMensagemSEFAZ = 6,
  rcArquivoCFeSAT = 7,
  rcTimeStamp = 8,
  rcChaveConsulta = 9,
  rcValorTotalCFe = 10,
  rcCPFCNPJValue = 11,
  rcAssinaturaQRCODE = 12,
};

using TOnLogEventCFeSAT = std::function<void(const std::string& aNome, const std::string& aNumeroSessao,
                                             const std::string& aFileName, const std::string& aContent)>;
using TOnProgressLog = std::function<void(const std::string& aLogMessage)>;
using TOnXmlCopiaSegurancaEvent = std::function<void(const std::string& aFileName)>;

// The seventeen network settings of the device. Values are stored as given.
class ZEL_CFESAT_EXPORT TInterfaceRede {
 public:
// Prop is pasted into the member names and Tag is the XML element name, so (TipoLan, "tipoLan")
// gives TipoLan(), SetTipoLan() and GetTagTipoLan(), all working on fTipoLan.
#define ZEL_REDE_SETTING(Prop, Tag)                     \
  const std::string& Prop() const { return f##Prop; }   \
  void Set##Prop(const std::string& v) { f##Prop = v; } \
  std::string GetTag##Prop() const { return Element(Tag, f##Prop); }
  // The tag is given apart from the property name because the two differ in letter case.
  // MascararSegredosRede finds the secret values by the element names "codigo", "senha" and
  // "proxy_senha", so renaming one of those tags, or adding another secret setting, also means
  // changing its list.
  ZEL_REDE_SETTING(TipoInter, "tipoInter")
  ZEL_REDE_SETTING(SSID, "SSID")
  ZEL_REDE_SETTING(Seg, "seg")
  ZEL_REDE_SETTING(Codigo, "codigo")
  ZEL_REDE_SETTING(TipoLan, "tipoLan")
  ZEL_REDE_SETTING(LanIP, "lanIP")
  ZEL_REDE_SETTING(LanMask, "lanMask")
  ZEL_REDE_SETTING(LanGW, "lanGW")
  ZEL_REDE_SETTING(LanDNS1, "lanDNS1")
  ZEL_REDE_SETTING(LanDNS2, "lanDNS2")
  ZEL_REDE_SETTING(Usuario, "usuario")
  ZEL_REDE_SETTING(Senha, "senha")
  ZEL_REDE_SETTING(Proxy, "proxy")
  ZEL_REDE_SETTING(Proxy_ip, "proxy_ip")
  ZEL_REDE_SETTING(Proxy_porta, "proxy_porta")
  ZEL_REDE_SETTING(Proxy_user, "proxy_user")
  ZEL_REDE_SETTING(Proxy_senha, "proxy_senha")
#undef ZEL_REDE_SETTING

 private:
  // The value as stored: the network configuration escapes values itself.
  static std::string Element(const char* tag, const std::string& value) {
    // An unset value yields no element at all, not an empty one: "DHCP" in tipoLan gives
    // "<tipoLan>DHCP</tipoLan>", while "" gives "".
    if (value.empty()) return {};
    // The first piece must be a std::string: "<" + tag would add two pointers and not compile.
    return std::string("<") + tag + ">" + value + "</" + tag + ">";
  }

  // Each name must be "f" followed by the Prop of a setting above, since the generated accessors
  // refer to it by that spelling.
  std::string fTipoInter, fSSID, fSeg, fCodigo, fTipoLan, fLanIP, fLanMask, fLanGW, fLanDNS1, fLanDNS2, fUsuario,
      fSenha, fProxy, fProxy_ip, fProxy_porta, fProxy_user, fProxy_senha;
};

// Print settings of the component.
class ZEL_CFESAT_EXPORT TConfigImpressaoCFe {
 public:
  // The reference is to the stored field: it shows later changes made by the setter and must not
  // outlive this object.
  const std::string& LogotipoEmitente() const { return fLogotipoEmitente; }
  void setLogotipoEmitente(const std::string& v) { fLogotipoEmitente = v; }
  int QtdeCopias() const { return fQtdeCopias; }
  void setQtdeCopias(int v) { fQtdeCopias = v; }
  // GetParams carries only the logo and the number of copies; this setting and the three after it
  // have to be read through their own accessors.
  const std::string& LineDelimiter() const { return fLineDelimiter; }
  void SetLineDelimiter(const std::string& v) { fLineDelimiter = v; }
  const std::string& ParamsAvancados() const { return fParamsAvancados; }
  void SetParamsAvancados(const std::string& v) { fParamsAvancados = v; }
  // The default becomes part of the settings once read.
  const std::string& GetModeloImpressao();
  // Not const, because the first read may store the default path; a const settings object cannot
  // call it, and concurrent first reads need a lock.
  const std::string& ModeloImpressao() { return GetModeloImpressao(); }
  // Setting "" brings the default back at the next read.
  void SetModeloImpressao(const std::string& v) { fModeloImpressao = v; }
  bool ExibirDetalhamento() const { return fExibirDetalhamento; }
  void SetExibirDetalhamento(bool v) { fExibirDetalhamento = v; }

  // "LogotipoEmitente=..." and "QtdeCopias=..." lines, each ended by CR LF.
  std::string GetParams() const;

 private:
  std::string fLogotipoEmitente;
  // Unless changed, GetParams writes "QtdeCopias=1".
  int fQtdeCopias = 1;
  std::string fLineDelimiter = "|";
  std::string fParamsAvancados;
  std::string fModeloImpressao;
  bool fExibirDetalhamento = false;
};

// E-mail settings for sending coupons.
class ZEL_CFESAT_EXPORT TzelEmailSettings {
 public:
  virtual ~TzelEmailSettings() = default;

  // These getters are virtual and return copies, so a derived class can compute a value or take it
  // from elsewhere without keeping a string to refer to.
  virtual std::string GetAssunto() const { return fAssunto; }
  virtual bool GetAutenticacao() const { return fAutenticacao; }
  virtual std::string GetCC() const { return fCC; }
  virtual std::string GetCCo() const { return fCCo; }
  virtual std::string GetEmailDestinatario() const { return fEmailDestinatario; }
  virtual std::string GetEmailRemetente() const { return fEmailRemetente; }
  virtual std::string GetMensagem() const { return fMensagem; }
  virtual int GetPorta() const { return fPorta; }
  virtual std::string GetSenha() const { return fSenha; }
  virtual std::string GetServidorSmtp() const { return fServidorSmtp; }
  virtual std::string GetUsuario() const { return fUsuario; }
  virtual int GetTimeOut() const { return fTimeOut; }

  // The fields are private, so a derived class whose getter reads from another place must override
  // the matching setter too; otherwise the value set lands in a field that getter does not read.
  virtual void SetAssunto(const std::string& v) { fAssunto = v; }
  virtual void SetAutenticacao(bool v) { fAutenticacao = v; }
  virtual void SetCC(const std::string& v) { fCC = v; }
  virtual void SetCCo(const std::string& v) { fCCo = v; }
  virtual void setEmailDestinatario(const std::string& v) { fEmailDestinatario = v; }
  virtual void SetEmailRemetente(const std::string& v) { fEmailRemetente = v; }
  virtual void SetMensagem(const std::string& v) { fMensagem = v; }
  virtual void SetPorta(int v) { fPorta = v; }
  virtual void SetSenha(const std::string& v) { fSenha = v; }
  virtual void SetServidorSmtp(const std::string& v) { fServidorSmtp = v; }
  virtual void SetUsuario(const std::string& v) { fUsuario = v; }
  virtual void SetTimeOut(int v) { fTimeOut = v; }

  // Property-style reads.
  std::string EmailRemetente() const { return GetEmailRemetente(); }
  // Goes through the virtual getter, as the other property-style reads down to TimeOut do, so an
  // override also takes effect here.
  std::string EmailDestinatario() const { return GetEmailDestinatario(); }
  std::string ServidorSmtp() const { return GetServidorSmtp(); }
  std::string Usuario() const { return GetUsuario(); }
  std::string Senha() const { return GetSenha(); }
  std::string Assunto() const { return GetAssunto(); }
  std::string Mensagem() const { return GetMensagem(); }
  int Porta() const { return GetPorta(); }
  bool Autenticacao() const { return GetAutenticacao(); }
  std::string CCo() const { return GetCCo(); }
  std::string CC() const { return GetCC(); }
  int TimeOut() const { return GetTimeOut(); }
  // From here on the accessors are not virtual and use the fields directly: a derived class cannot
  // redirect these two flags through a base reference.
  bool AnexarImpressaoPDF() const { return fAnexarImpressao; }
  void SetAnexarImpressao(bool v) { fAnexarImpressao = v; }
  bool GetConteudoHtml() const { return fConteudoHtml; }
  bool ConteudoHtml() const { return fConteudoHtml; }
  void SetConteudoHtml(bool v) { fConteudoHtml = v; }

 private:
  std::string fEmailDestinatario, fEmailRemetente, fServidorSmtp, fUsuario, fSenha, fAssunto, fMensagem;
  int fPorta = 0;
  bool fAutenticacao = false;
  std::string fCCo, fCC;
  int fTimeOut = 0;
  // On by default, so a host that wants no attachment must turn it off.
  bool fAnexarImpressao = true;
  bool fConteudoHtml = false;
};

}  // namespace zel
