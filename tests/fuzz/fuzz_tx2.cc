// TX2 converter: any text converts into well-formed CF-e XML, one document
// per CR LF line, or fails with the project's exception and a message. A
// value reaches the XML unchanged: each field the document writes holds one
// of the values its TX2 lines gave it in that CF-e (as the reader gets them:
// an entity already written as one reads as its character), and the fields of the software house and the issuer given
// in a CF-e are all there.
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cfesat/zelCFeSatConverter.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "fuzz_support.h"
#include "zel/platform/xml.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Campo {
  std::string nome;  // as the template writes it
  bool visible = false, elemento = false, livre = false;
  int tamanho = 0;
};

// The template's fields by name in small letters.
const std::map<std::string, Campo>& Campos() {
  static const std::map<std::string, Campo>* const campos = [] {
    auto* out = new std::map<std::string, Campo>;
    const std::string text =
        zel::fuzz::Utils().LoadFromFile(std::string(ZEL_SOURCE_DIR) + "Templates/Conversor/CFeSatDataSets.xml");
    zel::xml::DocPtr doc = zel::xml::ParseXml(text);
    auto attr = [](xmlNodePtr n, const char* name) {
      xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
      std::string s = v != nullptr ? reinterpret_cast<const char*>(v) : "";
      xmlFree(v);
      return s;
    };
    for (xmlNodePtr part = xmlDocGetRootElement(doc.get())->children; part != nullptr; part = part->next) {
      for (xmlNodePtr sec = part->children; sec != nullptr; sec = sec->next) {
        if (sec->type != XML_ELEMENT_NODE) continue;
        for (xmlNodePtr c = sec->children; c != nullptr; c = c->next) {
          if (c->type != XML_ELEMENT_NODE || attr(c, "nome").empty()) continue;
          Campo campo{attr(c, "nome"), attr(c, "visible") == "s", attr(c, "tpnode") == "elemento",
                      attr(c, "textolivre") == "s", std::atoi(attr(c, "tamanho").c_str())};
          out->emplace(Lower(campo.nome), campo);
        }
        break;
      }
    }
    return out;
  }();
  return *campos;
}

// Fields written whenever a CF-e gives them a value.
const std::set<std::string> kSempreEscritos = {"cnpj_b11", "signac_b12", "numerocaixa_b14",   "cnpj_c02",
                                               "ie_c12",   "im_c13",     "cregtribissqn_c15", "indratissqn_c16"};

std::string NomeXml(const std::string& nome) { return nome.substr(0, nome.find('_')); }

std::string Trim(const std::string& text, const char* blanks) {
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The value as the document's reader gets it back.
std::string Esperado(const std::string& valor) {
  std::string s = zel::EscaparCaracteresEspeciaisXml(valor);
  s = Replace(s, "&lt;", "<");
  s = Replace(s, "&gt;", ">");
  s = Replace(s, "&quot;", "\"");
  s = Replace(s, "&apos;", "'");
  return Replace(s, "&amp;", "&");
}

// One CF-e of the TX2: every value each field was given, by field.
using Valores = std::map<std::string, std::vector<std::string>>;

// The CF-e the text saves, in order; false when the commands cannot be
// followed for sure (a command written with other blanks around it).
bool Documentos(const std::string& text, std::vector<Valores>* docs) {
  static const std::set<std::string> kComandos = {"INCLUIR",  "INCLUIRITEM",  "SALVARITEM", "SALVAR",
                                                  "CANCELAR", "INCLUIRPARTE", "SALVARPARTE"};
  Valores aberto;
  bool emCurso = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    const std::string antes = line.substr(0, eq);
    const std::string chave = Trim(antes, " ");
    if (kComandos.count(Trim(antes, " \t\v\f")) != 0 && chave != Trim(antes, " \t\v\f")) return false;
    if (kComandos.count(chave) != 0) {
      if (chave == "INCLUIR") {
        aberto.clear();
        emCurso = true;
      } else if (chave == "CANCELAR") {
        emCurso = false;
      } else if (chave == "SALVAR" && emCurso) {
        docs->push_back(aberto);
        emCurso = false;
      }
      continue;
    }
    if (eq == std::string::npos || !emCurso) continue;
    aberto[Lower(antes)].push_back(line.substr(eq + 1));
  }
  return true;
}

// Every element's text and attribute's value, by name.
void Escritos(xmlNodePtr node, std::map<std::string, std::vector<std::string>>& elementos,
              std::map<std::string, std::vector<std::string>>& atributos) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    bool folha = true;
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) folha = folha && c->type != XML_ELEMENT_NODE;
    if (folha) {
      xmlChar* v = xmlNodeGetContent(node);
      elementos[reinterpret_cast<const char*>(node->name)].push_back(v != nullptr ? reinterpret_cast<const char*>(v)
                                                                                  : "");
      xmlFree(v);
    }
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
      xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
      atributos[reinterpret_cast<const char*>(a->name)].push_back(v != nullptr ? reinterpret_cast<const char*>(v) : "");
      xmlFree(v);
    }
    Escritos(node->children, elementos, atributos);
  }
}

void ChecarValores(const Valores& valores, const std::string& xml, const std::string& tx2) {
  std::map<std::string, std::vector<std::string>> elementos, atributos;
  zel::xml::DocPtr doc = zel::xml::ParseXml(xml);
  Escritos(xmlDocGetRootElement(doc.get()), elementos, atributos);
  // What each XML name may hold: the values of every field written under it.
  std::map<std::string, std::set<std::string>> permitidos[2];
  std::set<std::string> nomes[2];
  for (const auto& [nome, lista] : valores) {
    const auto campo = Campos().find(nome);
    if (campo == Campos().end() || !campo->second.visible) continue;
    const std::string xmlNome = NomeXml(campo->second.nome);
    nomes[campo->second.elemento].insert(xmlNome);
    for (const std::string& v : lista) {
      // Free text longer than its field is cut to it.
      if (campo->second.livre &&
          zel::EscaparCaracteresEspeciaisXml(v).size() > static_cast<std::size_t>(campo->second.tamanho)) {
        nomes[campo->second.elemento].erase(xmlNome);
        permitidos[campo->second.elemento][xmlNome].insert("\x01livre");
      }
      permitidos[campo->second.elemento][xmlNome].insert(Esperado(v));
    }
  }
  for (int elemento = 0; elemento < 2; ++elemento) {
    const auto& escritos = elemento ? elementos : atributos;
    for (const auto& [xmlNome, textos] : escritos) {
      const auto p = permitidos[elemento].find(xmlNome);
      if (p == permitidos[elemento].end() || p->second.count("\x01livre") != 0) continue;
      for (const std::string& t : textos) {
        zel::fuzz::Check(p->second.count(t) != 0, "a value reached the XML changed",
                         tx2 + "\n--\n" + xml + "\n--\n" + xmlNome + "=" + t);
      }
    }
  }
  for (const std::string& nome : kSempreEscritos) {
    const auto v = valores.find(nome);
    if (v == valores.end()) continue;
    const std::string ultimo = v->second.back();
    if (ultimo.empty() || (ultimo.size() == 4 && Lower(ultimo) == "null")) continue;
    const Campo& campo = Campos().at(nome);
    const auto& escritos = (campo.elemento ? elementos : atributos)[NomeXml(campo.nome)];
    zel::fuzz::Check(std::find(escritos.begin(), escritos.end(), Esperado(ultimo)) != escritos.end(),
                     "a value given did not reach the XML", tx2 + "\n--\n" + xml + "\n--\n" + nome + "=" + ultimo);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Error-log lines stay in the harness's own folder, removed at exit.
  zel::SetDiretorioLogErroPadrao(zel::fuzz::TempFolder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static zel::TzelCFeSatConverter* converter = [] {
    auto* c = new zel::TzelCFeSatConverter;
    c->SetDiretorioTemplates(std::string(ZEL_SOURCE_DIR) + "Templates/");
    c->SetDiretorioLogErro(zel::fuzz::TempFolder());
    return c;
  }();
  std::string tx2(reinterpret_cast<const char*>(data), size);
  // The reading rule: UTF-8 as it stands, 8-bit text wholly, mixed text
  // refused; either of the last two has a first byte that is not UTF-8.
  std::size_t bad = 0;
  switch (zel::codepage::GuessTextEncoding(tx2, &bad)) {
    case zel::codepage::TextEncoding::kUtf8:
      zel::fuzz::Check(zel::codepage::IsValidUtf8(tx2), "invalid UTF-8 taken for UTF-8", tx2);
      break;
    case zel::codepage::TextEncoding::kWindows1252:
    case zel::codepage::TextEncoding::kMixed:
      zel::fuzz::Check(!zel::codepage::IsValidUtf8(tx2) && bad < tx2.size() &&
                           zel::codepage::IsValidUtf8(std::string_view(tx2).substr(0, bad)) &&
                           !zel::codepage::IsValidUtf8(std::string_view(tx2).substr(bad, 1)),
                       "the first byte that is not UTF-8 is misplaced", tx2);
      break;
  }
  try {
    const std::string text = zel::codepage::DecodeFileText(tx2);
    zel::fuzz::Check(zel::codepage::IsValidUtf8(text), "decoded text is not UTF-8", tx2);
  } catch (const zel::Exception&) {
    // Refused: mixed text without a mark, or a UTF-8 mark before bytes
    // that are not UTF-8.
    const bool utf8Mark = tx2.starts_with("\xEF\xBB\xBF");
    zel::fuzz::Check(utf8Mark ? !zel::codepage::IsValidUtf8(std::string_view(tx2).substr(3))
                              : zel::codepage::GuessTextEncoding(tx2) == zel::codepage::TextEncoding::kMixed &&
                                    !tx2.starts_with("\xFF\xFE") && !tx2.starts_with("\xFE\xFF"),
                     "text that is not mixed was refused", tx2);
  }
  // Text without a line break may name a file; the input is always text here.
  if (tx2.find_first_of("\r\n") == std::string::npos) tx2 += "\n";
  std::string lote;
  try {
    lote = converter->ConverterTx2ParaXml(tx2, zel::TVersaoEsquema::ve0006);
  } catch (const zel::Exception& e) {
    zel::fuzz::Check(*e.what() != '\0', "a TX2 refused without a message", tx2);
    return 0;
  }
  // Values are followed in UTF-8 text (other text is read as a whole first).
  std::vector<Valores> docs;
  const bool seguir = zel::codepage::IsValidUtf8(tx2) && !tx2.starts_with("\xEF\xBB\xBF") && Documentos(tx2, &docs);
  std::size_t doc = 0;
  std::size_t start = 0;
  while (start < lote.size()) {
    std::size_t end = lote.find("\r\n", start);
    if (end == std::string::npos) end = lote.size();
    const std::string xml = lote.substr(start, end - start);
    zel::fuzz::Check(zel::codepage::IsValidUtf8(xml), "converter output is not UTF-8", xml);
    zel::fuzz::Check(zel::fuzz::WellFormed(xml), "converter output is not well-formed XML", xml);
    // A CF-e whose save failed in the model is left out: values are matched
    // only when every CF-e saved is there.
    if (seguir && doc < docs.size() && std::count(lote.begin(), lote.end(), '\n') == static_cast<long>(docs.size())) {
      ChecarValores(docs[doc], xml, tx2);
    }
    ++doc;
    start = end + 2;
  }
  return 0;
}
