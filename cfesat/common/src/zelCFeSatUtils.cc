#include "cfesat/zelCFeSatUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "cfesat/zelCFeSatException.h"
#include "zel/platform/clock.h"
#include "zel/platform/codepage.h"
#include "zel/platform/format.h"
#include "zel/platform/fs.h"
#include "zel/platform/xml_spans.h"
#include "zelgov/zelGovX.h"

namespace zel {

namespace {

struct UF {
  const char* sigla;
  int codigo;
};

constexpr UF kUFs[] = {{"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
                       {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
                       {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
                       {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53}};

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsAbsolute(const std::string& path) { return !path.empty() && fs::IsDelimiter(path[0]); }

std::string AttributeFromXPath(const std::string& aXml, const char* xpath, bool aCompleto) {
  std::string value;
  if (!GetGovUtils().XPathSelectSingleNode(aXml, xpath, value, "", true)) return {};
  if (aCompleto) return value;
  // Without the leading "CFe".
  if (value.size() <= 3) return {};
  return value.substr(3, 49);
}

}  // namespace

// SAT answer -----------------------------------------------------------------

std::string TrataRespostaDLL(const char* aResposta, bool aEmulador) {
  if (aResposta == nullptr) return {};
  const std::string_view bytes(aResposta);
  std::string text = aEmulador ? codepage::FromSystem(bytes) : std::string(bytes);
  if (!codepage::IsValidUtf8(text)) text = codepage::Cp1252ToUtf8(bytes);
  return text;
}

std::string RetornaCampoRespostaSAT(const std::string& aResposta, TRetornoEnviarCancelarVenda aCampo) {
  try {
    TzelStringParse parse;
    parse.SetDemiliter("|");
    parse.SetText(aResposta);
    return parse.GetItem(static_cast<int>(aCampo));
  } catch (...) {
    std::throw_with_nested(EzelCFeSatRetornaCampoRespostaSATException("Erro tratar resposta de retorno do SAT.", ""));
  }
}

// States -----------------------------------------------------------------------

TStringArray GetListaUFs() {
  TStringArray list;
  for (const UF& uf : kUFs) list.emplace_back(uf.sigla);
  return list;
}

int GetCodigoUF(const std::string& aUF) {
  for (const UF& uf : kUFs) {
    if (SameTextAscii(uf.sigla, aUF)) return uf.codigo;
  }
  throw EzelCFeSatGetCodigoUFException("Problema ao selecionar código da uf: " + aUF, "");
}

// Text ---------------------------------------------------------------------------

std::string EscaparCaracteresEspeciaisXml(const std::string& aTexto) {
  // Most values hold none of the five: nothing to replace.
  if (aTexto.find_first_of("'\"<>&") == std::string::npos) return aTexto;
  std::string s = aTexto;
  s = ReplaceAll(s, "'", "&apos;");
  s = ReplaceAll(s, "\"", "&quot;");
  s = ReplaceAll(s, "<", "&lt;");
  s = ReplaceAll(s, ">", "&gt;");
  s = ReplaceAll(s, "&", "&amp;");
  s = ReplaceAll(s, "&amp;apos;", "&apos;");
  s = ReplaceAll(s, "&amp;quot;", "&quot;");
  s = ReplaceAll(s, "&amp;lt;", "&lt;");
  s = ReplaceAll(s, "&amp;gt;", "&gt;");
  s = ReplaceAll(s, "&amp;amp;", "&amp;");
  return s;
}

std::string EscaparTextoXml(const std::string& aTexto) {
  if (aTexto.find_first_of("'\"<>&") == std::string::npos) return aTexto;
  std::string s;
  s.reserve(aTexto.size() + 16);
  for (char c : aTexto) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      case '\'': s += "&apos;"; break;
      default: s += c;
    }
  }
  return s;
}

bool StringNumerica(const std::string& aTexto) { return AllDigits(aTexto); }

bool CnpjValido(std::string_view aCnpj) { return aCnpj.size() == 14 && AllDigits(aCnpj); }

bool ChaveAcessoValida(std::string_view aChave) { return aChave.size() == 44 && AllDigits(aChave); }

bool ContemSemCaixa(std::string_view aTexto, std::string_view aTrecho) {
  const auto igual = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(aTexto.begin(), aTexto.end(), aTrecho.begin(), aTrecho.end(), igual) != aTexto.end();
}

// XPath and tags -------------------------------------------------------------------

int GetNumNotasXPath(const std::string& aXml) {
  std::vector<std::string> nodes;
  if (!GetGovUtils().XPathSelectNodes(aXml, "//infCFe", nodes, "", false)) return 0;
  return static_cast<int>(nodes.size());
}

std::string getXmlNotaXPath(int aIndex, const std::string& aXml, const std::string& aElemento) {
  std::vector<std::string> nodes;
  if (!GetGovUtils().XPathSelectNodes(aXml, ".//" + aElemento, nodes, "", false)) return {};
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= nodes.size()) return {};
  return nodes[static_cast<std::size_t>(aIndex)];
}

std::string GetValueTag(const std::string& aTag, const std::string& aTexto, const std::string& aTagPai,
                        int /*aIndex*/) {
  auto between = [](const std::string& tag, const std::string& text) -> std::string {
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    const std::size_t openPos = text.find(open);
    const std::size_t closePos = text.find(close);
    if (openPos == std::string::npos || closePos == std::string::npos) return {};
    const std::size_t start = openPos + tag.size() + 2;
    if (closePos < start) return {};
    return text.substr(start, closePos - start);
  };
  if (aTagPai.empty()) return between(aTag, aTexto);
  return between(aTag, between(aTagPai, aTexto));
}

std::string getIDNotaXPath(const std::string& aXml, bool aCompleto) {
  return AttributeFromXPath(aXml, "//infCFe/@Id", aCompleto);
}

std::string getchCancNotaXPath(const std::string& aXml, bool aCompleto) {
  return AttributeFromXPath(aXml, "//infCFe/@chCanc", aCompleto);
}

// Folders and paths -----------------------------------------------------------------

bool zelDirectoryExists(const std::string& aPath) {
  struct stat st {};
  if (::stat(fs::NormalizeDelimiters(aPath).c_str(), &st) != 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      case ELOOP:
      case EINVAL: return false;
      default: return true;
    }
  }
  return S_ISDIR(st.st_mode);
}

void FixSlash(std::string& aPath) {
  if (!aPath.empty() && !fs::IsDelimiter(aPath.back())) aPath += '/';
}

std::string GetActualDir() {
  std::string dir = fs::ExeDir();
  if (!zelDirectoryExists(dir)) {
    throw EzelCFeSatDirNotFoundException("Não foi possível encontrar o Diretório Atual: " + dir, "");
  }
  return dir;
}

std::string ExpandPath(const std::string& aPath) {
  if (aPath.empty()) return fs::ExeDir();
  std::string path = fs::NormalizeDelimiters(aPath);
  if (!IsAbsolute(path)) path = GetActualDir() + path;
  return ExpandPathFull(path);
}

std::string ExpandPathFull(const std::string& aPath) {
  const std::string path = fs::NormalizeDelimiters(aPath);
  std::string result;
  // Only a relative path can be taken relative to the executable's folder.
  const std::string underExe = IsAbsolute(path) ? std::string() : GetActualDir() + path;
  if (!underExe.empty() && (fs::FileExists(underExe) || zelDirectoryExists(underExe))) {
    result = underExe;
  } else {
    result = path;
  }
  if (zelDirectoryExists(result)) FixSlash(result);
  return result;
}

std::string GetLogFileNameSAT(const std::string& aNome, const std::string& aNumeroSessao,
                              const std::string& aExtensao) {
  // Two names made one after the other carry different time stamps.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string sessao = aNumeroSessao.empty() ? std::string() : "-" + aNumeroSessao;
  const sys::LocalTime now = sys::LocalNow();
  const std::tm& tm = now.tm;
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d-%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, now.milliseconds);
  return std::string(stamp) + sessao + "-" + aNome + "." + aExtensao;
}

// Batch ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kAbreCFe = "<CFe";
constexpr std::string_view kFechaCFe = "</CFe>";
// Each search for the next "<CFe" resumes this far after the previous hit.
constexpr std::size_t kPassoCFe = 9;

// Bytes the batch searches of this thread have looked at.
thread_local std::uint64_t tBytesExaminados = 0;

std::size_t Buscar(std::string_view aLote, std::string_view aTexto, std::size_t aDe) {
  const std::size_t pos = aLote.find(aTexto, aDe);
  const std::size_t fim = pos == std::string_view::npos ? aLote.size() : pos + aTexto.size();
  if (fim > aDe) tBytesExaminados += fim - aDe;
  return pos;
}

// Start of the aIndex-th "<CFe", or npos.
std::size_t FindCFe(std::string_view aLote, int aIndex) {
  std::size_t pos = Buscar(aLote, kAbreCFe, 0);
  for (int i = 0; i < aIndex && pos != std::string_view::npos; ++i) pos = Buscar(aLote, kAbreCFe, pos + kPassoCFe);
  return pos;
}

}  // namespace

int GetNumCFes(const std::string& aLote) {
  int count = 0;
  for (std::size_t pos = Buscar(aLote, kAbreCFe, 0); pos != std::string::npos;
       pos = Buscar(aLote, kAbreCFe, pos + kPassoCFe)) {
    ++count;
  }
  return count;
}

std::string GetCFeByIndex(int aIndex, const std::string& aLote) {
  if (aIndex < 0) return {};
  const std::size_t start = FindCFe(aLote, aIndex);
  if (start == std::string::npos) return {};
  const std::size_t end = Buscar(aLote, kFechaCFe, start);
  if (end == std::string::npos) return {};
  return aLote.substr(start, end + kFechaCFe.size() - start);
}

void ForEachCFe(std::string_view aLote, const std::function<void(int, std::string_view)>& aVisitar) {
  std::size_t fecha = std::string_view::npos;
  bool fechaBuscada = false;
  int index = 0;
  for (std::size_t inicio = Buscar(aLote, kAbreCFe, 0); inicio != std::string_view::npos;
       inicio = Buscar(aLote, kAbreCFe, inicio + kPassoCFe)) {
    // Starts only grow: the first "</CFe>" at or after the previous start is
    // also the first after this one unless it lies before it, and when there
    // was none there is none now. So each byte is searched once.
    if (!fechaBuscada || (fecha != std::string_view::npos && fecha < inicio)) {
      fecha = Buscar(aLote, kFechaCFe, inicio);
      fechaBuscada = true;
    }
    const std::string_view cfe =
        fecha == std::string_view::npos ? std::string_view() : aLote.substr(inicio, fecha + kFechaCFe.size() - inicio);
    aVisitar(index++, cfe);
  }
}

TStringArray GetCFes(const std::string& aLote) {
  TStringArray cfes;
  ForEachCFe(aLote, [&](int, std::string_view cfe) { cfes.emplace_back(cfe); });
  return cfes;
}

std::uint64_t TEST_BytesExaminadosLote() { return tBytesExaminados; }

namespace {

// The 44 characters after "CFe" in the attribute of the document's first
// infCFe, read from the parsed document: quotes, blanks and comments are the
// parser's business. "" when there is no such attribute or no document.
std::string ChaveDoAtributo(const std::string& aXml, const char* aAtributo) {
  std::string valor;
  try {
    const std::string caminho = std::string("//*[local-name()=\"infCFe\"]/@") + aAtributo;
    if (!GetGovUtils().XPathSelectSingleNode(aXml, caminho, valor, "", true)) return {};
  } catch (const std::exception&) {
    return {};
  }
  if (!valor.starts_with("CFe")) return {};
  return valor.substr(3, 44);
}

}  // namespace

std::string GetChaveXml(const std::string& aXml) {
  std::string chave = ChaveDoAtributo(aXml, "Id");
  if (chave.empty()) throw EzelCFeSatGetChaveXmlException("Não foi encontrado chave no Xml.", "");
  return chave;
}

std::string GetChaveCanceladaXml(const std::string& aXml) { return ChaveDoAtributo(aXml, "chCanc"); }

// Shared objects and schema version -------------------------------------------------------

TzelGovUtils& GetGovUtils() {
  // Kept until the process ends; a failed creation is retried on the next call.
  static TzelGovUtils* utils = new TzelGovUtils();
  return *utils;
}

std::string VersaoEsquemaToStr(TVersaoEsquema aVersao) {
  switch (aVersao) {
    case TVersaoEsquema::ve0006: return "ve_0006";
  }
  return {};
}

TVersaoEsquema StrToVersaoEsquema(const std::string& aVersao) {
  if (aVersao == "ve0006") return TVersaoEsquema::ve0006;
  throw EzelCFeSatStrToVersaoEsquemaException(
      Format("Versão de Esquema informado: %s não é suportada. \rUtilize: ve0006", {aVersao}), "");
}

}  // namespace zel

namespace zel {

std::string PreencherTemplate(const std::string& aTemplate, const std::vector<std::string>& aArgs) {
  std::string out;
  out.reserve(aTemplate.size() + 256);
  std::size_t next = 0;
  for (std::size_t i = 0; i < aTemplate.size(); ++i) {
    if (aTemplate[i] == '%' && i + 1 < aTemplate.size()) {
      if (aTemplate[i + 1] == 's') {
        if (next < aArgs.size()) out += aArgs[next];
        ++next;
        ++i;
        continue;
      }
      if (aTemplate[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += aTemplate[i];
  }
  return out;
}

namespace {

constexpr const char* kSegredos[] = {"codigo", "senha", "proxy_senha"};
constexpr std::string_view kMascara = "********";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Local part (after any prefix) of a name matches a secret, ignoring case.
bool NomeSecreto(std::string_view nome) {
  const std::size_t colon = nome.rfind(':');
  if (colon != std::string_view::npos) nome.remove_prefix(colon + 1);
  for (const char* s : kSegredos) {
    const std::string_view sv(s);
    if (nome.size() == sv.size() &&
        std::equal(nome.begin(), nome.end(), sv.begin(), [](char a, char b) { return Lower(a) == Lower(b); })) {
      return true;
    }
  }
  return false;
}

bool Espaco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Varredura {
  std::string saida;
  std::vector<std::string> nomes;  // every element, in document order
};

// For a document the parser has accepted: the content of each secret element
// (everything between its start and end tag) becomes the mask, and every
// other byte stays as written. Nothing when the text holds something this
// reader does not follow (a DOCTYPE) or its tags do not pair up.
std::optional<Varredura> MascararDocumento(std::string_view xml) {
  const std::optional<std::vector<xml::ElementSpan>> elementos = xml::ElementSpans(xml);
  if (!elementos) return std::nullopt;
  Varredura v;
  std::size_t copiado = 0;
  for (const xml::ElementSpan& e : *elementos) {
    v.nomes.emplace_back(e.name);
    // Inside a secret element already masked: it goes with its content.
    if (e.begin < copiado || e.Empty() || !NomeSecreto(e.name)) continue;
    v.saida.append(xml.substr(copiado, e.contentBegin - copiado));
    v.saida.append(kMascara);
    copiado = e.contentEnd;
  }
  v.saida.append(xml.substr(copiado));
  return v;
}

// The qualified name of each node text "<name ...".
std::vector<std::string> NomesDosNos(const std::vector<std::string>& aNos) {
  std::vector<std::string> nomes;
  nomes.reserve(aNos.size());
  for (const std::string& no : aNos) nomes.emplace_back(xml::NameAt(no, 1));
  return nomes;
}

// The parser's view agrees with the reader's: the same elements in the same
// order, and in the masked text no secret element keeps any other text.
bool ConfirmadoPeloParser(const std::string& aXml, const Varredura& aVarredura) {
  try {
    TzelGovUtils& utils = GetGovUtils();
    std::vector<std::string> nos;
    if (!utils.XPathSelectNodes(aXml, "//*", nos, "", false)) return false;
    if (NomesDosNos(nos) != aVarredura.nomes) return false;
    std::vector<std::string> textos;
    if (!utils.XPathSelectNodes(aVarredura.saida, "//*", nos, "", false) ||
        !utils.XPathSelectNodes(aVarredura.saida, "//*", textos, "", true) || textos.size() != nos.size()) {
      return false;
    }
    const std::vector<std::string> nomes = NomesDosNos(nos);
    for (std::size_t k = 0; k < nomes.size(); ++k) {
      if (NomeSecreto(nomes[k]) && !textos[k].empty() && textos[k] != kMascara) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;  // not a document the parser accepts
  }
}

// A start or end tag at `i` that is well-formed on its own (quoted attribute
// values without "<"): its end, or 0. `nome` and `abre` describe it.
std::size_t TagIsolada(std::string_view xml, std::size_t i, std::string_view& nome, bool& abre) {
  std::size_t p = i + 1;
  const bool fecha = p < xml.size() && xml[p] == '/';
  if (fecha) ++p;
  nome = xml::NameAt(xml, p);
  if (nome.empty()) return 0;
  p += nome.size();
  if (!fecha) {
    for (;;) {
      std::size_t q = p;
      while (q < xml.size() && Espaco(xml[q])) ++q;
      const std::string_view atributo = xml::NameAt(xml, q);
      if (q == p || atributo.empty()) break;
      q += atributo.size();
      while (q < xml.size() && Espaco(xml[q])) ++q;
      if (q >= xml.size() || xml[q] != '=') return 0;
      ++q;
      while (q < xml.size() && Espaco(xml[q])) ++q;
      if (q >= xml.size() || (xml[q] != '"' && xml[q] != '\'')) return 0;
      const std::size_t f = xml.find_first_of(xml[q] == '"' ? "\"<" : "'<", q + 1);
      if (f == std::string_view::npos || xml[f] == '<') return 0;
      p = f + 1;
    }
  }
  while (p < xml.size() && Espaco(xml[p])) ++p;
  abre = !fecha;
  if (!fecha && p < xml.size() && xml[p] == '/') {
    abre = false;  // empty element: no content to mask
    ++p;
  }
  if (p >= xml.size() || xml[p] != '>') return 0;
  return p + 1;
}

// For text the parser refuses: tags that stand on their own are kept, every
// other run of text (comments and broken markup included) becomes the mask.
std::string MascararTodoTexto(std::string_view xml) {
  std::string out;
  std::size_t inicioTexto = 0;
  bool segredoAberto = false;
  const auto fecharTexto = [&](std::size_t fim) {
    if (fim > inicioTexto || segredoAberto) out.append(kMascara);
    segredoAberto = false;
  };
  for (std::size_t i = 0; i < xml.size();) {
    // A CDATA section, comment or processing instruction is text as a whole,
    // even where it holds something that looks like a tag.
    const std::string_view resto = xml.substr(i);
    std::string_view fimTexto;
    if (resto.starts_with("<![CDATA[")) fimTexto = "]]>";
    else if (resto.starts_with("<!--")) fimTexto = "-->";
    else if (resto.starts_with("<?")) fimTexto = "?>";
    if (!fimTexto.empty()) {
      const std::size_t p = xml.find(fimTexto, i + 2);
      i = p == std::string_view::npos ? xml.size() : p + fimTexto.size();
      continue;
    }
    std::string_view nome;
    bool abre = false;
    const std::size_t fim = xml[i] == '<' ? TagIsolada(xml, i, nome, abre) : 0;
    if (fim == 0) {
      ++i;
      continue;
    }
    fecharTexto(i);
    out.append(xml.substr(i, fim - i));
    segredoAberto = abre && NomeSecreto(nome);
    inicioTexto = i = fim;
  }
  fecharTexto(xml.size());
  return out;
}

}  // namespace

std::string MascararSegredosRede(const std::string& aXml) {
  if (const std::optional<Varredura> v = MascararDocumento(aXml)) {
    if (ConfirmadoPeloParser(aXml, *v)) return v->saida;
  }
  return MascararTodoTexto(aXml);
}

}  // namespace zel
