// Dataset-model engine: the converter template loader, the record rules, the
// lookups and the rendering of fields, parts and "@" text templates.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <typeinfo>

#include "cfesat/zelCFeSatDataSets.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/format.h"
#include "zel/platform/fs.h"
#include "zel/platform/xml.h"
#include "zelCFeSatDataSetsInterno.h"
#include "zelgov/zelGovX.h"

namespace zel {

namespace {

// Template parsing ------------------------------------------------------------------

std::string Texto(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }

// Recursion depth follows the nesting of the document. Text inside elements is dropped: the model
// keeps names, attributes and child elements.
void CopiarNo(const xmlNode* node, TNoConversorXml& target) {
  target.Nome = Texto(node->name);
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
    // The returned buffer belongs to the caller, hence the xmlFree after the copy. An attribute
    // with no content may give null, which Texto turns into an empty string and xmlFree accepts.
    xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
    target.Atributos.emplace_back(Texto(attr->name), Texto(value));
    xmlFree(value);
  }
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    // The child is created in place and then filled. The reference from back() stays good during
    // the recursion because the nested call grows the child's own list, not this one.
    target.Filhos.emplace_back();
    CopiarNo(child, target.Filhos.back());
  }
}

// Parsed by the one reader of outside XML (no network, DTD or entity
// expansion); a document that carries a DTD is refused. Throws zel::Exception
// when the text is no such document.
TNoConversorXml LerDocumento(const std::string& bytes, const std::string& url) {
  // libxml2 counts buffer sizes in int, so a larger text is refused before it gets there.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw Exception("arquivo grande demais");
  xml::ParseOptions options;
  options.libxml = XML_PARSE_NOBLANKS;
  options.refuseDoctype = true;
  options.url = url;
  xml::DocPtr doc;
  try {
    doc = xml::ParseXml(bytes, options);
  } catch (const xml::ParseError& e) {
    // Both parse failures end as a plain Exception; CarregarConversorXml nests it inside the error
    // that names the file.
    throw Exception(e.Doctype() ? "DTD não é aceito" : "XML mal formado");
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) throw Exception("documento sem elemento raiz");
  TNoConversorXml result;
  CopiarNo(root, result);
  return result;
}

// The platform's text-to-integer conversion.
int StrToInt(const std::string& text) {
  // Blanks around the number are accepted, then one optional sign. A sign with nothing after it
  // leaves digits empty and fails the check below.
  std::string_view digits = detail::TrimControl(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  long long value = 0;
  // The limit counts characters, not magnitude: "00000000012" has eleven digits and is refused
  // although its value is 12.
  bool ok = !digits.empty() && digits.size() <= 10;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  // The range test needs the wider type: "2147483648" has ten digits and passes the length test
  // but exceeds int, while "-2147483648" is accepted because the sign is applied before the
  // comparison.
  if (!ok || value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
    throw Exception("'" + text + "' não é um valor inteiro válido");
  }
  return static_cast<int>(value);
}

// An XML name the writer can use as it stands: an ASCII letter or "_" first,
// then letters, digits, "-" and "." (non-ASCII letters are left out: the
// layout has none).
bool NomeXmlValido(std::string_view nome) {
  // The colon is not in the set, so a prefixed name such as "a:b" is refused.
  auto letra = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (nome.empty() || !letra(nome.front())) return false;
  for (char c : nome) {
    if (!letra(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

// True while a record is open, whether new or being changed; these are the states in which there
// is something to post or cancel.
bool Editando(const data::TDataSet& dataSet) {
  return dataSet.State() == data::dsEdit || dataSet.State() == data::dsInsert;
}

}  // namespace

// The match is case-sensitive and the first one wins. Null means the attribute is absent, which
// callers tell apart from one that is present but empty. The pointer is good only while the node
// and its attribute list stay unchanged.
const std::string* TNoConversorXml::Atributo(std::string_view aNome) const {
  for (const auto& [nome, valor] : Atributos) {
    if (nome == aNome) return &valor;
  }
  return nullptr;
}

// What the record rules keep about a part; filled again when stale.
inline TParteConversorXmlCFeSat::TCache& TzelDataSetCFeSat::Cache(TParteConversorXmlCFeSat& aParte) {
  // Two things make a kept cache stale: a new generation, raised whenever the parts are released
  // or indexed again, and a field count that changed since it was filled. The reference returned
  // here dies at the next refill, so don't hold it across code that may change the parts.
  TParteConversorXmlCFeSat::TCache* cache = aParte.FCache.get();
  if (cache && cache->geracao == FGeracao && cache->quantidadeCampos == aParte.FieldCount()) return *cache;
  return PreencherCache(aParte);
}

// Life cycle --------------------------------------------------------------------------

TzelDataSetCFeSat::TzelDataSetCFeSat() = default;

// The parts go while the other members are still alive, because their events capture this object
// and the indexes point into them.
TzelDataSetCFeSat::~TzelDataSetCFeSat() { TzelDataSetCFeSat::LiberarPartes(); }

// Fields are told the folder one by one, so a change has to reach those already created;
// CriarListaDataSets does the same for the fields it makes later.
void TzelDataSetCFeSat::SetDiretorioLogErro(const std::string& Value) {
  FDiretorioLogErro = Value;
  for (const auto& parte : FListDataSets) {
    for (data::TField* field : parte->Fields()) {
      if (auto* campo = dynamic_cast<TCampoXmlCFeSat*>(field)) campo->SetDiretorioLogErro(Value);
    }
  }
}

void TzelDataSetCFeSat::LiberarPartes() {
  // A new generation makes the cached pointers to masters and fields count as stale, and the two
  // indexes are emptied for the same reason: they hold plain pointers to objects about to be
  // destroyed.
  ++FGeracao;
  FPartesPorNome.clear();
  FCamposPorNome.clear();
  // No record rule may run while the parts go: a pending record is dropped.
  for (const auto& parte : FListDataSets) {
    parte->SetBeforeInsert(nullptr);
    parte->SetAfterInsert(nullptr);
    parte->SetBeforePost(nullptr);
  }
  // Pending records are cancelled in a pass of their own, before the first part is destroyed, so a
  // part linked to another still finds it alive. Both passes run from the last part to the first.
  for (auto it = FListDataSets.rbegin(); it != FListDataSets.rend(); ++it) {
    try {
      (*it)->Cancel();
    } catch (...) {
      // Being freed anyway.
    }
  }
  while (!FListDataSets.empty()) FListDataSets.pop_back();
}

// Properties --------------------------------------------------------------------------

data::TDataSetState TzelDataSetCFeSat::GetState() const { return FState; }
void TzelDataSetCFeSat::SetState(data::TDataSetState Value) { FState = Value; }
bool TzelDataSetCFeSat::GetActiveMasterSource() const { return FActiveMasterSource; }
const TListaPartesCFeSat& TzelDataSetCFeSat::GetListDataSets() const { return FListDataSets; }
std::string TzelDataSetCFeSat::GetArquivoConversorXml() const { return FArquivoConversorXml; }

// Takes ownership of the new list after releasing the old one. Record-rule events are not attached
// here; CriarListaDataSets does that for the parts it builds.
void TzelDataSetCFeSat::SetListDataSets(TListaPartesCFeSat Value) {
  LiberarPartes();
  FListDataSets = std::move(Value);
  IndexarPartes();
}

// Setting a path loads the template at once and replaces the current parts, even when the path is
// the same as before. References to parts or fields obtained earlier are dangling afterwards.
void TzelDataSetCFeSat::SetArquivoConversorXml(const std::string& Value) {
  FArquivoConversorXml = Value;
  // An empty path just forgets the file name; the parts already loaded stay in use.
  if (Value.empty()) return;
  LiberarPartes();
  try {
    CriarListaDataSets();
  } catch (...) {
    // A load may fail with some parts already in the list. They are released and the path is
    // cleared, so the object is left with no template instead of half of one.
    LiberarPartes();
    FArquivoConversorXml.clear();
    throw;
  }
}

// Links details to their masters, or unlinks them, following the names read from the template. It
// can be repeated: a part whose links already match is left alone.
void TzelDataSetCFeSat::SetActiveMasterSource(bool Value) {
  FActiveMasterSource = Value;
  for (const auto& parte : FListDataSets) {
    if (!Value) {
      parte->SetMasterSource(nullptr);
      parte->SetMasterFields({});
      parte->SetIndexFieldNames({});
      continue;
    }
    {
      // Links already in place, as every CF-e finds them: nothing to set.
      const TParteConversorXmlCFeSat::TCache& cache = Cache(*parte);
      if (cache.masterSource.empty()) continue;
      // The name is compared again because a part can be renamed after the cache was filled; a
      // master that no longer bears the expected name sends the part through the full lookup
      // below.
      if (cache.mestre && cache.mestre->Name() == detail::UpperAscii(cache.masterSource) &&
          parte->MasterSource() == cache.mestre->DataSource() && parte->IndexFieldNames() == cache.keyField &&
          parte->MasterFields() == cache.masterField) {
        continue;
      }
    }
    const std::string masterSource = parte->XMLMasterSource();
    if (masterSource.empty()) continue;
    // Throws when the template names a master that is not among the parts; the parts handled
    // before this one keep their new links.
    TParteConversorXmlCFeSat& master = FindDataSet(masterSource);
    parte->SetMasterSource(master.DataSource());
    parte->SetIndexFieldNames(parte->XMLKeyField());
    parte->SetMasterFields(parte->XMLMasterField());
  }
}

// Template --------------------------------------------------------------------------------

std::unique_ptr<TDocumentoConversorXml> TzelDataSetCFeSat::CarregarConversorXml() {
  auto documento = std::make_unique<TDocumentoConversorXml>();
  if (!fs::FileExists(FArquivoConversorXml)) {
    throw EzelCFeSatDataSetConversorXmlNaoEncontradoException(
        Format("Arquivo:  %s não encontrado.", {FArquivoConversorXml}), FDiretorioLogErro);
  }
  try {
    // The whole file is read first and parsed from memory; the path is handed over just as the
    // document's URL.
    documento->DocumentElement =
        LerDocumento(fs::ReadFile(FArquivoConversorXml), fs::NormalizeDelimiters(FArquivoConversorXml));
  } catch (const std::exception&) {
    // The message names the file alone. The parser's or reader's own error stays reachable as the
    // nested exception.
    std::throw_with_nested(EzelCFeSatDataSetErroConversorXmlInvalidoException(
        Format("Erro no arquivo %s .", {FArquivoConversorXml}), FDiretorioLogErro));
  }
  return documento;
}

// Makes an empty plain field; CriarListaDataSets sets its name, size and flags and hands it to the
// part.
std::unique_ptr<TCampoXmlCFeSat> TzelDataSetCFeSat::CreateXmlField(TParteConversorXmlCFeSat&) {
  return std::make_unique<TCampoXmlCFeSat>();
}

// An absent attribute leaves the field's own default in place. The value of "tpnode" decides in
// AppendFieldXml between an element and an attribute.
void TzelDataSetCFeSat::GetAtributosComplementares(const TNoConversorXml& aNode, TCampoXmlCFeSat& aField) {
  if (const std::string* value = aNode.Atributo("tpnode")) aField.SetTpNode(*value);
  if (const std::string* value = aNode.Atributo("enum")) aField.SetEnum(*value);
  if (const std::string* value = aNode.Atributo("dica")) aField.SetDica(*value);
  if (const std::string* value = aNode.Atributo("display")) aField.SetDisplayLabel(*value);
}

// Only the exact text "s" counts as true: "S", "sim" and a missing attribute all read as false.
bool TzelDataSetCFeSat::getAtributoBooleanXml(const TNoConversorXml& aNode, const std::string& aName) const {
  const std::string* value = aNode.Atributo(aName);
  return value && *value == "s";
}

// Builds one part for each child of the root element. Inside a part's node the position matters,
// not the name: the first child lists the fields and the second describes the link to the master.
void TzelDataSetCFeSat::CriarListaDataSets() {
  std::unique_ptr<TDocumentoConversorXml> documento = CarregarConversorXml();
  // Both carry over from one definition to the next, across parts too.
  int tamanho = 0;
  std::string nome;
  for (const TNoConversorXml& noParte : documento->DocumentElement.Filhos) {
    auto parte = std::make_unique<TParteConversorXmlCFeSat>(noParte.Nome);
    if (!noParte.Filhos.empty()) {
      for (const TNoConversorXml& noCampo : noParte.Filhos[0].Filhos) {
        if (const std::string* value = noCampo.Atributo("nome")) nome = *value;
        // With tamanho="14" on one field and none on the next, the next also gets 14, even if it
        // is the first field of another part. Reordering fields in the template can therefore
        // change their sizes.
        if (const std::string* value = noCampo.Atributo("tamanho")) tamanho = StrToInt(*value);
        std::unique_ptr<TCampoXmlCFeSat> campo = CreateXmlField(*parte);
        campo->SetFieldName(nome);
        // Campo relies on this composition, part name followed by field name, to confirm that a
        // field is the one asked for.
        campo->SetName(parte->Name() + nome);
        campo->SetSize(tamanho);
        campo->SetRequired(getAtributoBooleanXml(noCampo, "requerido"));
        campo->SetGeraTagVazia(getAtributoBooleanXml(noCampo, "tagvazia"));
        campo->SetVisible(getAtributoBooleanXml(noCampo, "visible"));
        campo->SetTextoLivre(getAtributoBooleanXml(noCampo, "textolivre"));
        // A visible field's name becomes an element or attribute name.
        if (campo->Visible() && !NomeXmlValido(detail::NomeXml(nome))) {
          throw EzelCFeSatDataSetErroConversorXmlInvalidoException(
              Format("Erro no arquivo %s .", {FArquivoConversorXml}), FDiretorioLogErro);
        }
        // Taken before the move, which empties the pointer; the field itself stays where it is,
        // now owned by the part.
        TCampoXmlCFeSat& ref = *campo;
        parte->AddField(std::move(campo));
        ref.SetDiretorioLogErro(FDiretorioLogErro);
        GetAtributosComplementares(noCampo, ref);
      }
    }
    // Both children are required, so a part without a master still needs an empty link node.
    if (noParte.Filhos.size() < 2) {
      throw EzelCFeSatDataSetException(Format("Erro no arquivo %s .", {FArquivoConversorXml}), FDiretorioLogErro);
    }
    const TNoConversorXml& ligacao = noParte.Filhos[1];
    // A link node without attributes leaves the three link names untouched, and the part is then
    // treated as having no master.
    if (!ligacao.Atributos.empty()) {
      auto atributo = [&](const char* name) {
        const std::string* value = ligacao.Atributo(name);
        return value ? *value : std::string();
      };
      parte->SetXmlMasterSource(atributo("mastersource"));
      parte->SetXMLMasterField(atributo("masterfield"));
      parte->SetXMLKeyField(atributo("keyfield"));
    }
    // Comes after the fields were added, since they define the dataset's structure. The events are
    // attached next, before the part can receive its first record.
    parte->CreateDataSet();
    LigarEventos(*parte);
    FListDataSets.push_back(std::move(parte));
  }
  // Indexing precedes linking because it raises the generation, so the caches filled while linking
  // see the complete list. Linking waits until the parts are all present, which lets a detail
  // stand before its master in the template.
  IndexarPartes();
  if (FActiveMasterSource) SetActiveMasterSource(true);
}

// The handlers keep plain pointers to this object and to the part. The part lives on the heap, so
// moving its owner into the list does not disturb them; LiberarPartes detaches them before the
// part goes.
void TzelDataSetCFeSat::LigarEventos(TParteConversorXmlCFeSat& aParte) {
  TParteConversorXmlCFeSat* parte = &aParte;
  aParte.SetBeforeInsert([this, parte](data::TDataSet&) { AntesDeIncluir(*parte); });
  aParte.SetAfterInsert([this, parte](data::TDataSet&) { DepoisDeIncluir(*parte); });
  aParte.SetBeforePost([this, parte](data::TDataSet&) { AntesDeSalvar(*parte); });
}

// Must run after a change to the list of parts, and after the fields were added: the table is
// sized from the number of fields found now.
void TzelDataSetCFeSat::IndexarPartes() {
  ++FGeracao;
  FPartesPorNome.clear();
  FCamposPorNome.clear();
  std::size_t quantidade = 0;
  for (const auto& parte : FListDataSets) {
    FPartesPorNome.emplace(parte->Name(), parte.get());
    quantidade += parte->Fields().size();
  }
  // A power of two lets a mask replace the division, and at least twice the number of fields
  // leaves half the slots free. Twenty fields need 40 slots and get 64; with no fields the table
  // still has 16.
  std::size_t tamanho = 16;
  while (tamanho < 2 * quantidade) tamanho *= 2;
  FCamposPorNome.resize(tamanho);
  const std::size_t mascara = tamanho - 1;
  for (const auto& parte : FListDataSets) {
    for (data::TField* field : parte->Fields()) {
      auto* campo = dynamic_cast<TCampoXmlCFeSat*>(field);
      if (!campo) continue;
      const std::size_t hash = THashSemCaixa{}(campo->FieldName());
      // Linear probing: a taken slot sends the search to the next one, wrapping at the end through
      // the mask. The free slots guarantee that it stops.
      for (std::size_t i = hash & mascara;; i = (i + 1) & mascara) {
        TEntradaCampo& entrada = FCamposPorNome[i];
        if (!entrada.campo) {
          entrada.hash = hash;
          entrada.campo = campo;
          entrada.nome = campo->FieldName();
          break;
        }
        // When two parts have a field of the same name, the first in part order keeps the entry
        // and the later one is left out.
        if (entrada.hash == hash && TIgualSemCaixa{}(entrada.nome, campo->FieldName())) break;
      }
    }
  }
}

// Returns null when the name is unknown. Probing has to follow the same steps as IndexarPartes:
// the first empty slot proves that the name was not stored.
TCampoXmlCFeSat* TzelDataSetCFeSat::ProcurarCampo(std::string_view aNome) const {
  // Before the first indexing, and after LiberarPartes, the table has no slots, and the mask below
  // would be computed from zero minus one.
  if (FCamposPorNome.empty()) return nullptr;
  const std::size_t hash = THashSemCaixa{}(aNome);
  const std::size_t mascara = FCamposPorNome.size() - 1;
  for (std::size_t i = hash & mascara;; i = (i + 1) & mascara) {
    const TEntradaCampo& entrada = FCamposPorNome[i];
    if (!entrada.campo) return nullptr;
    // The hash is compared first as a cheap filter; the names still have to match, since different
    // texts can share a hash.
    if (entrada.hash == hash && TIgualSemCaixa{}(entrada.nome, aNome)) return entrada.campo;
  }
}

std::size_t TzelDataSetCFeSat::THashSemCaixa::operator()(std::string_view aTexto) const noexcept {
  // Eight bytes at a time with bit 0x20 set in each, so that an ASCII letter
  // hashes as its lower case; the few other bytes this merges only collide.
  constexpr std::uint64_t kCaixa = 0x2020202020202020ull;
  // The length goes into the seed, which separates short texts that the overlapping reads below
  // would otherwise turn into the same block.
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ aTexto.size();
  auto misturar = [&hash](std::uint64_t bloco) {
    hash = (hash ^ (bloco | kCaixa)) * 0xFF51AFD7ED558CCDull;
    // Brings the high bits down, because the lookup mask uses just the low ones.
    hash ^= hash >> 32;
  };
  const char* p = aTexto.data();
  std::size_t n = aTexto.size();
  if (n >= 8) {
    // Whole blocks, then the last eight bytes (overlapping the previous block).
    for (; n > 8; p += 8, n -= 8) misturar(detail::Carregar8(p));
    // For 11 bytes the loop takes bytes 0 to 7 and this line takes 3 to 10. For exactly 8 the loop
    // does not run and this is the single block.
    misturar(detail::Carregar8(p + n - 8));
  } else if (n >= 4) {
    // Two four-byte reads cover lengths 4 to 7, overlapping when needed: 6 bytes give 0 to 3 and 2
    // to 5.
    misturar(detail::Carregar4(p) | std::uint64_t(detail::Carregar4(p + n - 4)) << 32);
  } else if (n > 0) {
    const auto byte = [p](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(p[i])); };
    // First, middle and last byte cover the remaining lengths: one byte is used three times, two
    // bytes give positions 0, 1 and 1, and three give 0, 1 and 2.
    misturar(byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16);
  }
  return static_cast<std::size_t>(hash);
}

// Has to accept every pair it calls equal under one hash, so it ignores case for ASCII letters
// alone, as the hash does.
bool TzelDataSetCFeSat::TIgualSemCaixa::operator()(std::string_view a, std::string_view b) const noexcept {
  // Callers mostly spell names as the template does.
  return detail::IgualCurto(a, b) || detail::SameTextAscii(a, b);
}

// The new cache is built apart and put in place at the end, so an exception on the way leaves the
// old one as it was.
TParteConversorXmlCFeSat::TCache& TzelDataSetCFeSat::PreencherCache(TParteConversorXmlCFeSat& aParte) {
  std::unique_ptr<TParteConversorXmlCFeSat::TCache>& cache = aParte.FCache;
  auto novo = std::make_unique<TParteConversorXmlCFeSat::TCache>();
  novo->geracao = FGeracao;
  novo->quantidadeCampos = aParte.FieldCount();
  for (data::TField* field : aParte.Fields()) {
    if (auto* campo = dynamic_cast<TCampoXmlCFeSat*>(field)) novo->campos.push_back(campo);
  }
  novo->handle = aParte.FindField("handle");
  // The counter belongs to the part's name, not to the part. Neither clearing the records nor
  // releasing the parts resets it, so numbering goes on in a part of the same name loaded later.
  novo->contador = &FHandles[aParte.Name()];
  novo->masterSource = aParte.XMLMasterSource();
  novo->masterField = aParte.XMLMasterField();
  novo->keyField = aParte.XMLKeyField();
  if (!novo->masterSource.empty()) {
    // Left empty when missing: the rule then fails with the lookup's own error.
    novo->mestre = ProcurarParte(detail::UpperAscii(novo->masterSource));
    // A field missing from the master, or a missing key field below, is kept as null;
    // DepoisDeIncluir then repeats the lookup by name to raise the error.
    if (novo->mestre) novo->campoMestre = novo->mestre->FindField(novo->masterField);
    novo->campoChave = aParte.FindField(novo->keyField);
  }
  cache = std::move(novo);
  return *cache;
}

// Fields in the part's own order, without those of other types. The reference has the lifetime of
// the cache.
const std::vector<TCampoXmlCFeSat*>& TzelDataSetCFeSat::CamposXml(TParteConversorXmlCFeSat& aParte) {
  return Cache(aParte).campos;
}

// Record rules --------------------------------------------------------------------------

void TzelDataSetCFeSat::AntesDeIncluir(TParteConversorXmlCFeSat& aParte) {
  // An empty pending record is discarded instead of posted.
  if (!isCamposComValor(aParte)) aParte.Cancel();
}

// Completes a record just opened: it gets the next number of its part in "handle", and a detail
// also gets the current value of its master's field in its key field, which ties it to the record
// the master is on.
void TzelDataSetCFeSat::DepoisDeIncluir(TParteConversorXmlCFeSat& aParte) {
  // Copied out first: the writes below notify other parts.
  const TParteConversorXmlCFeSat::TCache& cache = Cache(aParte);
  data::TField* handle = cache.handle;
  TParteConversorXmlCFeSat* mestre = cache.mestre;
  data::TField* campoMestre = cache.campoMestre;
  data::TField* campoChave = cache.campoChave;
  const bool temMestre = !cache.masterSource.empty();
  // Only needed when the master is missing, to raise the lookup's error.
  const std::string masterSource = temMestre && !mestre ? cache.masterSource : std::string();
  (handle ? *handle : aParte.FieldByName("handle")).SetAsInteger(GetHandle(aParte, true));
  if (!temMestre) return;
  // Reached when the cache found no master. The lookup normally throws here, after the handle was
  // already written.
  if (!mestre) mestre = &FindDataSet(masterSource);
  if (!campoMestre) campoMestre = &mestre->FieldByName(aParte.XMLMasterField());
  if (!campoChave) campoChave = &aParte.FieldByName(aParte.XMLKeyField());
  // Linked details already received it from the dataset; writing it again
  // would only repeat the notifications.
  const std::string_view chave = campoMestre->AsStringView();
  if (campoChave->AsStringView() != chave) campoChave->SetAsString(std::string(chave));
}

// Runs before each post of a part built from the template. An exception here stops the post, and
// the first field that fails ends the check.
void TzelDataSetCFeSat::AntesDeSalvar(TParteConversorXmlCFeSat& aParte) {
  const std::vector<TCampoXmlCFeSat*>& campos = Cache(aParte).campos;
  for (TCampoXmlCFeSat* campo : campos) {
    // A plain field that is neither required nor restricted has nothing to check.
    if (!campo->Required() && campo->Enum().Count() == 0 && typeid(*campo) == typeid(TCampoXmlCFeSat)) continue;
    // A value of nothing but blanks counts as not filled, so it does not satisfy a required field.
    if (!detail::TrimControl(campo->AsStringView()).empty()) {
      campo->ValidarConteudo();
    } else if (campo->Required()) {
      throw EzelCFeSatDataSetCampoNaoPreenchidoException(
          Format("O Campo [%s] referente a [%s] deve ser preenchido.\r\nDica: %s",
                 {campo->FieldName(), campo->DisplayLabel(), campo->Dica()}),
          FDiretorioLogErro);
    } else {
      // Gets optional fields without content that have a list of allowed values or are of a
      // derived type. Whether blank is acceptable is left to the field's own check.
      campo->ValidarConteudo();
    }
  }
}

// Tells a record that received data from one that was merely opened; IncluirPart uses the answer
// to post or discard it.
bool TzelDataSetCFeSat::isCamposComValor(TParteConversorXmlCFeSat& aParte) {
  // Without a current or pending record every field is null.
  if (aParte.State() == data::dsInactive || (aParte.State() == data::dsBrowse && aParte.RecordCount() == 0)) {
    return false;
  }
  const std::string& masterField = Cache(aParte).masterField;
  for (data::TField* field : aParte.Fields()) {
    if (!field->Visible() || field->IsNull()) continue;
    // DepoisDeIncluir writes "handle" in each new record, so counting it would make an untouched
    // record look filled. The comparison is case-sensitive.
    if (field->FieldName() == "handle" || field->FieldName() == masterField) continue;
    return true;
  }
  return false;
}

// With the counter at 7, incrementing stores and returns 8; without it the call just reads the
// last number given, or 0 before the first.
std::int64_t TzelDataSetCFeSat::GetHandle(TParteConversorXmlCFeSat& aParte, bool aIncrementar) {
  std::int64_t& contador = *Cache(aParte).contador;
  if (aIncrementar) ++contador;
  return contador;
}

// Empties the records but keeps the parts, fields and links, so the next CF-e reuses the loaded
// template.
void TzelDataSetCFeSat::LimparListaDataSets() {
  // Notifications stay off meanwhile, so that discarding a master's pending
  // record never posts (and checks) the pending records of its details.
  for (const auto& parte : FListDataSets) parte->DisableControls();
  try {
    for (const auto& parte : FListDataSets) {
      parte->Cancel();
      parte->EmptyDataSet();
      parte->Close();
      parte->Open();
      // Checked after reopening: a record that survived would be mixed into the next CF-e, so this
      // is an error rather than something to skip.
      if (parte->RecordCount() > 0) {
        throw EzelCFeSatDataSetException(Format("Erro ao Liberar memória para próxima CFe em (%s) ", {parte->Name()}),
                                         FDiretorioLogErro);
      }
    }
  } catch (...) {
    // Matches the DisableControls of the start on the failing path too; without it the parts would
    // stay silent and details would stop following their masters.
    for (const auto& parte : FListDataSets) parte->EnableControls();
    throw;
  }
  for (const auto& parte : FListDataSets) parte->EnableControls();
}

// Lookups and building operations ---------------------------------------------------------

TParteConversorXmlCFeSat* TzelDataSetCFeSat::ProcurarParte(const std::string& aNomeMaiusculo) const {
  // The argument must already be in upper case, as FindDataSet and PreencherCache pass it. The
  // name is checked again after the find because the index keeps the name the part had when
  // indexed.
  auto it = FPartesPorNome.find(aNomeMaiusculo);
  if (it != FPartesPorNome.end() && it->second->Name() == aNomeMaiusculo) return it->second;
  // A part renamed since the template was read.
  for (const auto& parte : FListDataSets) {
    if (parte->Name() == aNomeMaiusculo) return parte.get();
  }
  return nullptr;
}

// The variant for callers that cannot go on without the part: it accepts either case and throws
// instead of returning null.
TParteConversorXmlCFeSat& TzelDataSetCFeSat::FindDataSet(const std::string& aName) {
  const std::string nome = detail::UpperAscii(aName);
  if (TParteConversorXmlCFeSat* parte = ProcurarParte(nome)) return *parte;
  throw EzelCFeSatDataSetParteNaoEncontradaException(Format("Parte %s não encontrada.", {nome}), FDiretorioLogErro);
}

// Finds a field by name alone, whatever its part, ignoring the case of ASCII letters. The index
// answers first and the scan is for what it can't confirm.
TCampoXmlCFeSat& TzelDataSetCFeSat::Campo(const std::string& aNome) {
  // The component name of a field is its part's name followed by its field name.
  auto nomeConfere = [&aNome](const TCampoXmlCFeSat& campo) {
    const data::TDataSet* parte = campo.DataSet();
    if (!parte) return false;
    const std::string_view componente = campo.Name();
    const std::string_view prefixo = parte->Name();
    // Equal lengths make the two pieces below fit exactly: part "A" and field "nome" need a
    // component name of 1 + 4 = 5 characters.
    if (componente.size() != prefixo.size() + aNome.size()) return false;
    const std::string_view inicio = componente.substr(0, prefixo.size());
    const std::string_view fim = componente.substr(prefixo.size());
    return (detail::IgualCurto(inicio, prefixo) || detail::SameTextAscii(inicio, prefixo)) &&
           (detail::IgualCurto(fim, aNome) || detail::SameTextAscii(fim, aNome));
  };
  if (TCampoXmlCFeSat* campo = ProcurarCampo(aNome); campo && nomeConfere(*campo)) return *campo;
  // Covers fields renamed or added after indexing, and names whose indexed entry was not
  // confirmed. The first match in part order wins.
  for (const auto& parte : FListDataSets) {
    for (data::TField* field : parte->Fields()) {
      auto* campo = dynamic_cast<TCampoXmlCFeSat*>(field);
      if (campo && nomeConfere(*campo)) return *campo;
    }
  }
  throw EzelCFeSatDataSetCampoNaoEncontradoException(Format("Campo %s não encontrado", {aNome}), FDiretorioLogErro);
}

// Opens a new record in the part and settles the pending one first: with values it is posted,
// untouched it is dropped, so repeated calls leave no blank records.
void TzelDataSetCFeSat::IncluirPart(const std::string& aPartXml) {
  TParteConversorXmlCFeSat& parte = FindDataSet(aPartXml);
  if (Editando(parte)) {
    if (isCamposComValor(parte)) {
      // Posting runs AntesDeSalvar; if it throws, the new record is not opened and the pending one
      // remains.
      parte.Post();
    } else {
      parte.Cancel();
    }
  }
  parte.Append();
}

// With no record open this does nothing and raises no error. Unlike IncluirPart it does not look
// for values first, so an untouched record goes to the post and its required fields are checked.
void TzelDataSetCFeSat::SalvarPart(const std::string& aPartXml) {
  TParteConversorXmlCFeSat& parte = FindDataSet(aPartXml);
  if (Editando(parte)) parte.Post();
}

// Starts a CF-e: records of the previous one are discarded, posted or not, and a record is opened
// in the parts that have no master. Details wait for IncluirPart.
void TzelDataSetCFeSat::Incluir() {
  LimparListaDataSets();
  for (const auto& parte : FListDataSets) {
    if (parte->XMLMasterSource().empty()) parte->Append();
  }
}

// Rendering -------------------------------------------------------------------------------------

void TzelDataSetCFeSat::AppendNo(std::string& aXml, bool aElemento, std::string_view aNome, std::string_view aValor) {
  // Names are written as they are, which is why the template loader validates those of visible
  // fields; only the value is escaped.
  if (aElemento) {
    aXml += '<';
    aXml += aNome;
    aXml += '>';
    AppendEscapado(aXml, aValor);
    aXml += "</";
    aXml += aNome;
    aXml += '>';
  } else {
    // No blank is written before the attribute name, so it joins directly whatever aXml already
    // ends with.
    aXml += aNome;
    aXml += "=\"";
    AppendEscapado(aXml, aValor);
    aXml += '"';
  }
}

void TzelDataSetCFeSat::AppendEscapado(std::string& aXml, const std::string& aValor) {
  AppendEscapado(aXml, std::string_view(aValor));
}

void TzelDataSetCFeSat::AppendEscapado(std::string& aXml, std::string_view aValor) {
  // A value with nothing to replace is appended directly, without the temporary strings used
  // below.
  if (aValor.find_first_of("&<>\"'\r\n") == std::string_view::npos) {
    aXml += aValor;
    return;
  }
  const std::string escapado = aValor.find_first_of("&<>\"'") == std::string_view::npos
                                   ? std::string(aValor)
                                   : EscaparCaracteresEspeciaisXml(std::string(aValor));
  // A batch holds one CF-e per line: line breaks inside values travel as
  // character references, which XML reads back as the same characters.
  for (char c : escapado) {
    // Line breaks are replaced after the other characters; in the opposite order the ampersand of
    // these references would itself be escaped.
    if (c == '\r') aXml += "&#13;";
    else if (c == '\n') aXml += "&#10;";
    else aXml += c;
  }
}

// Adds one field in its XML form, or nothing when the field is invisible or has no content to
// show. The text is read from the part's current record.
void TzelDataSetCFeSat::AppendFieldXml(std::string& aXml, TCampoXmlCFeSat* aField) {
  try {
    // Null comes from a lookup by a name the part doesn't have, or has with another field type,
    // and is reported when the field is rendered.
    if (!aField) throw Exception("Campo inexistente");
    const std::string value = aField->AsString();
    // The text NULL in either case means "leave it out", and does so even for a field that
    // generates an empty tag.
    if ((value.size() == 4 && detail::SameTextAscii(value, "NULL")) || !aField->Visible()) return;
    const std::string_view nome = detail::NomeXml(aField->FieldName());
    // An empty value is written just for fields marked "tagvazia" in the template.
    if (!aField->GeraTagVazia() && value.empty()) return;
    const std::string semAcentos = GetGovUtils().RemoveAccents(value);
    // Exactly "elemento" gives an element; a different value, or none, gives an attribute.
    AppendNo(aXml, aField->TpNode() == "elemento", nome, semAcentos);
  } catch (const std::exception& e) {
    // Errors of different types leave here as a plain Exception with the same message, so callers
    // have one type to expect.
    throw Exception(e.what());
  }
}

std::string TzelDataSetCFeSat::ConvertFieldParaXML(TCampoXmlCFeSat* aField) {
  std::string xml;
  AppendFieldXml(xml, aField);
  return xml;
}

// A name not found is not skipped: the null it yields makes the rendering throw.
std::string TzelDataSetCFeSat::ConvertFieldParaXML(TParteConversorXmlCFeSat& aParte, const std::string& aNome) {
  return ConvertFieldParaXML(dynamic_cast<TCampoXmlCFeSat*>(aParte.FindField(aNome)));
}

// The output follows the order of the names given, not that of the part, and the first name that
// fails discards what was gathered.
std::string TzelDataSetCFeSat::ConvertFieldsParaXML(TParteConversorXmlCFeSat& aParte,
                                                    const std::vector<std::string>& aNomes) {
  std::string xml;
  for (const std::string& nome : aNomes) xml += ConvertFieldParaXML(aParte, nome);
  return xml;
}

// Renders the part's current record alone; going through several records is up to the caller. With
// no visible field filled, not even the enclosing tag is written.
void TzelDataSetCFeSat::AppendDataSetXml(std::string& aXml, TParteConversorXmlCFeSat& aParte) {
  bool comValor = false;
  for (data::TField* field : aParte.Fields()) {
    if (field->Visible() && !field->IsNull()) {
      comValor = true;
      break;
    }
  }
  if (!comValor) return;
  // A part without a tag gives its fields with no enclosing element.
  const std::string tag = aParte.TagXML();
  if (!tag.empty()) {
    aXml += '<';
    aXml += tag;
    aXml += '>';
  }
  for (TCampoXmlCFeSat* campo : CamposXml(aParte)) AppendFieldXml(aXml, campo);
  if (!tag.empty()) {
    aXml += "</";
    aXml += tag;
    aXml += '>';
  }
}

std::string TzelDataSetCFeSat::ConvertDataSetParaXML(TParteConversorXmlCFeSat& aParte) {
  std::string xml;
  AppendDataSetXml(xml, aParte);
  return xml;
}

// Splits a template into literal pieces and field references, so that names are looked up once and
// not at each rendering. "x(@Anome)y" gives three pieces: the text "x", field "nome" of part "A",
// and the text "y". The result holds plain pointers to parts and fields and must not be used after
// the parts are released.
TzelDataSetCFeSat::TTemplateCompilado TzelDataSetCFeSat::CompilarTemplate(std::string_view aTemplate) {
  TTemplateCompilado compilado;
  std::string literal;
  auto fecharLiteral = [&] {
    if (literal.empty()) return;
    compilado.trechos.push_back({std::move(literal), nullptr, nullptr, {}});
    // The string was moved from, and clearing it returns it to a known state before it is filled
    // again.
    literal.clear();
  };
  enum { Fora, Letra, Referencia } estado = Fora;
  std::string referencia;
  TParteConversorXmlCFeSat* parte = nullptr;
  for (char c : aTemplate) {
    switch (estado) {
      case Fora:
        if (c == '@') {
          fecharLiteral();
          estado = Letra;
        } else if (c != '(' && c != ')') {
          literal += c;
        }
        break;
      case Letra:
        // One character names the part, so references reach just parts with one-letter names. An
        // unknown letter throws here, at compile time.
        parte = &FindDataSet(std::string(1, c));
        referencia.assign(1, c);
        estado = Referencia;
        break;
      case Referencia:
        if (c == ')') {
          TTemplateCompilado::Trecho trecho;
          trecho.parte = parte;
          // Position 0 holds the part's letter and is skipped; at most 100 characters of the name
          // are kept.
          trecho.nomeCampo = referencia.substr(1, 100);
          if (trecho.nomeCampo != "*") {
            // A field the part lacks stays null without an error here; AppendFieldXml raises it
            // when the piece is rendered.
            trecho.campo = dynamic_cast<TCampoXmlCFeSat*>(parte->FindField(trecho.nomeCampo));
          }
          compilado.trechos.push_back(std::move(trecho));
          estado = Fora;
        } else if (c != '(' && c != '@') {
          referencia += c;
        }
        break;
    }
  }
  // Text after the last reference has no "@" to close it. A reference still without its ")" at
  // this point adds no piece.
  fecharLiteral();
  return compilado;
}

// Values are read now, not when the template was compiled, so one compiled template serves record
// after record.
void TzelDataSetCFeSat::AppendTemplate(std::string& aXml, const TTemplateCompilado& aTemplate) {
  for (const TTemplateCompilado::Trecho& trecho : aTemplate.trechos) {
    // A piece without a part is literal text and is copied unescaped, since it may carry markup of
    // its own.
    if (!trecho.parte) {
      aXml += trecho.texto;
    } else if (trecho.nomeCampo == "*") {
      aXml += ConvertDataSetParaXML(*trecho.parte);
    } else {
      AppendFieldXml(aXml, trecho.campo);
    }
  }
}

// Compiles the text on each call; for repeated use, keep the result of CompilarTemplate and call
// AppendTemplate.
std::string TzelDataSetCFeSat::ParserConverter(const std::string& aTemplate) {
  std::string xml;
  AppendTemplate(xml, CompilarTemplate(aTemplate));
  return xml;
}

}  // namespace zel
