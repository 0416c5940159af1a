// Exception family of the government-XML library. Constructing one only sets
// its message: no file is touched, so raising never fails for lack of a log
// folder. The family is apart from the component's own EzelException (other
// namespace) and from the XSD classes' family.
//
// Every class has two ways in: the constructor with the message as it stands,
// and CreateFmt with a fixed pattern ("%s", "%d", "%%") and its arguments:
//   throw EzelRedeException::CreateFmt("Error %d %s", {code, texto});
#pragma once

#include "legacy/zelGovExport.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "zel/platform/exception.h"
#include "zel/platform/format.h"

namespace zel::gov {

class ZEL_GOV_EXPORT EzelException : public Exception {
 public:
  explicit EzelException(std::string Msg) : Exception(std::move(Msg)) {}
  static EzelException CreateFmt(std::string_view Msg, std::initializer_list<FormatArg> Args) {
    return EzelException(Format(Msg, Args));
  }
  const char* ClassName() const noexcept override { return "EzelException"; }

  // Name of a log file for the caller's use; empty in every new exception.
  // Nothing here writes to it.
  const std::string& GetLogFile() const noexcept { return fLogFile; }
  void SetLogFile(std::string aValue) { fLogFile = std::move(aValue); }
  const std::string& LogFile() const noexcept { return fLogFile; }

 private:
  std::string fLogFile;
};

// Also used by the other legacy headers for their own families.
#define ZEL_GOV_EXCEPTION(Name, Parent)                                                  \
  class ZEL_GOV_EXPORT Name : public Parent {                                            \
   public:                                                                               \
    explicit Name(std::string Msg) : Parent(std::move(Msg)) {}                           \
    static Name CreateFmt(std::string_view Msg, std::initializer_list<FormatArg> Args) { \
      return Name(Format(Msg, Args));                                                    \
    }                                                                                    \
    const char* ClassName() const noexcept override { return #Name; }                    \
  };

ZEL_GOV_EXCEPTION(EzelCheckParams, EzelException)
ZEL_GOV_EXCEPTION(EzelFileNotFoundException, EzelException)
ZEL_GOV_EXCEPTION(EzelTemplateNotFoundException, EzelFileNotFoundException)
ZEL_GOV_EXCEPTION(EzelDirNotFoundException, EzelException)
ZEL_GOV_EXCEPTION(EzelSoapException, EzelException)
ZEL_GOV_EXCEPTION(EzelLogException, EzelException)
ZEL_GOV_EXCEPTION(EzelNotImplemented, EzelException)
ZEL_GOV_EXCEPTION(EzelStatusException, EzelException)
ZEL_GOV_EXCEPTION(EzelCancelarException, EzelException)
ZEL_GOV_EXCEPTION(EzelEnviarException, EzelException)
ZEL_GOV_EXCEPTION(EzelConsultaException, EzelException)
ZEL_GOV_EXCEPTION(EzelConsultarReciboException, EzelException)
ZEL_GOV_EXCEPTION(EzelInutilizarException, EzelException)
// Network drive (zelRede).
ZEL_GOV_EXCEPTION(EzelRedeException, EzelException)
// SQL INSERT builder (zelConvUtils).
ZEL_GOV_EXCEPTION(EzelConvDataSet, EzelException)
// XML signer (zelSigner).
ZEL_GOV_EXCEPTION(EzelDependencyException, EzelException)
ZEL_GOV_EXCEPTION(EzelSignatureException, EzelException)
ZEL_GOV_EXCEPTION(EzelCertStoreException, EzelException)
ZEL_GOV_EXCEPTION(EzelCertificateException, EzelException)
// Certificate holder's configuration (zelQuorinWS).
ZEL_GOV_EXCEPTION(EzelConfigINIException, EzelException)
// Dictionary-driven datasets (zelDataSets).
ZEL_GOV_EXCEPTION(EzelDataSetException, EzelException)
ZEL_GOV_EXCEPTION(EzelDataSetLoadTemplateException, EzelDataSetException)
ZEL_GOV_EXCEPTION(EzelDataSetStateException, EzelDataSetException)
ZEL_GOV_EXCEPTION(EzelDataSetFileNotFoundException, EzelDataSetException)
ZEL_GOV_EXCEPTION(EzelDataSetConfigException, EzelDataSetException)
ZEL_GOV_EXCEPTION(EzelDataSetFieldNotFoundException, EzelDataSetException)

// A schema validation failure with its code, for callers that want to raise
// one; not part of the EzelException family.
class ZEL_GOV_EXPORT EValidateXMLError : public Exception {
 public:
  // Message "Validate XML Error (%.8x), Reason: %s", the code as eight
  // upper-case hexadecimal digits.
  EValidateXMLError(std::int32_t AErrorCode, std::string AReason);
  const char* ClassName() const noexcept override { return "EValidateXMLError"; }
  std::int32_t ErrorCode() const noexcept { return fErrorCode; }
  const std::string& Reason() const noexcept { return fReason; }

 private:
  std::int32_t fErrorCode;
  std::string fReason;
};

}  // namespace zel::gov
