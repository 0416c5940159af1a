/*
 * Runs the component's operations against a test driver and checks what each one sends, returns,
 * logs, backs up and throws. SATTEST_ environment variables steer the driver and make it record
 * its calls, which Calls() reads back; progress, logs and backups collect what the component tells
 * its host. A sale checks its input, writes the request log, calls the driver, writes the backup
 * of the signed coupon and then the answer log, and the tests break that path at different points.
 * Before the device signs, a failure throws; afterwards it is only reported. Write failures are
 * staged with blocked folders, write hooks and child processes that die midway.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "../../support/write_steps.h"
#include "test_support.h"
#include "zel/platform/base64.h"
#include "zel/platform/codepage.h"
#include "zel/platform/fs.h"
#include "zel/platform/format.h"
#include "zelgov/zelGovX.h"

namespace zel {
namespace {

using test::ComponentTest;
using test::ReadAll;
using test::ReadRecords;
using test::ScopedEnv;

// Has the 44 digits a cancellation asks for, so dropping the first one gives a key that is too
// short.
const std::string kChave = "35261211111111111111590000012340000010000015";
const std::string& kChaveVendida = kChave;

// Stands in for the certificate service. The signature spells out the certificate name and the
// signed text, so a test can read both from what reaches the driver; the name "falha" raises the
// error of a missing certificate.
class FakeSigner : public govx::ISigner {
 public:
  std::string SignMessageSAT(const std::string& name, const std::string& message) override {
    if (name == "falha") throw EOleException("certificado falha não encontrado");
    return "SIG(" + name + ":" + message + ")";
  }
  std::vector<std::string> ListCertificates() override { return {"A", "B"}; }
};

class Operations : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    previous_ = SetGovSignerFactory([] { return std::make_unique<FakeSigner>(); });
    // Only a path so far: a test that wants Calls() points SATTEST_RECORD at it with a ScopedEnv
    // of its own.
    record_ = dir.Path() + "record.bin";
  }
  void TearDown() override { SetGovSignerFactory(previous_); }

  // One entry for each driver call: the function name, the session, then the arguments. For a sale
  // that is {"EnviarDadosVenda", "123", "12345678", xml}, so the activation code is at index 2 and
  // the document at index 3.
  std::vector<std::vector<std::string>> Calls() { return ReadRecords(record_); }
  std::string Venda() { return ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "venda_valida.xml"); }
  // Names of the files really on disk, as opposed to the logs member, which holds the events the
  // host received.
  std::vector<std::string> Logs() { return test::FilesIn(LogDir()); }
  // The one log file whose name ends with the suffix (names sort by time
  // only loosely: milliseconds carry no leading zeros).
  std::string LogEndingWith(const std::string& suffix) {
    // Both checks here are EXPECTs, so the caller goes on after a failure: it gets an empty name
    // when nothing matches and the later name when two do.
    std::string found;
    for (const std::string& f : Logs()) {
      // The length is tested first because the subtraction would wrap around for a name shorter
      // than the suffix.
      if (f.size() >= suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0) {
        EXPECT_EQ(found, "") << "two logs end with " << suffix;
        found = f;
      }
    }
    EXPECT_NE(found, "") << "no log ends with " << suffix;
    return found;
  }
  // Lists names beginning with a dot as well, which the tests on leftover temporary files depend
  // on.
  std::vector<std::string> Backups() { return test::FilesIn(dir.Path() + "Copia/"); }
  // Compares whole messages; tests that know only the beginning of a message search progress
  // themselves.
  bool Has(const std::string& message) {
    return std::find(progress.begin(), progress.end(), message) != progress.end();
  }

  std::string record_;
  // Gives the variable a known value for the fixture's life, whatever the surrounding environment
  // holds.
  ScopedEnv recordEnv_{"SATTEST_RECORD", ""};
  GovSignerFactory previous_;
};

TEST_F(Operations, SaleWritesLogsBackupAndEvents) {
  // Must be set before the call, since the driver decides from the environment whether and where
  // to record.
  ScopedEnv rec("SATTEST_RECORD", record_);
  const std::string venda = Venda();
  const std::string resposta = sat.EnviarDadosVenda(123, venda);
  EXPECT_EQ(resposta.rfind("123|06000|0000|", 0), 0u) << resposta;

  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The driver receives the sale exactly as the caller passed it, after the session and the
  // activation code.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"EnviarDadosVenda", "123", "12345678", venda}));

  // This local holds file names and hides the fixture's logs, which is why the events below are
  // written this->logs.
  const auto logs = Logs();
  ASSERT_EQ(logs.size(), 2u);
  const std::string requestFile = LogEndingWith("-123-env-cfe.xml");
  const std::string answerFile = LogEndingWith("-123-ret-env-cfe.txt");
  const std::string request = ReadAll(LogDir() + requestFile);
  EXPECT_EQ(request.rfind("\xEF\xBB\xBF", 0), 0u);
  // Accented text survives in the request log as UTF-8.
  EXPECT_NE(request.find("Maçã"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((LogDir() + requestFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(LogDir() + answerFile), "\xEF\xBB\xBF" + resposta + "\r\n");

  // One event for each file: the request first, then the answer.
  ASSERT_EQ(logs.size(), this->logs.size());
  EXPECT_EQ(this->logs[0].nome, "env-cfe");
  EXPECT_EQ(this->logs[0].sessao, "123");
  EXPECT_EQ(this->logs[1].conteudo, resposta);

  // The field carries the key behind the prefix "CFe", and substr(3) leaves the bare digits that
  // the backup's file name uses.
  const std::string key = RetornaCampoRespostaSAT(resposta, TRetornoEnviarCancelarVenda::rcChaveConsulta).substr(3);
  ASSERT_TRUE(ChaveAcessoValida(key)) << key;
  const std::string backup = dir.Path() + "Copia/AD" + key + ".xml";
  EXPECT_EQ(backups, std::vector<std::string>{backup});
  // The backup is the document the device signed, recognisable by its Id, and not the request.
  EXPECT_NE(ReadAll(backup).find("Id=\"CFe" + key + "\""), std::string::npos);
  ASSERT_EQ(stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a backup holds the buyer's data";
  EXPECT_TRUE(
      Has("Executando método EnviarDadosVenda da DLL " + std::string(ZEL_TEST_DRIVER) + " com número da sessão 123"));
  EXPECT_TRUE(Has("Execução do método EnviarDadosVenda concluído"));
  EXPECT_TRUE(Has("Salvando Cópia de segurança no arquivo: " + backup));
}

TEST_F(Operations, RejectedSaleHasNoBackup) {
  // Makes the driver refuse the sale with code 06001. Request and answer are logged as usual, but
  // with nothing signed there is nothing to back up.
  ScopedEnv fail("SATTEST_FAIL", "1");
  const std::string resposta = sat.EnviarDadosVenda(7, Venda());
  EXPECT_NE(resposta.find("|06001|"), std::string::npos);
  EXPECT_EQ(Logs().size(), 2u);
  EXPECT_TRUE(Backups().empty());
}

TEST_F(Operations, CrLfPairsLoggedButRemovedFromResult) {
  // The driver puts CR LF into its answer. The log keeps the answer as it came while the caller
  // gets it without the pairs, and the coupon is still found and backed up.
  ScopedEnv crlf("SATTEST_CRLF", "1");
  const std::string resposta = sat.EnviarDadosVenda(8, Venda());
  EXPECT_EQ(resposta.find("\r\n"), std::string::npos);
  ASSERT_FALSE(logs.empty()) << "no log was written";
  EXPECT_NE(logs.back().conteudo.find("|\r\n"), std::string::npos);
  EXPECT_EQ(Backups().size(), 1u);
}

TEST_F(Operations, EmptySaleFailsBeforeAnyLog) {
  // White space alone counts as empty. The check comes ahead of the request log, so the folder
  // stays empty.
  EXPECT_THROW_MSG(sat.EnviarDadosVenda(1, " \r\n\t "), EzelCFeSatEnviarDadosVendaException,
                   "XML de entrada não pode ser vazio");
  EXPECT_TRUE(Logs().empty());
}

TEST_F(Operations, SchemaValidation) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  sat.SetValidarEsquemaAntesEnvio(true);
  // A batch of two sales is validated one document at a time, hence two messages, but goes to the
  // driver in one call.
  EXPECT_NO_THROW(sat.EnviarDadosVenda(1, ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "lote_duas_vendas.xml")));
  EXPECT_EQ(std::count(progress.begin(), progress.end(), "Validação de esquema - Documento válido!"), 2);
  EXPECT_THROW(sat.EnviarDadosVenda(2, ReadAll(std::string(ZEL_CFESAT_TEST_DATA) + "venda_invalida.xml")),
               EzelCFeSatSchemaValidationException);
  // The temporary folder holds no schemas, so the lookup fails. The message shows how the path is
  // formed: the folder, the layout version "00.06" and the operation's name.
  sat.SetDiretorioEsquemas(dir.Path());
  const std::string esquema = dir.Path() + "00.06/EnviarDadosVenda.xsd";
  EXPECT_THROW_MSG(sat.EnviarDadosVenda(3, Venda()), EzelCFeSatSchemaValidationException,
                   "O arquivo " + esquema + " não existe.");
  EXPECT_EQ(Calls().size(), 1u);  // the driver saw only the valid batch
}

TEST_F(Operations, SchemaValidationCutsTheBatchInOnePass) {
  sat.SetValidarEsquemaAntesEnvio(true);
  const std::string venda = Venda();
  std::string lote;
  for (int i = 0; i < 60; ++i) lote += venda + "\r\n";
  // The counter runs on across calls, so only the difference counts. Finding sale i by scanning
  // from the start would read about i sales each time: 1 + 2 + ... + 60 = 1830 sales, some 30
  // batches of 60, far above the limit of 3.
  const std::uint64_t antes = TEST_BytesExaminadosLote();
  EXPECT_NO_THROW(sat.EnviarDadosVenda(1, lote));
  // By index it would look at about 30 times the batch.
  EXPECT_LE(TEST_BytesExaminadosLote() - antes, 3 * lote.size());
  EXPECT_EQ(std::count(progress.begin(), progress.end(), "Validação de esquema - Documento válido!"), 60);
}

TEST_F(Operations, HostileKeyInAnswerWritesNothingOutside) {
  // Used in a file name as it stands, this Id would climb out of the backup folder through its
  // ".." parts.
  const std::string hostil =
      "<CFe><infCFe Id=\"CFe/../../../../tmp/zel-hostil-" + std::string(20, '1') + "\"></infCFe></CFe>";
  // Replaces the field of the answer that holds the signed document, in Base64.
  ScopedEnv f7("SATTEST_FIELD7", EncodeBase64(hostil));
  const std::string resposta = sat.EnviarDadosVenda(9, Venda());
  // The coupon counts as issued, so the caller still gets the answer; only the backup is refused.
  EXPECT_NE(resposta.find("|06000|"), std::string::npos);
  EXPECT_TRUE(Backups().empty());
  // Has() compares whole messages, so the text really ends after "Arquivo: ": no file name was
  // built from the bad key.
  EXPECT_TRUE(
      Has("Erro ao salvar copia de segurança: "
          "Erro ao Salvar o arquivo XML de segurança. Arquivo: "));
  EXPECT_TRUE(backups.empty());
}

TEST_F(Operations, UnwritableBackupFolderIsOnlyReported) {
  // A regular file where the folder should be: nothing can be written below it.
  std::ofstream(dir.Path() + "arquivo") << "x";
  // The setter accepts a folder that cannot be made; the trouble shows only when the backup is
  // written.
  sat.SetDiretorioCopiaSeguranca(dir.Path() + "arquivo/Copia/");
  const std::string resposta = sat.EnviarDadosVenda(10, Venda());
  EXPECT_NE(resposta.find("|06000|"), std::string::npos);
  // The key is taken from the answer to work out which file name the error message must give.
  const std::string key = RetornaCampoRespostaSAT(resposta, TRetornoEnviarCancelarVenda::rcChaveConsulta).substr(3);
  EXPECT_TRUE(Has("Erro ao salvar copia de segurança: Erro ao Salvar o arquivo XML de segurança. Arquivo: " +
                  dir.Path() + "arquivo/Copia/AD" + key + ".xml"));
  // The cause and the failure reach the error log in DiretorioLogErro, like
  // every other error line, and nothing of it lands beside the executable.
  const std::string erros = ErrorLog();
  EXPECT_NE(erros.find("EzelCFeSatSalvarXMLCopiaSegurancaException : Causa: "), std::string::npos) << erros;
  EXPECT_NE(erros.find("EzelCFeSatSalvarXMLCopiaSegurancaException : Erro ao Salvar o arquivo XML de segurança. "
                       "Arquivo: " +
                       dir.Path() + "arquivo/Copia/AD" + key + ".xml"),
            std::string::npos)
      << erros;
  // That file may hold lines of other tests, so the search is for this test's own temporary
  // folder.
  EXPECT_EQ(ReadAll(fs::ExeDir() + "cfesat_exception.log").find(dir.Path()), std::string::npos);
}

// Once the device has signed, the call returns its answer whatever happens
// to the files afterwards: a failure would make the host send the sale again
// and issue a second coupon.
TEST_F(Operations, SignedAnswerIsReturnedWhateverFailsAfterwards) {
  // One row for each operation that yields a signed coupon: how to call it, the code of success,
  // the suffix of its answer log, and the prefix and class its failures are reported with.
  struct Operacao {
    const char* nome;
    std::function<std::string(TzelCFeSat&)> chamar;
    std::string codigo;
    std::string logResposta;
    std::string prefixo;
    std::string classe;
  };
  const Operacao operacoes[] = {
      {"venda", [this](TzelCFeSat& s) { return s.EnviarDadosVenda(11, Venda()); }, "|06000|", "ret-env-cfe",
       "Problema ao enviar dados venda: ", "EzelCFeSatEnviarDadosVendaException"},
      {"cancelamento",
       [](TzelCFeSat& s) { return s.CancelarUltimaVenda(11, kChaveVendida, "22222222222222", "", "1", "s"); },
       "|07000|", "ret-canc-cfe", "Problema ao cancelar a nota " + kChaveVendida + " : ",
       "EzelCFeSatCancelarUltVendaException"},
  };
  // Three ways to fail after signing: the host's log handler throws, the log folder becomes
  // unusable, or both the log and the backup folder do.
  enum Falha { kHandlerDoLog, kPastaDeLogSumiu, kPastaDeLogECopiaSumiram };
  const struct {
    const char* nome;
    Falha falha;
    std::string causa;  // after "Problema ao gerar o arquivo de log com o sufixo <log>. Erro: "
  } falhas[] = {
      {"OnLog handler fails", kHandlerDoLog, "handler quebrado"},
      {"log folder gone", kPastaDeLogSumiu, "Diretório de log não pode ser criado ou está vazio: "},
      {"log and backup folders gone", kPastaDeLogECopiaSumiram, "Diretório de log não pode ser criado ou está vazio: "},
  };
  for (const Operacao& op : operacoes) {
    for (const auto& f : falhas) {
      SCOPED_TRACE(std::string(op.nome) + ", " + f.nome);
      // Each of the six combinations gets its own folders, so files and error lines can be counted
      // from zero.
      test::TempDir pasta;
      sat.SetDiretorioLog(pasta.Path() + "Log/");
      sat.SetDiretorioLogErro(pasta.Path() + "LogErro/");
      sat.SetDiretorioCopiaSeguranca(pasta.Path() + "Copia/");
      progress.clear();
      const std::string logResposta = op.logResposta;
      // The handler refers to this round's variables, so the next round has to install its own
      // before it calls the component again.
      sat.SetOnLog([&](const std::string& nome, const std::string&, const std::string&, const std::string&) {
        // The request log's event passes; only the answer log's event throws, which is after the
        // device has signed.
        if (f.falha == kHandlerDoLog && nome == logResposta) throw std::runtime_error("handler quebrado");
        if (f.falha != kHandlerDoLog && nome != logResposta) {
          // After the request log, before the device answers: the folders go.
          std::filesystem::remove_all(pasta.Path() + "Log");
          // Removing the folder would not be enough, because a missing folder is made again when
          // needed. A regular file under the same name prevents that.
          std::ofstream(pasta.Path() + "Log") << "x";
          if (f.falha == kPastaDeLogECopiaSumiram) {
            std::filesystem::remove_all(pasta.Path() + "Copia");
            std::ofstream(pasta.Path() + "Copia") << "x";
          }
        }
      });
      std::string resposta;
      // The point of the test: the call returns although something failed after the signature.
      ASSERT_NO_THROW(resposta = op.chamar(sat));
      EXPECT_NE(resposta.find(op.codigo), std::string::npos) << resposta;

      // The same failure must reach the host as a progress message and the error log as a line. It
      // is compared as a prefix because the folder causes go on with a path.
      const std::string falhaDoLog =
          op.prefixo + "Problema ao gerar o arquivo de log com o sufixo " + op.logResposta + ". Erro: " + f.causa;
      const auto relatada = std::find_if(progress.begin(), progress.end(),
                                         [&](const std::string& m) { return m.rfind(falhaDoLog, 0) == 0; });
      EXPECT_NE(relatada, progress.end()) << "the answer log's failure is reported";
      const std::string erros = ReadAll(pasta.Path() + "LogErro/cfesat_exception.log");
      EXPECT_NE(erros.find(op.classe + " : " + falhaDoLog), std::string::npos) << erros;

      const auto copia = std::find_if(progress.begin(), progress.end(), [](const std::string& m) {
        return m.rfind("Salvando Cópia de segurança no arquivo: ", 0) == 0;
      });
      const auto logDaResposta = std::find_if(progress.begin(), progress.end(), [&](const std::string& m) {
        return m.rfind("Salvando arquivo de log " + op.logResposta + " ", 0) == 0;
      });
      // Stops the test here because the iterator is dereferenced further down.
      ASSERT_NE(copia, progress.end());
      // Positions in progress give the order of events. The backup goes first so that trouble with
      // the answer log cannot cost the coupon.
      EXPECT_LT(copia - progress.begin(), logDaResposta - progress.begin()) << "the backup is written first";
      if (f.falha == kPastaDeLogECopiaSumiram) {
        // The error has to name the same file that was announced, so the path is cut from the
        // announcement after its fixed beginning.
        EXPECT_TRUE(
            Has("Erro ao salvar copia de segurança: "
                "Erro ao Salvar o arquivo XML de segurança. Arquivo: " +
                copia->substr(std::string("Salvando Cópia de segurança no arquivo: ").size())));
      } else {
        EXPECT_EQ(test::FilesIn(pasta.Path() + "Copia/").size(), 1u);
      }
    }
  }
}

// Once the device has signed, a host's progress handler that throws at any
// message that follows (the backup's, the end message, the answer log's)
// is logged; the backup and the answer log are written all the same.
TEST_F(Operations, ThrowingProgressHandlerNeverStopsTheBackupOrTheAnswerLog) {
  // One row for each signing operation, with its end message and the suffix of its answer log, two
  // of the three points at which the handler will throw.
  struct Operacao {
    const char* nome;
    std::function<std::string(TzelCFeSat&)> chamar;
    std::string codigo, fim, logResposta;
  };
  const Operacao operacoes[] = {
      {"venda", [this](TzelCFeSat& s) { return s.EnviarDadosVenda(13, Venda()); }, "|06000|",
       "Execução do método EnviarDadosVenda concluído", "ret-env-cfe"},
      {"cancelamento",
       [](TzelCFeSat& s) { return s.CancelarUltimaVenda(13, kChaveVendida, "22222222222222", "", "1", "s"); },
       "|07000|", "Execução do método CancelarUltimaVenda concluído", "ret-canc-cfe"},
  };
  for (const Operacao& op : operacoes) {
    // Two operations times three messages makes six runs. The first and third texts are only the
    // beginning of a message, which goes on with a path or file name.
    for (const std::string& mensagem : {std::string("Salvando Cópia de segurança no arquivo: "), op.fim,
                                        "Salvando arquivo de log " + op.logResposta + " "}) {
      SCOPED_TRACE(std::string(op.nome) + ", handler throws at: " + mensagem);
      test::TempDir pasta;
      sat.SetDiretorioLog(pasta.Path() + "Log/");
      sat.SetDiretorioLogErro(pasta.Path() + "LogErro/");
      sat.SetDiretorioCopiaSeguranca(pasta.Path() + "Copia/");
      // Replaces the fixture's handler, so progress is not filled here; the checks rely on files,
      // events and the error log.
      sat.SetOnProgressLog([&](const std::string& m) {
        if (m.rfind(mensagem, 0) == 0) throw std::runtime_error("handler do host quebrado");
      });
      // Backups and logs gather events across the rounds, so they are emptied for the counts
      // below.
      backups.clear();
      logs.clear();
      std::string resposta;
      ASSERT_NO_THROW(resposta = op.chamar(sat));
      EXPECT_NE(resposta.find(op.codigo), std::string::npos) << resposta;
      EXPECT_EQ(test::FilesIn(pasta.Path() + "Copia/").size(), 1u) << "the signed coupon's backup";
      EXPECT_EQ(backups.size(), 1u);
      ASSERT_FALSE(logs.empty());
      // The answer log's event comes last, whichever of the three messages made the handler throw.
      EXPECT_EQ(logs.back().nome, op.logResposta);
      EXPECT_EQ(test::FilesIn(pasta.Path() + "Log/").size(), 2u) << "request and answer logs";
      const std::string erros = ReadAll(pasta.Path() + "LogErro/cfesat_exception.log");
      // The host's own error text is kept, so its broken handler can be traced.
      EXPECT_NE(erros.find("handler do host quebrado"), std::string::npos) << erros;
    }
  }
}

// A folder named without a trailing delimiter that cannot be made when it
// is set (its parent is not there yet) is still the folder used: made when
// first needed, never its parent.
TEST_F(Operations, NamedFolderIsUsedEvenWhenItCouldNotBeMadeAtFirst) {
  // With a regular file here, none of the three folders below it can be made yet.
  const std::string m = dir.Path() + "m";
  std::ofstream(m) << "not a folder yet";
  sat.SetDiretorioLog(m + "/Logs");
  sat.SetDiretorioLogErro(m + "/Erros");
  sat.SetDiretorioCopiaSeguranca(m + "/Cupons");
  // The getters return the name as given plus a delimiter, although the folder does not exist.
  EXPECT_EQ(sat.GetDiretorioLog(), m + "/Logs/");
  EXPECT_EQ(sat.GetDiretorioLogErro(), m + "/Erros/");
  EXPECT_EQ(sat.GetDiretorioCopiaSeguranca(), m + "/Cupons/");
  // Once the file gives way to a real folder, the missing subfolders can be made on first use.
  std::filesystem::remove(m);
  ASSERT_TRUE(fs::ForceDirectories(m));
  sat.EnviarDadosVenda(14, Venda());
  EXPECT_EQ(test::FilesIn(m + "/Cupons").size(), 1u);
  EXPECT_EQ(test::FilesIn(m + "/Logs").size(), 2u);
  // An empty sale is the simplest way to get an error line written, and with it the Erros folder.
  EXPECT_THROW(sat.EnviarDadosVenda(15, ""), EzelCFeSatEnviarDadosVendaException);
  EXPECT_TRUE(fs::FileExists(m + "/Erros/cfesat_exception.log"));
  // The full listing shows the three folders and nothing else, so no file slipped into the parent,
  // as "Logs" joined to a file name without a delimiter would have.
  EXPECT_EQ(test::FilesIn(m), (std::vector<std::string>{"Cupons", "Erros", "Logs"}));
}

// The error log is opened like the other logs: a link planted at its name
// is not followed, and a FIFO there is refused at once, never waited on.
TEST_F(Operations, ErrorLogFollowsNoLinkAndWaitsOnNoFifo) {
  const std::string erros = dir.Path() + "LogErro/cfesat_exception.log";
  const std::string fora = test::WriteFile(dir.Path() + "fora.txt", "de outro\n");
  // The error log's name now leads to a file outside the folder. Following the link would append
  // the error line to that file.
  ASSERT_EQ(::symlink(fora.c_str(), erros.c_str()), 0);
  // The empty sale must fail with its own class even though its log line cannot be written.
  EXPECT_THROW(sat.EnviarDadosVenda(16, ""), EzelCFeSatEnviarDadosVendaException);
  EXPECT_EQ(ReadAll(fora), "de outro\n");
  ASSERT_EQ(::unlink(erros.c_str()), 0);
  ASSERT_EQ(::mkfifo(erros.c_str(), 0600), 0);
  // With a reader at the other end the FIFO opens; what was opened is then
  // checked, and the reader receives nothing.
  const int leitor = ::open(erros.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(leitor, 0);
  EXPECT_THROW(sat.EnviarDadosVenda(16, ""), EzelCFeSatEnviarDadosVendaException);
  char recebido[16];
  // 0 means that no writer is connected and -1 that nothing is there to read; both mean that no
  // byte arrived.
  EXPECT_LE(::read(leitor, recebido, sizeof recebido), 0) << "the reader received bytes";
  ::close(leitor);
  // In a child that an alarm ends, so a wait fails the test instead of hanging it.
  EXPECT_EXIT(
      {
        ::alarm(10);
        const std::string resposta = sat.EnviarDadosVenda(17, Venda());
        if (resposta.find("|06000|") == std::string::npos || backups.size() != 1) ::_exit(2);
        try {
          // The child's exit code tells which step failed: 2 for the valid sale or its backup, 3
          // for an empty sale that was accepted, 4 when the host was not told of the lost line, 0
          // when all went well.
          sat.EnviarDadosVenda(18, "");
          ::_exit(3);
        } catch (const EzelCFeSatEnviarDadosVendaException&) {
        }
        // A line that cannot be written during an operation is told to the host.
        sat.SetDiretorioCopiaSeguranca(fora + "/Copia/");
        sat.EnviarDadosVenda(19, Venda());
        ::_exit(std::any_of(progress.begin(), progress.end(),
                            [&](const std::string& m) {
                              // Both the notice and the reason are needed: the FIFO under the
                              // log's name is not a regular file.
                              return m.rfind("Não foi possível gravar o log de erros: ", 0) == 0 &&
                                     m.find("não é um arquivo regular") != std::string::npos;
                            })
                    ? 0
                    : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A sale killed (SIGKILL, in a child process) at each of its write steps on
// a file system without unnamed temporary files: the next sale finishes the
// signed coupon when the device had signed it, and leaves no temporary file
// in any folder.
TEST_F(Operations, SaleKilledAtEachWriteStepLeavesNoTemporaryFile) {
  int passos = 0;
  {
    // A first sale runs undisturbed to count its write steps, with named temporary files so that
    // it goes through the same steps as the children below.
    test::WriteStepRecorder gravacoes(/*namedTempOnly=*/true);
    sat.EnviarDadosVenda(90, Venda());
    passos = static_cast<int>(test::WriteStepRecorder::All().size());
  }
  ASSERT_GE(passos, 5);  // request log, backup (3 steps), answer log
  // Static because the observer is a lambda without captures, which can use only variables that
  // live outside the stack frame.
  static int passo = 0, matarNoPasso = 0;
  for (matarNoPasso = 1; matarNoPasso <= passos; ++matarNoPasso) {
    SCOPED_TRACE("killed before write step " + std::to_string(matarNoPasso));
    // New folders for each round, so what is found there comes from this kill and the sale after
    // it.
    test::TempDir pasta;
    sat.SetDiretorioLog(pasta.Path() + "Log/");
    sat.SetDiretorioCopiaSeguranca(pasta.Path() + "Copia/");
    EXPECT_EXIT(
        {
          passo = 0;
          fs::SetNamedTempOnly(true);
          fs::SetWriteObserver([](fs::WriteStep, const std::string&) {
            // SIGKILL cannot be caught, so no destructor or handler gets to tidy up, as with a
            // power cut or a forced end of the process.
            if (++passo == matarNoPasso) ::kill(::getpid(), SIGKILL);
          });
          sat.EnviarDadosVenda(91, Venda());
          ::_exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // Step 1 belongs to the request log, which is written before the driver is called. From step 2
    // on the coupon is signed and has to survive.
    const bool assinada = matarNoPasso > 1;  // the kill came after the device's answer
    sat.EnviarDadosVenda(92, Venda());
    // One backup is that of sale 92. The other is the killed sale's coupon, either already in
    // place or finished by this sale, and is expected only if the device had signed.
    EXPECT_EQ(test::FilesIn(pasta.Path() + "Copia/").size(), assinada ? 2u : 1u);
    for (const char* sub : {"Log/", "Copia/"}) {
      for (const std::string& f : test::FilesIn(pasta.Path() + sub)) {
        EXPECT_EQ(f.find(".zel-tmp~"), std::string::npos) << sub << f;
      }
    }
  }
}

TEST_F(Operations, UnwritableLogFolderFailsBeforeTheCall) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  // Nobody can create a folder under /proc, not even root, so this works whatever user runs the
  // tests.
  sat.SetDiretorioLog("/proc/zel-nao-pode/");
  try {
    sat.EnviarDadosVenda(12, Venda());
    ADD_FAILURE();
  } catch (const EzelCFeSatLogException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Problema ao gerar o arquivo de log com o sufixo env-cfe. Erro: Diretório de log não pode ser criado ou "
              "está vazio: /proc/zel-nao-pode/");
  }
  // A sale that cannot be logged is never handed to the device, so no coupon exists without a
  // trace.
  EXPECT_TRUE(Calls().empty());
}

// Backup copies --------------------------------------------------------------------------------

// A 44-digit key ending with `d`, and signed documents carrying it.
std::string Chave(char d) { return "3526121111111111111159000001234000001000001" + std::string(1, d); }
// The body is a parameter so that two documents can share a key and still differ.
std::string VendaAssinada(const std::string& chave, const std::string& corpo = "<total>1.00</total>") {
  return "<CFe><infCFe Id=\"CFe" + chave + "\" versao=\"0.06\">" + corpo + "</infCFe></CFe>";
}
// A cancellation carries its key in chCanc instead of Id, and its backup gets the prefix ADC
// instead of AD.
std::string CancelamentoAssinado(const std::string& chave) {
  return "<CFe><infCFe chCanc=\"CFe" + chave + "\" versao=\"0.06\"><x/></infCFe></CFe>";
}

// The folders that hold buyers' documents are the owner's only: those the
// setters create, and those a sale creates when they have gone since.
TEST_F(Operations, FoldersOfBuyersDataAreCreatedPrivate) {
  // The mask takes in the set-user, set-group and sticky bits too, so 0700 must match exactly.
  auto modo = [](const std::string& pasta) {
    struct stat st {};
    EXPECT_EQ(::stat(pasta.c_str(), &st), 0) << pasta;
    return st.st_mode & 07777;
  };
  // Nothing exists below this path yet, so the component makes every level itself, the parent
  // "setter/" included, and each one must be private.
  const std::string base = dir.Path() + "privado/";
  sat.SetDiretorioLog(base + "setter/log/");
  sat.SetDiretorioLogErro(base + "setter/erro/");
  sat.SetDiretorioCopiaSeguranca(base + "setter/copia/");
  for (const char* pasta : {"setter/", "setter/log/", "setter/erro/", "setter/copia/"}) {
    EXPECT_EQ(modo(base + pasta), 0700u) << pasta;
  }
  // Takes away all that the setters made, so the sale has to create the folders again, with the
  // same mode. The error folder is not among those checked after it.
  std::filesystem::remove_all(base + "setter");
  sat.EnviarDadosVenda(60, Venda());
  ASSERT_EQ(backups.size(), 1u);
  for (const char* pasta : {"setter/", "setter/log/", "setter/copia/"}) EXPECT_EQ(modo(base + pasta), 0700u) << pasta;
}

TEST_F(Operations, BackupFolderIsCreatedWhenFirstNeeded) {
  // The default lies beside the executable and may hold files from other runs, which is why the
  // test removes only its own file and the folder when it is empty.
  const std::string padrao = fs::ExeDir() + "CopiaSeguranca/";
  const struct {
    const char* nome;
    std::string valor;  // what the host sets
    std::string pasta;  // where the backup must go
  } casos[] = {
      {"never set: the default", "", padrao},
      {"set, then removed", dir.Path() + "sumiu/Copia/", dir.Path() + "sumiu/Copia/"},
  };
  int sessao = 40;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    sat.SetDiretorioCopiaSeguranca(c.valor);
    std::error_code ec;
    // The error_code form does not throw when the folder is missing or still holds files.
    std::filesystem::remove(padrao, ec);  // only when empty: other programs may use it
    std::filesystem::remove_all(dir.Path() + "sumiu", ec);
    // The case only means something if the folder is absent, so the test stops when it could not
    // be cleared away.
    ASSERT_FALSE(fs::DirectoryExists(c.pasta)) << c.pasta << " is in the way";
    backups.clear();
    sat.EnviarDadosVenda(++sessao, Venda());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].rfind(c.pasta, 0), 0u) << backups[0];
    EXPECT_TRUE(fs::FileExists(backups[0]));
    // Tidies up the shared default folder, which no temporary folder would remove.
    std::filesystem::remove(backups[0], ec);
    std::filesystem::remove(padrao, ec);
  }
}

TEST_F(Operations, DifferentDocumentWithTheSameKeyNeverReplacesABackup) {
  const std::string chave = Chave('7');
  const std::string a = VendaAssinada(chave, "<total>1.00</total>");
  const std::string b = VendaAssinada(chave, "<total>2.00</total>");
  const std::string base = dir.Path() + "Copia/AD" + chave;
  // The names are tried in order. Document b meets a under the plain name, differs and takes "-1";
  // sent again, it differs from the first file, equals the second and stops there, so no "-2"
  // appears.
  const struct {
    std::string documento;
    std::string arquivo;
  } passos[] = {
      {a, base + ".xml"},
      {b, base + "-1.xml"},
      {a, base + ".xml"},  // the same document again: left as it is
      {b, base + "-1.xml"},
  };
  int sessao = 50;
  for (const auto& p : passos) {
    ScopedEnv f7("SATTEST_FIELD7", EncodeBase64(p.documento));
    backups.clear();
    sat.EnviarDadosVenda(++sessao, Venda());
    // The event names the file that holds the document, even when that file was there before and
    // nothing was written.
    EXPECT_EQ(backups, std::vector<std::string>{p.arquivo});
  }
  EXPECT_EQ(Backups(), (std::vector<std::string>{"AD" + chave + "-1.xml", "AD" + chave + ".xml"}));
  EXPECT_EQ(ReadAll(base + ".xml"), a);
  EXPECT_EQ(ReadAll(base + "-1.xml"), b);
}

// What a killed backup write left is finished at the next backup in the
// folder when it is a whole signed document, and removed otherwise; nothing
// is ever written over a different file, and a write still at work, or a
// user's file whose name only looks like a temporary one, is left alone.
TEST_F(Operations, LeftoversOfKilledBackupWritesAreFinishedOrRemoved) {
  // Each digit is one situation. 1: whole document, name free. 2: cut short. 3: already saved
  // under its name. 4: the name holds a different document. 5: the document inside carries another
  // key. 7: a user's file. 8: a write still at work.
  const std::string copia = dir.Path() + "Copia/";
  ASSERT_TRUE(fs::ForceDirectories(copia));
  const std::string inteira = VendaAssinada(Chave('1'));
  // The text before the key is 20 characters long, so a cut at 40 falls in the middle of the key.
  const std::string cortada = VendaAssinada(Chave('2')).substr(0, 40);
  const std::string cancelamento = CancelamentoAssinado(Chave('3'));
  const std::string outra = VendaAssinada(Chave('4'), "<total>4.00</total>");
  const std::string existente = VendaAssinada(Chave('4'), "<total>9.99</total>");
  test::WriteFile(copia + ".AD" + Chave('1') + ".xml.zel-tmp~AAAAAA", inteira);
  test::WriteFile(copia + ".AD" + Chave('2') + ".xml.zel-tmp~BBBBBB", cortada);
  test::WriteFile(copia + ".ADC" + Chave('3') + ".xml.zel-tmp~CCCCCC", cancelamento);
  test::WriteFile(copia + "ADC" + Chave('3') + ".xml", cancelamento);
  test::WriteFile(copia + ".AD" + Chave('4') + ".xml.zel-tmp~DDDDDD", outra);
  test::WriteFile(copia + "AD" + Chave('4') + ".xml", existente);
  // Named for key 5 but holding key 6: name and content disagree, so it is removed and neither key
  // gets a backup from it.
  test::WriteFile(copia + ".AD" + Chave('5') + ".xml.zel-tmp~EEEEEE", VendaAssinada(Chave('6')));
  // A user's own file, named as an editor names one: not ours, whatever it holds.
  const std::string doUsuario = ".AD" + Chave('7') + ".xml.tmpNOTES1";
  test::WriteFile(copia + doUsuario, inteira);
  const std::string viva = ".AD" + Chave('8') + ".xml.zel-tmp~FFFFFF";
  test::WriteFile(copia + viva, inteira);
  // The lock is what marks a write as still going on. It belongs to this open file, so the
  // descriptor must stay open until the sale is over; a second open in the same process meets the
  // lock as another process would.
  const int escritor = ::open((copia + viva).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(escritor, 0);
  ASSERT_EQ(::flock(escritor, LOCK_EX), 0);

  // Any sale with a backup in this folder sets off the sweep.
  const std::string resposta = sat.EnviarDadosVenda(60, Venda());
  ::close(escritor);
  const std::string chaveVenda =
      RetornaCampoRespostaSAT(resposta, TRetornoEnviarCancelarVenda::rcChaveConsulta).substr(3);
  // What must remain. Leftovers 2, 3 and 5 are gone, 1 has its own name, and 4 moved to "-1"
  // beside the document that was there.
  std::vector<std::string> esperados = {viva,
                                        doUsuario,
                                        "AD" + Chave('1') + ".xml",
                                        "AD" + Chave('4') + "-1.xml",
                                        "AD" + Chave('4') + ".xml",
                                        "AD" + chaveVenda + ".xml",
                                        "ADC" + Chave('3') + ".xml"};
  // The listing comes back sorted, so the expected names are sorted as well.
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(Backups(), esperados);
  EXPECT_EQ(ReadAll(copia + "AD" + Chave('1') + ".xml"), inteira);
  EXPECT_EQ(ReadAll(copia + "AD" + Chave('4') + ".xml"), existente);
  EXPECT_EQ(ReadAll(copia + "AD" + Chave('4') + "-1.xml"), outra);
  EXPECT_EQ(ReadAll(copia + "ADC" + Chave('3') + ".xml"), cancelamento);
  EXPECT_EQ(ReadAll(copia + doUsuario), inteira);
  struct stat st {};
  ASSERT_EQ(stat((copia + "AD" + Chave('1') + ".xml").c_str(), &st), 0);
  // A finished leftover gets the private mode too, although this one was planted with an ordinary
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The host hears of the rescued coupon through the same event as for a new backup.
  EXPECT_NE(std::find(backups.begin(), backups.end(), copia + "AD" + Chave('1') + ".xml"), backups.end());
}

// A real kill: the process dies after the signed coupon is whole in its
// temporary file and before it has its name (a file system without unnamed
// temporary files); the next sale finishes it.
TEST_F(Operations, BackupOfAKilledProcessIsFinishedByTheNextSale) {
  // Static so that the observer, a lambda without captures, can read it.
  static std::string copia;
  copia = dir.Path() + "Copia/";
  EXPECT_EXIT(
      {
        fs::SetNamedTempOnly(true);
        fs::SetWriteObserver([](fs::WriteStep step, const std::string& path) {
          // Ends the process just before the file gets its name. Only paths in the backup folder
          // count, so the request log's own link step goes through; _exit runs no clean-up.
          if (step == fs::WriteStep::kLink && path.rfind(copia, 0) == 0) ::_exit(3);
        });
        sat.EnviarDadosVenda(70, Venda());
      },
      ::testing::ExitedWithCode(3), "");
  const auto sobras = Backups();
  ASSERT_EQ(sobras.size(), 1u);
  // The leftover's name is a dot, the final name and the temporary suffix.
  ASSERT_EQ(sobras[0].rfind(".AD", 0), 0u) << sobras[0];
  const std::string assinado = ReadAll(copia + sobras[0]);
  // Cuts the final name out of it. ".AD" and 44 digits put ".xml" at position 47, so 50 characters
  // from position 1 on are "AD", the key and ".xml".
  const std::string final = sobras[0].substr(1, sobras[0].find(".xml.zel-tmp~") + 3);

  sat.EnviarDadosVenda(71, Venda());
  const auto depois = Backups();
  ASSERT_EQ(depois.size(), 2u);
  EXPECT_NE(std::find(depois.begin(), depois.end(), final), depois.end()) << final;
  // The rescued file is byte for byte what the killed process had written.
  EXPECT_EQ(ReadAll(copia + final), assinado);
  for (const std::string& f : depois) EXPECT_EQ(f.find(".zel-tmp~"), std::string::npos) << f;
}

// A folder whose sweep could not finish a leftover is swept again at a later
// backup of the same process, and the coupon then gets its own name.
TEST_F(Operations, FolderWhoseSweepFailedIsSweptAgain) {
  // The two variables are static because the fault hook below captures nothing.
  static std::string bloqueado;
  static bool falhou;
  const std::string copia = dir.Path() + "Copia/";
  ASSERT_TRUE(fs::ForceDirectories(copia));
  const std::string inteira = VendaAssinada(Chave('1'));
  test::WriteFile(copia + ".AD" + Chave('1') + ".xml.zel-tmp~AAAAAA", inteira);
  bloqueado = copia + "AD" + Chave('1') + ".xml";
  falhou = false;
  // Finishing the leftover fails once, as on a full disk.
  const fs::WriteFault antes = fs::SetWriteFault([](fs::WriteStep step, const std::string& path) {
    // Returning 0 lets the step go on and any other value is the error it fails with. Only the
    // step that gives this one file its name fails, and only the first time; the sale's own backup
    // is not touched.
    if (falhou || path != bloqueado || (step != fs::WriteStep::kLink && step != fs::WriteStep::kRename)) return 0;
    falhou = true;
    return ENOSPC;
  });
  sat.EnviarDadosVenda(90, Venda());
  // The hook is process-wide and is put back before the second sale, which has to succeed
  // undisturbed.
  fs::SetWriteFault(antes);
  // Without this the test could pass although no sweep had taken place.
  ASSERT_TRUE(falhou) << "the sweep never tried to finish the leftover";
  EXPECT_FALSE(fs::FileExists(bloqueado));

  // A sweep that left something undone must not mark the folder as finished for the rest of the
  // process.
  sat.EnviarDadosVenda(91, Venda());
  EXPECT_EQ(ReadAll(bloqueado), inteira);
  EXPECT_NE(std::find(backups.begin(), backups.end(), bloqueado), backups.end());
  for (const std::string& f : Backups()) EXPECT_EQ(f.find(".zel-tmp~"), std::string::npos) << f;
}

// A link at a backup's name is never taken for the backup, not even when
// what it leads to holds the same document: the coupon is written in the
// folder under the next name.
TEST_F(Operations, LinkAtABackupsNameIsNeverTheBackup) {
  const std::string documento = VendaAssinada(Chave('5'));
  const std::string copia = dir.Path() + "Copia/";
  ASSERT_TRUE(fs::ForceDirectories(copia));
  test::WriteFile(dir.Path() + "fora.xml", documento);
  // Reading through the link would find the very document about to be saved, so comparing content
  // alone would wrongly accept it as the backup.
  ASSERT_EQ(::symlink((dir.Path() + "fora.xml").c_str(), (copia + "AD" + Chave('5') + ".xml").c_str()), 0);
  ScopedEnv f7("SATTEST_FIELD7", EncodeBase64(documento));
  sat.EnviarDadosVenda(92, Venda());
  EXPECT_EQ(backups, std::vector<std::string>{copia + "AD" + Chave('5') + "-1.xml"});
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link and report the file behind it as
  // regular.
  ASSERT_EQ(::lstat((copia + "AD" + Chave('5') + "-1.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadAll(copia + "AD" + Chave('5') + "-1.xml"), documento);
}

// The signed coupon is on disk before its name is: fsync of the file, the
// link, fsync of the folder.
TEST_F(Operations, BackupIsSyncedBeforeAndAfterItGetsItsName) {
  for (const bool semArquivoSemNome : {false, true}) {
    SCOPED_TRACE(semArquivoSemNome ? "named temporary file" : "unnamed temporary file");
    // Records the write steps during this round; the flag chooses the kind of temporary file, and
    // the order must be the same for both.
    test::WriteStepRecorder passos(semArquivoSemNome);
    sat.EnviarDadosVenda(semArquivoSemNome ? 81 : 80, Venda());
    // Syncing the file first means that a name can never point to a half-written coupon after a
    // crash; syncing the folder afterwards makes the name itself last.
    EXPECT_EQ(test::WriteStepRecorder::Under(dir.Path() + "Copia/"),
              (std::vector<std::string>{"fsync file", "link", "fsync folder"}));
    // Logs are not forced to disk.
    EXPECT_EQ(test::WriteStepRecorder::Under(LogDir()), (std::vector<std::string>{"link", "link"}));
  }
}

// Cancellation --------------------------------------------------------------------------------

TEST_F(Operations, CancellationFillsTemplateAndSavesADC) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  const std::string resposta = sat.CancelarUltimaVenda(20, kChave, "22222222222222", "12345678901", "1", "MINHA&SIG");
  EXPECT_NE(resposta.find("20|07000|"), std::string::npos) << resposta;
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The caller passes the bare digits and the driver gets them behind "CFe".
  EXPECT_EQ(calls[0][3], "CFe" + kChave);
  const std::string& xml = calls[0][4];
  EXPECT_NE(xml.find("chCanc=\"CFe" + kChave + "\""), std::string::npos);
  // Values are escaped when they go into the template, so an ampersand cannot break the XML.
  EXPECT_NE(xml.find("<signAC>MINHA&amp;SIG</signAC>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<CPF>12345678901</CPF>"), std::string::npos);
  // The caller's "1" is padded to three digits.
  EXPECT_NE(xml.find("<numeroCaixa>001</numeroCaixa>"), std::string::npos);
  EXPECT_EQ(Backups(), std::vector<std::string>{"ADC" + kChave + ".xml"});
  EXPECT_EQ(Logs().size(), 2u);
  // Called for the checks inside it, which demand exactly one file with that ending.
  LogEndingWith("-20-canc-cfe.xml");
  LogEndingWith("-20-ret-canc-cfe.txt");
  EXPECT_TRUE(Has("Montando XML de cancelamento com número da sessão 20 e chave " + kChave));
}

TEST_F(Operations, CancellationSignsOwnCnpjsWhenNoSignAC) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  sat.NomeCertificado().SetText("Cert Loja");
  sat.CancelarUltimaVenda(21, kChave, "33333333333333", "", "999", "");
  // An empty last argument asks the component to make the signature itself.
  ASSERT_FALSE(Calls().empty()) << "the driver was not called";
  const std::string xml = Calls()[0][4];
  // The signed text joins the component's own two CNPJs, the 2s ahead of the 1s. The 3s passed as
  // an argument do not appear in it.
  EXPECT_NE(xml.find("<signAC>SIG(Cert Loja:2222222222222211111111111111)</signAC>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<dest></dest>"), std::string::npos) << xml;
}

TEST_F(Operations, CancellationSignFailureIsNested) {
  // This certificate name makes the fake signer throw, and the empty signature below brings the
  // signer into play.
  sat.NomeCertificado().SetText("falha");
  try {
    sat.CancelarUltimaVenda(22, kChave, "22222222222222", "", "1", "");
    ADD_FAILURE();
  } catch (const EzelCFeSatCancelarUltVendaException& e) {
    // Three layers in one message: the operation's prefix, the signing step's text and the
    // signer's own error.
    EXPECT_EQ(std::string(e.what()),
              "Problema ao cancelar a nota " + kChave +
                  " : Error ao gerar a assinatura do aplicativo comercial para o método CancelarUltimaVenda. Erro: "
                  "certificado falha não encontrado");
  }
}

TEST_F(Operations, CancellationArgumentChecks) {
  const std::string sh = "22222222222222";
  // Each row spoils one argument and leaves the others valid, so the message can be traced to it.
  // The recipient has 12 digits, between the 11 of a CPF and the 14 of a CNPJ.
  struct Case {
    std::string chave, sh, dest, caixa, erro;
  } cases[] = {
      {kChave.substr(1), sh, "", "1", "A chave deve possuir 44 dígitos."},
      {kChave.substr(1) + "a", sh, "", "1", "A chave deve possuir apenas números."},
      {kChave, "2222", "", "1", "A identificação da Software House deve ser um CPF ou CNPJ."},
      {kChave, sh, "123456789012", "1", "A identificação do destinatário deve ser um CPF ou CNPJ."},
      {kChave, sh, "", "1a", "O número do caixa deve possuir apenas números."},
      {kChave, sh, "", "", "O valor do número do caixa deve estar entre 0 e 999."},
      {kChave, sh, "", "1000", "O valor do número do caixa deve estar entre 0 e 999."},
  };
  for (const Case& c : cases) {
    EXPECT_THROW_MSG(sat.CancelarUltimaVenda(1, c.chave, c.sh, c.dest, c.caixa, "s"),
                     EzelCFeSatCancelarUltVendaException, c.erro);
  }
  // All the checks come before the request log, so a refused call leaves no file.
  EXPECT_TRUE(Logs().empty());
}

TEST_F(Operations, CancellationWithoutTemplateIsNotWrapped) {
  // This folder has no SP subfolder; the message shows that the state is part of a template's
  // path.
  sat.SetDiretorioTemplates(dir.Path());
  EXPECT_THROW_MSG(sat.CancelarUltimaVenda(1, kChave, "22222222222222", "", "1", "s"),
                   EzelCFeSatTemplateNotFoundException,
                   "Arquivo de template não encontrado: " + dir.Path() + "SP/envio_cancelamento.xml");
  // The announcement comes before the template is read, so it is there even though the call
  // failed.
  EXPECT_TRUE(Has("Montando XML de cancelamento com número da sessão 1 e chave " + kChave));
}

// The state templates come only from Templates/<UF>/: files of the same names
// planted in the process's current folder change nothing that is sent.
TEST_F(Operations, StateTemplatesAreReadOnlyFromTheirFolder) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  const std::string plantado = dir.Path() + "corrente/";
  ASSERT_TRUE(fs::ForceDirectories(plantado));
  for (const char* name : {"envio_cancelamento.xml", "configurar_interface_de_rede.xml"}) {
    // The many placeholders let this text take whatever arguments a template is filled with, so if
    // it were picked up the word "plantado" would reach the driver.
    test::WriteFile(plantado + name, "<plantado>%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s</plantado>");
  }
  const std::string antes = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back before any check can end
  // the test.
  std::filesystem::current_path(plantado);
  sat.CancelarUltimaVenda(30, kChave, "22222222222222", "", "1", "s");
  sat.ConfigurarInterfaceDeRede(31, "");
  std::filesystem::current_path(antes);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][4].find("plantado"), std::string::npos) << calls[0][4];
  EXPECT_NE(calls[0][4].find("<numeroCaixa>001</numeroCaixa>"), std::string::npos) << calls[0][4];
  // The configuration is the last argument of this call, so back() finds it.
  EXPECT_EQ(calls[1].back().find("plantado"), std::string::npos) << calls[1].back();
}

// Cash-register number of a cancellation: always three digits ------------------------------------

TEST_F(Operations, CancellationWritesTheCashRegisterNumberWithThreeDigits) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  // Short numbers are filled with zeros on the left, 1 to 001 and 12 to 012, and a number that
  // already has three digits stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"1", "001"}, {"0", "000"}, {"12", "012"}, {"007", "007"}, {"999", "999"},
  };
  for (const auto& [caixa, escrito] : cases) {
    SCOPED_TRACE(caixa);
    // The record file grows from case to case, so the test expects one call more than before and
    // looks at the last one.
    const std::size_t antes = Calls().size();
    sat.CancelarUltimaVenda(40, kChave, "22222222222222", "", caixa, "s");
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), antes + 1);
    EXPECT_NE(calls.back()[4].find("<numeroCaixa>" + escrito + "</numeroCaixa>"), std::string::npos) << calls.back()[4];
  }
}

TEST_F(Operations, CancellationRefusesAnyOtherCashRegisterNumberBeforeSending) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  // Length is judged apart from the characters: "0001" is worth 1 but has four digits and gets the
  // range message, as the empty text does. Blanks, signs, a decimal point and digits outside ASCII
  // get the message about digits.
  const std::pair<std::string, std::string> cases[] = {
      {"", "O valor do número do caixa deve estar entre 0 e 999."},
      {"1000", "O valor do número do caixa deve estar entre 0 e 999."},
      {"0001", "O valor do número do caixa deve estar entre 0 e 999."},
      {" 1", "O número do caixa deve possuir apenas números."},
      {"1 ", "O número do caixa deve possuir apenas números."},
      {"-1", "O número do caixa deve possuir apenas números."},
      {"+1", "O número do caixa deve possuir apenas números."},
      {"1.0", "O número do caixa deve possuir apenas números."},
      {"\xD9\xA1", "O número do caixa deve possuir apenas números."},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& [caixa, erro] : cases) {
    SCOPED_TRACE(caixa);
    EXPECT_THROW_MSG(sat.CancelarUltimaVenda(41, kChave, "22222222222222", "", caixa, "s"),
                     EzelCFeSatCancelarUltVendaException, erro);
  }
  // A wrong number must not get as far as the device, where it would end up in a signed document.
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Logs().empty());
}

// The other operations, one row each ---------------------------------------------------------------

struct Row {
  const char* nome;
  std::function<std::string(TzelCFeSat&, int)> chamar;
  std::vector<std::string> argumentos;  // recorded by the driver, after the function name and session
  // A Format pattern: "%s" takes the driver's name and "%d" the session. The text is spelled as
  // the component reports it, which for ConsultarSAT is "ConsultarSat".
  const char* inicio;
  const char* fim;
  const char* logResposta;
  // Starts the message of a failure in this operation.
  const char* prefixo;
  // Looked for right after a "|" in the answer, so a part of the code is enough, as "09" for
  // TesteFimAFim.
  const char* codigo;
};

TEST_F(Operations, EveryOtherOperation) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  // Given in lower case; AtivarSAT's last argument shows the state code that the driver gets for
  // it, "33".
  sat.SetUF("rj");
  const Row rows[] = {
      {"AtivarSAT",
       [](TzelCFeSat& s, int n) { return s.AtivarSAT(n, TCertificadoAtivacaoSat::caICPBRASIL); },
       {"2", "12345678", "11111111111111", "33"},
       "Executando método AtivarSAT da DLL %s com número da sessão %d",
       "Execução do método AtivarSAT concluído",
       "ret-ativar-cfe",
       "Problema ao atualizar o SAT: ",
       "04006"},
      {"AtualizarSoftwareSAT",
       [](TzelCFeSat& s, int n) { return s.AtualizarSoftwareSAT(n); },
       {"12345678"},
       "Executando método AtualizarSoftwareSAT da DLL %s com número da sessão %d",
       "Execução do método AtualizarSoftwareSAT concluído",
       "ret-attsoft-cfe",
       "Problema ao solicitar atualização do SAT: ",
       "14000"},
      {"BloquearSAT",
       [](TzelCFeSat& s, int n) { return s.BloquearSAT(n); },
       {"12345678"},
       "Executando método BloquearSAT da DLL %s com número da sessão %d",
       "Execução do método BloquearSAT concluído",
       "ret-bloquear-cfe",
       "Problema ao bloquear o SAT: ",
       "16000"},
      {"DesbloquearSAT",
       [](TzelCFeSat& s, int n) { return s.DesbloquearSAT(n); },
       {"12345678"},
       "Executando método DesbloquearSAT da DLL %s com número da sessão %d",
       "Execução do método DesbloquearSAT concluído",
       "ret-desbloquear-cfe",
       "Problema ao desbloquear o SAT: ",
       "17000"},
      {"ComunicarCertificadoICPBRASIL",
       [](TzelCFeSat& s, int n) { return s.ComunicarCertificadoICPBRASIL(n, "CERT"); },
       {"12345678", "CERT"},
       "Executando método ComunicarCertificadoICPBRASIL da DLL %s com número da sessão %d",
       "Concluindo método ComunicarCertificadoICPBRASIL",
       "ret-certicp-cfe",
       "Problema ao comunicar o certificado para o SAT: ",
       "05000"},
      {"ConfigurarInterfaceDeRede",
       [](TzelCFeSat& s, int n) { return s.ConfigurarInterfaceDeRede(n, "<config/>"); },
       {"12345678", "<config/>"},
       "Executando método ConfigurarInterfaceDeRede da DLL %s com número da sessão %d",
       "Concluindo método ConfigurarInterfaceDeRede",
       "ret-confrede-cfe",
       "Problema ao configurar interface de rede no SAT: ",
       "12000"},
      {"ConsultarNumeroSessao",
       [](TzelCFeSat& s, int n) { return s.ConsultarNumeroSessao(n, 123456); },
       {"12345678", "123456"},
       "Executando método ConsultarNumeroSessao da DLL %s com número da sessão %d",
       "Concluindo método ConsultarNumeroSessao",
       "ret-conssessao-cfe",
       "Problema ao consultar número da sessão no SAT: ",
       "08000"},
      {"ConsultarSAT",
       [](TzelCFeSat& s, int n) { return s.ConsultarSAT(n); },
       {},
       "Executando método ConsultarSat da DLL %s com número da sessão %d",
       "Concluindo método ConsultarSat",
       "ret-conssat-cfe",
       "Problema ao consultar status de comunicação do AC com o aparelho SAT: ",
       "08000"},
      {"ConsultarStatusOperacional",
       [](TzelCFeSat& s, int n) { return s.ConsultarStatusOperacional(n); },
       {"12345678"},
       "Executando método ConsultarStatusOperacional da DLL %s com número da sessão %d",
       "Concluindo método ConsultarStatusOperacional",
       "ret-statusoper-cfe",
       "Problema ao consultar status operacional do SAT: ",
       "10000"},
      {"TesteFimAFim",
       [](TzelCFeSat& s, int n) { return s.TesteFimAFim(n, ""); },
       {"12345678", ""},
       "Executando método TesteFimAFim da DLL %s com número da sessão %d",
       "Execução do método TesteFimAFim concluído",
       "ret-testefimafim-cfe",
       "Problema ao utilizar o TesteFimAFim do SAT: ",
       "09"},
      {"TrocarCodigoDeAtivacao",
       [](TzelCFeSat& s, int n) {
         // The two new codes differ on purpose: both reach the driver as given, so comparing them
         // is not the component's business.
         return s.TrocarCodigoDeAtivacao(n, TOpcaoCodigoAtivacaoSat::caEmergencia, "novo1234", "outro123");
       },
       {"12345678", "2", "novo1234", "outro123"},
       "Executando método TrocarCodigoDeAtivacao da DLL %s com número da sessão %d",
       "Execução do método TrocarCodigoDeAtivacao concluído",
       "ret-trocacodativ-cfe",
       "Problema ao trocar código de ativação no SAT: ",
       "18000"},
  };
  int sessao = 100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.nome);
    ++sessao;
    // Emptied for each row, so the messages and events checked below belong to this call.
    progress.clear();
    logs.clear();
    const std::string resposta = r.chamar(sat, sessao);
    EXPECT_NE(resposta.find("|" + std::string(r.codigo)), std::string::npos) << resposta;
    auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    // The expected record is the function name, the session and the row's arguments, in the order
    // the driver writes them.
    std::vector<std::string> esperado{r.nome, std::to_string(sessao)};
    esperado.insert(esperado.end(), r.argumentos.begin(), r.argumentos.end());
    EXPECT_EQ(calls.back(), esperado);
    const std::string inicio = Format(r.inicio, {std::string(ZEL_TEST_DRIVER), sessao});
    EXPECT_TRUE(Has(inicio));
    EXPECT_TRUE(Has(r.fim));
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().nome, r.logResposta);
    EXPECT_EQ(logs.back().conteudo, resposta);
    EXPECT_NE(logs.back().arquivo.find("-" + std::to_string(sessao) + "-" + r.logResposta + ".txt"), std::string::npos);
    // The operation leaves the activation code of the component as it was, even when it asks the
    // device to change its own.
    EXPECT_EQ(sat.CodigoAtivacao(), "12345678");

    // A failing answer log is wrapped in the row's class and prefix.
    sat.SetOnLog([&](const std::string& nome, const std::string&, const std::string&, const std::string&) {
      // The device has answered by now, yet with no signed coupon at stake the call fails, unlike
      // a sale or a cancellation.
      if (nome == r.logResposta) throw std::runtime_error("x");
    });
    try {
      r.chamar(sat, sessao);
      ADD_FAILURE();
    } catch (const EzelCFeSatException& e) {
      EXPECT_EQ(std::string(e.what()), std::string(r.prefixo) + "Problema ao gerar o arquivo de log com o sufixo " +
                                           r.logResposta + ". Erro: x");
    }
    SetUp();  // restore the handlers
    sat.SetUF("rj");
  }
  // None of these operations yields a coupon, TesteFimAFim included.
  EXPECT_TRUE(Backups().empty());
}

TEST_F(Operations, ExtrairLogsReturnsTheDecodedLog) {
  const std::string log = sat.ExtrairLogs(5);
  // The caller gets the text of the device's log and not the answer that wraps it, so the code
  // field is absent.
  EXPECT_EQ(log.find("|15000|"), std::string::npos);
  EXPECT_NE(log.find("\r\n"), std::string::npos);
  // No CR is doubled, which would happen if lines already ending in CR LF were converted again.
  EXPECT_EQ(log.find("\r\r"), std::string::npos);
  ASSERT_FALSE(logs.empty()) << "no log was written";
  EXPECT_EQ(logs.back().nome, "ret-extrairlogs-cfe");
  EXPECT_EQ(logs.back().conteudo, log);
  ScopedEnv fewer("SATTEST_FEWER", "1");
  // An answer with too few fields has no log to decode and is returned as it is.
  EXPECT_EQ(sat.ExtrairLogs(6), "6|15000");
}

// An empty answer is no answer, as a null one: every operation fails with
// its own class and prefix, and no answer log is written.
TEST_F(Operations, EmptyOrNullAnswerIsNoAnswerForEveryOperation) {
  // Every operation that calls the driver has a row, with the prefix its failure message must
  // carry.
  const struct {
    const char* nome;
    std::function<std::string(TzelCFeSat&)> chamar;
    std::string prefixo;
  } operacoes[] = {
      {"EnviarDadosVenda", [this](TzelCFeSat& s) { return s.EnviarDadosVenda(1, Venda()); },
       "Problema ao enviar dados venda: "},
      {"CancelarUltimaVenda",
       [](TzelCFeSat& s) { return s.CancelarUltimaVenda(1, kChaveVendida, "22222222222222", "", "1", "s"); },
       "Problema ao cancelar a nota " + kChaveVendida + " : "},
      {"AtivarSAT", [](TzelCFeSat& s) { return s.AtivarSAT(1, TCertificadoAtivacaoSat::caICPBRASIL); },
       "Problema ao atualizar o SAT: "},
      {"AtualizarSoftwareSAT", [](TzelCFeSat& s) { return s.AtualizarSoftwareSAT(1); },
       "Problema ao solicitar atualização do SAT: "},
      {"BloquearSAT", [](TzelCFeSat& s) { return s.BloquearSAT(1); }, "Problema ao bloquear o SAT: "},
      {"DesbloquearSAT", [](TzelCFeSat& s) { return s.DesbloquearSAT(1); }, "Problema ao desbloquear o SAT: "},
      {"ComunicarCertificadoICPBRASIL", [](TzelCFeSat& s) { return s.ComunicarCertificadoICPBRASIL(1, "C"); },
       "Problema ao comunicar o certificado para o SAT: "},
      {"ConfigurarInterfaceDeRede", [](TzelCFeSat& s) { return s.ConfigurarInterfaceDeRede(1, "<config/>"); },
       "Problema ao configurar interface de rede no SAT: "},
      {"ConsultarNumeroSessao", [](TzelCFeSat& s) { return s.ConsultarNumeroSessao(1, 123456); },
       "Problema ao consultar número da sessão no SAT: "},
      {"ConsultarSAT", [](TzelCFeSat& s) { return s.ConsultarSAT(1); },
       "Problema ao consultar status de comunicação do AC com o aparelho SAT: "},
      {"ConsultarStatusOperacional", [](TzelCFeSat& s) { return s.ConsultarStatusOperacional(1); },
       "Problema ao consultar status operacional do SAT: "},
      {"ExtrairLogs", [](TzelCFeSat& s) { return s.ExtrairLogs(1); }, "Problema ao extrair os logs: "},
      {"TesteFimAFim", [](TzelCFeSat& s) { return s.TesteFimAFim(1, ""); },
       "Problema ao utilizar o TesteFimAFim do SAT: "},
      {"TrocarCodigoDeAtivacao",
       [](TzelCFeSat& s) { return s.TrocarCodigoDeAtivacao(1, TOpcaoCodigoAtivacaoSat::caNormal, "a", "a"); },
       "Problema ao trocar código de ativação no SAT: "},
      {"AssociarAssinatura", [](TzelCFeSat& s) { return s.AssociarAssinatura(1); },
       "Problema ao associar assinatura do SAT: "},
      {"AssociarAssinaturaSignAC",
       [](TzelCFeSat& s) { return s.AssociarAssinaturaSignAC(1, "11111111111111", "22222222222222", "sig"); },
       "Problema ao associar assinatura do SAT pelo método AssociarAssinaturaSignAC: "},
  };
  // Two rounds: an answer of length zero, then a null pointer.
  for (const char* resposta : std::initializer_list<const char*>{"", nullptr}) {
    // Holds the variable for this round; it gets its empty value further down, and only in the
    // round that wants an empty answer. The null round is steered by SATTEST_NULL alone.
    ScopedEnv vazia("SATTEST_ANSWER");
    ScopedEnv nula("SATTEST_NULL", resposta == nullptr ? "1" : "0");
    if (resposta != nullptr) ::setenv("SATTEST_ANSWER", resposta, 1);
    for (const auto& op : operacoes) {
      SCOPED_TRACE(std::string(op.nome) + (resposta == nullptr ? ", null answer" : ", empty answer"));
      logs.clear();
      try {
        op.chamar(sat);
        ADD_FAILURE() << "no answer taken for success";
      } catch (const EzelCFeSatException& e) {
        EXPECT_EQ(std::string(e.what()), op.prefixo + "A DLL " + ZEL_TEST_DRIVER + " não retornou resposta.");
      }
      // Operations that log their request may still have done so; only names beginning with
      // "ret-", the answer logs, are ruled out.
      for (const auto& l : logs) EXPECT_EQ(l.nome.rfind("ret-", 0), std::string::npos) << l.nome;
    }
  }
  EXPECT_TRUE(Backups().empty());
}

// Whatever fails once the device has answered and before its answer log (a
// device log that is not valid Base64, a host's progress handler at the end
// message), the call fails and the device's own answer is kept in the answer
// log for whoever looks into it.
TEST_F(Operations, FailureAfterTheAnswerStillLogsTheDevicesAnswer) {
  const struct {
    const char* caso;
    std::function<std::string(TzelCFeSat&)> chamar;
    // resposta is the driver's whole answer, and fim the message at which the handler throws,
    // empty when the Base64 text itself is at fault. In "isto não é base64!" the blank at position
    // 5 is passed over and the "ã" at 7 is refused, counting from 1.
    std::string resposta, fim, logResposta, erro;
  } casos[] = {
      {"ExtrairLogs, log not Base64", [](TzelCFeSat& s) { return s.ExtrairLogs(7); },
       "7|15000|Transferência completa|||isto não é base64!", "", "-7-ret-extrairlogs-cfe.txt",
       "Problema ao extrair os logs: Texto Base64 inválido: caractere inválido na posição 7."},
      {"ConsultarSAT, handler fails at the end", [](TzelCFeSat& s) { return s.ConsultarSAT(8); },
       "8|08000|SAT em operação|||", "Concluindo método ConsultarSat", "-8-ret-conssat-cfe.txt",
       "Problema ao consultar status de comunicação do AC com o aparelho SAT: handler quebrado"},
      {"ExtrairLogs, handler fails at the end", [](TzelCFeSat& s) { return s.ExtrairLogs(9); },
       "9|15000|Transferência completa|||" + EncodeBase64("linha\n"), "Execução do método ExtrairLogs concluído",
       "-9-ret-extrairlogs-cfe.txt", "Problema ao extrair os logs: handler quebrado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    ScopedEnv answer("SATTEST_ANSWER", c.resposta);
    const std::string fim = c.fim;
    sat.SetOnProgressLog([&](const std::string& m) {
      // The test for an empty fim keeps the first case free of handler errors.
      if (!fim.empty() && m == fim) throw std::runtime_error("handler quebrado");
    });
    logs.clear();
    try {
      c.chamar(sat);
      ADD_FAILURE();
    } catch (const EzelCFeSatException& e) {
      // Compared as a prefix, since the message may go on after the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.erro, 0), 0u) << e.what();
    }
    // Exactly one log: a later step must not write the answer again after the failure path has
    // saved it.
    ASSERT_EQ(logs.size(), 1u) << "the answer was not logged, or twice";
    // For ExtrairLogs this is the raw answer, where a successful call logs the decoded text.
    EXPECT_EQ(logs.back().conteudo, c.resposta);
    EXPECT_EQ(test::ReadAll(LogDir() + LogEndingWith(c.logResposta)), "\xEF\xBB\xBF" + c.resposta + "\r\n");
  }
}

TEST_F(Operations, SessionQueryNeedsSixCharacters) {
  EXPECT_THROW_MSG(sat.ConsultarNumeroSessao(1, 12345), EzelCFeSatNumeroSessaoInvalidoException,
                   "O número de sessão deve possuir 6 dígitos.");
  // The length counts characters, sign included: "-12345" has six and passes, "12345" has five and
  // does not.
  EXPECT_NO_THROW(sat.ConsultarNumeroSessao(1, -12345));
}

TEST_F(Operations, EmptyCertificateFailsBeforeAnyLog) {
  EXPECT_THROW_MSG(sat.ComunicarCertificadoICPBRASIL(1, ""), EzelCFeSatCertificadoICPBrasilVazioException,
                   "O certificado não pode ser vazio.");
  // The check announces itself, so the host can see where the call stopped.
  EXPECT_TRUE(Has("Executando CheckParamsComunicarCertificadoICPBrasil"));
  EXPECT_TRUE(Logs().empty());
}

TEST_F(Operations, NetworkConfigurationFromSettingsMasksSecrets) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  TInterfaceRede& r = sat.ConfiguracaoInterfaceDeRede();
  // The three secrets below all contain "segredo", so one search in the log covers them all.
  r.SetTipoInter("WIFI");
  r.SetSSID("Loja & Cia");
  r.SetCodigo("wifi-segredo");
  r.SetSenha("pppoe-segredo");
  r.SetProxy_ip("10.0.0.1");
  r.SetProxy_senha("proxy<segredo");
  sat.ConfigurarInterfaceDeRede(30, "");
  ASSERT_FALSE(Calls().empty()) << "the driver was not called";
  // Index 3 is the configuration, after the function name, the session and the activation code.
  const std::string enviado = Calls().back()[3];
  EXPECT_NE(enviado.find("<SSID>Loja &amp; Cia</SSID>"), std::string::npos) << enviado;
  // The device needs the real values; masking applies to the log file and the log event alone.
  EXPECT_NE(enviado.find("<codigo>wifi-segredo</codigo>"), std::string::npos);
  EXPECT_NE(enviado.find("<proxy_senha>proxy&lt;segredo</proxy_senha>"), std::string::npos);
  EXPECT_EQ(Logs().size(), 2u);
  const std::string pedido = ReadAll(LogDir() + LogEndingWith("-30-conf-cfe.xml"));
  EXPECT_EQ(pedido.find("segredo"), std::string::npos) << pedido;
  ASSERT_FALSE(logs.empty()) << "no log was written";
  EXPECT_EQ(logs[0].conteudo.find("segredo"), std::string::npos);
  // Eight asterisks whatever the length of the secret, so the mask does not give that away.
  EXPECT_NE(pedido.find("<codigo>********</codigo>"), std::string::npos);
}

// Settings are text: one that holds what looks like an entity reaches the
// device exactly as set, every "&" escaped. So do the cancellation's values.
TEST_F(Operations, SettingsWithEntityTextReachTheDeviceUnchanged) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  TInterfaceRede& r = sat.ConfiguracaoInterfaceDeRede();
  r.SetTipoInter("WIFI");
  // Text that already looks escaped. Leaving "&lt;" alone would make the device read "<", so its
  // ampersand is escaped again and becomes "&amp;lt;".
  r.SetSSID("Loja &lt;1&gt; &#65;");
  r.SetCodigo("S3cr3t&amp;<x>");
  sat.ConfigurarInterfaceDeRede(31, "");
  ASSERT_FALSE(Calls().empty()) << "the driver was not called";
  const std::string enviado = Calls().back()[3];
  EXPECT_NE(enviado.find("<SSID>Loja &amp;lt;1&amp;gt; &amp;#65;</SSID>"), std::string::npos) << enviado;
  // The value set, "S3cr3t&amp;<x>", decodes back to exactly that: "&amp;amp;" gives "&amp;" and
  // "&lt;" gives "<".
  EXPECT_NE(enviado.find("<codigo>S3cr3t&amp;amp;&lt;x&gt;</codigo>"), std::string::npos) << enviado;

  sat.CancelarUltimaVenda(32, kChave, "22222222222222", "", "1", "SIG&amp;1");
  // The cancellation is the latest call, and its document sits at index 4, behind the key.
  const std::string cancelamento = Calls().back()[4];
  EXPECT_NE(cancelamento.find("<signAC>SIG&amp;amp;1</signAC>"), std::string::npos) << cancelamento;
}

TEST_F(Operations, NetworkConfigurationGivenByCallerIsMaskedToo) {
  // Written to be awkward: upper and mixed case names, an attribute and a CDATA section. Masking
  // must find the element all the same, and the shared beginning "chave-" shows any value that
  // escaped.
  const std::string dados =
      "<config><tipoInter>ETHE</tipoInter><CODIGO x=\"1\"><![CDATA[chave-a]]></CODIGO><Senha>chave-b</Senha>"
      "<proxy_senha>chave-c</proxy_senha></config>";
  sat.ConfigurarInterfaceDeRede(31, dados);
  ASSERT_FALSE(logs.empty()) << "no log was written";
  EXPECT_EQ(logs[0].conteudo.find("chave-"), std::string::npos) << logs[0].conteudo;
  EXPECT_EQ(ReadAll(LogDir() + LogEndingWith("-31-conf-cfe.xml")).find("chave-"), std::string::npos);
}

TEST_F(Operations, NetworkConfigurationWithEmptySettingsSendsEmptyPlaces) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  sat.ConfigurarInterfaceDeRede(32, "");
  ASSERT_FALSE(Calls().empty()) << "the driver was not called";
  // A setting without a value leaves no element at all, so the device gets an empty config and not
  // a row of empty tags.
  EXPECT_EQ(Calls().back()[3], "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config></config>");
}

TEST_F(Operations, SignACAndCertificates) {
  // The first CNPJ has 13 digits.
  EXPECT_THROW_MSG(sat.GerarSignAC("1111111111111", "22222222222222"), EzelCFeSatGerarSignACException,
                   "O CNPJ do contribuinte deve conter 14 dígitos.");
  EXPECT_TRUE(progress.empty());
  // Signing does not involve the driver, so it must work with no driver named.
  sat.SetNomeDllSat("");
  sat.NomeCertificado().SetText("C");
  // The signed text puts the second argument ahead of the first.
  EXPECT_EQ(sat.GerarSignAC("11111111111111", "22222222222222"), "SIG(C:2222222222222211111111111111)");
  sat.NomeCertificado().SetText("falha");
  EXPECT_THROW_MSG(sat.GerarSignAC("11111111111111", "22222222222222"), EzelCFeSatGerarSignACException,
                   "Problema ao gerar a assinatura SignAC : certificado falha não encontrado");

  TStringList lista;
  // An entry from before must be gone afterwards, so the list is replaced and not added to.
  lista.Add("velho");
  sat.ListarCertificados(&lista);
  EXPECT_EQ(lista.Lines(), (std::vector<std::string>{"A", "B"}));
  // A null list is refused with an exception of the family and never dereferenced.
  EXPECT_THROW_MSG(sat.ListarCertificados(nullptr), EzelCFeSatParamsException,
                   "A lista do certificado não foi instanciada.");
}

TEST_F(Operations, AssociarAssinaturaSignsTheComponentCnpjs) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  sat.NomeCertificado().SetText("C");
  const std::string r = sat.AssociarAssinatura(40);
  EXPECT_NE(r.find("|13000|"), std::string::npos);
  ASSERT_FALSE(Calls().empty()) << "the driver was not called";
  // Without arguments for them, the component's own CNPJs are joined, 2s before 1s, and that same
  // text is signed.
  EXPECT_EQ(Calls().back(),
            (std::vector<std::string>{"AssociarAssinatura", "40", "12345678", "2222222222222211111111111111",
                                      "SIG(C:2222222222222211111111111111)"}));
  ASSERT_FALSE(logs.empty()) << "no log was written";
  EXPECT_EQ(logs.back().nome, "ret-assocass-cfe");
  sat.AssociarAssinaturaSignAC(41, "33333333333333", "44444444444444", "DADA");
  ASSERT_FALSE(Calls().empty()) << "the driver was not called";
  // Here the caller's CNPJs are joined in the same order, second before first, and the signature
  // goes through untouched. The driver function is the same as for AssociarAssinatura.
  EXPECT_EQ(Calls().back(),
            (std::vector<std::string>{"AssociarAssinatura", "41", "12345678", "4444444444444433333333333333", "DADA"}));
  EXPECT_TRUE(Has("Execução do método AssociarAssinaturaSignAC concluído"));
}

// Network secrets -------------------------------------------------------------------------------

TEST_F(Operations, NetworkSecretsAreMaskedByTheDocumentsStructure) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  // The comment holds a "<" and a lone quote. A search that took them for a tag would run on past
  // the secrets looking for the closing quote and leave them readable.
  const std::string dados = "<config><!-- rede <d'Avila --><codigo>K</codigo><senha>P</senha></config>";
  sat.ConfigurarInterfaceDeRede(33, dados);
  // The driver gets the document unmasked and unchanged.
  EXPECT_EQ(Calls().back()[3], dados);
  const std::string mascarado =
      "<config><!-- rede <d'Avila --><codigo>********</codigo><senha>********</senha></config>";
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0].nome, "conf-cfe");
  // Only the two values change; the comment and the rest of the document stay as they were.
  EXPECT_EQ(logs[0].conteudo, mascarado);
  const std::string pedido = ReadAll(LogDir() + LogEndingWith("-33-conf-cfe.xml"));
  EXPECT_NE(pedido.find(mascarado), std::string::npos) << pedido;
  EXPECT_EQ(pedido.find(">K<"), std::string::npos) << pedido;
  EXPECT_EQ(pedido.find(">P<"), std::string::npos) << pedido;
}

TEST_F(Operations, ShortNetworkPasswordLeavesOtherValuesAlone) {
  TInterfaceRede& r = sat.ConfiguracaoInterfaceDeRede();
  r.SetTipoInter("ETHE");
  r.SetLanIP("192.168.0.10");
  r.SetLanGW("192.168.0.1");
  r.SetSenha("1");
  r.SetCodigo("9");
  sat.ConfigurarInterfaceDeRede(34, "");
  ASSERT_FALSE(logs.empty());
  const std::string& pedido = logs[0].conteudo;
  EXPECT_NE(pedido.find("<lanIP>192.168.0.10</lanIP><lanGW>192.168.0.1</lanGW>"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<codigo>********</codigo>"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("<senha>********</senha>"), std::string::npos) << pedido;
}

// System code page ------------------------------------------------------------------------------

// Runs with the given system code page and restores the one it found.
class CodePageOperations : public Operations {
 protected:
  void Use(codepage::CodePage cp) { codepage::SetSystemCodePage(cp); }
  void SetUp() override {
    Operations::SetUp();
    // Taken before a test calls Use(), because the code page is a setting of the whole process.
    saved_ = codepage::SystemCodePage();
  }
  void TearDown() override {
    // Put back before the base class tears down, so tests that follow run under the original code
    // page.
    codepage::SetSystemCodePage(saved_);
    Operations::TearDown();
  }
  codepage::CodePage saved_ = codepage::CodePage::Utf8;
};

TEST_F(CodePageOperations, DriverReceivesTheSystemCodePagesBytes) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  const std::string venda = Venda();
  ASSERT_NE(venda.find("Maçã"), std::string::npos);
  for (const codepage::CodePage cp : {codepage::CodePage::Windows1252, codepage::CodePage::Utf8}) {
    const bool w = cp == codepage::CodePage::Windows1252;
    SCOPED_TRACE(w ? "windows-1252" : "UTF-8");
    Use(cp);
    // What the driver must receive: the same text, byte for byte in that code page.
    const auto bytes = [&](const std::string& utf8) { return w ? codepage::Utf8ToCp1252(utf8) : utf8; };
    sat.SetCodigoAtivacao("código€1");
    // The literal is cut after each escape because a hexadecimal escape takes in all the hex
    // digits that follow: "\xF3d" would swallow the "d" and "\x801" the "1".
    const std::string codigo = w ? std::string(
                                       "c\xF3"
                                       "digo\x80"
                                       "1")
                                 : std::string("código€1");
    // Checks the conversion helper against hand-written bytes first, since the expectations below
    // are built with it.
    ASSERT_EQ(bytes("código€1"), codigo);
    // Starts a new record for this code page, so the counts and indexes below hold in both rounds.
    std::filesystem::remove(record_);

    sat.EnviarDadosVenda(1, venda);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][2], codigo);
    EXPECT_EQ(calls[0][3], bytes(venda));
    // The single-byte form of the accents must be there under windows-1252 and absent under UTF-8.
    EXPECT_EQ(calls[0][3].find("Ma\xE7\xE3") != std::string::npos, w);
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs[0].conteudo.find("Maçã"), std::string::npos);  // the log keeps the text

    sat.CancelarUltimaVenda(2, kChave, "22222222222222", "", "123", "assinatura-ção");
    sat.TesteFimAFim(3, "<CFe>Maçã</CFe>");
    sat.ConfigurarInterfaceDeRede(4, "<config><SSID>Café</SSID></config>");
    sat.TrocarCodigoDeAtivacao(5, TOpcaoCodigoAtivacaoSat::caNormal, "novoçã12", "novoçã13");
    sat.ComunicarCertificadoICPBRASIL(6, "CERT é");
    sat.AssociarAssinaturaSignAC(7, "33333333333333", "44444444444444", "DADA ü");
    sat.BloquearSAT(8);
    calls = Calls();
    // The sale and the seven calls after it, in this order; the indexes below follow from it.
    ASSERT_EQ(calls.size(), 8u);
    // Each of these functions takes the activation code as its first argument after the session.
    // The sale at index 0 was checked above.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i][2], codigo) << calls[i][0];
    // The signature is converted together with the document it was put into.
    EXPECT_NE(calls[1][4].find(bytes("<signAC>assinatura-ção</signAC>")), std::string::npos) << calls[1][4];
    EXPECT_EQ(calls[2][3], bytes("<CFe>Maçã</CFe>"));
    EXPECT_EQ(calls[3][3], bytes("<config><SSID>Café</SSID></config>"));
    EXPECT_EQ(calls[4][4], bytes("novoçã12"));
    EXPECT_EQ(calls[4][5], bytes("novoçã13"));
    EXPECT_EQ(calls[5][3], bytes("CERT é"));
    EXPECT_EQ(calls[6][4], bytes("DADA ü"));
  }
}

// A character windows-1252 lacks fails the call before any log or driver
// call; a secret's character is never named.
TEST_F(CodePageOperations, UnconvertibleCharacterFailsBeforeAnythingIsSent) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  Use(codepage::CodePage::Windows1252);
  // The common end of all the messages; what comes before it depends on whether the field is
  // secret.
  const std::string naoCabe = " que não pode ser convertido para a página de código do sistema (windows-1252).";
  const std::string rublo = "o caractere \"₽\" (U+20BD)";
  std::string venda = Venda();
  venda.replace(venda.find("Maçã"), 4, "Maçã ₽");
  // Ordinary fields name the character and its code point so that the user can find it. The
  // password, the new activation code and the activation code say only "um caractere", since
  // naming one would reveal a part of the secret.
  const struct {
    const char* classe;
    std::function<std::string(TzelCFeSat&)> chamar;
    std::string mensagem;
  } rows[] = {
      {"EzelCFeSatEnviarDadosVendaException", [&](TzelCFeSat& s) { return s.EnviarDadosVenda(10, venda); },
       "Problema ao enviar dados venda: O campo dados da venda contém " + rublo + naoCabe},
      {"EzelCFeSatTesteFimAFimException", [](TzelCFeSat& s) { return s.TesteFimAFim(11, "<CFe>₽</CFe>"); },
       "Problema ao utilizar o TesteFimAFim do SAT: O campo dados da venda contém " + rublo + naoCabe},
      {"EzelCFeSatCancelarUltVendaException",
       [](TzelCFeSat& s) { return s.CancelarUltimaVenda(12, kChave, "22222222222222", "", "123", "sig₽"); },
       "Problema ao cancelar a nota " + kChave + " : O campo dados do cancelamento contém " + rublo + naoCabe},
      {"EzelCFeSatConfigurarInterfaceDeRedeException",
       [](TzelCFeSat& s) { return s.ConfigurarInterfaceDeRede(13, "<config><SSID>Loja ₽</SSID></config>"); },
       "Problema ao configurar interface de rede no SAT: O campo dados de configuração da interface de rede "
       "contém " +
           rublo + naoCabe},
      {"EzelCFeSatConfigurarInterfaceDeRedeException",
       [](TzelCFeSat& s) {
         // The same operation as the row before, but the character now sits in the password, so
         // the message no longer names it.
         return s.ConfigurarInterfaceDeRede(14, "<config><SSID>Loja</SSID><senha>x₽y</senha></config>");
       },
       "Problema ao configurar interface de rede no SAT: O campo dados de configuração da interface de rede "
       "contém um caractere" +
           naoCabe},
      {"EzelCFeSatComunicarCertificadoICPBRASILException",
       [](TzelCFeSat& s) { return s.ComunicarCertificadoICPBRASIL(15, "CERT\xFF"); },
       "Problema ao comunicar o certificado para o SAT: O campo certificado contém o byte 0xFF (não é UTF-8)" +
           naoCabe},
      {"EzelCFeSatTrocarCodigoDeAtivacaoException",
       [](TzelCFeSat& s) {
         // Both new codes hold the character, and the message names the field without quoting it.
         return s.TrocarCodigoDeAtivacao(16, TOpcaoCodigoAtivacaoSat::caNormal, "novo₽1234", "novo₽1234");
       },
       "Problema ao trocar código de ativação no SAT: O campo novo código de ativação contém um caractere" + naoCabe},
      {"EzelCFeSatBloquearSatException",
       [](TzelCFeSat& s) {
         // Here the argument list is fine and it is the component's own activation code that
         // cannot be converted.
         s.SetCodigoAtivacao("código₽1");
         return s.BloquearSAT(17);
       },
       "Problema ao bloquear o SAT: O campo código de ativação contém um caractere" + naoCabe},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.classe);
    progress.clear();
    logs.clear();
    try {
      r.chamar(sat);
      ADD_FAILURE() << "no exception";
    } catch (const EzelCFeSatException& e) {
      EXPECT_STREQ(e.ClassName(), r.classe);
      EXPECT_EQ(std::string(e.what()), r.mensagem);
    }
    // Undoes what the last row does to the code, so that every row starts from the valid one.
    sat.SetCodigoAtivacao("12345678");
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(Calls().empty());
    // The message that announces a driver call must be absent, which shows that the conversion
    // comes before it.
    for (const std::string& m : progress) EXPECT_EQ(m.find("Executando método"), std::string::npos) << m;
  }
  const std::string erros = ErrorLog();
  // The first check shows that the log does name the character of ordinary fields, so the second,
  // that no secret is there, is not met by an empty log.
  EXPECT_NE(erros.find("U+20BD"), std::string::npos);
  for (const char* segredo : {"x₽y", "novo₽1234", "código₽1"}) EXPECT_EQ(erros.find(segredo), std::string::npos);
}

TEST_F(CodePageOperations, Utf8CodePageSendsAnyCharacterUnchanged) {
  ScopedEnv rec("SATTEST_RECORD", record_);
  Use(codepage::CodePage::Utf8);
  // The same character that fails under windows-1252 passes here, in a secret as well as in the
  // document, because UTF-8 needs no conversion.
  sat.SetCodigoAtivacao("código₽1");
  sat.TesteFimAFim(18, "<CFe>₽</CFe>");
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"TesteFimAFim", "18", "código₽1", "<CFe>₽</CFe>"}));
}

}  // namespace
}  // namespace zel
