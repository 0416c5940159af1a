// Exception family of the CFe-SAT component. Every class of the
// EzelCFeSatException branch appends one line to "cfesat_exception.log" while
// it is constructed, so a failure leaves a trace even when the host swallows it.
// The line is best effort: when it cannot be written the exception keeps its
// own class and message. The line is always one line: line breaks inside the
// message are written as " | ", while what() keeps the message as given.
//
// Every class has two ways in: the constructor, with the message as it stands,
// and CreateFmt, with a fixed pattern ("%s", "%d", "%%") and its arguments:
//   throw EzelCFeSatDataSetParteNaoEncontradaException::CreateFmt(
//       "Parte %s não encontrada.", {nome}, diretorioLogErro);
#pragma once

#include "cfesat/zelCFeSatExport.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "zel/platform/exception.h"
#include "zel/platform/format.h"

namespace zel {

class ZEL_CFESAT_EXPORT EzelException : public Exception {
 public:
  // aPathLog: folder of the error log, ending with a delimiter; empty means
  // the executable's folder.
  EzelException(std::string Msg, const std::string& aPathLog)
      : EzelException(std::move(Msg), aPathLog, nullptr, "EzelException") {}
  static EzelException CreateFmt(std::string_view Msg, std::initializer_list<FormatArg> Args,
                                 const std::string& aPathLog) {
    return EzelException(Format(Msg, Args), aPathLog);
  }
  const char* ClassName() const noexcept override { return "EzelException"; }
  // File name of the error log; empty: no line is written.
  virtual std::string GetNomeLog() const { return {}; }

 protected:
  // logName empty: nothing is written. className is the most derived class.
  EzelException(std::string Msg, const std::string& aPathLog, const char* logName, const char* className);
};

// The folder of the error-log lines whose exception names none, and of a
// component whose DiretorioLogErro is empty: the executable's folder unless
// a host sets another (one whose executable lies in a read-only folder, or a
// test program). Ends with a delimiter; "" restores the default. Any thread.
ZEL_CFESAT_EXPORT void SetDiretorioLogErroPadrao(const std::string& aPasta);
ZEL_CFESAT_EXPORT std::string GetDiretorioLogErroPadrao();

// Writes the error-log line "[%s] %d - %s : %s" to folder + logName, as one
// line (each CR LF, LF or CR of the message becomes " | "). Never throws.
ZEL_CFESAT_EXPORT void WriteErrorLogLine(const std::string& aPathLog, const std::string& logName, const char* className,
                                         const std::string& message) noexcept;

// While an object of this class lives, an error-log line that cannot be
// written on its thread (no folder, a link or a FIFO at the log's name, a
// full disk) is reported to `aReport`, a host's event, with the reason,
// instead of being lost without a word. Objects nest; the report must not
// throw. A line that fails while it is being reported is not reported again.
class ZEL_CFESAT_EXPORT ErrorLogFailureReport {
 public:
  explicit ErrorLogFailureReport(std::function<void(const std::string&)> aReport);
  ~ErrorLogFailureReport();
  ErrorLogFailureReport(const ErrorLogFailureReport&) = delete;
  ErrorLogFailureReport& operator=(const ErrorLogFailureReport&) = delete;

 private:
  friend void WriteErrorLogLine(const std::string&, const std::string&, const char*, const std::string&) noexcept;
  std::function<void(const std::string&)> report_;
  ErrorLogFailureReport* previous_;
};

#define ZEL_CFESAT_EXCEPTION(Name, Parent)                                                                            \
  class ZEL_CFESAT_EXPORT Name : public Parent {                                                                      \
   public:                                                                                                            \
    Name(std::string Msg, const std::string& aPathLog)                                                                \
        : Parent(std::move(Msg), aPathLog, "cfesat_exception.log", #Name) {}                                          \
    static Name CreateFmt(std::string_view Msg, std::initializer_list<FormatArg> Args, const std::string& aPathLog) { \
      return Name(Format(Msg, Args), aPathLog);                                                                       \
    }                                                                                                                 \
    const char* ClassName() const noexcept override { return #Name; }                                                 \
                                                                                                                      \
   protected:                                                                                                         \
    Name(std::string Msg, const std::string& aPathLog, const char* logName, const char* className)                    \
        : Parent(std::move(Msg), aPathLog, logName, className) {}                                                     \
  };

class ZEL_CFESAT_EXPORT EzelCFeSatException : public EzelException {
 public:
  EzelCFeSatException(std::string Msg, const std::string& aPathLog)
      : EzelException(std::move(Msg), aPathLog, "cfesat_exception.log", "EzelCFeSatException") {}
  static EzelCFeSatException CreateFmt(std::string_view Msg, std::initializer_list<FormatArg> Args,
                                       const std::string& aPathLog) {
    return EzelCFeSatException(Format(Msg, Args), aPathLog);
  }
  const char* ClassName() const noexcept override { return "EzelCFeSatException"; }
  std::string GetNomeLog() const override { return "cfesat_exception.log"; }

 protected:
  EzelCFeSatException(std::string Msg, const std::string& aPathLog, const char* logName, const char* className)
      : EzelException(std::move(Msg), aPathLog, logName, className) {}
};

ZEL_CFESAT_EXCEPTION(EzelCFeSatParamsException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatGetCodigoUFException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatNomeDllVazioException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatAtivarSatException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatNumeroSessaoInvalidoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatCNPJContribuinteInvalidoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatCNPJSoftwareHouseInvalidoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatUFInvalidaException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatCodigoAtivacaoInvalidoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatBloquearSatException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatDesbloquearSatException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConsultarStatusOperacionalException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConsultarSatException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConsultarNumeroSessaoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatComunicarCertificadoICPBRASILException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConfigurarInterfaceDeRedeException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatTesteFimAFimException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatExtrairLogsException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatEnviarDadosVendaException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatCancelarUltVendaException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatTrocarCodigoDeAtivacaoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatAssociarAssinaturaException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatCertificadoICPBrasilVazioException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatAtualizarSoftwareSATException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatListarCertificadosException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatImprimirCFeSatException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatVisualizarCFeSatException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatEditarCFeSatException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatExportarCFeSatException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConfigINIException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatLoadConfigException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatSaveConfigException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatLoadDLLFunctionsException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatLogException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatSalvarXMLCopiaSegurancaException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatTemplateNotFoundException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConverterLoteParaXmlException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatADInvalidoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatADCInvalidoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatChaveADeADCDiferentesException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatGerarSignACException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatEsquemaNaoEncontradoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatSchemaValidationException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatEnviarCFeSatDestinatarioException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatEnviarCFeSATDestinatarioCanceladaException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatPrintExportarException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatPrintVisualizarException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatPrintImprimirException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatPrintEditarException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatPrintArquivoRTMNaoEncontradoException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatPrintPopularDataSetCFeException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatUtilsConvertDateException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatDirNotFoundException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatRetornaCampoRespostaSATException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatStrToVersaoEsquemaException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatGetChaveXmlException, EzelCFeSatException)

// Dataset model.
ZEL_CFESAT_EXCEPTION(EzelCFeSatDataSetException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConteudoInvalidoException, EzelCFeSatDataSetException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatDataSetCampoNaoPreenchidoException, EzelCFeSatDataSetException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatDataSetCampoNaoEncontradoException, EzelCFeSatDataSetException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatDataSetConversorXmlNaoEncontradoException, EzelCFeSatDataSetException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatDataSetErroConversorXmlInvalidoException, EzelCFeSatDataSetException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatDataSetParteNaoEncontradaException, EzelCFeSatDataSetException)

// TX2 converter.
ZEL_CFESAT_EXCEPTION(EzelCFeSatConverterException, EzelCFeSatException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConverterCarregarTx2Exception, EzelCFeSatConverterException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConverterSalvarCFeSatException, EzelCFeSatConverterException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConverterErroConverterLinhaException, EzelCFeSatConverterException)
ZEL_CFESAT_EXCEPTION(EzelCFeSatConverterArquivoTemplateNaoEncontradoException, EzelCFeSatConverterException)

#undef ZEL_CFESAT_EXCEPTION

}  // namespace zel
