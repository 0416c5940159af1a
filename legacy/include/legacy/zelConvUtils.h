// Records of a dataset as SQL INSERT text, one statement per record.
// Identifiers that are keywords or no plain identifiers are quoted ("..."
// with inner quotes doubled), every value is a quoted literal ('...' with
// inner quotes doubled) and an empty or null value is ''; a NUL character in
// a name or value is refused. A table name with "." is taken as schema and
// table, each part quoted on its own.
#pragma once

#include "legacy/zelGovExport.h"

#include <string>
#include <vector>

#include "legacy/zelException.h"

namespace zel::data {
class TDataSet;
}

namespace zel::gov {

using data::TDataSet;

class ZEL_GOV_EXPORT TzelConvDataSetToSql {
 public:
  TzelConvDataSetToSql() = default;
  virtual ~TzelConvDataSetToSql() = default;

  // Borrowed: must outlive the conversions.
  virtual TDataSet* GetDataSet() const { return fDataSet; }
  virtual void SetDataSet(TDataSet* aDataSet) { fDataSet = aDataSet; }
  virtual bool GetFieldsInvisiveis() const { return fFieldsInvisiveis; }
  virtual void SetFieldsInvisiveis(bool aValue) { fFieldsInvisiveis = aValue; }
  virtual char GetSeparador() const { return fSeparador; }
  virtual void SetSeparador(char aValue) { fSeparador = aValue; }
  virtual std::string GetTableName() const { return fTableName; }
  virtual void SetTableName(const std::string& aValue) { fTableName = aValue; }

  // Field names of the dataset joined with the separator, quoted as needed.
  virtual std::string GetListFields() const;
  // The current record's values as literals joined with the separator.
  virtual std::string GetValueFields() const;
  // EzelConvDataSet "Nome da tabela deve ser informado." / "DataSet não
  // informado." / "Separador não informado." / a separator that is a quote,
  // parenthesis, bracket, blank, control character or non-ASCII byte:
  // "Separador inválido: ...".
  virtual void CheckParams() const;
  // For each record: a blank, CR LF and " insert into T (fields) values
  // (values);". The dataset is left after its last record; "" when empty.
  virtual std::string GetSqlInsert();
  // The same with only the named fields, in the order given; an unknown name
  // throws EzelConvDataSet "Campo %s não encontrado.".
  virtual std::string GetSqlInsert(const std::vector<std::string>& aFieldNames);

 private:
  TDataSet* fDataSet = nullptr;
  std::string fTableName;
  char fSeparador = ',';
  bool fFieldsInvisiveis = false;
};

}  // namespace zel::gov
