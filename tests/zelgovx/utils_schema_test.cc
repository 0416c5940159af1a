/*
 * Exercises ValidateSchema, which reports a refused document or an unusable schema by throwing
 * EOleException, so the tests check either that nothing is thrown or which fragments the message
 * holds. The first tests use fixed documents and schemas from the data folder; those that need
 * another import location or a changing schema write their own into a TempDir. The later ones
 * cover what a single call cannot show: no network access for imports, independent results on
 * several threads, and reuse of a compiled schema until its file changes. Reuse is observed from
 * outside, by counting how often the schema file is opened.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "../support/open_watch.h"
#include "../support/stamp_times.h"
#include "test_support.h"

namespace zel::govx {
namespace {

using ::testing::AllOf;
using testing::DataFile;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::OleMessage;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Target namespace of pedido.xsd, passed as the expected URI and also bound to the prefix in the
// XPath query of the thread test.
const std::string kUri = "urn:zel:teste:pedido";

// The URI may be given or left empty; with an empty one the same document and schema still pass.
TEST(ValidateSchemaTest, ValidDocumentPassesWithImportedTypes) {
  auto utils = NewUtils();
  std::string xml = ReadBytes(DataFile("pedido_valido.xml"));
  EXPECT_NO_THROW(utils->ValidateSchema(xml, kUri, DataFile("schema/pedido.xsd")));
  EXPECT_NO_THROW(utils->ValidateSchema(xml, "", DataFile("schema/pedido.xsd")));
}

TEST(ValidateSchemaTest, InvalidDocumentGivesEveryMessageWithItsLine) {
  auto utils = NewUtils();
  std::string xml = ReadBytes(DataFile("pedido_invalido.xml"));
  std::string message = OleMessage([&] { utils->ValidateSchema(xml, kUri, DataFile("schema/pedido.xsd")); });
  EXPECT_THAT(message, HasSubstr("O XML não é válido pelo esquema "));
  EXPECT_THAT(message, HasSubstr("\nlinha 3: "));
  EXPECT_THAT(message, HasSubstr("numero"));
  EXPECT_THAT(message, HasSubstr("\nlinha 4: "));
  EXPECT_THAT(message, HasSubstr("valor"));
}

TEST(ValidateSchemaTest, StructureErrorsAreReported) {
  auto utils = NewUtils();
  const std::string xml =
      "<pedido xmlns=\"urn:zel:teste:pedido\">\n<valor>1.00</valor>\n<numero>000001</numero>\n</pedido>";
  std::string message = OleMessage([&] { utils->ValidateSchema(xml, "", DataFile("schema/pedido.xsd")); });
  EXPECT_THAT(message, HasSubstr("\nlinha 1: Elemento '{urn:zel:teste:pedido}pedido': O atributo 'versao' é "
                                 "obrigatório e falta.\n"));
  EXPECT_THAT(message, HasSubstr("\nlinha 2: Elemento '{urn:zel:teste:pedido}valor': Este elemento não era esperado. "
                                 "Esperado: ( {urn:zel:teste:pedido}numero )."));
  // Wrong root namespace.
  EXPECT_THROW(utils->ValidateSchema("<pedido versao=\"1\"><numero>000001</numero><valor>1.00</valor></pedido>", "",
                                     DataFile("schema/pedido.xsd")),
               EOleException);
}

// Document and schema are the valid pair of the first test, so only the differing URI can cause
// the refusal, and the message has to name it.
TEST(ValidateSchemaTest, TargetNamespaceMustMatchTheUri) {
  auto utils = NewUtils();
  std::string xml = ReadBytes(DataFile("pedido_valido.xml"));
  EXPECT_THAT(OleMessage([&] { utils->ValidateSchema(xml, "urn:outro", DataFile("schema/pedido.xsd")); }),
              AllOf(HasSubstr("namespace de destino"), HasSubstr("urn:outro")));
}

// Covers each stage that can fail before validation: a schema file that is missing, an empty
// schema name, a schema that does not compile because of an unknown type, and a document that is
// not well formed.
TEST(ValidateSchemaTest, BadSchemaOrInputThrows) {
  auto utils = NewUtils();
  std::string xml = ReadBytes(DataFile("pedido_valido.xml"));
  EXPECT_THAT(OleMessage([&] { utils->ValidateSchema(xml, "", DataFile("schema/nao_existe.xsd")); }),
              HasSubstr("Arquivo de esquema não encontrado: "));
  EXPECT_THROW(utils->ValidateSchema(xml, "", ""), EOleException);
  EXPECT_THAT(OleMessage([&] { utils->ValidateSchema(xml, "", DataFile("schema/quebrado.xsd")); }),
              AllOf(HasSubstr("Could not load the schema"), HasSubstr("TipoQueNaoExiste")));
  EXPECT_THAT(OleMessage([&] { utils->ValidateSchema("<pedido>", "", DataFile("schema/pedido.xsd")); }),
              HasSubstr("Invalid XML"));
}

TEST(ValidateSchemaTest, ImportsAreNeverFetchedFromTheNetwork) {
  // A real listener on the loopback address stands where the import points. The kernel completes
  // and queues connections without accept being called, so an attempt made during validation can
  // still be found afterwards.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  // The port was left at 0 for bind, so the system chose a free one; getsockname reads it back for
  // the URL.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/comum.xsd";

  TempDir dir;
  std::string xsd = ReadBytes(DataFile("schema/pedido.xsd"));
  std::string local = "schemaLocation=\"comum.xsd\"";
  // Without this text there would be nothing to redirect, and the replace below would throw on a
  // position of npos.
  ASSERT_NE(xsd.find(local), std::string::npos);
  xsd.replace(xsd.find(local), local.size(), "schemaLocation=\"" + url + "\"");
  WriteBytes(dir.File("remoto.xsd"), xsd);

  auto utils = NewUtils();
  std::string message = OleMessage(
      [&] { utils->ValidateSchema(ReadBytes(DataFile("pedido_valido.xml")), kUri, dir.File("remoto.xsd")); });
  // The import is refused and its types are therefore missing, so the schema as a whole fails to
  // load.
  EXPECT_THAT(message, HasSubstr("Could not load the schema"));

  // With an empty queue a blocking accept would wait forever; non-blocking, it returns -1 at once
  // with EAGAIN, which means that nobody connected.
  fcntl(listener, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(accept(listener, nullptr, nullptr), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  close(listener);
}

TEST(ValidateSchemaTest, CallsOnSeveralThreadsKeepTheirOwnResults) {
  const std::string valid = ReadBytes(DataFile("pedido_valido.xml"));
  const std::string invalid = ReadBytes(DataFile("pedido_invalido.xml"));
  const std::string xsd = DataFile("schema/pedido.xsd");
  // One slot for each thread, written by that thread alone, so no lock is needed. The slots are
  // read only after the joins.
  std::vector<std::string> failures(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    // The index is captured by value, since the loop goes on changing its own t while the threads
    // run.
    threads.emplace_back([&, t] {
      auto utils = NewUtils();
      for (int i = 0; i < 20; ++i) {
        try {
          utils->ValidateSchema(valid, kUri, xsd);
        } catch (const EOleException& e) {
          failures[t] += std::string("valid document refused: ") + e.what() + "\n";
        }
        try {
          utils->ValidateSchema(invalid, kUri, xsd);
          failures[t] += "invalid document accepted\n";
        } catch (const EOleException& e) {
          std::string m = e.what();
          // Both line numbers are required, so a message cut short or mixed with another thread's
          // result is noticed.
          if (m.find("linha 3: ") == std::string::npos || m.find("linha 4: ") == std::string::npos) {
            failures[t] += "wrong message: " + m + "\n";
          }
        }
        std::string value;
        // An XPath query between validations checks that the two kinds of call do not disturb each
        // other across threads either.
        if (!utils->XPathSelectSingleNode(valid, "//p:numero", value, "xmlns:p=\"" + kUri + "\"", true) ||
            value != "000123") {
          failures[t] += "wrong XPath value: " + value + "\n";
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

// A schema dated ahead of the clock (an archive from a machine whose clock
// ran ahead) is compiled again only until its stamp has been seen unchanged
// for longer than its times' granularity; then it is kept, and a change
// shows.
TEST(ValidateSchemaTest, ASchemaDatedAheadOfTheClockIsKeptOnceSeenUnchanged) {
  const struct Row {
    bool whole_seconds;
    long long passed_ns;
  } rows[] = {{false, 50000000}, {true, 2500000000}};
  // The time let pass exceeds the granularity of the row: 50 ms for fine times, 2.5 s for whole
  // seconds.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.whole_seconds);
    testing::TempDir dir;
    const std::string xsd = dir.File("s.xsd");
    auto write = [&](const char* type) {
      testing::WriteBytes(xsd, std::string("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                           "<xs:element name=\"v\" type=\"xs:") +
                                   type + "\"/></xs:schema>");
    };
    write("integer");
    // One hour in nanoseconds. The LL matters, as 3.6e12 does not fit in 32 bits.
    zel::test::StampTimes ahead(row.whole_seconds, -3600LL * 1000000000);
    auto utils = NewUtils();
    EXPECT_NO_THROW(utils->ValidateSchema("<v>12</v>", "", xsd));
    ahead.Pass(row.passed_ns);
    // This second look, after time has passed with the stamp unchanged, is what allows the
    // compiled schema to be kept.
    EXPECT_NO_THROW(utils->ValidateSchema("<v>12</v>", "", xsd));
    // Watching starts only now, so the opens made by the two calls above are not counted.
    zel::test::OpenWatch watch;
    watch.Add(xsd);
    // "abc" is no integer, so these refusals show that the kept schema is really applied, while
    // the empty map below shows that the file was not opened for it.
    for (int i = 0; i < 3; ++i) EXPECT_THROW(utils->ValidateSchema("<v>abc</v>", "", xsd), EOleException);
    EXPECT_EQ(watch.Take(), (std::map<std::string, int>{}));
    write("string");
    EXPECT_NO_THROW(utils->ValidateSchema("<v>abc</v>", "", xsd));
    // Exactly one open: the change was noticed and the file read once. Had it not been opened, the
    // lookup would give 0 and the check would fail.
    EXPECT_EQ(watch.Take()["s.xsd"], 1);
  }
}

}  // namespace
}  // namespace zel::govx

namespace zel::govx {
namespace {

// A changed schema is compiled again: rewritten to another size within one
// clock tick, or to the same size within one second on a file system with
// whole-second times.
TEST(ValidateSchemaTest, AChangedSchemaFileIsReadAgain) {
  // Replacing "integer" by "string" shortens the file by one byte, so the size gives it away.
  // "decimal" has the same seven letters, which leaves only the time to tell. Each valid document
  // is one that the integer schema refuses, so it passes only under the new schema.
  const struct Row {
    bool whole_seconds;
    const char* type;
    const char* valid;
  } rows[] = {{false, "string", "<v>abc</v>"}, {true, "decimal", "<v>1.5</v>"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    testing::TempDir dir;
    // Optional so that only the whole-second row uses the altered times, for as long as that row
    // lasts.
    std::optional<zel::test::StampTimes> times;
    if (row.whole_seconds) times.emplace(true);
    const std::string xsd = dir.File("s.xsd");
    auto write = [&](const char* type) {
      testing::WriteBytes(xsd, std::string("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                           "<xs:element name=\"v\" type=\"xs:") +
                                   type + "\"/></xs:schema>");
    };
    auto utils = NewUtils();
    write("integer");
    // These two calls make sure that the integer schema has been compiled and used before the file
    // is rewritten.
    EXPECT_THROW(utils->ValidateSchema("<v>abc</v>", "", xsd), EOleException);
    EXPECT_NO_THROW(utils->ValidateSchema("<v>12</v>", "", xsd));
    write(row.type);
    EXPECT_NO_THROW(utils->ValidateSchema(row.valid, "", xsd));
  }
}

}  // namespace
}  // namespace zel::govx
