// Dictionary-driven datasets.
#include "legacy/zelDataSets.h"

#include <libxml/tree.h>

#include <exception>
#include <optional>

#include "legacy/zelUtils.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"

namespace zel::gov {
namespace {

using data::TDataSet;
using data::TField;

// Only a to z change. Bytes of multi-byte UTF-8 letters lie outside that range and pass through,
// so "são" becomes "SãO".
std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Folds a to z and nothing else; other bytes, accented letters included, must be identical. Suits
// field and part names, while SameTextAnyCase serves dictionary values.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Letter case folded beyond ASCII too, so "São" matches "SÃO".
bool SameTextAnyCase(const std::string& a, const std::string& b) {
  std::u32string x = codepage::DecodeUtf8(a), y = codepage::DecodeUtf8(b);
  // Compares code points, not bytes. The fold maps one code point to one, so different lengths can
  // never match.
  if (x.size() != y.size()) return false;
  auto fold = [](char32_t c) -> char32_t {
    if (c >= U'a' && c <= U'z') return c - 32;
    // In Latin-1 the capitals sit 32 below the small letters, so 0xE3 becomes 0xC3. The division
    // sign 0xF7 is left out because it would turn into the multiplication sign 0xD7. 0xFF stays
    // out as well, since its capital is not in Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;  // Latin-1 letters
    return c;
  };
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (fold(x[i]) != fold(y[i])) return false;
  }
  return true;
}

std::string Trim(std::string_view s) {
  // The unsigned casts below matter: where char is signed, UTF-8 bytes from 0x80 up would be
  // negative, count as blanks and be cut off the ends.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Tells a missing attribute (nullopt) from one that is present but empty, so callers can keep a
// default or an earlier value when the dictionary says nothing.
std::optional<std::string> Attr(const TzelXmlNode& aNode, const char* aName) {
  xmlNode* node = aNode.Handle();
  if (node == nullptr || xmlHasProp(node, reinterpret_cast<const xmlChar*>(aName)) == nullptr) return std::nullopt;
  return aNode.Attribute(aName);
}

// The reference that starts at text[at] ("&"), when well-formed: one of the
// five XML names or a numeric reference to an XML character.
bool IsReference(std::string_view text, std::size_t at) {
  const std::size_t semi = text.find(';', at);
  // Bounds the distance to the semicolon, so a far-off ";" in ordinary text does not count. The
  // longest plain form, "&#x10FFFF;", has a distance of 9.
  if (semi == std::string_view::npos || semi - at > 12) return false;
  const std::string_view name = text.substr(at + 1, semi - at - 1);
  if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos") return true;
  if (name.size() < 2 || name[0] != '#') return false;
  // XML allows only the small x as hex mark; with "X" the letter is read as a decimal digit below
  // and rejected.
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  std::uint32_t code = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'          ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return false;
    code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
    // Checked after each digit, so the code never exceeds 0x10FFFF before the next multiplication
    // and cannot overflow 32 bits however many digits follow.
    if (code > 0x10FFFF) return false;
  }
  return codepage::IsXmlChar(code);
}

// The tag of a field: its name up to the first "_", so parts can carry the
// same XML name under different field names.
std::string TagName(const std::string& aFieldName) { return aFieldName.substr(0, aFieldName.find('_')); }

}  // namespace

std::string EscapeXmlValue(const std::string& aValue) {
  // Invalid bytes become U+FFFD rather than reaching the document.
  const std::string text = codepage::EncodeUtf8(codepage::DecodeUtf8(aValue));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // An ampersand that already starts a reference is kept, so escaped input is not escaped
      // twice: "A&B &lt;" gives "A&amp;B &lt;".
      case '&': out += IsReference(text, i) ? "&" : "&amp;"; break;
      // Tab, line feed and carriage return go out as numeric references because an XML parser
      // would turn the raw characters into spaces inside an attribute value.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        // The unsigned cast keeps the bytes of multi-byte UTF-8 characters, which would otherwise
        // compare below 0x20 where char is signed.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;  // other controls are not XML
    }
  }
  return out;
}

// --- TXmlField -------------------------------------------------------------------

std::string TXmlField::GetEnumText() const {
  std::string text;
  for (const auto& item : FEnum) text += item + "\r\n";
  return text;
}

// Items are appended to FEnum, so a second call extends the list instead of replacing it.
void TXmlField::SetEnum(const std::string& aValue) {
  TzelStringParse parse;
  parse.SetDemiliter(",");
  parse.SetText(aValue);
  // One pass over the fields: asking each by position would start over every time.
  const std::string text = parse.Text();
  std::string_view rest = text;
  for (int i = 0, n = parse.Count(); i < n; ++i) {
    const std::size_t comma = rest.find(',');
    FEnum.emplace_back(rest.substr(0, comma));
    // For the last item find gives npos, and npos + 1 wraps to 0, so nothing is removed. With
    // "A,B" the first pass takes "A" and leaves "B", the second takes "B" whole.
    rest.remove_prefix(comma + 1);
  }
}

// A field with no list accepts everything, and an empty value always passes; whether a value must
// be present is decided in AntesDeSalvar.
void TXmlField::ValidarConteudo() {
  const std::string value = AsString();
  if (FEnum.empty() || value.empty()) return;
  for (const auto& item : FEnum) {
    if (SameTextAnyCase(item, value)) return;
  }
  throw EzelDataSetException::CreateFmt("Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s",
                                        {value, FieldName(), DisplayLabel(), GetDica()});
}

// --- TXmlDataSet -------------------------------------------------------------------

TXmlDataSet::TXmlDataSet(std::string aName)
    : TClientDataSet(std::move(aName)), FOwnDataSource(std::make_unique<data::TDataSource>(this)) {
  // A plain pointer to the source that FOwnDataSource owns; it must not be deleted through this
  // one.
  FDataSource = FOwnDataSource.get();
}

TXmlDataSet::~TXmlDataSet() {
  // Unbind first: the details linked through it are detached by the source.
  FOwnDataSource->SetDataSet(nullptr);
}

// --- TzelXMLDataSet ----------------------------------------------------------------

TzelXMLDataSet::TzelXMLDataSet() = default;

TzelXMLDataSet::~TzelXMLDataSet() {
  // Details before their masters' sources go is fine either way; clear the
  // links so no part outlives the source it points at mid-destruction.
  for (auto& part : fListDataSets) part->SetMasterSource(nullptr);
}

std::unique_ptr<TXmlField> TzelXMLDataSet::CreateXmlField(TXmlDataSet&) { return std::make_unique<TXmlField>(); }

// Sets only what the dictionary node states; an absent attribute leaves the field as it was
// created.
void TzelXMLDataSet::GetAtributosComplementares(const TzelXmlNode& aNode, TXmlField& aField) {
  if (auto v = Attr(aNode, "tpnode")) aField.SetTpNode(*v);
  if (auto v = Attr(aNode, "enum")) aField.SetEnum(*v);
  if (auto v = Attr(aNode, "dica")) aField.SetDica(*v);
  if (auto v = Attr(aNode, "display")) aField.SetDisplayLabel(*v);
}

void TzelXMLDataSet::SetListDataSets(TListDataSets aValue) {
  // The old parts are unlinked from one another before the assignment destroys them one by one,
  // since a detail may point at the source of a master that goes first.
  for (auto& part : fListDataSets) part->SetMasterSource(nullptr);
  fListDataSets = std::move(aValue);
}

void TzelXMLDataSet::SetXMLDicionario(const std::string& aValue) {
  fXMLDicionario = aValue;
  // An empty path is stored but leaves the loaded parts in place.
  if (aValue.empty()) return;
  // The old parts go before the new dictionary is read, so if loading throws, the list holds just
  // the parts completed before the error.
  SetListDataSets({});
  CreateListDataSets();
}

// Links or unlinks the parts. Unlinking keeps the names read from the dictionary (XMLMasterSource
// and its fields), so a later call with true can restore the links.
void TzelXMLDataSet::SetActiveMasterSource(bool aValue) {
  fActiveMasterSource = aValue;
  for (auto& part : fListDataSets) {
    if (!aValue) {
      part->SetMasterSource(nullptr);
      part->SetMasterFields({});
      part->SetIndexFieldNames({});
    } else if (!part->XMLMasterSource().empty()) {
      // Looked up by name among all parts, so this must run once the whole list is built; a detail
      // may then stand before its master in the dictionary. An unknown master throws.
      TXmlDataSet& master = FindDataSet(part->XMLMasterSource());
      part->SetMasterSource(master.DataSource());
      part->SetIndexFieldNames(part->XMLKeyField());
      part->SetMasterFields(part->XMLMasterField());
    }
  }
}

std::unique_ptr<TzelCustomXML> TzelXMLDataSet::LoadDicXML() {
  if (!fs::FileExists(fXMLDicionario)) {
    throw EzelDataSetFileNotFoundException::CreateFmt("Arquivo:  %s não encontrado.", {fXMLDicionario});
  }
  auto doc = std::make_unique<TzelCustomXML>();
  try {
    doc->SetXMl(fs::ReadFile(fXMLDicionario));
  } catch (const std::exception&) {
    // Nesting keeps the read or parse error available inside the exception that names the file.
    std::throw_with_nested(EzelDataSetLoadTemplateException::CreateFmt("Erro no arquivo %s .", {fXMLDicionario}));
  }
  if (doc->DocumentElement().IsNull()) {
    throw EzelDataSetLoadTemplateException::CreateFmt("Erro no arquivo %s .", {fXMLDicionario});
  }
  return doc;
}

// Builds one part per child of the root. The first child of a part element lists the fields, the
// second describes the link to its master.
void TzelXMLDataSet::CreateListDataSets() {
  const std::unique_ptr<TzelCustomXML> doc = LoadDicXML();
  // Declared outside both loops, so the value also crosses from one part to the next: after a
  // field with tamanho 15, fields without the attribute get 15 until another one states its own.
  // It starts at 0.
  int size = 0;  // "tamanho" carries over from the previous field
  for (const TzelXmlNode& element : doc->DocumentElement().ChildNodes()) {
    const std::vector<TzelXmlNode> children = element.ChildNodes();
    if (children.size() < 2) {
      throw EzelDataSetException::CreateFmt("Parte %s: lista de campos e ligação esperadas.", {element.NodeName()});
    }
    auto part = std::make_unique<TXmlDataSet>(element.NodeName());
    const std::string partName = part->Name();
    for (const TzelXmlNode& node : children[0].ChildNodes()) {
      const std::string nome = node.Attribute("nome");
      if (auto v = Attr(node, "tamanho")) {
        try {
          size = std::stoi(*v);
        } catch (const std::exception&) {
          std::throw_with_nested(EzelDataSetException::CreateFmt("Tamanho %s inválido para o campo %s", {*v, nome}));
        }
        if (size < 0) throw EzelDataSetException::CreateFmt("Tamanho %s inválido para o campo %s", {*v, nome});
      }
      std::unique_ptr<TXmlField> field = CreateXmlField(*part);
      field->SetFieldName(nome);
      // Part name plus field name; Campo builds the same string to find the field.
      field->SetName(partName + nome);
      field->SetSize(size);
      field->SetRequired(node.Attribute("requerido") == "s");
      field->SetGeraTagVazia(node.Attribute("tagvazia") == "s");
      field->SetVisible(node.Attribute("visible") == "s");
      // The move hands the field to the part, so the remaining attributes are set through the
      // returned reference.
      TXmlField& added = static_cast<TXmlField&>(part->AddField(std::move(field)));
      GetAtributosComplementares(node, added);
    }
    const TzelXmlNode& link = children[1];
    // A link element without attributes leaves the master names unset, which makes the part a
    // top-level one that Incluir appends to.
    if (link.Handle()->properties != nullptr) {
      part->SetXmlMasterSource(link.Attribute("mastersource"));
      part->SetXMLMasterField(link.Attribute("masterfield"));
      part->SetXMLKeyField(link.Attribute("keyfield"));
    }
    part->CreateDataSet();
    // The hooks capture this, so this object must stay at the same address and outlive the use of
    // its parts.
    part->SetBeforePost([this](TDataSet& ds) { AntesDeSalvar(ds); });
    part->SetBeforeInsert([this](TDataSet& ds) { AntesDeIncluir(ds); });
    part->SetAfterInsert([this](TDataSet& ds) { DepoisDeIncluir(ds); });
    fListDataSets.push_back(std::move(part));
  }
  // Linking waits until every part is in the list, because SetActiveMasterSource finds masters by
  // name.
  if (fActiveMasterSource) SetActiveMasterSource(true);
}

// Runs before a part's record is posted. A required field must hold more than blanks, and a value
// must be in the field's list if it has one; the first failure throws.
void TzelXMLDataSet::AntesDeSalvar(TDataSet& aPart) {
  for (TField* f : aPart.Fields()) {
    auto* field = dynamic_cast<TXmlField*>(f);
    if (field == nullptr) continue;
    if (!field->IsNull() && !Trim(field->AsStringView()).empty()) {
      field->ValidarConteudo();
    } else if (field->Required()) {
      throw EzelDataSetException::CreateFmt("O Campo [%s] referente a [%s] deve ser preenchido.\r\nDica: %s",
                                            {field->FieldName(), field->DisplayLabel(), field->GetDica()});
    } else {
      // An optional field of blanks still goes through the list check: "  " is not empty, so it
      // throws unless the list contains it.
      field->ValidarConteudo();
    }
  }
}

// Before a new record starts, a current one without data of its own is cancelled. The cast holds
// because the hook is set only on TXmlDataSet parts.
void TzelXMLDataSet::AntesDeIncluir(TDataSet& aPart) {
  auto& part = static_cast<TXmlDataSet&>(aPart);
  if (!PossuiDadosCampo(part)) part.Cancel();
}

void TzelXMLDataSet::DepoisDeIncluir(TDataSet& aPart) {
  auto& part = static_cast<TXmlDataSet&>(aPart);
  // Every part therefore needs a "handle" field in the dictionary. The number comes from the
  // part's own counter.
  part.FieldByName("handle").SetAsInteger(GetHandle(part, true));
  if (!part.XMLMasterSource().empty()) {
    TXmlDataSet& master = FindDataSet(part.XMLMasterSource());
    // The key is taken from the master's current record, so the master must stand on the right
    // record before a detail is inserted.
    part.FieldByName(part.XMLKeyField()).SetAsString(master.FieldByName(part.XMLMasterField()).AsString());
  }
}

// Discards pending edits, then the records, and reopens each part. The counters in fHandles are
// not reset, so handles keep rising from one document to the next.
void TzelXMLDataSet::ClearDataSets() {
  for (auto& part : fListDataSets) {
    part->Cancel();
    part->EmptyDataSet();
    part->Close();
    part->Open();
    if (!part->IsEmpty()) {
      throw EzelDataSetException::CreateFmt("Erro ao Liberar memória para próxima NFe em (%s) ", {part->Name()});
    }
  }
}

// Replaces references in a template: "@A(*)" gives the whole part A, "@A(x)" just its field x, and
// other text is copied. The part name is a single character.
std::string TzelXMLDataSet::ParserConverter(const std::string& aTemplate) {
  std::string out;
  std::string buffer;
  bool inside = false;
  char partName = '\0';
  for (std::size_t i = 0; i < aTemplate.size(); ++i) {
    const char c = aTemplate[i];
    if (c == '@') {
      inside = true;
      partName = i + 1 < aTemplate.size() ? aTemplate[i + 1] : '\0';
    } else if (c == ')') {
      // A ")" of literal text is dropped like "(" and "@".
      if (!inside) continue;
      inside = false;
      // The part letter after "@" was collected too, as "(" is skipped: "@A(x)" leaves "Ax" in the
      // buffer, and dropping the first character gives "x". Names are cut at 100 characters.
      std::string name = buffer.empty() ? std::string() : buffer.substr(1, 100);
      buffer.clear();
      TXmlDataSet& part = FindDataSet(std::string(1, partName));
      out += name == "*" ? ConvertDataSetParaXML(part) : ConvertFieldParaXML(part, name);
    } else if (c == '(') {
      continue;
    } else if (inside) {
      buffer += c;
    } else {
      out += c;
    }
  }
  return out;
}

// Returns nothing when no visible field has text, so an unused part leaves no empty element
// behind. Without a TagXML the fields come out unwrapped.
std::string TzelXMLDataSet::ConvertDataSetParaXML(TXmlDataSet& aPart) {
  bool hasData = false;
  for (TField* f : aPart.Fields()) {
    if (f->Visible() && !f->AsStringView().empty()) {
      hasData = true;
      break;
    }
  }
  if (!hasData) return {};
  std::string body;
  for (TField* f : aPart.Fields()) {
    if (auto* field = dynamic_cast<TXmlField*>(f)) body += ConvertFieldParaXML(*field);
  }
  const std::string tag = aPart.TagXML();
  return tag.empty() ? body : "<" + tag + ">" + body + "</" + tag + ">";
}

std::string TzelXMLDataSet::ConvertFieldParaXML(TXmlField& aField) {
  const std::string value = aField.AsString();
  // The text "null" in any letter case means no value, and wins even over GeraTagVazia.
  if (UpperAscii(value) == "NULL" || !aField.Visible()) return {};
  if (!aField.GeraTagVazia() && value.empty()) return {};
  const std::string tag = TagName(aField.FieldName());
  const std::string text = EscapeXmlValue(RemoveAcentos(value));
  // Any other TpNode gives the attribute form: value 5 in field "x_1" becomes <x>5</x> as
  // "elemento" and x="5" otherwise.
  if (aField.TpNode() == "elemento") return "<" + tag + ">" + text + "</" + tag + ">";
  return tag + "=\"" + text + "\"";
}

std::string TzelXMLDataSet::ConvertFieldParaXML(TXmlDataSet& aPart, const std::string& aFieldName) {
  auto* field = dynamic_cast<TXmlField*>(aPart.FindField(aFieldName));
  if (field == nullptr) throw EzelDataSetFieldNotFoundException::CreateFmt("Campo %s não encontrado", {aFieldName});
  return ConvertFieldParaXML(*field);
}

std::string TzelXMLDataSet::ConvertFieldsParaXML(TXmlDataSet& aPart, const std::vector<std::string>& aFieldNames) {
  std::string out;
  for (const auto& name : aFieldNames) out += ConvertFieldParaXML(aPart, name);
  return out;
}

// Looks for a visible field that is not null, apart from the handle and link fields.
// DepoisDeIncluir fills those itself, so counting them would make each new record look used.
bool TzelXMLDataSet::PossuiDadosCampo(TXmlDataSet& aPart) {
  for (TField* f : aPart.Fields()) {
    if (f->IsNull() || !f->Visible()) continue;
    const std::string& name = f->FieldName();
    // The link key is copied from the master, so it is no data of its own.
    if (SameTextAscii(name, "handle") || SameTextAscii(name, aPart.XMLMasterField()) ||
        SameTextAscii(name, aPart.XMLKeyField())) {
      continue;
    }
    return true;
  }
  return false;
}

// Counters are kept as "NAME=number" lines, one per part. Without aIncrement the last number given
// out is returned, 0 if there was none.
std::int64_t TzelXMLDataSet::GetHandle(TXmlDataSet& aPart, bool aIncrement) {
  const std::string& name = aPart.Name();
  bool found = false;
  for (const auto& line : fHandles.Lines()) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && SameTextAscii(std::string_view(line).substr(0, eq), name)) {
      found = true;
      break;
    }
  }
  // Seeds the counter so that stoll has a number to parse; the first incremented handle is then 1.
  if (!found) fHandles.Add(name + "=0");
  std::int64_t handle = std::stoll(fHandles.Values(name));
  if (aIncrement) {
    ++handle;
    fHandles.SetValues(name, std::to_string(handle));
  }
  return handle;
}

TXmlDataSet& TzelXMLDataSet::FindDataSet(const std::string& aName) {
  // Only the requested name is raised to upper case, so a part is found only if its own Name() has
  // no small ASCII letters.
  const std::string name = UpperAscii(aName);
  for (auto& part : fListDataSets) {
    if (part->Name() == name) return *part;
  }
  throw EzelDataSetException::CreateFmt("Parte %s não encontrada.", {name});
}

// Starts a new record in a part, first settling the one being edited: posted when it has data,
// cancelled when not. If the checks in AntesDeSalvar throw on the post, no record is appended.
void TzelXMLDataSet::IncluirPart(const std::string& aPartXml) {
  TXmlDataSet& part = FindDataSet(aPartXml);
  if (part.State() == data::dsEdit || part.State() == data::dsInsert) {
    if (PossuiDadosCampo(part)) part.Post();
    else part.Cancel();
  }
  part.Append();
}

void TzelXMLDataSet::SalvarPart(const std::string& aPartXml) {
  TXmlDataSet& part = FindDataSet(aPartXml);
  // Posts even a record without data, so required fields are still enforced; outside edit or
  // insert it does nothing.
  if (part.State() == data::dsEdit || part.State() == data::dsInsert) part.Post();
}

void TzelXMLDataSet::Incluir() {
  ClearDataSets();
  for (auto& part : fListDataSets) {
    // Only parts without a master get a record here. Details are started by IncluirPart, when
    // their master's key is there to copy.
    if (part->XMLMasterSource().empty()) part->Append();
  }
}

// Searches the parts in dictionary order, ignoring ASCII case; when several parts have a field of
// this name, the first part wins.
TXmlField& TzelXMLDataSet::Campo(const std::string& aNome) {
  for (auto& part : fListDataSets) {
    const std::string name = part->Name() + aNome;
    for (TField* f : part->Fields()) {
      if (SameTextAscii(f->Name(), name)) {
        if (auto* field = dynamic_cast<TXmlField*>(f)) return *field;
      }
    }
  }
  throw EzelDataSetFieldNotFoundException::CreateFmt("Campo %s não encontrado", {aNome});
}

}  // namespace zel::gov
