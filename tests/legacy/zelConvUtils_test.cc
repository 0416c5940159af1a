#include "legacy/zelConvUtils.h"

#include <gtest/gtest.h>

#include <string>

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

TEST_F(SqlTest, statements_per_record) {
  ds_.AppendRecord({"1", "x"});
  ds_.AppendRecord({"2", "O'Brien"});
  conv_.SetTableName("T");
  conv_.SetDataSet(&ds_);
  EXPECT_EQ(conv_.GetSqlInsert(),
            " \r\n insert into T (A,B) values ('1','x'); \r\n insert into T (A,B) values ('2','O''Brien');");
  EXPECT_TRUE(ds_.Eof());
  conv_.SetSeparador(';');
  EXPECT_EQ(conv_.GetSqlInsert({"B"}), " \r\n insert into T (B) values ('x'); \r\n insert into T (B) values ('O''Brien');");
  EXPECT_THROW_MSG(conv_.GetSqlInsert({"C"}), EzelConvDataSet, "Campo C não encontrado.");
}

TEST_F(SqlTest, nulls_and_injection_attempts) {
  ds_.AppendRecord({"x'); drop table T; --", ""});
  conv_.SetTableName("T\"; drop table T; --");
  conv_.SetDataSet(&ds_);
  EXPECT_EQ(conv_.GetSqlInsert(),
            " \r\n insert into \"T\"\"; drop table T; --\" (A,B) values ('x''); drop table T; --',NULL);");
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

}  // namespace
}  // namespace zel::gov
