// TzelCFeSat: print, preview, edit and export of the extract. The component
// writes the print parameter lines; the print component reads them and runs
// the report.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatImpressor.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/exception.h"
#include "zelgov/zelGovX.h"

namespace zel {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes of
// accented letters have where char is signed.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Compares only the text before the first "=", ignoring case: "QtdeCopias=2" matches "qtdecopias".
// A line without "=" matches no name, and blanks around the name are not trimmed.
bool MesmoNome(const std::string& aLinha, const std::string& aNome) {
  const std::size_t eq = aLinha.find('=');
  return eq != std::string::npos && Lower(aLinha.substr(0, eq)) == Lower(aNome);
}

// A line break inside a value would start a parameter line of its own.
void ChecarValor(const std::string& aNome, const std::string& aValor) {
  if (aValor.find_first_of("\r\n") != std::string::npos)
    throw Exception("O valor do parâmetro de impressão \"" + aNome + "\" não pode conter quebra de linha.");
}

// Trims every byte up to and including the space, so tabs and line breaks go too. Going through
// unsigned char keeps bytes from 0x80 up, such as those of accented letters, from counting as
// blank.
std::string SemBrancosNasPontas(const std::string& s) {
  const auto branco = [](unsigned char c) { return c <= ' '; };
  // [a, b) is the part kept. For "  x.pdf\n" a stops at 2 and b at 7, giving "x.pdf"; a text of
  // blanks alone ends with a == b and gives an empty string.
  std::size_t a = 0, b = s.size();
  while (a < b && branco(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && branco(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

}  // namespace

namespace {
// One factory for the whole process, null until one is installed. It is atomic so that installing
// and reading may happen on different threads.
std::atomic<TzelCFeSatFabricaImpressor> tFabricaImpressor{nullptr};
}  // namespace

// Hands back the factory that was in place, so a caller can put it back later. Installing null
// makes NovoImpressor throw from then on.
TzelCFeSatFabricaImpressor InstalarFabricaImpressor(TzelCFeSatFabricaImpressor aFabrica) noexcept {
  return tFabricaImpressor.exchange(aFabrica);
}

std::unique_ptr<IzelCFeSatImpressor> NovoImpressor() {
  // Loaded once into a local: the null test and the call then see the same factory even if another
  // thread swaps it in between.
  const TzelCFeSatFabricaImpressor fabrica = tFabricaImpressor.load();
  if (!fabrica) throw Exception("A impressão do CFe SAT não está disponível.");
  return fabrica();
}

// A print entry point called from an event of another one in progress gets a
// print component and parameter lines of its own: the first call's stay as
// they were, its document included.
class TzelCFeSat::ImpressaoPropria {
 public:
  // The flag is read into aninhada_ before the body raises it, so only a call that finds it
  // already raised counts as nested. Such a call takes the outer component away, which leaves
  // FCFeSatPrint null and makes GetCFeSatPrint build a fresh one.
  explicit ImpressaoPropria(TzelCFeSat& aSat) : sat_(aSat), aninhada_(aSat.FImprimindo) {
    if (aninhada_) {
      impressor_ = std::move(sat_.FCFeSatPrint);
      linhas_ = std::move(sat_.FPrintSettings);
      // A moved-from list has no promised content, so it is emptied explicitly.
      sat_.FPrintSettings.Clear();
    }
    sat_.FImprimindo = true;
  }
  // Runs on exceptions as well. The outermost call only lowers the flag and leaves its component
  // and lines in the object. A nested call drops its own component and lines, puts the outer ones
  // back and leaves the flag raised, because the outer call is still running.
  ~ImpressaoPropria() {
    if (!aninhada_) {
      sat_.FImprimindo = false;
      return;
    }
    sat_.FCFeSatPrint = std::move(impressor_);
    sat_.FPrintSettings = std::move(linhas_);
  }
  ImpressaoPropria(const ImpressaoPropria&) = delete;
  ImpressaoPropria& operator=(const ImpressaoPropria&) = delete;

 private:
  TzelCFeSat& sat_;
  // Kept from construction, since FImprimindo is true for both kinds of call by the time the
  // destructor runs.
  const bool aninhada_;
  // This and linhas_ hold the outer call's state, and are filled only when the call is nested.
  std::unique_ptr<IzelCFeSatImpressor> impressor_;
  TStringList linhas_;
};

// Creates the component on first use and keeps it for later calls. Throws when no factory is
// installed.
IzelCFeSatImpressor& TzelCFeSat::GetCFeSatPrint() {
  if (!FCFeSatPrint) FCFeSatPrint = NovoImpressor();
  return *FCFeSatPrint;
}

// Sets, replaces or removes one parameter. The first line with that name is replaced where it
// stands, or dropped when the value is empty; later lines of the same name stay. A name not found
// is appended, unless the value is empty. With "QtdeCopias=1" and "Impressora=A", setting
// Impressora to "B" gives "Impressora=B" in second place, and setting it to "" leaves one line.
void TzelCFeSat::SetParametroImpressao(const std::string& aNome, const std::string& aValor) {
  ChecarValor(aNome, aValor);
  TStringList linhas;
  bool trocada = false;
  for (const std::string& linha : FPrintSettings.Lines()) {
    if (!trocada && MesmoNome(linha, aNome)) {
      trocada = true;
      if (!aValor.empty()) linhas.Add(aNome + "=" + aValor);
    } else {
      linhas.Add(linha);
    }
  }
  if (!trocada && !aValor.empty()) linhas.Add(aNome + "=" + aValor);
  // Replaced only once the new list is complete: the loop reads FPrintSettings, and a refused
  // value leaves it as it was.
  FPrintSettings = std::move(linhas);
}

// Must come before any other parameter is set, because it empties the list first.
void TzelCFeSat::CarregarConfiguracoesImpressao() {
  DoOnProgressLog("Carregando configurações de impressão CFe.");
  FPrintSettings.Clear();
  TConfigImpressaoCFe& config = GetConfigImpressaoCFe();
  // Unlike SetParametroImpressao, this writes a line even for an empty value, so an unset logo
  // still appears as "LogotipoEmitente=".
  const auto adicionar = [this](const std::string& aNome, const std::string& aValor) {
    ChecarValor(aNome, aValor);
    FPrintSettings.Add(aNome + "=" + aValor);
  };
  adicionar("QtdeCopias", std::to_string(config.QtdeCopias()));
  adicionar("LogotipoEmitente", config.LogotipoEmitente());
  adicionar("LineDelimiter", config.LineDelimiter());
  adicionar("ParamsAvancados", config.ParamsAvancados());
  // True is written as -1, not 1.
  adicionar("ExibirDetalhamento", config.ExibirDetalhamento() ? "-1" : "0");
  SetParametroImpressao("xmlCancelamento", "");
}

// The argument wins over the configured model. When both are empty no ModeloImpressao line is
// written.
void TzelCFeSat::GetParametroArquivoModeloRTM(const std::string& aArquivoModelo) {
  DoOnProgressLog("Selecionando arquivo modelo de impressão.");
  const std::string modelo = aArquivoModelo.empty() ? GetConfigImpressaoCFe().GetModeloImpressao() : aArquivoModelo;
  if (modelo.empty()) return;
  DoOnProgressLog("Arquivo modelo selecionado: " + modelo);
  SetParametroImpressao("ModeloImpressao", modelo);
}

// Requires the tags in each text first, then that both speak of the same sale. The brackets are
// part of the search, so "<CFeCanc>" does not pass for "<CFe>". The AD is checked first, so its
// exception comes out when both texts are wrong.
void TzelCFeSat::CheckXmlsParaCancelamentoValidos(const std::string& aADNota, const std::string& aADCNota) {
  if (!ContemSemCaixa(aADNota, "<CFe>") || !ContemSemCaixa(aADNota, "<assinaturaQRCODE>"))
    throw EzelCFeSatADInvalidoException(
        "Não foi possível encontrar as tags <CFe> e <assinaturaQRCODE> no xml AD informado.", GetDiretorioLogErro());
  if (!ContemSemCaixa(aADCNota, "<CFeCanc>") || !ContemSemCaixa(aADCNota, "<assinaturaQRCODE>"))
    throw EzelCFeSatADCInvalidoException(
        "Não foi possível encontrar as tags <CFeCanc> e <assinaturaQRCODE> no xml ADC informado.",
        GetDiretorioLogErro());
  // Two texts without any key are not a matching pair.
  const std::string chaveAD = getIDNotaXPath(aADNota, true);
  // The sale's own id is compared with the id the cancellation says it cancels, ignoring case.
  if (chaveAD.empty() || Lower(getchCancNotaXPath(aADCNota, true)) != Lower(chaveAD))
    throw EzelCFeSatChaveADeADCDiferentesException("Chave do ADC e AD informados são diferentes.",
                                                   GetDiretorioLogErro());
}

// There is no save dialog here: without a target the export ends unexported.
std::string TzelCFeSat::tratarCaminhoExportacao(TFormatoExportacao, const std::string& aSalvarComo) {
  // A target of blanks alone becomes empty, which ExportarExtrato takes as no target. The format
  // has no influence on the path.
  return SemBrancosNasPontas(aSalvarComo);
}

// Common last step of print, preview, edit and export; aChamada picks which of them the component
// runs. The parameter lines are handed over as text here, so they must be complete before this
// call.
void TzelCFeSat::ExecutarImpressao(const std::string& aXml, const char* aAntes, void (IzelCFeSatImpressor::*aChamada)(),
                                   const char* aFim) {
  GetCFeSatPrint().SetParams(FPrintSettings.Text());
  GetCFeSatPrint().SetXML(aXml);
  // A handler of this event may start another print. ImpressaoPropria gives that one its own
  // component, so the parameters and XML just set are still in place for the call below.
  DoOnProgressLog(aAntes);
  (GetCFeSatPrint().*aChamada)();
  // Reached only when the component returned without throwing.
  DoOnProgressLog(aFim);
}

namespace {

// Turns any std::exception into E, keeping only its message, behind the prefix. Without a factory,
// printing thus reports "Problemas ao imprimir o CFe Sat: A impressão do CFe SAT não está
// disponível." E is named by the caller and F deduced.
template <typename E, typename F>
void Embrulhar(const std::string& aPrefixo, const std::string& aPasta, F&& aCorpo) {
  try {
    aCorpo();
  } catch (const std::exception& e) {
    throw E(aPrefixo + e.what(), aPasta);
  }
}

}  // namespace

void TzelCFeSat::ImprimirCFeSAT(const std::string& aLoteNotas, const std::string& aArquivoModelo,
                                const std::string& aImpressora) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  // Declared after entrada and so destroyed before it: the outer call's state is back in place
  // before the entry is released.
  const ImpressaoPropria propria(*this);
  DoOnProgressLog("Iniciando a impressão do CFe SAT.");
  Embrulhar<EzelCFeSatImprimirCFeSatException>("Problemas ao imprimir o CFe Sat: ", GetDiretorioLogErro(), [&] {
    CarregarConfiguracoesImpressao();
    GetParametroArquivoModeloRTM(aArquivoModelo);
    if (!aImpressora.empty()) DoOnProgressLog("Impressora selecionada: " + aImpressora);
    // With no printer given, the empty value means no Impressora line is written.
    SetParametroImpressao("Impressora", aImpressora);
    ExecutarImpressao(aLoteNotas, "Imprimindo.", &IzelCFeSatImpressor::Imprimir, "Finalizando a impressão do CFe SAT.");
  });
}

void TzelCFeSat::ImprimirCFeSATCancelada(const std::string& aADNota, const std::string& aADCNota,
                                         const std::string& aArquivoModelo, const std::string& aImpressora) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  const ImpressaoPropria propria(*this);
  DoOnProgressLog("Iniciando a impressão do CFe SAT Cancelado.");
  // Called outside Embrulhar, so the caller receives the specific class for a bad AD, a bad ADC or
  // differing keys rather than the general print exception.
  CheckXmlsParaCancelamentoValidos(aADNota, aADCNota);
  Embrulhar<EzelCFeSatImprimirCFeSatException>(
      "Problemas ao imprimir o CFe Sat Cancelado: ", GetDiretorioLogErro(), [&] {
        CarregarConfiguracoesImpressao();
        GetParametroArquivoModeloRTM(aArquivoModelo);
        if (!aImpressora.empty()) DoOnProgressLog("Impressora selecionada: " + aImpressora);
        SetParametroImpressao("Impressora", aImpressora);
        // The sale travels as the document and the cancellation as a parameter. The compressed
        // text must hold no line break, or ChecarValor refuses it.
        SetParametroImpressao("xmlCancelamento", GetGovUtils().CompressXml(aADCNota));
        ExecutarImpressao(aADNota, "Imprimindo Cancelamento.", &IzelCFeSatImpressor::Imprimir,
                          "Finalizando a impressão do CFe SAT Cancelado.");
      });
}

// Follows the same path as printing, but writes no Impressora line.
void TzelCFeSat::VisualizarCFeSAT(const std::string& aLoteNotas, const std::string& aArquivoModelo) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  const ImpressaoPropria propria(*this);
  DoOnProgressLog("Iniciando a visualização do CFe SAT.");
  Embrulhar<EzelCFeSatVisualizarCFeSatException>("Problemas ao visualizar o CFe Sat: ", GetDiretorioLogErro(), [&] {
    CarregarConfiguracoesImpressao();
    GetParametroArquivoModeloRTM(aArquivoModelo);
    ExecutarImpressao(aLoteNotas, "Visualizando", &IzelCFeSatImpressor::Visualizar,
                      "Finalizando a visualização do CFe SAT.");
  });
}

void TzelCFeSat::VisualizarCFeSATCancelada(const std::string& aADNota, const std::string& aADCNota,
                                           const std::string& aArquivoModelo) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  const ImpressaoPropria propria(*this);
  DoOnProgressLog("Iniciando a visualização do CFe SAT Cancelado.");
  CheckXmlsParaCancelamentoValidos(aADNota, aADCNota);
  Embrulhar<EzelCFeSatVisualizarCFeSatException>(
      "Problemas ao visualizar o CFe Sat Cancelado: ", GetDiretorioLogErro(), [&] {
        CarregarConfiguracoesImpressao();
        GetParametroArquivoModeloRTM(aArquivoModelo);
        // Set after CarregarConfiguracoesImpressao, which would otherwise wipe it.
        SetParametroImpressao("xmlCancelamento", GetGovUtils().CompressXml(aADCNota));
        ExecutarImpressao(aADNota, "Visualizando CFE Cancelado", &IzelCFeSatImpressor::Visualizar,
                          "Finalizando a visualização do CFe SAT Cancelado.");
      });
}

void TzelCFeSat::EditarCFeSAT(const std::string& aLoteNotas, const std::string& aArquivoModelo) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  const ImpressaoPropria propria(*this);
  DoOnProgressLog("Iniciando a edição do CFe SAT.");
  Embrulhar<EzelCFeSatEditarCFeSatException>("Problemas ao editar o CFe Sat: ", GetDiretorioLogErro(), [&] {
    CarregarConfiguracoesImpressao();
    GetParametroArquivoModeloRTM(aArquivoModelo);
    ExecutarImpressao(aLoteNotas, "abrindo edição", &IzelCFeSatImpressor::Editar, "Finalizando a edição do CFe SAT.");
  });
}

void TzelCFeSat::EditarCFeSATCancelada(const std::string& aADNota, const std::string& aADCNota,
                                       const std::string& aArquivoModelo) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  const ImpressaoPropria propria(*this);
  DoOnProgressLog("Iniciando a edição do CFe SAT de cancelamento.");
  CheckXmlsParaCancelamentoValidos(aADNota, aADCNota);
  // Uses the same prefix as EditarCFeSAT, so the message alone does not tell which of the two
  // failed.
  Embrulhar<EzelCFeSatEditarCFeSatException>("Problemas ao editar o CFe Sat: ", GetDiretorioLogErro(), [&] {
    CarregarConfiguracoesImpressao();
    GetParametroArquivoModeloRTM(aArquivoModelo);
    SetParametroImpressao("xmlCancelamento", GetGovUtils().CompressXml(aADCNota));
    ExecutarImpressao(aADNota, "abrindo edição", &IzelCFeSatImpressor::Editar,
                      "Finalizando a edição do CFe SAT de cancelamento.");
  });
}

// Shared by both exports; a null aADCNota means a plain sale. It takes neither the entry nor
// ImpressaoPropria itself and relies on the caller holding both.
void TzelCFeSat::ExportarExtrato(const std::string& aXml, const std::string* aADCNota,
                                 const std::string& aArquivoModelo, TFormatoExportacao aFormato,
                                 const std::string& aSalvarComo, const char* aFim) {
  Embrulhar<EzelCFeSatExportarCFeSatException>("Problemas ao exportar o CFe Sat: ", GetDiretorioLogErro(), [&] {
    CarregarConfiguracoesImpressao();
    GetParametroArquivoModeloRTM(aArquivoModelo);
    // The format goes as the enumerator's number, not its name.
    SetParametroImpressao("FormatoExportacao", std::to_string(static_cast<int>(aFormato)));
    const std::string destino = tratarCaminhoExportacao(aFormato, aSalvarComo);
    // Ends with a log entry and a normal return, so a caller that needs the file has to check that
    // it exists, as ExportarAnexoPdf does.
    if (destino.empty()) {
      DoOnProgressLog("Exportação do CFe SAT cancelada pois não foi definido um arquivo de saida.");
      return;
    }
    SetParametroImpressao("SalvarComo", destino);
    if (aADCNota) SetParametroImpressao("xmlCancelamento", GetGovUtils().CompressXml(*aADCNota));
    // The temporary string behind c_str() lives until the whole call ends, so the pointer stays
    // valid while ExecutarImpressao uses it.
    ExecutarImpressao(aXml, ("Exportando para o arquivo: " + destino).c_str(), &IzelCFeSatImpressor::Exportar, aFim);
  });
}

void TzelCFeSat::ExportarCFeSAT(const std::string& aLoteNotas, const std::string& aArquivoModelo,
                                TFormatoExportacao aFormato, const std::string& aSalvarComo) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  const ImpressaoPropria propria(*this);
  DoOnProgressLog("Iniciando a exportação do CFe SAT");
  ExportarExtrato(aLoteNotas, nullptr, aArquivoModelo, aFormato, aSalvarComo, "Finalizando a exportação do CFe SAT.");
}

void TzelCFeSat::ExportarCFeSATCancelada(const std::string& aADNota, const std::string& aADCNota,
                                         const std::string& aArquivoModelo, TFormatoExportacao aFormato,
                                         const std::string& aSalvarComo) {
  const TzelEmUso::Entrada entrada = EntrarDocumento();
  const ImpressaoPropria propria(*this);
  DoOnProgressLog("Iniciando a exportação do CFe SAT Cancelado");
  // Runs before the target is looked at: a pair that does not match throws even when aSalvarComo
  // is blank.
  CheckXmlsParaCancelamentoValidos(aADNota, aADCNota);
  ExportarExtrato(aADNota, &aADCNota, aArquivoModelo, aFormato, aSalvarComo,
                  "Finalizando a exportação do CFe SAT Cancelado.");
}

}  // namespace zel
