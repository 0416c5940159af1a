#include "legacy/zelConvUtils.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/zel_test.h"
#include "zel/platform/dataset.h"

namespace zel::gov {
namespace {

using data::TClientDataSet;

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_.AddStringField("A", 100);
    ds_.AddStringField("B");
    ds_.CreateDataSet();
  }
  TClientDataSet ds_;
  TzelConvDataSetToSql conv_;
};

TEST_F(SqlTest, checks) {
  EXPECT_THROW_MSG(conv_.GetSqlInsert(), EzelConvDataSet, "Nome da tabela deve ser informado.");
  conv_.SetTableName("T");
  EXPECT_THROW_MSG(conv_.GetSqlInsert(), EzelConvDataSet, "DataSet não informado.");
  conv_.SetDataSet(&ds_);
  conv_.SetSeparador('\0');
  EXPECT_THROW_MSG(conv_.GetSqlInsert(), EzelConvDataSet, "Separador não informado.");
  conv_.SetSeparador(',');
  EXPECT_EQ(conv_.GetSqlInsert(), "");
}

// A separator that would end a literal or the value list, or be taken for
// something else, is refused whatever the records hold; the others are
// written between names and values.
TEST_F(SqlTest, separators_that_break_the_statement_are_refused) {
  ds_.AppendRecord({"x'", "1"});
  conv_.SetTableName("T");
  conv_.SetDataSet(&ds_);
  const std::string message =
      "Separador inválido: aspas, parênteses, colchetes, espaços e caracteres de controle não são aceitos.";
  for (char sep : {'\'', '"', '`', '(', ')', '[', ']', ' ', '\t', '\n', '\r', '\x01', '\x1f', '\x7f', '\x80', '\xff'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(sep)));
    conv_.SetSeparador(sep);
    EXPECT_THROW_MSG(conv_.GetSqlInsert(), EzelConvDataSet, message);
    EXPECT_THROW_MSG(conv_.GetListFields(), EzelConvDataSet, message);
    EXPECT_THROW_MSG(conv_.GetValueFields(), EzelConvDataSet, message);
  }
  for (char sep : {',', ';', '|', '#'}) {
    conv_.SetSeparador(sep);
    std::string expected = " \r\n insert into T (A,B) values ('x''','1');";
    std::replace(expected.begin(), expected.end(), ',', sep);
    EXPECT_EQ(conv_.GetSqlInsert(), expected);
  }
}

TEST_F(SqlTest, statements_per_record) {
  ds_.AppendRecord({"1", "x"});
  ds_.AppendRecord({"2", "O'Brien"});
  conv_.SetTableName("T");
  conv_.SetDataSet(&ds_);
  EXPECT_EQ(conv_.GetSqlInsert(),
            " \r\n insert into T (A,B) values ('1','x'); \r\n insert into T (A,B) values ('2','O''Brien');");
  EXPECT_TRUE(ds_.Eof());
  conv_.SetSeparador(';');
  EXPECT_EQ(conv_.GetSqlInsert({"B"}),
            " \r\n insert into T (B) values ('x'); \r\n insert into T (B) values ('O''Brien');");
  EXPECT_THROW_MSG(conv_.GetSqlInsert({"C"}), EzelConvDataSet, "Campo C não encontrado.");
}

TEST_F(SqlTest, nulls_and_injection_attempts) {
  ds_.AppendRecord({"x'); drop table T; --", ""});
  conv_.SetTableName("T\"; drop table T; --");
  conv_.SetDataSet(&ds_);
  EXPECT_EQ(conv_.GetSqlInsert(),
            " \r\n insert into \"T\"\"; drop table T; --\" (A,B) values ('x''); drop table T; --','');");
}

TEST(zelConvUtils_test, names_that_need_it_are_quoted_and_nul_is_refused) {
  TClientDataSet ds;
  ds.AddStringField("nome do campo");
  ds.AddStringField("a\"b");
  ds.CreateDataSet();
  ds.AppendRecord({std::string("a\0b", 3), "v"});
  TzelConvDataSetToSql conv;
  conv.SetTableName("T");
  conv.SetDataSet(&ds);
  EXPECT_EQ(conv.GetListFields(), "\"nome do campo\",\"a\"\"b\"");
  EXPECT_THROW_MSG(conv.GetSqlInsert(), EzelConvDataSet, "Caractere nulo não é aceito no texto SQL.");
}

// A database in memory that runs the statements as a host program would.
class Sqlite {
 public:
  Sqlite() { sqlite3_open(":memory:", &db_); }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;
  // "" or sqlite's error text.
  std::string Run(const std::string& sql) {
    char* error = nullptr;
    std::string out;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) out = error ? error : "error";
    sqlite3_free(error);
    return out;
  }
  // Every value of the first column of the query; "<null>" for a null.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {sqlite3_errmsg(db_)};
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      out.push_back(text == nullptr ? "<null>" : reinterpret_cast<const char*>(text));
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Reserved words and names that are no plain identifiers, empty texts and
// nulls, run in a real database: every statement is accepted and every value
// comes back as it was (an empty text stays a text, a null becomes one).
TEST(zelConvUtils_test, statements_run_in_sqlite_with_reserved_names_and_empty_texts) {
  const std::vector<std::string> names = {"order", "select", "Group", "nome do campo", "valor", "a\"b"};
  TClientDataSet ds;
  for (const std::string& n : names) ds.AddStringField(n);
  ds.CreateDataSet();
  ds.AppendRecord({"1", "", "it's", "", "x", "y"});
  ds.Append();
  ds.FieldByName("order").SetAsString("2");
  ds.Post();
  TzelConvDataSetToSql conv;
  conv.SetTableName("values");
  conv.SetDataSet(&ds);
  EXPECT_EQ(conv.GetListFields(), "\"order\",\"select\",\"Group\",\"nome do campo\",valor,\"a\"\"b\"");

  Sqlite db;
  ASSERT_EQ(
      db.Run("create table \"values\" (\"order\" text not null, \"select\" text not null, \"group\" text not null,"
             " \"nome do campo\" text not null, valor text not null, \"a\"\"b\" text not null);"),
      "");
  EXPECT_EQ(db.Run(conv.GetSqlInsert()), "");
  EXPECT_EQ(db.Column("select \"order\" from \"values\" order by 1"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(db.Column("select \"select\" from \"values\" order by \"order\""), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(db.Column("select \"group\" from \"values\" order by \"order\""), (std::vector<std::string>{"it's", ""}));
  EXPECT_EQ(db.Column("select count(*) from \"values\" where \"nome do campo\" = ''"), (std::vector<std::string>{"2"}));
}

// A schema-qualified table is quoted part by part, so the database finds it.
TEST(zelConvUtils_test, schema_qualified_table_is_quoted_part_by_part) {
  TClientDataSet ds;
  ds.AddStringField("a");
  ds.CreateDataSet();
  ds.AppendRecord({"1"});
  TzelConvDataSetToSql conv;
  conv.SetDataSet(&ds);
  Sqlite db;
  ASSERT_EQ(db.Run("create table t2 (a text); create table \"order\" (a text);"), "");
  const struct {
    const char* tabela;
    const char* consulta;
  } casos[] = {{"main.t2", "select a from t2"}, {"main.order", "select a from \"order\""}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tabela);
    conv.SetTableName(c.tabela);
    EXPECT_EQ(db.Run(conv.GetSqlInsert()), "");
    EXPECT_EQ(db.Column(c.consulta), (std::vector<std::string>{"1"}));
  }
  conv.SetTableName("main.order");
  EXPECT_NE(conv.GetSqlInsert().find(" insert into main.\"order\" (a)"), std::string::npos) << conv.GetSqlInsert();
}

}  // namespace
}  // namespace zel::gov
