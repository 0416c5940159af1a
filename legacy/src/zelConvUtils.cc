#include "legacy/zelConvUtils.h"

#include "zel/platform/dataset.h"

namespace zel::gov {
namespace {

using data::TField;

void RefuseNul(const std::string& text) {
  if (text.find('\0') != std::string::npos) throw EzelConvDataSet("Caractere nulo não é aceito no texto SQL.");
}

// A name is written bare only when it is a plain identifier.
std::string Identifier(const std::string& name) {
  RefuseNul(name);
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) plain = false;
  }
  if (plain) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Literal(const TField& field) {
  if (field.IsNull()) return "NULL";
  std::string value = field.AsString();
  RefuseNul(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::vector<TField*> Selected(TDataSet& ds, const std::vector<std::string>* names) {
  if (names == nullptr) return ds.Fields();
  std::vector<TField*> fields;
  for (const std::string& n : *names) {
    TField* f = ds.FindField(n);
    if (f == nullptr) throw EzelConvDataSet(Format("Campo %s não encontrado.", {n}));
    fields.push_back(f);
  }
  return fields;
}

std::string Join(const std::vector<TField*>& fields, char sep, bool names) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += sep;
    out += names ? Identifier(fields[i]->FieldName()) : Literal(*fields[i]);
  }
  return out;
}

std::string Insert(TzelConvDataSetToSql& conv, const std::vector<std::string>* names) {
  conv.CheckParams();
  TDataSet& ds = *conv.GetDataSet();
  const std::vector<TField*> fields = Selected(ds, names);
  const char sep = conv.GetSeparador();
  const std::string table = Identifier(conv.GetTableName());
  const std::string list = Join(fields, sep, true);
  std::string sql;
  ds.First();
  while (!ds.Eof()) {
    sql += " \r\n insert into " + table + " (" + list + ") values (" + Join(fields, sep, false) + ");";
    ds.Next();
  }
  return sql;
}

}  // namespace

std::string TzelConvDataSetToSql::GetListFields() const {
  CheckParams();
  return Join(fDataSet->Fields(), fSeparador, true);
}

std::string TzelConvDataSetToSql::GetValueFields() const {
  CheckParams();
  return Join(fDataSet->Fields(), fSeparador, false);
}

void TzelConvDataSetToSql::CheckParams() const {
  if (fTableName.empty()) throw EzelConvDataSet("Nome da tabela deve ser informado.");
  if (fDataSet == nullptr) throw EzelConvDataSet("DataSet não informado.");
  if (fSeparador == '\0') throw EzelConvDataSet("Separador não informado.");
}

std::string TzelConvDataSetToSql::GetSqlInsert() { return Insert(*this, nullptr); }

std::string TzelConvDataSetToSql::GetSqlInsert(const std::vector<std::string>& aFieldNames) {
  return Insert(*this, &aFieldNames);
}

}  // namespace zel::gov
