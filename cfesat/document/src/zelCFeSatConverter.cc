#include "cfesat/zelCFeSatConverter.h"

#include "cfesat/zelCFeSatDataSets.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/format.h"
#include "zel/platform/fs.h"
#include "zelgov/zelGovX.h"

namespace zel {

namespace {

enum class Comando { Nenhum, Incluir, IncluirItem, SalvarItem, Salvar, Cancelar, IncluirParte, SalvarParte };

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Commands are compared exactly: "incluir" is a field line.
Comando ComandoDe(std::string_view chave) {
  if (chave == "INCLUIR") return Comando::Incluir;
  if (chave == "INCLUIRITEM") return Comando::IncluirItem;
  if (chave == "SALVARITEM") return Comando::SalvarItem;
  if (chave == "SALVAR") return Comando::Salvar;
  if (chave == "CANCELAR") return Comando::Cancelar;
  if (chave == "INCLUIRPARTE") return Comando::IncluirParte;
  if (chave == "SALVARPARTE") return Comando::SalvarParte;
  return Comando::Nenhum;
}

// The line as the failure message shows it: a control character (NUL
// included, which would end the message) is shown as "?".
std::string LinhaLegivel(std::string_view linha) {
  std::string texto(linha);
  for (char& c : texto) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
  }
  return texto;
}

// Anything at the name is taken as the file meant: a FIFO or a folder is
// refused by the read, never converted as batch text.
bool EhArquivo(const std::string& aTX2) { return aTX2.find_first_of("\r\n") == std::string::npos && fs::Exists(aTX2); }

// A refusal as the converter's exception; its error-log line is written by
// the guard, which bounds a burst of them.
class Recusada final : public EzelCFeSatConverterException {
 public:
  explicit Recusada(const std::string& aMensagem)
      : EzelCFeSatConverterException(aMensagem, "", nullptr, "EzelCFeSatConverterException") {}
};

}  // namespace

TzelCFeSatConverter::TzelCFeSatConverter()
    : FEmUso([](const std::string& aMensagem) { throw Recusada(aMensagem); },
             [this](const std::string& aLinha) {
               WriteErrorLogLine(FDiretorioLogErro, "cfesat_exception.log", "EzelCFeSatConverterException", aLinha);
             }) {}
TzelCFeSatConverter::~TzelCFeSatConverter() = default;

TzelEmUso::Entrada TzelCFeSatConverter::Entrar(TzelEmUso::Tipo aTipo) { return TzelEmUso::Entrada(FEmUso, aTipo); }

TzelCFeSatDataSets& TzelCFeSatConverter::DataSets() {
  if (!FCFeSatDataSets) FCFeSatDataSets = std::make_unique<TzelCFeSatDataSets>();
  FCFeSatDataSets->SetDiretorioLogErro(FDiretorioLogErro);
  // The model's progress goes out as ours, so a handler's call back is seen.
  TOnProgressLog progresso;
  if (FOnProgressLog) progresso = [this](const std::string& aMensagem) { DoOnProgressLog(aMensagem); };
  FCFeSatDataSets->SetOnProgressLog(std::move(progresso));
  return *FCFeSatDataSets;
}

void TzelCFeSatConverter::DoOnProgressLog(const std::string& aMensagem) {
  if (!FOnProgressLog) return;
  const TzelEmUso::Evento evento(FEmUso);
  FOnProgressLog(aMensagem);
}

std::string TzelCFeSatConverter::ConverterTx2ParaXml(const std::string& aTX2, TVersaoEsquema aVersaoEsquema) {
  const TzelEmUso::Entrada entrada = Entrar(TzelEmUso::Tipo::Documento);
  // From a handler of a conversion in progress: this batch gets a model of
  // its own, and the first one's is back untouched afterwards.
  struct Vez {
    TzelCFeSatConverter& c;
    const bool aninhada = c.FConvertendo;
    std::unique_ptr<TzelCFeSatDataSets> guardados = aninhada ? std::move(c.FCFeSatDataSets) : nullptr;
    explicit Vez(TzelCFeSatConverter& aC) : c(aC) { c.FConvertendo = true; }
    ~Vez() {
      if (aninhada) c.FCFeSatDataSets = std::move(guardados);
      else c.FConvertendo = false;
    }
  } vez(*this);
  DataSets().SetVersaoEsquema(aVersaoEsquema);
  DoOnProgressLog("Versão de esquema selecionada: " + VersaoEsquemaToStr(DataSets().VersaoEsquema()));

  const std::string modelo = GetGovUtils().ExpandPath(FDiretorioTemplates + "Conversor/" + "CFeSatDataSets.xml");
  if (!fs::FileExists(modelo)) {
    throw EzelCFeSatConverterArquivoTemplateNaoEncontradoException(
        Format("Arquivo de template do conversor não encontrado: %s", {modelo}), "");
  }
  DataSets().SetArquivoConversorXml(modelo);
  DoOnProgressLog("Arquivo conversor configurado: " + DataSets().ArquivoConversorXml());

  // The text and the batch live in this call only.
  std::string conteudo;
  const std::string_view tx2 = CarregarTx2(aTX2, conteudo);
  std::string lote;
  Interpretar(tx2, lote);

  DoOnProgressLog("Retornando lote de CFe SAT convertido");
  RecolherLote(lote);
  return lote;
}

// Moves the CF-e the facade saved into the result text, so the batch is
// never held twice (and pages are touched once).
void TzelCFeSatConverter::RecolherLote(std::string& aLote) {
  TStringList& lote = DataSets().LoteCFeSat();
  for (int i = 0; i < lote.Count(); ++i) {
    aLote += lote[i];
    aLote += "\r\n";
  }
  lote.Clear();
}

std::string_view TzelCFeSatConverter::CarregarTx2(const std::string& aTX2, std::string& aConteudo) {
  DoOnProgressLog("Carregando arquivo de integração TX2");
  // A batch that mixes UTF-8 with another encoding is refused, naming its
  // first line that is not UTF-8: read either way, some values would change.
  const auto decodificar = [this](std::string_view aBytes, const std::string& aOrigem) {
    try {
      return codepage::DecodeFileText(aBytes, aOrigem);
    } catch (const Exception& e) {
      throw EzelCFeSatConverterCarregarTx2Exception(e.what(), FDiretorioLogErro);
    }
  };
  std::string_view tx2 = aTX2;
  if (EhArquivo(aTX2)) {
    // A byte-order mark decides; else UTF-8 when valid; else windows-1252.
    std::string bytes;
    try {
      bytes = fs::ReadFile(aTX2);
    } catch (const Exception& e) {
      throw EzelCFeSatConverterCarregarTx2Exception(e.what(), FDiretorioLogErro);
    }
    aConteudo = decodificar(bytes, "o arquivo " + aTX2);
    tx2 = aConteudo;
  } else if (aTX2.starts_with("\xEF\xBB\xBF") || aTX2.starts_with("\xFF\xFE") || aTX2.starts_with("\xFE\xFF") ||
             !codepage::IsValidUtf8(aTX2)) {
    // Text is read by the same rule as a file.
    aConteudo = decodificar(aTX2, "o TX2");
    tx2 = aConteudo;
  }
  if (tx2.find_first_not_of("\r\n") == std::string_view::npos) {
    throw EzelCFeSatConverterCarregarTx2Exception("Conteúdo do tx2 a ser convertido é inválido.", FDiretorioLogErro);
  }
  DoOnProgressLog("Finalizando carregamento arquivo de integração TX2");
  return tx2;
}

void TzelCFeSatConverter::Interpretar(std::string_view aTX2, std::string& aLote) {
  TzelCFeSatDataSets& ds = DataSets();
  ds.LoteCFeSat().Clear();
  aLote.clear();
  // Untouched reserved pages cost nothing; the XML is about 1.3 times the TX2.
  aLote.reserve(aTX2.size() + aTX2.size() / 2);
  DoOnProgressLog("Populando Dataset de Lotes CFe SAT utilizando conteúdo do arquivo TX2");
  std::string nome;  // reused: no allocation per field line
  std::size_t indice = 0;
  // Lines end at CR LF, lone CR or lone LF; views into the text, no copies.
  for (std::size_t inicio = 0; inicio < aTX2.size(); ++indice) {
    std::size_t fim = inicio;
    while (fim < aTX2.size() && aTX2[fim] != '\r' && aTX2[fim] != '\n') ++fim;
    const std::string_view linha(aTX2.data() + inicio, fim - inicio);
    inicio = fim + ((fim + 1 < aTX2.size() && aTX2[fim] == '\r' && aTX2[fim + 1] == '\n') ? 2 : 1);
    if (linha.empty()) continue;
    const std::size_t igual = linha.find('=');
    const std::string_view antes = linha.substr(0, igual);
    const std::string_view depois = igual == std::string_view::npos ? std::string_view() : linha.substr(igual + 1);
    const Comando comando = ComandoDe(Trim(antes));
    auto falhaDaLinha = [&](const std::exception& e) {
      return EzelCFeSatConverterErroConverterLinhaException(
          Format("Não foi possível converter a Linha: [%d] %s\rErro: %s",
                 {static_cast<long>(indice), LinhaLegivel(linha), std::string(e.what())}),
          "");
    };
    try {
      switch (comando) {
        case Comando::Incluir: ds.Incluir(); break;
        case Comando::IncluirItem: ds.IncluirItem(); break;
        case Comando::SalvarItem:
          if (ds.StateItem() != data::dsInsert && ds.StateItem() != data::dsEdit) {
            throw falhaDaLinha(Exception("Nenhum item aberto para salvar."));
          }
          ds.SalvarItem();
          break;
        case Comando::Salvar:
          ds.Salvar();
          RecolherLote(aLote);
          break;
        case Comando::Cancelar: ds.Cancelar(); break;
        case Comando::IncluirParte: ds.IncluirPart(std::string(depois)); break;
        case Comando::SalvarParte: ds.SalvarPart(std::string(depois)); break;
        case Comando::Nenhum:
          // Stored as given: the model escapes values when it renders them, so
          // a value cut to its field's size never splits an entity.
          try {
            nome.assign(antes);
            ds.Campo(nome).SetAsString(depois);
          } catch (const std::exception& e) {
            throw falhaDaLinha(e);
          }
          break;
      }
    } catch (const EzelCFeSatDataSetException& e) {
      // A CF-e that fails in the model fails the batch, naming its line.
      throw falhaDaLinha(e);
    }
  }
  const data::TDataSetState estado = ds.State();
  if (estado == data::dsEdit || estado == data::dsInsert) {
    throw EzelCFeSatConverterSalvarCFeSatException("CFe SAT não foi Salvo.", "");
  }
  DoOnProgressLog("Finalizando a população do Dataset de Lotes CFe SAT");
}

}  // namespace zel
