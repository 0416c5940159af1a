/*
 * Checks that the library's exception classes land in the right catch branch, keep their own class
 * name and message, and format their text as expected. A table pairs each class name with a
 * function that throws it, and every entry is thrown twice: once to read its properties through
 * the base class, once to see which handler takes it. The XML validation error is tested apart
 * because it sits outside that family, and a last test pins a few enumeration values.
 */
#include "legacy/zelException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "legacy/zelType.h"

namespace zel::gov {
namespace {

template <class E>
std::function<void()> Raise(const char* msg) {
  // The lambda keeps the pointer and not a copy of the text, so the message must outlive the
  // returned function, as the string literals below do. The object is thrown with its exact type
  // E, which the catch tests depend on.
  return [msg] { throw E(msg); };
}

struct FamilyCase {
  const char* name;
  std::function<void()> raise;
  bool fileNotFound;  // caught as EzelFileNotFoundException
  bool dataSet;       // caught as EzelDataSetException
};

TEST(zelException_test, every_class_is_caught_by_its_branch_and_keeps_its_name) {
  // The last two columns tell the branches apart. The missing-template class counts as a missing
  // file, but EzelDataSetFileNotFoundException belongs to the data set branch despite its name, so
  // a handler for missing files does not see it.
  const FamilyCase cases[] = {
      {"EzelException", Raise<EzelException>("m"), false, false},
      {"EzelCheckParams", Raise<EzelCheckParams>("m"), false, false},
      {"EzelFileNotFoundException", Raise<EzelFileNotFoundException>("m"), true, false},
      {"EzelTemplateNotFoundException", Raise<EzelTemplateNotFoundException>("m"), true, false},
      {"EzelDirNotFoundException", Raise<EzelDirNotFoundException>("m"), false, false},
      {"EzelSoapException", Raise<EzelSoapException>("m"), false, false},
      {"EzelLogException", Raise<EzelLogException>("m"), false, false},
      {"EzelNotImplemented", Raise<EzelNotImplemented>("m"), false, false},
      {"EzelStatusException", Raise<EzelStatusException>("m"), false, false},
      {"EzelCancelarException", Raise<EzelCancelarException>("m"), false, false},
      {"EzelEnviarException", Raise<EzelEnviarException>("m"), false, false},
      {"EzelConsultaException", Raise<EzelConsultaException>("m"), false, false},
      {"EzelConsultarReciboException", Raise<EzelConsultarReciboException>("m"), false, false},
      {"EzelInutilizarException", Raise<EzelInutilizarException>("m"), false, false},
      {"EzelRedeException", Raise<EzelRedeException>("m"), false, false},
      {"EzelConvDataSet", Raise<EzelConvDataSet>("m"), false, false},
      {"EzelDependencyException", Raise<EzelDependencyException>("m"), false, false},
      {"EzelSignatureException", Raise<EzelSignatureException>("m"), false, false},
      {"EzelCertStoreException", Raise<EzelCertStoreException>("m"), false, false},
      {"EzelCertificateException", Raise<EzelCertificateException>("m"), false, false},
      {"EzelConfigINIException", Raise<EzelConfigINIException>("m"), false, false},
      {"EzelDataSetException", Raise<EzelDataSetException>("m"), false, true},
      {"EzelDataSetLoadTemplateException", Raise<EzelDataSetLoadTemplateException>("m"), false, true},
      {"EzelDataSetStateException", Raise<EzelDataSetStateException>("m"), false, true},
      {"EzelDataSetFileNotFoundException", Raise<EzelDataSetFileNotFoundException>("m"), false, true},
      {"EzelDataSetConfigException", Raise<EzelDataSetConfigException>("m"), false, true},
      {"EzelDataSetFieldNotFoundException", Raise<EzelDataSetFieldNotFoundException>("m"), false, true},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      ADD_FAILURE() << "no exception";
    } catch (const EzelException& e) {
      // The class name is read through a reference to the base, so it must still be that of the
      // class that was thrown.
      EXPECT_STREQ(e.ClassName(), c.name);
      EXPECT_STREQ(e.what(), "m");
      EXPECT_EQ(e.LogFile(), "");
    }
    // Handlers are tried from top to bottom, so the two narrower ones stand before the base class;
    // with the base first, it would take every case and both flags would stay false.
    bool caughtFile = false, caughtDataSet = false;
    try {
      c.raise();
    } catch (const EzelFileNotFoundException&) {
      caughtFile = true;
    } catch (const EzelDataSetException&) {
      caughtDataSet = true;
    } catch (const EzelException&) {
    }
    EXPECT_EQ(caughtFile, c.fileNotFound);
    EXPECT_EQ(caughtDataSet, c.dataSet);
  }
}

TEST(zelException_test, create_fmt_fills_the_pattern) {
  // The result is the class that CreateFmt was called on, not the base, and the argument list
  // mixes a number and a string to fill %d and %s in order.
  EzelRedeException e = EzelRedeException::CreateFmt("Error %d %s", {1326, "Usuario ou Senha incorretos."});
  EXPECT_STREQ(e.what(), "Error 1326 Usuario ou Senha incorretos.");
  EXPECT_STREQ(e.ClassName(), "EzelRedeException");
}

TEST(zelException_test, log_file_is_kept_and_nothing_is_written) {
  EzelLogException e("x");
  EXPECT_EQ(e.GetLogFile(), "");
  e.SetLogFile("erro.log");
  EXPECT_EQ(e.GetLogFile(), "erro.log");
}

TEST(zelException_test, validate_xml_error_writes_eight_upper_case_hex_digits) {
  // A negative code is written as its 32-bit two's complement: -2147467259 is 2147500037 unsigned,
  // which is 80004005 in hexadecimal. Small codes are padded with zeros to eight digits.
  struct {
    std::int32_t code;
    const char* message;
  } cases[] = {
      {255, "Validate XML Error (000000FF), Reason: r"},
      {0, "Validate XML Error (00000000), Reason: r"},
      {-2147467259, "Validate XML Error (80004005), Reason: r"},
  };
  for (const auto& c : cases) {
    EValidateXMLError e(c.code, "r");
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.Reason(), "r");
  }
  // Not part of the library's family.
  bool caught = false;
  // If the class ever became part of the family, the first handler would take it and set the flag;
  // now the throw falls through to the second one.
  try {
    throw EValidateXMLError(1, "r");
  } catch (const EzelException&) {
    caught = true;
  } catch (const Exception&) {
  }
  EXPECT_FALSE(caught);
}

TEST(zelType_test, ordinals_follow_the_declaration_order) {
  EXPECT_EQ(static_cast<int>(akHomologacao), 1);
  EXPECT_EQ(static_cast<int>(fkUnknown), 5);
  EXPECT_EQ(static_cast<int>(ckSmartCard), 4);
}

}  // namespace
}  // namespace zel::gov
