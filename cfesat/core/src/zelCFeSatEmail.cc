// TzelCFeSat: e-mail of a sale or a cancellation to the buyer, with the XML
// files and, on request, their PDF extracts attached. The attachments live in
// a folder of their own for the length of one call.
#include <string>

#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"
#include "zel/platform/xml.h"
#include "zelgov/zelGovX.h"

namespace zel {

namespace {

const char kPrefixoFalha[] = "Ocorreu um problema ao enviar o e-mail: ";

// The attachments of one call, in a folder that only this user may enter (the
// shared temporary folder is open to everyone, and the coupons name the
// buyer). Removed with all it holds on every way out.
class PastaAnexos {
 public:
  explicit PastaAnexos(const std::string& aPai) : fCaminho(fs::CreatePrivateFolder(aPai, "zelcfesat-email-")) {}
  ~PastaAnexos() { fs::RemoveTree(fCaminho); }
  PastaAnexos(const PastaAnexos&) = delete;
  PastaAnexos& operator=(const PastaAnexos&) = delete;

  // Ends with "/".
  const std::string& Caminho() const { return fCaminho; }

 private:
  std::string fCaminho;
};

[[noreturn]] void Falhar(bool aCancelamento, const std::string& aMensagem) {
  if (aCancelamento) throw EzelCFeSatEnviarCFeSATDestinatarioCanceladaException(aMensagem, "");
  throw EzelCFeSatEnviarCFeSatDestinatarioException(aMensagem, "");
}

// A missing key passes as it is; every other failure gets the operation's
// class and prefix.
template <typename F>
void Embrulhar(bool aCancelamento, F&& aCorpo) {
  try {
    aCorpo();
  } catch (const EzelCFeSatGetChaveXmlException&) {
    throw;
  } catch (const std::exception& e) {
    Falhar(aCancelamento, kPrefixoFalha + std::string(e.what()));
  }
}

// The document's root is aRaiz and its first element child aFilho, whatever
// the white space between them (devices return their documents indented).
// Text that does not parse is no such document either.
bool DocumentoCom(const std::string& aXml, const char* aRaiz, const char* aFilho) {
  const std::string caminho = std::string("/*[local-name()=\"") + aRaiz + "\"]/*[1][local-name()=\"" + aFilho + "\"]";
  std::string no;
  try {
    return GetGovUtils().XPathSelectSingleNode(aXml, caminho, no, "", true);
  } catch (const std::exception&) {
    return false;
  }
}

std::string PastaTemporaria() { return ExpandPath(GetGovUtils().GetSpecialDirectories(1)); }

}  // namespace

namespace {

// A text of several lines is never a file name.
bool EhArquivo(const std::string& aConteudo) {
  return aConteudo.find_first_of("\r\n") == std::string::npos && fs::FileExists(aConteudo);
}

// A file's text in UTF-8, read in the encoding the document declares; a file
// that is no document is decoded as text, and the checks then refuse it.
std::string TextoDoArquivo(const std::string& aBytes, const std::string& aArquivo) {
  try {
    return xml::DocumentTextUtf8(aBytes);
  } catch (const xml::ParseError&) {
    return codepage::DecodeFileText(aBytes, "o arquivo " + aArquivo);
  }
}

}  // namespace

std::string TzelCFeSat::CarregaConteudoOuArquivo(const std::string& aConteudo) {
  if (EhArquivo(aConteudo)) return TextoDoArquivo(GetGovUtils().LoadFromFile(aConteudo), aConteudo);
  return aConteudo;
}

TzelCFeSat::DocumentoEmail TzelCFeSat::CarregaDocumentoEmail(const std::string& aConteudo) {
  if (!EhArquivo(aConteudo)) return {aConteudo, aConteudo};
  // The buyer gets the file as it is: its signature covers those bytes.
  std::string bytes = GetGovUtils().LoadFromFile(aConteudo);
  std::string texto = TextoDoArquivo(bytes, aConteudo);
  return {std::move(texto), std::move(bytes)};
}

void TzelCFeSat::SalvarAnexoTemporario(const std::string& aArquivo, const std::string& aConteudo) {
  // The coupon names the buyer: nothing at the name is followed.
  fs::WriteFileAtomicNoFollow(aArquivo, aConteudo, 0600);
  if (!fs::FileExists(aArquivo))
    throw Exception("Não foi encontrado o XML AD gerado " + aArquivo + " para anexar ao e-mail.");
}

std::string TzelCFeSat::ChaveDoAnexo(const std::string& aXml, const char* aTipo, bool aCancelamento) {
  const std::string chave = GetChaveXml(aXml);
  // The key becomes part of a file name: nothing but the 44 digits may.
  if (!ChaveAcessoValida(chave)) Falhar(aCancelamento, std::string("Chave de acesso inválida no XML ") + aTipo + ".");
  return chave;
}

void TzelCFeSat::ChecarDestinatario(bool aCancelamento) {
  if (GetEmailSettings().GetEmailDestinatario().find_first_not_of(" \t;,") == std::string::npos)
    Falhar(aCancelamento, "O destinatário do e-mail não foi informado.");
}

void TzelCFeSat::ExportarAnexoPdf(const std::string& aAD, const std::string* aADCNota, const std::string& aPdf,
                                  bool aCancelamento) {
  const std::string modelo = GetConfigImpressaoCFe().GetModeloImpressao();
  if (aADCNota) ExportarCFeSATCancelada(aAD, *aADCNota, modelo, TFormatoExportacao::fePDF, aPdf);
  else ExportarCFeSAT(aAD, modelo, TFormatoExportacao::fePDF, aPdf);
  if (!fs::FileExists(aPdf))
    Falhar(aCancelamento, "Não foi encontrado o PDF gerado " + aPdf + " para anexar ao e-mail.");
}

void TzelCFeSat::EnviarCFeSATDestinatario(const std::string& aXmlADDestinatario) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  if (aXmlADDestinatario.empty())
    throw EzelCFeSatEnviarCFeSatDestinatarioException("O xml destinatário não pode ser vazio.", "");
  DoOnProgressLog("Iniciando o envio de e-mail do CFe Sat Destinatário (AD)");
  Embrulhar(false, [&] {
    const PastaAnexos pasta(PastaTemporaria());
    const DocumentoEmail ad = CarregaDocumentoEmail(aXmlADDestinatario);
    if (!DocumentoCom(ad.texto, "CFe", "infCFe")) Falhar(false, "O conteúdo não é um XML AD válido.");
    const std::string chave = ChaveDoAnexo(ad.texto, "AD", false);
    ChecarDestinatario(false);

    TStringList anexos;
    const std::string xml = pasta.Caminho() + "AD" + chave + ".xml";
    SalvarAnexoTemporario(xml, ad.bytes);
    anexos.Add(xml);
    if (GetEmailSettings().AnexarImpressaoPDF()) {
      DoOnProgressLog("Anexando impressão ao envio de e-mail do CFe Sat Destinatário");
      const std::string pdf = pasta.Caminho() + "AD" + chave + ".pdf";
      ExportarAnexoPdf(ad.texto, nullptr, pdf, false);
      anexos.Add(pdf);
    }
    GetGov().SendEmail(GetEmailSettings().GetEmailDestinatario(), anexos.Text());
    DoOnProgressLog("Finalizando o envio de e-mail do CFe Sat Destinatário (AD)");
  });
}

void TzelCFeSat::EnviarCFeSATDestinatarioCancelada(const std::string& aXmlDestinatarioADC,
                                                   const std::string& aXmlDestinatarioAD) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  if (aXmlDestinatarioADC.empty() || aXmlDestinatarioAD.empty())
    throw EzelCFeSatEnviarCFeSATDestinatarioCanceladaException("Os Xmls destinatários estão vazios.", "");
  DoOnProgressLog("Iniciando o envio de e-mail do CFe Sat de Cancelamento Destinatário (ADC)");
  Embrulhar(true, [&] {
    const PastaAnexos pasta(PastaTemporaria());
    const DocumentoEmail ad = CarregaDocumentoEmail(aXmlDestinatarioAD);
    const DocumentoEmail adc = CarregaDocumentoEmail(aXmlDestinatarioADC);
    if (!DocumentoCom(ad.texto, "CFe", "infCFe")) Falhar(true, "O conteúdo não é um XML AD válido.");
    const std::string chaveAD = ChaveDoAnexo(ad.texto, "AD", true);
    if (!DocumentoCom(adc.texto, "CFeCanc", "infCFe")) Falhar(true, "O conteúdo não é um XML ADC válido.");
    const std::string chaveADC = ChaveDoAnexo(adc.texto, "ADC", true);
    if (GetChaveCanceladaXml(adc.texto) != chaveAD)
      Falhar(true,
             "XML AD e ADC não se referem à mesma chave.Por favor passe os Xmls AD e ADC referentes a mesma chave.");
    ChecarDestinatario(true);

    TStringList anexos;
    const std::string xmlAD = pasta.Caminho() + "AD" + chaveAD + ".xml";
    const std::string xmlADC = pasta.Caminho() + "ADC" + chaveADC + ".xml";
    SalvarAnexoTemporario(xmlAD, ad.bytes);
    anexos.Add(xmlAD);
    SalvarAnexoTemporario(xmlADC, adc.bytes);
    anexos.Add(xmlADC);
    if (GetEmailSettings().AnexarImpressaoPDF()) {
      DoOnProgressLog("Anexando impressão ao envio de e-mail do CFe Sat Destinatário");
      const std::string pdfADC = pasta.Caminho() + "ADC" + chaveADC + ".pdf";
      ExportarAnexoPdf(ad.texto, &adc.texto, pdfADC, true);
      anexos.Add(pdfADC);
      const std::string pdfAD = pasta.Caminho() + "AD" + chaveAD + ".pdf";
      ExportarAnexoPdf(ad.texto, nullptr, pdfAD, true);
      anexos.Add(pdfAD);
    }
    GetGov().SendEmail(GetEmailSettings().GetEmailDestinatario(), anexos.Text());
    DoOnProgressLog("Finalizando o envio de e-mail do CFe Sat Destinatário (AD)");
  });
}

}  // namespace zel
