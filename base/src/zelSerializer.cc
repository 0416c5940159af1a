/*
 * Writes a list of data sources as JSON text and rebuilds such a list from that text. Writing
 * walks the datasets that are no detail of another in the list and nests each detail inside the
 * records of its master. Reading parses the whole text, builds the datasets, fields and links from
 * the first record of each dataset entry, and only then appends the rows, so structure always
 * comes before data. The numbered namespaces at the end are thin entry points that choose the text
 * form and the class of the rebuilt datasets. The list owns what is built; the pointers handed
 * around while reading are borrowed from it.
 */
#include "zelgov/zelSerializer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <map>
#include <unordered_set>

#include "json_reader.h"
#include "zelgov/zelDataSet.h"
#include "zelgov/zelDataSet2.h"

namespace zel {

// ---------------------------------------------------------------- the list

TzelDataSourceList::TzelDataSourceList() = default;
TzelDataSourceList::~TzelDataSourceList() = default;
// The raw pointers in items_ and wrapperOf_ name objects held by unique_ptr, so a move changes the
// owner but not the addresses, and the pointers stay good in the new list.
TzelDataSourceList::TzelDataSourceList(TzelDataSourceList&&) noexcept = default;
TzelDataSourceList& TzelDataSourceList::operator=(TzelDataSourceList&&) noexcept = default;

// Null when the dataset at that index was not built as a wrapper. A negative index becomes a huge
// unsigned one, so at() throws std::out_of_range for it as for one past the end.
TzelBaseDataSetComponent* TzelDataSourceList::Wrapper(int index) const {
  return wrapperOf_.at(static_cast<std::size_t>(index));
}

// Reaches into the list for the readers; used by this file only.
class TzelDataSourceListBuilder {
 public:
  // Decides who owns the dataset: the first two kinds are stored directly in dataSets_, while a
  // wrapper goes to wrappers_ and keeps its inner dataset, which is the one the data source names.
  enum class Kind { kClient, kZelDataSet2, kWrapper };

  // Both pointers are borrowed; the list given to Add owns the objects.
  struct Added {
    data::TDataSet* dataSet;
    data::TDataSource* source;
  };

  // A new dataset of the kind, without owner, and a data source naming it,
  // appended to the list.
  static Added Add(TzelDataSourceList& list, Kind kind) {
    data::TDataSet* dataSet = nullptr;
    TzelBaseDataSetComponent* wrapper = nullptr;
    switch (kind) {
      case Kind::kClient: dataSet = list.dataSets_.emplace_back(std::make_unique<data::TClientDataSet>()).get(); break;
      case Kind::kZelDataSet2:
        dataSet = list.dataSets_.emplace_back(std::make_unique<zelDataSet2::TzelDataSet>()).get();
        break;
      case Kind::kWrapper: {
        wrapper = list.wrappers_.emplace_back(std::make_unique<zelDataSet::TzelDataSet>()).get();
        dataSet = &wrapper->GetDataSet();
        break;
      }
    }
    data::TDataSource* source = list.sources_.emplace_back(std::make_unique<data::TDataSource>(dataSet)).get();
    list.items_.push_back(source);
    // Pushed for each kind, null included, so that wrapperOf_ and items_ keep the same length and
    // one index means the same entry in both.
    list.wrapperOf_.push_back(wrapper);
    return {dataSet, source};
  }
};

namespace {

using DataSetKind = TzelDataSourceListBuilder::Kind;

// ------------------------------------------------------------------ writer

enum class TextForm {
  kCompact,      // fixed key orders, four replacements, bytes unchanged
  kBytePerChar,  // keys in order set, one character per UTF-8 byte
};

// Good for one Write, which moves the finished text out of the object.
class Writer {
 public:
  explicit Writer(TextForm form) : form_(form) {}

  std::string Write(const std::vector<data::TDataSource*>& list) {
    // Checks the whole list before any text is produced, so the loops below can follow DataSet()
    // without testing again. The position in the message counts from zero.
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i] || !list[i]->DataSet()) {
        throw EzelSerializerException("DataSource sem DataSet na posição " + std::to_string(i));
      }
    }
    // The links do not change while writing, so the details of the list's
    // datasets are gathered once.
    std::unordered_set<const data::TDataSet*> details;
    std::vector<data::TDataSet*> found;
    for (const data::TDataSource* source : list) {
      source->DataSet()->GetDetailDataSets(found);
      details.insert(found.begin(), found.end());
    }
    out_ = "[";
    bool first = true;
    for (const data::TDataSource* source : list) {
      data::TDataSet& dataSet = *source->DataSet();
      // A detail appears inside its master's records instead. One whose master is not in the list
      // is not in the set, so it is written here as a top dataset, without its link members.
      if (details.count(&dataSet)) continue;
      if (!first) out_ += ',';
      first = false;
      WriteDataSet(dataSet, false);
    }
    out_ += ']';
    // out_ is a member, so a plain return would copy the whole text.
    return std::move(out_);
  }

 private:
  // The two forms differ in key order only; the reader looks members up by name, so the order
  // matters to the text and not to reading it back. The Type member is what lets the reader tell a
  // nested dataset from a field in the same record array.
  void WriteDataSet(data::TDataSet& dataSet, bool asDetail) {
    out_ += '{';
    if (form_ == TextForm::kBytePerChar) {
      Key("Name");
      String(dataSet.Name());
      out_ += ',';
      Key("Items");
      WriteRecords(dataSet);
      if (asDetail) {
        out_ += ',';
        Key("Type");
        Word("dataset");
        out_ += ',';
        Key("IndexFieldNames");
        String(dataSet.IndexFieldNames());
        out_ += ',';
        Key("MasterFields");
        String(dataSet.MasterFields());
      }
    } else {
      Key("Items");
      WriteRecords(dataSet);
      out_ += ',';
      if (asDetail) {
        Key("IndexFieldNames");
        String(dataSet.IndexFieldNames());
        out_ += ',';
        Key("MasterFields");
        String(dataSet.MasterFields());
        out_ += ',';
        Key("Type");
        Word("dataset");
        out_ += ',';
      }
      Key("Name");
      String(dataSet.Name());
    }
    out_ += '}';
  }

  // One record at least: the end is tested after each record is written.
  void WriteRecords(data::TDataSet& dataSet) {
    out_ += '[';
    // Moves the dataset's own cursor, which ends past the last record and is not put back.
    dataSet.First();
    bool firstRecord = true;
    std::vector<data::TDataSet*> details;
    // An empty dataset still gives one record, because the reader learns the fields and details
    // from the first record and rejects an empty Items array.
    do {
      if (!firstRecord) out_ += ',';
      firstRecord = false;
      out_ += '[';
      bool firstEntry = true;
      for (const data::TField* field : dataSet.Fields()) {
        if (!firstEntry) out_ += ',';
        firstEntry = false;
        WriteField(*field);
      }
      // Must run before Next: the rows written for a detail are those linked to the record the
      // master stands on now. The vector is local to this call, so the nested writes do not
      // disturb the loop over it.
      dataSet.GetDetailDataSets(details);
      for (data::TDataSet* detail : details) {
        if (!firstEntry) out_ += ',';
        firstEntry = false;
        WriteDataSet(*detail, true);
      }
      out_ += ']';
      dataSet.Next();
    } while (!dataSet.Eof());
    out_ += ']';
  }

  // The value goes out as text and the type as "string" whatever the field's class, so a list read
  // back has string fields throughout.
  void WriteField(const data::TField& field) {
    out_ += '{';
    if (form_ == TextForm::kBytePerChar) {
      Key("Name");
      String(field.FieldName());
      out_ += ',';
      Key("Value");
      String(field.AsStringView());
      out_ += ',';
      Key("Size");
      out_ += std::to_string(field.Size());
      out_ += ',';
      Key("Type");
      Word("string");
    } else {
      Key("Value");
      String(field.AsStringView());
      out_ += ',';
      Key("Type");
      Word("string");
      out_ += ',';
      Key("Size");
      out_ += std::to_string(field.Size());
      out_ += ',';
      Key("Name");
      String(field.FieldName());
    }
    out_ += '}';
  }

  // Our own keys and words are plain ASCII with nothing to escape: written
  // as they are, without the scan each value needs.
  void Key(std::string_view key) {
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  void Word(std::string_view word) {
    out_ += '"';
    out_ += word;
    out_ += '"';
  }

  // Printable ASCII that needs no escape, one look-up a byte.
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    // Control bytes and those from 0x80 up stay false and take the slower path in String. The
    // slash is left out because both forms escape it.
    for (int byte = 0x20; byte < 0x80; ++byte) plain[byte] = byte != '"' && byte != '\\' && byte != '/';
    return plain;
  }();

  // Each pass consumes a plain run, one byte that is not valid UTF-8, or one whole character, so
  // the index always advances and a character is never split.
  void String(std::string_view text) {
    static constexpr char kLowerHex[] = "0123456789abcdef";
    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    out_ += '"';
    for (std::size_t i = 0; i < text.size();) {
      // A run of printable ASCII that needs no escape goes in whole: most
      // of a print dataset's text.
      std::size_t plain = i;
      while (plain < text.size() && kPlain[static_cast<unsigned char>(text[plain])]) ++plain;
      if (plain > i) {
        out_.append(text.substr(i, plain - i));
        i = plain;
        continue;
      }
      char32_t cp;
      // Only the length is used here; the decoded character itself is not needed.
      const std::size_t length = serializer_json::DecodeUtf8At(text, i, cp);
      if (length == 0) {
        // A byte outside UTF-8 is escaped so that it reads back as written.
        const auto byte = static_cast<unsigned char>(text[i++]);
        const char* hex = form_ == TextForm::kCompact ? kLowerHex : kUpperHex;
        out_ += form_ == TextForm::kCompact ? "\\udc" : "\\uDC";
        out_ += hex[byte >> 4];
        out_ += hex[byte & 0x0F];
        continue;
      }
      if (form_ == TextForm::kCompact) {
        if (length > 1) {
          out_.append(text.substr(i, length));
        } else {
          // Only the quote, the backslash, the slash and control bytes get this far, since other
          // ASCII went out in the plain run. Control bytes other than zero are copied as they are.
          switch (text[i]) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '/': out_ += "\\/"; break;
            case '\0': out_ += "\\u0000"; break;
            default: out_ += text[i];
          }
        }
      } else {
        // Each byte of the character is written as a character of its own. For "é", bytes C3 A9,
        // the output is U+00C3 and U+00A9, which take four bytes in the text: C3 83 C2 A9.
        for (std::size_t k = i; k < i + length; ++k) {
          const auto byte = static_cast<unsigned char>(text[k]);
          switch (byte) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '/': out_ += "\\/"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default:
              if (byte < 0x20) {
                out_ += "\\u00";
                out_ += kUpperHex[byte >> 4];
                out_ += kUpperHex[byte & 0x0F];
              } else {
                // The byte becomes the character of the same code.
                serializer_json::AppendUtf8(out_, byte);
              }
          }
        }
      }
      i += length;
    }
    out_ += '"';
  }

  TextForm form_;
  std::string out_;
};

std::string Serialize(const std::vector<data::TDataSource*>* list, TextForm form) {
  // No list and an empty list both give empty text, not "[]"; Deserialize turns empty text back
  // into an empty list.
  if (!list || list->empty()) return {};
  return Writer(form).Write(*list);
}

// ------------------------------------------------------------------ reader

// Letters, digits and underscores, not starting with a digit; empty is a
// valid (absent) name.
bool IsValidComponentName(std::string_view name) {
  if (name.empty()) return true;
  // Compares ASCII ranges directly, so the answer does not depend on the locale: "a1_" passes,
  // while "1a" and "é" do not.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

void CheckComponentName(const std::string& name) {
  if (!IsValidComponentName(name)) {
    throw EzelSerializerException("Nome de componente inválido: \"" + name + "\"");
  }
}

// Being noreturn, it lets the callers below use the member straight after their check.
[[noreturn]] void Missing(std::string_view member, std::string_view what) {
  throw EzelSerializerException("Membro \"" + std::string(member) + "\" ausente ou inválido em " + std::string(what));
}

// Hands back its argument so the check can sit inside an expression.
const serializer_json::Value& RequireObject(const serializer_json::Value& value, std::string_view what) {
  if (!value.IsObject()) throw EzelSerializerException("Objeto esperado em " + std::string(what));
  return value;
}

// The reference points into the parsed tree and lasts only as long as that tree.
const std::string& RequireString(const serializer_json::Value& object, std::string_view member, std::string_view what) {
  const serializer_json::Value* v = object.Find(member);
  if (!v || !v->IsString()) Missing(member, what);
  return v->text;
}

const serializer_json::Value& RequireArray(const serializer_json::Value& object, std::string_view member,
                                           std::string_view what) {
  const serializer_json::Value* v = object.Find(member);
  if (!v || !v->IsArray()) Missing(member, what);
  return *v;
}

// NaN is refused because clamping would not remove it. The fraction is cut toward zero and the
// range limited before the cast, since converting a double outside the range of int is undefined:
// 12.9 gives 12, -3.7 gives -3, and 1e12 gives 2147483647.
int RequireInt(const serializer_json::Value& object, std::string_view member, std::string_view what) {
  const serializer_json::Value* v = object.Find(member);
  if (!v || !v->IsNumber() || std::isnan(v->number)) Missing(member, what);
  const double clamped = std::clamp(std::trunc(v->number), double{INT_MIN}, double{INT_MAX});
  return static_cast<int>(clamped);
}

// A rebuilt dataset and where its entries stand in each record array.
struct Node {
  // Owned by the list being filled, not by the node.
  data::TDataSet* dataSet = nullptr;
  std::string name;
  // Positions in descending order, as Build walks the record backwards. A first record of two
  // fields and then a detail gives {1, 0} here and position 2 in details.
  std::vector<std::size_t> fieldEntries;
  std::vector<std::pair<std::size_t, std::unique_ptr<Node>>> details;
  // For a detail: the entries loaded so far under each master link value.
  std::map<std::vector<std::string>, std::vector<const serializer_json::Value*>> loaded;
};

// The master's current values of the fields that link the detail to it.
std::vector<std::string> LinkValues(const data::TDataSet& master, const data::TDataSet& detail) {
  // A detail without master fields yields an empty key, so its entries all fall under the same
  // one.
  std::vector<std::string> values;
  std::string_view names = detail.MasterFields();
  while (!names.empty()) {
    // With no further semicolon find returns npos, which min turns into the rest of the text. For
    // "ID; LOJA" the first pass ends at 2 and leaves " LOJA"; the second ends at 5, and the min
    // below keeps remove_prefix from going past the end.
    const std::size_t end = std::min(names.find(';'), names.size());
    std::string_view name = names.substr(0, end);
    names.remove_prefix(std::min(end + 1, names.size()));
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) continue;
    const data::TField* field = master.FindField(name);
    // An unknown field counts as an empty value instead of being dropped, so the key keeps one
    // value for each name.
    values.push_back(field ? field->AsString() : std::string());
  }
  return values;
}

class Reader {
 public:
  Reader(TzelDataSourceList& list, DataSetKind kind) : list_(list), kind_(kind) {}

  void ReadTop(const serializer_json::Value& root) {
    if (!root.IsArray()) throw EzelSerializerException("O texto não é uma lista de datasets");
    for (const serializer_json::Value& entry : root.items) {
      // A fresh node tree for each top entry, so repeated detail entries are recognised only
      // within the same top dataset.
      std::unique_ptr<Node> node = Build(entry, nullptr);
      Load(entry, *node);
    }
  }

 private:
  std::unique_ptr<Node> Build(const serializer_json::Value& entry, data::TDataSource* master) {
    RequireObject(entry, "dataset");
    auto node = std::make_unique<Node>();
    node->name = RequireString(entry, "Name", "dataset");
    const std::string what = "dataset \"" + node->name + "\"";
    // Checked before Add, so a bad dataset name leaves no half-made entry in the list. An empty
    // name passes.
    CheckComponentName(node->name);
    // Added before the details are built, so a master stands ahead of its details in the list. The
    // details follow from last to first: with details at positions 2 and 3, the order is master,
    // 3, 2.
    const auto [dataSet, source] = TzelDataSourceListBuilder::Add(list_, kind_);
    node->dataSet = dataSet;
    dataSet->SetName(node->name);
    if (master) {
      dataSet->SetMasterSource(master);
      dataSet->SetIndexFieldNames(RequireString(entry, "IndexFieldNames", what));
      dataSet->SetMasterFields(RequireString(entry, "MasterFields", what));
    }
    const serializer_json::Value& items = RequireArray(entry, "Items", what);
    // The first record alone defines the structure. A later record that is shorter makes Load
    // throw, and entries it has beyond the known positions are ignored.
    if (items.items.empty() || !items.items.front().IsArray()) Missing("Items", what);
    const std::vector<serializer_json::Value>& record = items.items.front().items;
    // From the last entry to the first: the fields stand reversed and the
    // details are linked before their master has fields.
    for (std::size_t i = record.size(); i-- > 0;) {
      const serializer_json::Value& item = RequireObject(record[i], what);
      if (RequireString(item, "Type", what) == "string") {
        const std::string& fieldName = RequireString(item, "Name", what);
        CheckComponentName(fieldName);
        const int size = RequireInt(item, "Size", what);
        auto field = std::make_unique<data::TStringField>(fieldName);
        // A size of zero leaves the field with the size it was constructed with.
        if (size != 0) field->SetSize(size);
        // The text carries no display width, so each field gets the same one.
        field->SetDisplayWidth(20);
        field->SetName(fieldName);
        field->SetDisplayLabel(fieldName);
        dataSet->AddField(std::move(field));
        node->fieldEntries.push_back(i);
      } else {
        // Whatever type is not "string" is taken as a nested dataset, and Build checks its
        // members. The data source just added becomes the detail's master.
        node->details.emplace_back(i, Build(item, source));
      }
    }
    // Comes after the loop because the fields must be in place. The recursion has by then created
    // the details, so each detail dataset is created before its master.
    dataSet->CreateDataSet();
    return node;
  }

  // Each detail entry goes to the dataset built from the same entry.
  void Load(const serializer_json::Value& entry, Node& node) {
    const std::string what = "dataset \"" + node.name + "\"";
    const serializer_json::Value& items = RequireArray(entry, "Items", what);
    for (const serializer_json::Value& recordValue : items.items) {
      if (!recordValue.IsArray()) throw EzelSerializerException("Registro esperado em " + what);
      const std::vector<serializer_json::Value>& record = recordValue.items;
      // Guards positions learned from the first record against a later record that has fewer
      // entries.
      auto at = [&](std::size_t position) -> const serializer_json::Value& {
        if (position >= record.size()) throw EzelSerializerException("Registro incompleto em " + what);
        return RequireObject(record[position], what);
      };
      node.dataSet->Append();
      for (std::size_t position : node.fieldEntries) {
        const serializer_json::Value& item = at(position);
        // The position picks the entry, but the name inside that entry picks the field, so a
        // record with its fields in another order still loads by name.
        node.dataSet->FieldByName(RequireString(item, "Name", what)).SetAsString(RequireString(item, "Value", what));
      }
      // Has to follow the field loop: LoadDetail keys its entries by the master's current link
      // values, which are not set until then.
      for (auto& [position, detail] : node.details) LoadDetail(at(position), *detail, *node.dataSet);
      node.dataSet->Post();
    }
  }

  // Master rows with the same link values share their detail rows, so the
  // writer repeats those rows under each of them; loading the repeat again
  // would double them. An entry equal to one already loaded under the same
  // link values is therefore skipped.
  void LoadDetail(const serializer_json::Value& entry, Node& detail, const data::TDataSet& master) {
    // Creates an empty vector the first time these link values are seen.
    std::vector<const serializer_json::Value*>& seen = detail.loaded[LinkValues(master, *detail.dataSet)];
    for (const serializer_json::Value* earlier : seen) {
      // Compares the contents, not the addresses. If two master rows share a link value of 7 and
      // each carries the same two detail rows, the first entry appends two and the second returns
      // here, leaving two and not four. A differing entry is loaded in full.
      if (*earlier == entry) return;
    }
    // Keeps a pointer into the parsed tree, which Deserialize holds until the reader is done.
    seen.push_back(&entry);
    Load(entry, detail);
  }

  TzelDataSourceList& list_;
  DataSetKind kind_;
};

TzelDataSourceList Deserialize(std::string_view text, serializer_json::StringForm form, DataSetKind kind) {
  TzelDataSourceList list;
  if (text.empty()) return list;
  const serializer_json::Value root = serializer_json::Parse(text, form, kMaxJsonDepth);
  // On failure the list, and all it built, is freed on the way out.
  Reader(list, kind).ReadTop(root);
  return list;
}

}  // namespace

namespace zelSerializer {
std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list) {
  return Serialize(list, TextForm::kBytePerChar);
}
// Must name the same string form as the writer above, since that text holds one character for each
// original byte and not one for each original character.
TzelDataSourceList DeSerializeTDataSourceList(std::string_view text) {
  return Deserialize(text, serializer_json::StringForm::kBytePerChar, DataSetKind::kClient);
}
}  // namespace zelSerializer

namespace zelSerializer2 {
// This namespace and those after it write the same text for the same list and parse it the same
// way, so text from one can be read by another; they differ only in the class of dataset that
// reading builds.
std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list) {
  return Serialize(list, TextForm::kCompact);
}
TzelDataSourceList DeSerializeTDataSourceList(std::string_view text) {
  return Deserialize(text, serializer_json::StringForm::kUtf8, DataSetKind::kClient);
}
}  // namespace zelSerializer2

namespace zelSerializer3 {
std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list) {
  return Serialize(list, TextForm::kCompact);
}
// Here Wrapper(index) gives the component around each dataset, where the plain client kind gives
// null.
TzelDataSourceList DeSerializeTDataSourceList(std::string_view text) {
  return Deserialize(text, serializer_json::StringForm::kUtf8, DataSetKind::kWrapper);
}
}  // namespace zelSerializer3

namespace zelSerializer4 {
std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list) {
  return Serialize(list, TextForm::kCompact);
}
// Makes the same choices as zelSerializer3 in both directions.
TzelDataSourceList DeSerializeTDataSourceList(std::string_view text) {
  return Deserialize(text, serializer_json::StringForm::kUtf8, DataSetKind::kWrapper);
}
}  // namespace zelSerializer4

namespace zelSerializer5 {
std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list) {
  return Serialize(list, TextForm::kCompact);
}
// These datasets are held directly by the list, so Wrapper(index) is null for them.
TzelDataSourceList DeSerializeTDataSourceList(std::string_view text) {
  return Deserialize(text, serializer_json::StringForm::kUtf8, DataSetKind::kZelDataSet2);
}
}  // namespace zelSerializer5

namespace zelSerializer6 {
std::string SerializeTDataSourceList(const std::vector<data::TDataSource*>* list) {
  return Serialize(list, TextForm::kCompact);
}
// Makes the same choices as zelSerializer5.
TzelDataSourceList DeSerializeTDataSourceList(std::string_view text) {
  return Deserialize(text, serializer_json::StringForm::kUtf8, DataSetKind::kZelDataSet2);
}
}  // namespace zelSerializer6

}  // namespace zel
