/*
 * Writes the records of a data set as SQL insert statements. GetSqlInsert hands the object to
 * Insert, which checks the settings, picks the fields, builds the column list once and then walks
 * the records, adding a statement for each. Names pass through Identifier and values through
 * Literal, so each kind is quoted in one place. GetListFields and GetValueFields give the two
 * lists alone, the values from the current record, without moving the cursor.
 */
#include "legacy/zelConvUtils.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "zel/platform/dataset.h"

namespace zel::gov {
namespace {

using data::TField;

// A reader of zero-terminated SQL, such as SQLite, would stop at the zero byte and see a cut
// statement.
void RefuseNul(const std::string& text) {
  if (text.find('\0') != std::string::npos) throw EzelConvDataSet("Caractere nulo não é aceito no texto SQL.");
}

// Keywords of SQLite and of standard SQL that databases refuse as bare
// names, in upper case and in order.
constexpr std::string_view kReserved[] = {
    "ABORT",        "ACTION",
    "ADD",          "AFTER",
    "ALL",          "ALTER",
    "ALWAYS",       "ANALYZE",
    "AND",          "ANY",
    "AS",           "ASC",
    "ATTACH",       "AUTOINCREMENT",
    "BEFORE",       "BEGIN",
    "BETWEEN",      "BOTH",
    "BY",           "CASCADE",
    "CASE",         "CAST",
    "CHAR",         "CHARACTER",
    "CHECK",        "COLLATE",
    "COLUMN",       "COMMIT",
    "CONFLICT",     "CONSTRAINT",
    "CREATE",       "CROSS",
    "CURRENT",      "CURRENT_DATE",
    "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_USER", "CURSOR",
    "DATABASE",     "DATE",
    "DECIMAL",      "DECLARE",
    "DEFAULT",      "DEFERRABLE",
    "DEFERRED",     "DELETE",
    "DESC",         "DETACH",
    "DISTINCT",     "DO",
    "DOUBLE",       "DROP",
    "EACH",         "ELSE",
    "END",          "ESCAPE",
    "EXCEPT",       "EXCLUDE",
    "EXCLUSIVE",    "EXISTS",
    "EXPLAIN",      "FAIL",
    "FETCH",        "FILTER",
    "FIRST",        "FLOAT",
    "FOLLOWING",    "FOR",
    "FOREIGN",      "FROM",
    "FULL",         "GENERATED",
    "GLOB",         "GRANT",
    "GROUP",        "GROUPS",
    "HAVING",       "IF",
    "IGNORE",       "IMMEDIATE",
    "IN",           "INDEX",
    "INDEXED",      "INITIALLY",
    "INNER",        "INSERT",
    "INSTEAD",      "INT",
    "INTEGER",      "INTERSECT",
    "INTO",         "IS",
    "ISNULL",       "JOIN",
    "KEY",          "LAST",
    "LEADING",      "LEFT",
    "LEVEL",        "LIKE",
    "LIMIT",        "MATCH",
    "MATERIALIZED", "NATURAL",
    "NO",           "NOT",
    "NOTHING",      "NOTNULL",
    "NULL",         "NULLS",
    "NUMERIC",      "OF",
    "OFFSET",       "ON",
    "OR",           "ORDER",
    "OTHERS",       "OUTER",
    "OVER",         "PARTITION",
    "PLAN",         "POSITION",
    "PRAGMA",       "PRECEDING",
    "PRIMARY",      "QUERY",
    "RAISE",        "RANGE",
    "REAL",         "RECURSIVE",
    "REFERENCES",   "REGEXP",
    "REINDEX",      "RELEASE",
    "RENAME",       "REPLACE",
    "RESTRICT",     "RETURNING",
    "REVOKE",       "RIGHT",
    "ROLLBACK",     "ROW",
    "ROWS",         "SAVEPOINT",
    "SELECT",       "SESSION_USER",
    "SET",          "SIZE",
    "SMALLINT",     "SOME",
    "SYSTEM_USER",  "TABLE",
    "TEMP",         "TEMPORARY",
    "THEN",         "TIES",
    "TIME",         "TIMESTAMP",
    "TO",           "TRAILING",
    "TRANSACTION",  "TRIGGER",
    "UNBOUNDED",    "UNION",
    "UNIQUE",       "UPDATE",
    "USER",         "USING",
    "VACUUM",       "VALUE",
    "VALUES",       "VARCHAR",
    "VIEW",         "VIRTUAL",
    "WHEN",         "WHERE",
    "WINDOW",       "WITH",
    "WITHOUT",      "ZONE",
};

// The search is binary, so the name is folded to the table's upper case, and a new keyword must go
// in at its sorted place or words may be missed.
bool IsReserved(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::binary_search(std::begin(kReserved), std::end(kReserved), std::string_view(upper));
}

// A name is written bare only when it is a plain identifier and no keyword.
std::string Identifier(const std::string& name) {
  RefuseNul(name);
  // An empty name or one starting with a digit is quoted too: 2nd becomes "2nd", and the empty
  // name becomes a bare pair of quotes.
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') && !IsReserved(name);
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) plain = false;
  }
  if (plain) return name;
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, so a"b is written "a""b" and does not end the identifier
    // early.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Every value is a text literal; a null or empty value is the empty text.
std::string Literal(const TField& field) {
  std::string value = field.IsNull() ? std::string() : field.AsString();
  RefuseNul(value);
  std::string out = "'";
  for (char c : value) {
    // Apostrophes are doubled: d'água becomes 'd''água'. Other characters pass unchanged.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A null pointer selects every field of the data set. Otherwise the caller's order and repeats are
// kept, and one unknown name fails the whole call. The fields still belong to the data set.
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

// Names and values come from the same vector in the same order, which keeps them paired. In value
// mode the fields are read at the current record.
std::string Join(const std::vector<TField*>& fields, char sep, bool names) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += sep;
    out += names ? Identifier(fields[i]->FieldName()) : Literal(*fields[i]);
  }
  return out;
}

// A table may be named with its schema ("main.t2"): each part is a name of
// its own, quoted as it needs.
std::string TableIdentifier(const std::string& name) {
  // For the name main.my table the loop writes main and a dot, start becomes 5, and the rest is
  // quoted: main."my table". Since every dot splits, a dot cannot be part of a name.
  std::string out;
  std::size_t start = 0;
  for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', start)) {
    out += Identifier(name.substr(start, dot - start)) + ".";
    start = dot + 1;
  }
  return out + Identifier(name.substr(start));
}

std::string Insert(TzelConvDataSetToSql& conv, const std::vector<std::string>* names) {
  conv.CheckParams();
  TDataSet& ds = *conv.GetDataSet();
  const std::vector<TField*> fields = Selected(ds, names);
  const char sep = conv.GetSeparador();
  const std::string table = TableIdentifier(conv.GetTableName());
  const std::string list = Join(fields, sep, true);
  std::string sql;
  // Starts from the top wherever the cursor stood, and the loop leaves it at the end. With no
  // records the result is empty text.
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

// The list methods and Insert call this before they touch fDataSet, relying on the null test here.
void TzelConvDataSetToSql::CheckParams() const {
  if (fTableName.empty()) throw EzelConvDataSet("Nome da tabela deve ser informado.");
  if (fDataSet == nullptr) throw EzelConvDataSet("DataSet não informado.");
  if (fSeparador == '\0') throw EzelConvDataSet("Separador não informado.");
  // Between the literals it would end or open one (quotes, brackets) or the
  // list (parentheses); a blank or control character, or a byte that is no
  // character by itself, would be taken for something else.
  const auto c = static_cast<unsigned char>(fSeparador);
  // The unsigned copy lets bytes from 0x80 up fall under the second test; as signed they would be
  // negative. A comma, 0x2C, passes.
  if (c <= ' ' || c >= 0x7F || std::string_view("'\"`()[]").find(fSeparador) != std::string_view::npos) {
    throw EzelConvDataSet(
        "Separador inválido: aspas, parênteses, colchetes, espaços e caracteres de controle não são aceitos.");
  }
}

std::string TzelConvDataSetToSql::GetSqlInsert() { return Insert(*this, nullptr); }

std::string TzelConvDataSetToSql::GetSqlInsert(const std::vector<std::string>& aFieldNames) {
  return Insert(*this, &aFieldNames);
}

}  // namespace zel::gov
