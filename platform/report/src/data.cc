// The data-sources JSON and the parameter lines, as the templates read them.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "model.h"

namespace zel::report::detail {

const QString* Record::Find(const QString& field) const {
  for (const auto& [name, value] : fields)
    if (name == field) return &value;
  return nullptr;
}

const Table* Record::Detail(const QString& name) const {
  for (const Table& t : details)
    if (t.name == name) return &t;
  return nullptr;
}

const QString* Data::Param(const QString& name) const {
  for (const auto& [n, value] : params)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return &value;
  return nullptr;
}

namespace {

// Qt's JSON messages are English: the user reads these instead.
QString JsonError(QJsonParseError::ParseError error) {
  switch (error) {
    case QJsonParseError::NoError: return "sem erro";
    case QJsonParseError::UnterminatedObject: return "objeto não terminado";
    case QJsonParseError::MissingNameSeparator: return "falta \":\" depois do nome";
    case QJsonParseError::UnterminatedArray: return "lista não terminada";
    case QJsonParseError::MissingValueSeparator: return "falta \",\" entre os valores";
    case QJsonParseError::IllegalValue: return "valor ilegal";
    case QJsonParseError::TerminationByNumber: return "o texto termina dentro de um número";
    case QJsonParseError::IllegalNumber: return "número ilegal";
    case QJsonParseError::IllegalEscapeSequence: return "sequência de escape ilegal";
    case QJsonParseError::IllegalUTF8String: return "texto que não é UTF-8 válido";
    case QJsonParseError::UnterminatedString: return "texto entre aspas não terminado";
    case QJsonParseError::MissingObject: return "falta um valor depois da vírgula";
    case QJsonParseError::DeepNesting: return "aninhamento profundo demais";
    case QJsonParseError::DocumentTooLarge: return "documento grande demais";
    case QJsonParseError::GarbageAtEnd: return "conteúdo depois do fim do documento";
  }
  return "JSON mal formado";
}

[[noreturn]] void Bad(const QString& why) { Fail("Dados do relatório inválidos: " + why + "."); }

// Keys made once: a key given as const char* becomes a new QString at every
// lookup, and a long coupon has tens of thousands of them.
const QString kName = QStringLiteral("Name"), kItems = QStringLiteral("Items"), kType = QStringLiteral("Type"),
              kValue = QStringLiteral("Value"), kDataset = QStringLiteral("dataset");

Table ReadTable(const QJsonObject& o) {
  Table t;
  t.name = o.value(kName).toString();
  if (t.name.isEmpty()) Bad("conjunto de dados sem \"Name\"");
  const QJsonValue items = o.value(kItems);
  if (!items.isArray()) Bad("\"" + t.name + "\" sem \"Items\"");
  const QJsonArray rows = items.toArray();
  t.rows.reserve(rows.size());
  for (const auto& row : rows) {
    if (!row.isArray()) Bad("registro de \"" + t.name + "\" não é uma lista");
    Record r;
    bool anyValue = false;
    const QJsonArray entries = row.toArray();
    r.fields.reserve(entries.size());
    for (const auto& entry : entries) {
      const QJsonObject e = entry.toObject();
      if (e.value(kType).toString() == kDataset) {
        r.details.push_back(ReadTable(e));
        anyValue = anyValue || !r.details.back().rows.empty();
      } else {
        const QString name = e.value(kName).toString();
        if (name.isEmpty()) Bad("campo sem \"Name\" em \"" + t.name + "\"");
        QString value = e.value(kValue).toString();
        anyValue = anyValue || !value.isEmpty();
        r.fields.emplace_back(name, std::move(value));
      }
    }
    // The writer puts one record of empty values in a dataset without
    // records; no real record is empty, since its link fields are set.
    if (anyValue) t.rows.push_back(std::move(r));
  }
  return t;
}

Table TableOf(const DataSet& set) {
  Table t;
  t.name = QString::fromStdString(set.name);
  if (t.name.isEmpty()) Bad("conjunto de dados sem \"Name\"");
  t.rows.reserve(set.rows.size());
  // The records of a set name the same fields in the same order: each name
  // is converted once and shared, and an empty value needs no conversion.
  std::vector<std::pair<const std::string*, QString>> names;
  for (const DataRecord& row : set.rows) {
    Record r;
    bool anyValue = false;
    r.fields.reserve(row.fields.size());
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
      const auto& [name, value] = row.fields[i];
      if (name.empty()) Bad("campo sem \"Name\" em \"" + t.name + "\"");
      if (i == names.size()) names.emplace_back(nullptr, QString());
      if (!names[i].first || *names[i].first != name) names[i] = {&name, QString::fromStdString(name)};
      anyValue = anyValue || !value.empty();
      r.fields.emplace_back(names[i].second, value.empty() ? QString() : QString::fromStdString(value));
    }
    for (const DataSet& detail : row.details) {
      r.details.push_back(TableOf(detail));
      anyValue = anyValue || !r.details.back().rows.empty();
    }
    if (anyValue) t.rows.push_back(std::move(r));
  }
  return t;
}

// Lines end in CR LF, CR or LF; split by hand, since a regular expression
// is compiled anew at every call.
void ReadParams(const std::string& params, Data& d) {
  const QString text = QString::fromStdString(params);
  for (qsizetype start = 0; start <= text.size();) {
    qsizetype end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    const QStringView line = QStringView(text).mid(start, end - start);
    const qsizetype eq = line.indexOf('=');
    if (eq > 0) d.params.emplace_back(line.left(eq).toString(), line.mid(eq + 1).toString());
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
}

}  // namespace

Data DataOf(const DataSets& sets, const std::string& params) {
  Data d;
  d.tables.reserve(sets.size());
  for (const DataSet& set : sets) d.tables.push_back(TableOf(set));
  ReadParams(params, d);
  return d;
}

Data ParseData(const std::string& json, const std::string& params) {
  Data d;
  if (!json.empty()) {
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (doc.isNull()) Bad(QString("posição %1: %2").arg(error.offset).arg(JsonError(error.error)));
    if (!doc.isArray()) Bad("o texto não é uma lista de conjuntos de dados");
    for (const QJsonValue& v : doc.array()) {
      if (!v.isObject()) Bad("item da lista não é um conjunto de dados");
      d.tables.push_back(ReadTable(v.toObject()));
    }
  }
  ReadParams(params, d);
  return d;
}

}  // namespace zel::report::detail
