/*
 * Holds the parts the XSD datasets are built from: field classes, the client dataset with its
 * record handles, the dataset and handler lists, the mapping table, the schema's namespaces and
 * the entry guard. Each inserted record gets a rising HANDLE number, and detail records copy their
 * master's number into link fields; the marks of paths present in the input are kept under the
 * same number. The dataset list owns the datasets, while handlers refer to them weakly and are
 * bound again after a new generation. Loading a mapping or schema fills both a dataset and a plain
 * row list, and the lookups read the row list.
 */
#include "legacy/zelXsdUtils.h"

#include <libxml/tree.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "legacy/zelUtils.h"
#include "xsd_xml.h"
#include "zel/platform/fs.h"
#include "zel/platform/ini.h"

namespace zel::gov {

const std::array<std::string_view, 7> XSDDECLARATIONS = {"simpleType", "complexType", "sequence", "choice",
                                                         "all",        "element",     "attribute"};

// The 19 primitive and 25 derived names fill the 44 places exactly. A name removed without
// lowering the size would still compile and leave an empty entry at the end.
const std::array<std::string_view, 44> XSDSIMPLETYPES = {
    // primitive
    "string", "boolean", "decimal", "float", "double", "duration", "dateTime", "time", "date", "gYearMonth", "gYear",
    "gMonthDay", "gDay", "gMonth", "hexBinary", "base64Binary", "anyURI", "QName", "NOTATION",
    // derived
    "normalizedString", "token", "language", "NMTOKEN", "NMTOKENS", "Name", "NCName", "ID", "IDREF", "IDREFS", "ENTITY",
    "ENTITIES", "integer", "nonPositiveInteger", "negativeInteger", "long", "int", "short", "byte",
    "nonNegativeInteger", "unsignedLong", "unsignedInt", "unsignedShort", "unsignedByte", "positiveInteger"};

// Fields ---------------------------------------------------------------------

TZelFieldLink::TZelFieldLink(std::string aFieldName, int aSize) : TZelXSDStringField(std::move(aFieldName), aSize) {
  // Link fields tie records together inside the datasets and are not part of the document, so they
  // start out excluded from the XML.
  SetGenerateFieldInXML(false);
}

TZelHandleField::TZelHandleField(std::string aFieldName) : TZelXSDIntegerField(std::move(aFieldName)) {
  SetGenerateFieldInXML(false);
}

// Gives null for a field that does not implement the interface, and for a null field, so callers
// must test the result.
IzelXSDField* AsXSDField(data::TField* aField) noexcept { return dynamic_cast<IzelXSDField*>(aField); }

// Joins the paths with commas and strips every double quote, including those inside a path: the
// items "a/b" (quoted) and c give a/b,c.
std::string ExtractXpathText(const TStringList& aList) {
  std::string text;
  for (int i = 0; i < aList.Count(); ++i) {
    if (i > 0) text += ',';
    text += aList[i];
  }
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return xsd::Trim(text);
}

// Returns the expanded path, or throws when the file does not exist. An empty name passes through
// as empty text, so a caller that requires a file must test for that itself.
std::string CheckFile(const std::string& FileName) {
  if (FileName.empty()) return {};
  std::string expanded = ExpandPath(FileName);
  if (!fs::FileExists(expanded)) {
    throw EzelXSDFileNotFound::CreateFmt("Arquivo não encontrado: \"%s\"", {expanded});
  }
  return expanded;
}

// Client dataset -----------------------------------------------------------

TZelXSDClientDataSet::TZelXSDClientDataSet(std::string aName)
    : TClientDataSet(std::move(aName)), FOwnSource(std::make_unique<data::TDataSource>(this)) {
  FDataSource = FOwnSource.get();
}

TZelXSDClientDataSet::~TZelXSDClientDataSet() = default;

// Records that the input held this path in the current record, even if its value was empty. The
// record is identified by HANDLE, so the handle must be assigned before this is called; a dataset
// without that field ignores the mark.
void TZelXSDClientDataSet::MarkPresent(std::string_view aPath) {
  data::TField* handle = FindField("HANDLE");
  if (handle == nullptr) return;
  // Paths repeat in every record: kept once, records hold their numbers.
  const int id = FPresentPaths.emplace(aPath, static_cast<int>(FPresentPaths.size())).first->second;
  std::vector<int>& held = FPresent[handle->AsInteger()];
  if (std::find(held.begin(), held.end(), id) == held.end()) held.push_back(id);
}

// Answers for the record the cursor is on. A path or a handle that was not marked gives false, and
// the lookup adds nothing to either map.
bool TZelXSDClientDataSet::Present(std::string_view aPath) const {
  data::TField* handle = FindField("HANDLE");
  if (handle == nullptr) return false;
  auto path = FPresentPaths.find(std::string(aPath));
  auto it = FPresent.find(handle->AsInteger());
  return path != FPresentPaths.end() && it != FPresent.end() &&
         std::find(it->second.begin(), it->second.end(), path->second) != it->second.end();
}

// Returns the first field that lists the path, or null. A field without the XSD interface raises
// an exception if it is reached before a match.
data::TField* TZelXSDClientDataSet::FindFieldByXPath(std::string_view anXPath) const {
  for (data::TField* field : Fields()) {
    IzelXSDField* xsd = AsXSDField(field);
    if (xsd == nullptr) {
      throw EzelXSDException::CreateFmt("Campo \"%s\" não é um campo XSD.", {field->FieldName()});
    }
    if (xsd::IndexOfText(xsd->GetXPath().Lines(), anXPath) >= 0) return field;
  }
  return nullptr;
}

std::unique_ptr<data::TField> TZelXSDClientDataSet::GetFieldClass(const data::TFieldDef& aDef) {
  std::unique_ptr<data::TField> field;
  switch (aDef.dataType) {
    case data::ftInteger: field = std::make_unique<TZelXSDIntegerField>(aDef.name); break;
    case data::ftString: field = std::make_unique<TZelXSDStringField>(aDef.name, aDef.size); break;
    // Types other than integer and string are held as text in a plain string field instead of one
    // of the XSD field classes.
    default: field = std::make_unique<data::TStringField>(aDef.name, aDef.size); break;
  }
  field->SetRequired(aDef.required);
  return field;
}

void TZelXSDClientDataSet::BuildXsdFields() {
  // Both CreateDataSet and DoBeforeOpen come through here; the test keeps the second pass from
  // adding the fields twice and leaves an open dataset alone.
  if (FieldCount() == 0 && !Active()) {
    for (const data::TFieldDef& def : FieldDefs()) AddField(GetFieldClass(def));
  }
}

void TZelXSDClientDataSet::CreateDataSet() {
  BuildXsdFields();
  TClientDataSet::CreateDataSet();
}

void TZelXSDClientDataSet::DoBeforeOpen() {
  TClientDataSet::DoBeforeOpen();
  BuildXsdFields();
}

// Makes sure a detail record has a master record to point to. When the master is open, empty and
// in browse state, a blank record is appended and posted there first; that append runs this same
// hook on the master, so a whole chain of empty levels is filled from the top down.
void TZelXSDClientDataSet::DoBeforeInsert() {
  TClientDataSet::DoBeforeInsert();
  data::TDataSource* source = MasterSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  auto* master = dynamic_cast<TZelXSDClientDataSet*>(source->DataSet());
  // A master of another class would not number its records with handles, so the link could not be
  // made.
  if (master == nullptr) {
    throw EzelXSDException::CreateFmt("DataSet mestre de \"%s\" não é um DataSet XSD.", {Name()});
  }
  if (master->Active() && master->IsEmpty() && master->State() == data::dsBrowse) {
    master->Append();
    master->Post();
  }
}

// Numbers the new record and copies the master's current handle into each link field. With the
// master standing on handle 3, the detail's link field becomes 3; a missing, null or zero master
// handle clears the link instead. The inherited step runs last, when the handles are already in
// place.
void TZelXSDClientDataSet::DoAfterInsert() {
  ++FLastHandle;
  if (data::TField* handle = FindField("Handle")) handle->SetAsInteger(FLastHandle);
  for (data::TField* field : Fields()) {
    auto* link = dynamic_cast<TZelHandleField*>(field);
    // A field linked to its own dataset is skipped, as it has no separate master to copy from.
    if (link == nullptr || link->DataSetLink() == nullptr || link->DataSetLink() == this) continue;
    data::TField* masterHandle = link->DataSetLink()->FindField("Handle");
    std::int64_t value = masterHandle != nullptr && !masterHandle->IsNull() ? masterHandle->AsInteger() : 0;
    if (value > 0) {
      link->SetAsInteger(value);
    } else {
      link->Clear();
    }
  }
  TClientDataSet::DoAfterInsert();
}

// Entry guard ----------------------------------------------------------------

namespace {
[[noreturn]] void EmAndamento() { throw EzelXSDException("operação em andamento"); }
}  // namespace

// Takes the guard for this thread or throws at once; it does not wait. The owner may enter again,
// unless a generation is running, or a walk is running and the caller did not pass
// aDuranteLeitura. With one plain walk open, DataSetByName is admitted and AsXML is refused;
// during a generation both are refused.
TzelXsdEmUso::Entrada::Entrada(TzelXsdEmUso& aUso, bool aDuranteLeitura) : uso_(aUso) {
  const std::thread::id eu = std::this_thread::get_id();
  if (uso_.dono_.load(std::memory_order_acquire) == eu) {
    if (uso_.geracoes_ > 0 || (uso_.percursos_ > 0 && !aDuranteLeitura)) EmAndamento();
  } else {
    std::thread::id livre{};
    // Succeeds only if no thread owns the guard, and settles a race between two threads that both
    // saw it free.
    if (!uso_.dono_.compare_exchange_strong(livre, eu, std::memory_order_acq_rel)) EmAndamento();
  }
  // Reached only by the owning thread. A refused entry throws before this, and its destructor does
  // not run, so the depth stays balanced.
  ++uso_.profundidade_;
}

TzelXsdEmUso::Entrada::~Entrada() {
  // Nested entries leave ownership in place: going from 2 to 1 keeps it, and from 1 to 0 frees it.
  // The release store lets the next owner's acquire see the finished counters.
  if (--uso_.profundidade_ == 0) uso_.dono_.store(std::thread::id{}, std::memory_order_release);
}

// Marks a walk over the datasets for as long as the object lives. It neither checks nor takes
// ownership, so the thread should already hold an Entrada. A generation raises both counters,
// which is why it shuts out even the calls allowed during a plain walk.
TzelXsdEmUso::Percurso::Percurso(TzelXsdEmUso& aUso, bool aGeracao) : uso_(aUso), geracao_(aGeracao) {
  ++uso_.percursos_;
  if (geracao_) ++uso_.geracoes_;
}

TzelXsdEmUso::Percurso::~Percurso() {
  --uso_.percursos_;
  if (geracao_) --uso_.geracoes_;
}

// Rolls the dataset back to an earlier handle mark. With FLastHandle at 7 and a mark of 5, records
// 7 and 6 are deleted and the next insert gets 6 again.
void TZelXSDClientDataSet::DropSince(int aLastHandle) {
  // A pending insert or edit is dropped even when there turns out to be nothing else to undo.
  if (Active() && (State() == data::dsInsert || State() == data::dsEdit)) Cancel();
  if (FLastHandle <= aLastHandle) return;
  if (Active()) {
    data::TField* handle = FindField("HANDLE");
    // Without its master every record shows: those appended come last.
    data::TDataSource* master = MasterSource();
    if (master != nullptr) SetMasterSource(nullptr);
    DisableControls();
    try {
      // Moves to the last record again after each deletion and stops at the first handle not above
      // the mark. This relies on handles rising in record order.
      for (Last(); handle != nullptr && !IsEmpty() && handle->AsInteger() > aLastHandle; Last()) Delete();
    } catch (...) {
      // Display and master link are restored before the error goes on. FLastHandle keeps its
      // value, so the numbers of records that were not deleted are not given out twice.
      EnableControls();
      if (master != nullptr) SetMasterSource(master);
      throw;
    }
    EnableControls();
    if (master != nullptr) SetMasterSource(master);
    First();
  }
  // The numbers above the mark will be reused; marks left behind would make new records look as if
  // the input had held those paths.
  std::erase_if(FPresent, [aLastHandle](const auto& entry) { return entry.first > aLastHandle; });
  FLastHandle = aLastHandle;
}

// Dataset list ---------------------------------------------------------------

TzelXsdDatasetList::~TzelXsdDatasetList() {
  while (!FItems.empty()) FItems.pop_back();
}

int TzelXsdDatasetList::Add(std::shared_ptr<TZelXSDClientDataSet> aXSDClientDataSet) {
  FItems.push_back(std::move(aXSDClientDataSet));
  return Count() - 1;
}

int TzelXsdDatasetList::IndexOf(const TZelXSDClientDataSet* aDataSet) const noexcept {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].get() == aDataSet) return static_cast<int>(i);
  }
  return -1;
}

// Removes from the back, so a dataset added later is released before the earlier ones. Handlers
// hold weak references and report a missing dataset once its last owner lets go.
void TzelXsdDatasetList::Clear() {
  TzelXsdEmUso::Entrada entrada(*FEmUso);
  while (!FItems.empty()) FItems.pop_back();
}

// Names are compared without regard to case and the first match wins; null means there is none.
// The pointer is borrowed from the list.
TZelXSDClientDataSet* TzelXsdDatasetList::GetDataSetByName(std::string_view aDatasetName) const {
  for (const auto& item : FItems) {
    if (xsd::SameText(item->Name(), aDatasetName)) return item.get();
  }
  return nullptr;
}

void TzelXsdDatasetList::PostDataSetsInList() {
  TzelXsdEmUso::Entrada entrada(*FEmUso);
  // Goes backwards, so datasets added later are posted before those added earlier. Those with no
  // pending edit or insert are passed over.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    if ((*it)->State() == data::dsEdit || (*it)->State() == data::dsInsert) (*it)->Post();
  }
}

void TzelXsdDatasetList::CancelDataSetsInList() {
  TzelXsdEmUso::Entrada entrada(*FEmUso);
  for (const auto& item : FItems) item->Cancel();
}

void TzelXsdDatasetList::CleanDataSetsInList() {
  TzelXsdEmUso::Entrada entrada(*FEmUso);
  for (const auto& item : FItems) {
    // A closed dataset is skipped instead of being opened just to be emptied.
    if (item->Active()) item->EmptyDataSet();
  }
}

// Handlers -------------------------------------------------------------------

TzelXsdClientDatasetHandler::TzelXsdClientDatasetHandler(std::shared_ptr<TZelXSDClientDataSet> aXsdClientDataSet)
    : FXSDClientDataset(aXsdClientDataSet) {}

// The temporary shared pointer ends with this call, so the reference is good only while the
// dataset's owner keeps it. Callers should fetch it anew for each operation rather than store it.
TZelXSDClientDataSet& TzelXsdClientDatasetHandler::Ds() const {
  std::shared_ptr<TZelXSDClientDataSet> ds = FXSDClientDataset.lock();
  // The datasets of an earlier generation are gone; the host must ask again.
  if (!ds) throw EzelXSDException::CreateFmt("DataSet do manipulador \"%s\" não existe mais.", {FName});
  return *ds;
}

TZelXSDCustomField& TzelXsdClientDatasetHandler::Campo(std::string_view ANome) const {
  data::TField& field = Ds().FieldByName(ANome);
  auto* custom = dynamic_cast<TZelXSDCustomField*>(&field);
  if (custom == nullptr) {
    throw EzelXSDException::CreateFmt("Campo \"%s\" não é um campo de dados.", {field.FieldName()});
  }
  return *custom;
}

// Looks in the field definitions when there are some, otherwise in the live fields. Both loops
// start at 1, so the name of the first field is reported as not existing.
bool TzelXsdClientDatasetHandler::CampoExiste(std::string_view ANome) const {
  const TZelXSDClientDataSet& ds = Ds();
  if (ds.FieldDefs().Count() > 0) {
    for (int i = 1; i < ds.FieldDefs().Count(); ++i) {
      if (xsd::SameText(ds.FieldDefs()[i].name, ANome)) return true;
    }
    return false;
  }
  for (int i = 1; i < ds.FieldCount(); ++i) {
    if (xsd::SameText(ds.Field(i).FieldName(), ANome)) return true;
  }
  return false;
}

void TzelXsdClientDatasetHandler::Incluir() {
  // Acts only from browse state: a closed dataset, or one already editing or inserting, is left as
  // it is, without an error.
  if (Ds().State() == data::dsBrowse) Ds().Append();
}
void TzelXsdClientDatasetHandler::Editar() {
  if (Ds().State() == data::dsBrowse) Ds().Edit();
}
void TzelXsdClientDatasetHandler::Salvar() {
  if (Ds().State() == data::dsEdit || Ds().State() == data::dsInsert) Ds().Post();
}
void TzelXsdClientDatasetHandler::Cancelar() { Ds().Cancel(); }
void TzelXsdClientDatasetHandler::First() { Ds().First(); }
void TzelXsdClientDatasetHandler::Next() { Ds().Next(); }
void TzelXsdClientDatasetHandler::Prior() { Ds().Prior(); }
void TzelXsdClientDatasetHandler::Last() { Ds().Last(); }
bool TzelXsdClientDatasetHandler::Eof() const { return Ds().Eof(); }
int TzelXsdClientDatasetHandler::Count() const { return Ds().RecordCount(); }
data::TDataSetState TzelXsdClientDatasetHandler::State() const { return Ds().State(); }

// Lists the field names separated by semicolons, as in A;B;C. The first field is included here,
// unlike in CampoExiste.
std::string TzelXsdClientDatasetHandler::GetFieldList() const {
  std::string list;
  for (data::TField* field : Ds().Fields()) {
    if (!list.empty()) list += ';';
    list += field->FieldName();
  }
  return list;
}

// Gives one handler per dataset name, created on first request. The list holds handlers by
// unique_ptr, so a reference given to the host stays valid when the list grows.
TzelXsdClientDatasetHandler& TzelXsdClientDatasetHandlerList::Load(
    const std::shared_ptr<TZelXSDClientDataSet>& XSDClientDataset) {
  std::string name = "hndl" + XSDClientDataset->Name();
  if (TzelXsdClientDatasetHandler* handler = GetHandlerByName(name)) {
    // The datasets were generated again under the same name: the existing handler is pointed at
    // the new one, so references the host already holds go on working.
    if (handler->DataSet() != XSDClientDataset.get()) handler->Bind(XSDClientDataset);
    return *handler;
  }
  auto handler = std::make_unique<TzelXsdClientDatasetHandler>(XSDClientDataset);
  handler->SetName(std::move(name));
  FList.push_back(std::move(handler));
  return *FList.back();
}

TzelXsdClientDatasetHandler* TzelXsdClientDatasetHandlerList::GetHandlerByName(std::string_view aName) const {
  for (const auto& handler : FList) {
    // This comparison respects case, while datasets are found without regard to it. Load builds
    // the key from the dataset's own name, so both spellings of a request reach the same handler
    // there.
    if (handler->Name() == aName) return handler.get();
  }
  return nullptr;
}

TzelXsdClientDatasetHandler* TzelXsdClientDatasetHandlerList::GetHandlerByDataSet(std::string_view aDataSetName) const {
  return GetHandlerByName("hndl" + std::string(aDataSetName));
}

TzelXsdClientDatasetHandler& TzelXsdClientDatasetHandlerList::GetHandlerByIndex(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) {
    throw EzelXSDException::CreateFmt("Indexador \"%d\" não foi encontrado.", {aIndex});
  }
  return *FList[static_cast<std::size_t>(aIndex)];
}

// Searches the part after the first equals sign, ignoring case, so the line a=b=c has the value
// b=c. Lines without an equals sign are skipped.
int TzelXsdStringList::IndexOfValue(std::string_view Value) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = (*this)[i];
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (xsd::SameText(std::string_view(line).substr(eq + 1), Value)) return i;
  }
  return -1;
}

// Mapping file -----------------------------------------------------------------

TzelMappingFile::TzelMappingFile() : FDataset(std::make_unique<data::TClientDataSet>("Mapping")) {
  FDataset->AddStringField("Section", 50);
  FDataset->AddStringField("Name", 50);
  FDataset->AddStringField("Value", 512);
  FDataset->CreateDataSet();
}

TzelMappingFile::~TzelMappingFile() = default;

// Replaces the previous mapping. On failure both the dataset and the rows are left empty, and the
// original error travels nested inside the EzelXSDException.
void TzelMappingFile::LoadMapping(const std::string& FileName) {
  FDataset->EmptyDataSet();
  FRows.clear();
  try {
    ini::TMemIniFile ini(FileName);
    for (const std::string& section : ini.ReadSections()) {
      for (const std::string& key : ini.ReadSection(section)) {
        FDataset->AppendRecord({section, key, ini.ReadString(section, key, "")});
        // The row is read back from the dataset's current record instead of from the INI, so both
        // copies hold the text as the fields stored it.
        FRows.push_back({FDataset->Field(0).AsString(), FDataset->Field(1).AsString(), FDataset->Field(2).AsString()});
      }
    }
    FDataset->First();
  } catch (const std::exception&) {
    FDataset->EmptyDataSet();
    FRows.clear();
    std::throw_with_nested(EzelXSDException("Erro ao carregar arquivo de Mapping."));
  }
}

// Maps a path back to its key: with cUF=/ide/cUF in section ide, that path gives cUF. Section and
// path must match exactly, the first row wins, and no match gives empty text.
std::string TzelMappingFile::FindFieldNameByXpath(std::string_view DatasetName, std::string_view Xpath) const {
  for (const Row& row : FRows) {
    if (row.section == DatasetName && row.value == Xpath) return row.name;
  }
  return {};
}

bool TzelMappingFile::IsEmpty() const { return FRows.empty(); }

// Overwrites the caller's list with name=value lines, the form IndexOfValue searches.
void TzelMappingFile::ReadSectionValues(std::string_view Section, TStringList& Strings) const {
  Strings.Clear();
  for (const Row& row : FRows) {
    if (row.section == Section) Strings.Add(row.name + "=" + row.value);
  }
}

// Schema -------------------------------------------------------------------------

TzelXmlSchema::TzelXmlSchema() : FSchemaNamespaces(std::make_unique<data::TClientDataSet>("SchemaNamespaces")) {
  // Prefixes and namespaces are kept whole: a cut one would name another.
  FSchemaNamespaces->AddStringField("NsPrefix", 0);
  FSchemaNamespaces->AddStringField("Namespace", 0);
  FSchemaNamespaces->CreateDataSet();
}

TzelXmlSchema::~TzelXmlSchema() = default;

// Null when there is no document or when its root is not an XSD schema element.
_xmlNode* TzelXmlSchema::SchemaElement() const noexcept {
  if (Document() == nullptr) return nullptr;
  xmlNode* root = xmlDocGetRootElement(Document());
  return xsd::IsXsd(root, "schema") ? root : nullptr;
}

void TzelXmlSchema::SetXMl(const std::string& aXml) {
  // Blank text between elements is dropped, as the schema walkers expect.
  AdoptDocument(xsd::ParseSchema(aXml).release());
  // Must follow the adoption of the new document, since the cached form defaults and target
  // namespace are read from it.
  ReadSchemaAttributes();
  AddNameSpace(std::string("xmlns:xsd=\"") + xsd::kXsdNamespace + "\"");
  // Emptied before the schema test, so a document that is not a schema leaves no rows from the one
  // before.
  FSchemaNamespaces->EmptyDataSet();
  FRows.clear();
  xmlNode* schema = SchemaElement();
  if (schema == nullptr) return;
  bool hasDefault = false;
  for (xmlNs* ns = schema->nsDef; ns != nullptr; ns = ns->next) {
    if (ns->prefix == nullptr) hasDefault = true;
  }
  // With no default namespace declared, the target namespace stands in as the first row. For
  // target urn:x and xmlns:t="urn:x", the rows are xmlns and then xmlns:t: PrefixOfNamespace
  // answers xmlns, while NamedPrefixOf answers t.
  if (!hasDefault) FRows.emplace_back("xmlns", xsd::AttrOr(schema, "targetNamespace"));
  for (xmlNs* ns = schema->nsDef; ns != nullptr; ns = ns->next) {
    std::string name =
        ns->prefix == nullptr ? "xmlns" : "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix));
    FRows.emplace_back(name, ns->href != nullptr ? reinterpret_cast<const char*>(ns->href) : "");
  }
  for (const auto& [prefix, uri] : FRows) FSchemaNamespaces->AppendRecord({prefix, uri});
}

namespace {
// The first attribute of that name in document order, anywhere; null when
// none. A work list, not recursion: a schema may nest deeply.
const xmlAttr* FirstAttribute(const xmlNode* node, const char* name) {
  std::vector<const xmlNode*> pending{node};  // a node, then its following siblings
  while (!pending.empty()) {
    const xmlNode* current = pending.back();
    pending.pop_back();
    if (current == nullptr) continue;
    // The sibling goes on the stack before the children, so the children come off first and the
    // walk keeps document order. It is pushed ahead of the type test so that text or comments do
    // not cut the chain.
    pending.push_back(current->next);
    if (current->type != XML_ELEMENT_NODE) continue;
    for (const xmlAttr* attr = current->properties; attr != nullptr; attr = attr->next) {
      // Attributes that carry a namespace prefix do not count as a match.
      if (attr->ns == nullptr && xmlStrEqual(attr->name, BAD_CAST name)) return attr;
    }
    pending.push_back(current->children);
  }
  return nullptr;
}

// An absent attribute gives nullopt, which keeps it apart from one that is present but empty.
std::optional<std::string> FirstAttributeValue(xmlDoc* doc, const char* name) {
  if (doc == nullptr) return std::nullopt;
  const xmlAttr* attr = FirstAttribute(xmlDocGetRootElement(doc), name);
  if (attr == nullptr) return std::nullopt;
  return zel::xml::TakeString(xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attr)));
}
}  // namespace

void TzelXmlSchema::ReadSchemaAttributes() {
  // Read once per load: the builder asks for them for every element.
  FElementFormDefault =
      FirstAttributeValue(Document(), "elementFormDefault") == "qualified" ? fdtQualified : fdtUnqualified;
  FAttributeFormDefault =
      FirstAttributeValue(Document(), "attributeFormDefault") == "qualified" ? fdtQualified : fdtUnqualified;
  FTargetNamespace = FirstAttributeValue(Document(), "targetNamespace").value_or("");
}

// Returns the bare prefix: xmlns: is 6 characters, so xmlns:nfe yields nfe. Default declarations
// are passed over, and no match gives empty text instead of an exception.
std::string TzelXmlSchema::NamedPrefixOf(std::string_view aNamespace) const {
  for (const auto& [prefix, uri] : FRows) {
    if (uri == aNamespace && prefix.starts_with("xmlns:")) return prefix.substr(6);
  }
  return {};
}

std::string TzelXmlSchema::NamespaceByPrefix(std::string_view aNsPrefix) const {
  // An empty prefix asks for the default namespace, which may be the row SetXMl made from the
  // target namespace.
  std::string wanted = aNsPrefix.empty() ? "xmlns" : "xmlns:" + std::string(aNsPrefix);
  for (const auto& [prefix, uri] : FRows) {
    if (prefix == wanted) return uri;
  }
  throw EzelXSDException::CreateFmt("Não foi encontrado namespace com o prefixo \"%s\"", {aNsPrefix});
}

// Returns the declaration's full name, such as xmlns:t, and not just t. The first matching row
// wins; a namespace with no row raises an exception, so DeclaresNamespace can be asked beforehand.
std::string TzelXmlSchema::PrefixOfNamespace(std::string_view aNamespace) const {
  for (const auto& [prefix, uri] : FRows) {
    if (uri == aNamespace) return prefix;
  }
  throw EzelXSDException::CreateFmt("Não foi encontrado prefixo para o namespace \"%s\"", {aNamespace});
}

bool TzelXmlSchema::DeclaresNamespace(std::string_view aNamespace) const {
  for (const auto& row : FRows) {
    if (row.second == aNamespace) return true;
  }
  return false;
}

TzelXSDFormDefaultType TzelXmlSchema::ElementFormDefault() const { return FElementFormDefault; }

const std::string& TzelXmlSchema::TargetNamespace() const { return FTargetNamespace; }

// Takes ownership of the schema and returns its index in the list.
int TzelXmlSchemaList::Add(std::unique_ptr<TzelXmlSchema> aSchemaXml) {
  FItems.push_back(std::move(aSchemaXml));
  return Count() - 1;
}

}  // namespace zel::gov
