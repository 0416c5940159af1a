// The report engine on its own: templates, filters, escaping, pages, and
// the failures a host sees (bad format, missing template or printer, no
// display, hostile templates).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/pdf_tools.h"
#include "../../support/write_steps.h"
#include "../../support/zel_test.h"
#include "offscreen.h"
#include "zel/platform/exception.h"
#include "zel/report/report.h"

namespace zel::report {
namespace {

using test::ReadAll;

// Windows must never open here, whatever display the machine has.

// One "Dados" record per entry, each with the given fields and a detail
// "Pag" of payments, as the data-sources writer lays them out.
std::string Json(const std::vector<std::vector<std::pair<std::string, std::string>>>& records,
                 const std::vector<std::string>& pagamentos = {}) {
  // The value goes into the JSON as it stands, so a caller with quotes or line breaks must pass
  // them already escaped for JSON, as the escaping test does with \" and \r\n.
  auto field = [](const std::string& n, const std::string& v) {
    return "{\"Value\":\"" + v + "\",\"Type\":\"string\",\"Size\":500,\"Name\":\"" + n + "\"}";
  };
  // One record with the field V holding "1" and no payments becomes a Dados dataset with one
  // record of three entries: n with "1", V with "1", and the nested Pag dataset.
  std::string out = "[{\"Items\":[";
  for (std::size_t r = 0; r < records.size(); ++r) {
    out += r ? ",[" : "[";
    out += field("n", std::to_string(r + 1)) + ",";  // the link field, never empty
    // The comma after each field can stay unconditional because the Pag object closes the record.
    for (const auto& [n, v] : records[r]) out += field(n, v) + ",";
    out += "{\"Items\":[";
    if (pagamentos.empty()) out += "[" + field("Valor", "") + "]";  // the writer's empty record
    // The same payments go into each record of Dados; a test that needs different payments per
    // record can't build them with this helper.
    for (std::size_t p = 0; p < pagamentos.size(); ++p) out += (p ? ",[" : "[") + field("Valor", pagamentos[p]) + "]";
    out += "],\"IndexFieldNames\":\"n\",\"MasterFields\":\"n\",\"Type\":\"dataset\",\"Name\":\"Pag\"}]";
  }
  return out + "],\"Name\":\"Dados\"}]";
}

// gtest builds a new fixture for each test, so each has a folder of its own, and neither the
// template nor the output of one test is seen by another.
class Report : public ::testing::Test {
 protected:
  Job Modelo(const std::string& corpo, const std::string& json, const std::string& raiz = "") {
    Job job;
    job.templateFile = test::WriteFile(dir.Path() + "modelo.rtm",
                                       "<?xml version=\"1.0\"?>\n<report" + raiz +
                                           ">\n<map name=\"mp\"><entry code=\"01\">Dinheiro</entry></map>\n" + corpo +
                                           "\n</report>\n");
    job.dataSources = json;
    // This is only a path; nothing exists there until an Export succeeds. It has no extension
    // because the format number alone decides what is written.
    job.saveAs = dir.Path() + "saida";
    return job;
  }
  // The text of the first paragraph or cell lines of an HTML export.
  static std::vector<std::string> Paragrafos(const std::string& html) {
    std::vector<std::string> out;
    // The space in the search text limits it to paragraphs that carry attributes. What is returned
    // is the raw HTML between the tags, with entities and line-break tags left in.
    for (std::size_t p = html.find("<p "); p != std::string::npos; p = html.find("<p ", p + 1)) {
      const std::size_t b = html.find('>', p) + 1;
      out.push_back(html.substr(b, html.find("</p>", b) - b));
    }
    return out;
  }
  // Turns the outcome of a call into text, so one comparison checks both that it failed and how.
  // An exception of another type gets a prefix and can't match an expected message, and a call
  // that succeeds gives "(nenhuma)".
  static std::string Falha(const std::function<void()>& f) {
    try {
      f();
    } catch (const EOleException& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("outra exceção: ") + e.what();
    }
    return "(nenhuma)";
  }

  test::TempDir dir;
};

// The template read last is kept for the next extract: a template
// rewritten under the same name is read again, and threads that print with
// two templates at once each get their own.
TEST_F(Report, EachExtractHasTheTemplateAsItsFileNowReads) {
  Job job = Modelo("<text>primeiro</text>", Json({{}}));
  EXPECT_NE(RenderHtml(job).find("primeiro"), std::string::npos);
  // The returned Job is dropped on purpose: the call is made to rewrite the file, while job keeps
  // the same path. A template cached by name alone would still give "primeiro" below.
  Modelo("<text>segundo</text>", Json({{}}));
  EXPECT_NE(RenderHtml(job).find("segundo"), std::string::npos);
  std::vector<Job> jobs;
  for (const char* marca : {"modelo-a", "modelo-b"}) {
    jobs.push_back(job);
    jobs.back().templateFile =
        test::WriteFile(dir.Path() + marca + ".rtm",
                        std::string("<?xml version=\"1.0\"?>\n<report><text>") + marca + "</text></report>\n");
  }
  // Each thread writes only its own element. The elements are int because neighbouring ones can be
  // written by two threads at once, which the packed bits of a vector of bool don't allow.
  std::vector<int> certos(2, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      // Twenty rounds give the two threads many chances to overlap, and each round adds 1 only if
      // the thread's own marker is in its HTML. An exception leaving this lambda would end the
      // whole test program, not just fail the test.
      for (int i = 0; i < 20; ++i)
        certos[t] += RenderHtml(jobs[t]).find(t ? "modelo-b" : "modelo-a") != std::string::npos;
    });
  // The counts may be read only after both joins, which also keep the captured locals alive while
  // the threads use them.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(certos, (std::vector<int>{20, 20}));
}

// Each value travels through the data source and one filter into a single paragraph. What a filter
// can't read comes out unchanged: "123" as doc, "abc" as decimal, the code "77" that the map
// lacks.
TEST_F(Report, FiltersFormatTheValues) {
  // The decimal filter takes a dot or a comma as the decimal mark: "1234567.5" and "1.234,5"
  // become "1.234.567,50" and "1.234,50". It drops leading zeros but keeps the one before the
  // mark, and without a digit count it keeps the decimals given. The parens filter gives nothing
  // for an empty or zero amount, yet "10,00" must not pass for zero.
  struct Caso {
    std::string valor, filtro, esperado;
  } casos[] = {
      {"20261217", "date", "17/12/2026"},
      {"2026-12-17", "date", "17/12/2026"},
      {"101500", "time", "10:15:00"},
      {"35261211111111111111599000123450001236543210", "key", "3526 1211 1111 1111 1111 5990 0012 3450 0012 3654 3210"},
      {"11111111000191", "cnpj", "11.111.111/0001-91"},
      {"52998224725", "cpf", "529.982.247-25"},
      {"52998224725", "doc", "529.982.247-25"},
      {"11111111000191", "doc", "11.111.111/0001-91"},
      {"123", "doc", "123"},
      {"999.94", "decimal:2", "999,94"},
      {"1234567.5", "decimal:2", "1.234.567,50"},
      {"1.234,5", "decimal:2", "1.234,50"},
      {"-0.123", "decimal", "-0,123"},
      {"abc", "decimal:2", "abc"},
      {"003.21", "decimal:2", "3,21"},
      {"003,2", "decimal:2", "3,20"},
      {"0.50", "decimal:2", "0,50"},
      {"000,00", "decimal:2", "0,00"},
      {"01", "map:mp", "Dinheiro"},
      {"77", "map:mp", "77"},
      {"2,10", "parens", "(2,10)"},
      {"", "parens", ""},
      {"0,00", "parens", ""},
      {"0.00", "parens", ""},
      {"0,01", "parens", "(0,01)"},
      {"10,00", "parens", "(10,00)"},
      {"ação", "upper", "AÇÃO"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor + " | " + c.filtro);
    const Job job =
        Modelo("<each dataset=\"Dados\"><text>{Dados.V|" + c.filtro + "}</text></each>", Json({{{"V", c.valor}}}));
    // The comparison is with a list of exactly one paragraph, so a filter that yields nothing must
    // still leave its empty paragraph in the HTML.
    EXPECT_EQ(Paragrafos(RenderHtml(job)), std::vector<std::string>{c.esperado});
  }
}

TEST_F(Report, HtmlEscapesEveryValueAndLiteral) {
  // Three kinds of text meet here: a field value, template literals that XML has already decoded
  // from entities to plain characters, and a parameter inside a cell. The doubled braces stand for
  // literal ones and come out as {x}.
  const Job job = Modelo(
      "<each dataset=\"Dados\"><text>{Dados.V} &amp; &lt;b&gt; {{x}}</text>"
      "<row><cell width=\"50%\">{$P}</cell><cell>{Dados.V}</cell></row></each>",
      Json({{{"V", "<script>alert(\\\"x\\\")</script> & 'a'\\r\\nlinha"}}}));
  Job comParams = job;
  // The parameter is given as p and used as P, so names match without regard to case. Its value
  // has equals signs of its own, and only the first one on the line separates name from value.
  comParams.params = "Outro=1\r\np=<img src=x onerror=y>";
  const std::string html = RenderHtml(comParams);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  // The bold tag may appear nowhere in the page, so the renderer's own markup for this template
  // can't use a plain one either.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(
      html.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;a&#39;<br>linha &amp; &lt;b&gt; {x}"),
      std::string::npos)
      << html;
  EXPECT_NE(html.find("&lt;img src=x onerror=y&gt;"), std::string::npos);
}

TEST_F(Report, ParameterLinesEndInCrLfCrOrLf) {
  Job job = Modelo("<each dataset=\"Dados\"><text>{$A}/{$B}/{$C}/{$D}/{$E}/{$a}</text></each>", Json({{{"V", "1"}}}));
  // Lines that are blank, have no name or have no equals sign are skipped without an error. D
  // splits at its first equals sign and gives "x=y", E is present but empty, and the last
  // reference, to a in lower case, finds A; hence "1/2/3/x=y//1".
  job.params = "A=1\r\nB=2\rC=3\nD=x=y\r\n\r\n=sem nome\nsem igual\nE=\n";
  EXPECT_EQ(Paragrafos(RenderHtml(job)), std::vector<std::string>{"1/2/3/x=y//1"});
}

TEST_F(Report, ConditionsEachAndTheWritersEmptyRecord) {
  const std::string corpo =
      "<each dataset=\"Dados\">"
      "<if value=\"{Dados.A}\"><text>cheio</text></if>"
      "<if value=\"{Dados.A}\" empty=\"true\"><text>vazio</text></if>"
      "<if value=\"{Dados.A}\" equals=\"2\"><text>igual</text></if>"
      "<if value=\"{Dados.A}\" not-equals=\"2\"><text>diferente</text></if>"
      "<each dataset=\"Pag\"><text>pag {Pag.Valor}</text></each>"
      "</each>";
  // With "2" in A, the filled and equals conditions hold and the empty and not-equals ones don't;
  // then the inner loop writes one line per payment.
  EXPECT_EQ(Paragrafos(RenderHtml(Modelo(corpo, Json({{{"A", "2"}}}, {"1", "2"})))),
            (std::vector<std::string>{"cheio", "igual", "pag 1", "pag 2"}));
  // An empty value also counts as different from "2". The Pag dataset does hold a record here, but
  // its only field is empty, and the loop must skip it instead of printing a bare "pag".
  EXPECT_EQ(Paragrafos(RenderHtml(Modelo(corpo, Json({{{"A", ""}}})))),
            (std::vector<std::string>{"vazio", "diferente"}));
}

// A zero amount however the document writes it; anything else is no zero.
TEST_F(Report, ZeroConditionReadsAmountsInEitherForm) {
  const std::string corpo =
      "<each dataset=\"Dados\"><if value=\"{Dados.A}\" zero=\"true\"><text>zero</text></if>"
      "<if value=\"{Dados.A}\" zero=\"false\"><text>valor</text></if></each>";
  // An empty value satisfies neither zero="true" nor zero="false", so it prints nothing, while
  // text that is no number counts as not zero. A template that must react to a blank amount needs
  // the empty condition instead.
  const std::pair<const char*, std::vector<std::string>> casos[] = {
      {"0", {"zero"}},     {"0,00", {"zero"}}, {"0.000", {"zero"}},     {",0", {"zero"}},   {"-0.00", {"zero"}},
      {"0,01", {"valor"}}, {"10", {"valor"}},  {"1.000,00", {"valor"}}, {"abc", {"valor"}}, {"", {}},
      {"0 0", {"valor"}},
  };
  for (const auto& [valor, esperado] : casos) {
    SCOPED_TRACE(valor);
    EXPECT_EQ(Paragrafos(RenderHtml(Modelo(corpo, Json({{{"A", valor}}})))), esperado);
  }
  // The data is an empty list, so this failure comes from checking the template, not from filling
  // it.
  EXPECT_EQ(Falha([&] { RenderHtml(Modelo("<if value=\"x\" zero=\"sim\"/>", "[]")); }),
            "Modelo de relatório \"" + dir.Path() + "modelo.rtm\" inválido, linha 4: zero deve ser true ou false.");
}

TEST_F(Report, EachCouponOfABatchIsAPageOfItsOwn) {
  if (!test::HaveTool("pdfinfo") || !test::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils is needed";
  Job job = Modelo("<each dataset=\"Dados\" break=\"page\"><text>Extrato {Dados.N}</text></each>",
                   Json({{{"N", "1"}}, {{"N", "2"}}, {{"N", "3"}}}));
  job.format = 1;
  Export(job);
  EXPECT_EQ(test::PdfPages(job.saveAs), 3);
  const std::string texto = test::PdfText(job.saveAs);
  EXPECT_LT(texto.find("Extrato 1"), texto.find("Extrato 2"));
  EXPECT_LT(texto.find("Extrato 2"), texto.find("Extrato 3"));
  // A4 pages: several coupons flow over fixed pages.
  job = Modelo("<each dataset=\"Dados\"><text>Extrato {Dados.N}</text></each>", Json({{{"N", "1"}}, {{"N", "2"}}}),
               " page=\"a4\"");
  // Modelo returned a new Job, so the format set for the first export is gone and has to be set
  // again.
  job.format = 1;
  Export(job);
  // Without break="page" both records share one page, which shows that the three pages above came
  // from the break and not from the loop.
  EXPECT_EQ(test::PdfPages(job.saveAs), 1);
  EXPECT_NE(test::Run("pdfinfo '" + job.saveAs + "'").find("595 x 842 pts (A4)"), std::string::npos);
}

// PDF readers stop at pages 14,400 units tall: a long roll extract goes on
// over as many pages as it needs, none taller, every line kept in order.
TEST_F(Report, ARollTallerThanReadersAcceptIsSplitIntoPages) {
  if (!test::HaveTool("pdfinfo") || !test::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils is needed";
  std::vector<std::vector<std::pair<std::string, std::string>>> itens;
  // The "-fim" ending makes each search exact: "item-1" alone would also be found inside "item-10"
  // or "item-1500".
  for (int i = 1; i <= 1500; ++i) itens.push_back({{"N", "item-" + std::to_string(i) + "-fim"}});
  Job job = Modelo("<each dataset=\"Dados\"><text>{Dados.N}</text></each>", Json(itens),
                   " page=\"roll\" width=\"80mm\" margin=\"3mm\"");
  job.format = 1;
  Export(job);
  const int paginas = test::PdfPages(job.saveAs);
  EXPECT_GT(paginas, 1);
  const std::string info =
      test::Run("pdfinfo -f 1 -l " + std::to_string(paginas) + " '" + job.saveAs + "' | grep 'size:'");
  int vistas = 0;
  // pdfinfo gives a page size as width, " x ", height, so the number three characters further on
  // is the height, and stod stops at the unit after it. The file-size line also passes the grep
  // but has no " x " and isn't counted.
  for (std::size_t p = info.find(" x "); p != std::string::npos; p = info.find(" x ", p + 1)) {
    const double altura = std::stod(info.substr(p + 3));
    EXPECT_LE(altura, 14400.0) << info;
    ++vistas;
  }
  // Ties the loop to the page count; if the output couldn't be read, no height would have been
  // compared and the check above would prove nothing.
  EXPECT_EQ(vistas, paginas);
  const std::string texto = test::PdfText(job.saveAs);
  std::size_t antes = 0;
  for (int i = 1; i <= 1500; ++i) {
    const std::size_t aqui = texto.find("item-" + std::to_string(i) + "-fim");
    ASSERT_NE(aqui, std::string::npos) << i;
    // Greater or equal, not greater, because the first item may stand at offset 0, where the
    // search starts.
    EXPECT_GE(aqui, antes) << i;
    antes = aqui;
  }
}

TEST_F(Report, TheLogoIsEmbeddedInTheHtml) {
  QImage logo(8, 4, QImage::Format_RGB32);
  logo.fill(Qt::red);
  const std::string arquivo = dir.Path() + "logo.png";
  ASSERT_TRUE(logo.save(QString::fromStdString(arquivo)));
  // The source "logo" is a fixed word, not a path: the picture comes from the Job's logo field,
  // set on the next line.
  Job job = Modelo("<image src=\"logo\" width=\"30mm\"/>", "[]");
  job.logo = arquivo;
  const std::string html = RenderHtml(job);
  EXPECT_NE(html.find("<img alt=\"Logotipo\" src=\"data:image/png;base64,"), std::string::npos);
  // The page carries the picture itself, so the path on the machine that made it must not show up
  // in the HTML.
  EXPECT_EQ(html.find(arquivo), std::string::npos);
  job.logo = dir.Path() + "nao-existe.png";
  EXPECT_EQ(Falha([&] { RenderHtml(job); }), "Logotipo \"" + job.logo + "\" não encontrado.");
}

TEST_F(Report, FailuresAHostSees) {
  // A valid job that each case copies and spoils in one field, or leaves as it is when the call
  // itself must fail. Its template draws no logo, yet a folder given as logo is still refused.
  const Job base = Modelo("<text>x</text>", "[]");
  // preparar changes the copy and chamar is the engine function to call. Preview and Edit need no
  // preparation: under the offscreen platform they must report that there is no display.
  struct Caso {
    const char* nome;
    std::function<void(Job&)> preparar;
    std::function<void(const Job&)> chamar;
    std::string mensagem;
  } casos[] = {
      {"formato 3", [](Job& j) { j.format = 3; }, Export,
       "Formato de exportação inválido: 3. Use 1 (PDF) ou 2 (HTML)."},
      {"formato 0", [](Job& j) { j.format = 0; }, Export,
       "Formato de exportação inválido: 0. Use 1 (PDF) ou 2 (HTML)."},
      {"sem arquivo de saída", [](Job& j) { j.saveAs.clear(); }, Export,
       "Arquivo de saída da exportação não informado."},
      {"modelo ausente", [&](Job& j) { j.templateFile = dir.Path() + "nao.rtm"; }, Export,
       "Modelo de relatório \"" + dir.Path() + "nao.rtm\" não encontrado."},
      // A missing printer, and a print server that is down, are tried
      // against a cupsd of the test's own (print_test.cc): what this
      // machine runs on port 631 decides nothing here.
      {"cópias", [](Job& j) { j.copies = 0; }, Print, "Quantidade de cópias inválida: 0. Informe 1 ou mais."},
      {"visualizar sem tela", [](Job&) {}, Preview, "Não há tela disponível: o extrato não pode ser visualizado."},
      {"editar sem tela", [](Job&) {}, Edit, "Não há tela disponível: o modelo de relatório não pode ser editado."},
      {"dados", [](Job& j) { j.dataSources = "[{"; }, Export,
       "Dados do relatório inválidos: posição 2: objeto não terminado."},
      {"dados com vírgula a mais", [](Job& j) { j.dataSources = "[1,]"; }, Export,
       "Dados do relatório inválidos: posição 4: falta um valor depois da vírgula."},
      // A folder where a file belongs: said so, with no system text in English.
      {"modelo é uma pasta", [&](Job& j) { j.templateFile = dir.Path(); }, Export,
       "Modelo de relatório \"" + dir.Path() + "\" é uma pasta, não um arquivo."},
      {"logotipo é uma pasta", [&](Job& j) { j.logo = dir.Path(); }, Export,
       "Logotipo \"" + dir.Path() + "\" é uma pasta, não um arquivo."},
      {"saída é uma pasta", [&](Job& j) { j.saveAs = dir.Path(); }, Export,
       "O extrato não pôde ser gravado em \"" + dir.Path() + "\": é uma pasta."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Job job = base;
    c.preparar(job);
    EXPECT_EQ(Falha([&] { c.chamar(job); }), c.mensagem);
    // The cases share this path, so a file left behind by one failed call would also fail the
    // cases after it.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "saida"));
  }
}

// The extract names the buyer: a link where it is to be written is never
// followed, neither to a file (which would be overwritten and made 0600) nor
// dangling (which would create a file elsewhere). One there when the export
// is asked for is refused; one put there by another process while the
// extract is being written is replaced by the extract.
TEST_F(Report, TheExportFollowsNoLinkAtItsTarget) {
  const std::string outro = test::WriteFile(dir.Path() + "outro.txt", "dados de outra pessoa");
  // Sets the mode explicitly, so that the umask of whoever runs the tests doesn't affect the
  // comparison with 0644 below.
  ASSERT_EQ(chmod(outro.c_str(), 0644), 0);
  // Nothing creates this file, so a link to it dangles; if it ever exists, an export has written
  // through the link.
  const std::string longe = dir.Path() + "longe.pdf";
  struct Caso {
    const char* nome;
    std::string destino;
  } casos[] = {{"link para um arquivo", outro}, {"link pendente", longe}};
  for (const Caso& c : casos) {
    for (int formato : {1, 2}) {
      for (const bool depois : {false, true}) {
        SCOPED_TRACE(std::string(c.nome) + ", formato " + std::to_string(formato) +
                     (depois ? ", posto antes do rename" : ", já existente"));
        Job job = Modelo("<text>x</text>", "[]");
        job.format = formato;
        // Removes a link itself, not its target, and does nothing if the path is absent.
        // create_symlink throws when the name is taken, so the path must be free before plantar
        // runs.
        std::filesystem::remove(job.saveAs);
        const auto plantar = [&] { std::filesystem::create_symlink(c.destino, job.saveAs); };
        if (!depois) plantar();
        // The hook must be in place before Export runs. It acts just before the rename, after the
        // check for an existing link has passed, which is the moment another process could slip
        // one in.
        test::BeforeWriteStep passo(fs::WriteStep::kRename, job.saveAs, [&] {
          if (depois) plantar();
        });
        if (depois) {
          Export(job);
          // Without this check, a hook that was never reached would let the case pass with no link
          // planted at all.
          EXPECT_TRUE(passo.Ran());
          EXPECT_FALSE(std::filesystem::is_symlink(job.saveAs));
          EXPECT_TRUE(ReadAll(job.saveAs).starts_with(formato == 1 ? "%PDF" : "<!DOCTYPE html>"));
        } else {
          EXPECT_EQ(Falha([&] { Export(job); }),
                    "O extrato não pôde ser gravado em \"" + job.saveAs + "\": é um link simbólico.");
          // A refused export must leave the link as it found it, neither removed nor replaced.
          EXPECT_TRUE(std::filesystem::is_symlink(job.saveAs));
        }
        EXPECT_EQ(ReadAll(outro), "dados de outra pessoa");
        struct stat st {};
        ASSERT_EQ(stat(outro.c_str(), &st), 0);
        // The mask drops the file-type bits that st_mode also holds and leaves the permission bits
        // to compare.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_FALSE(std::filesystem::exists(longe));
        std::filesystem::remove(job.saveAs);
      }
    }
  }
}

TEST_F(Report, BadTemplatesFailNamingTheLine) {
  struct Caso {
    std::string corpo, mensagem;
  } casos[] = {
      {"<texto>x</texto>", "linha 4: elemento <texto> desconhecido."},
      {"<text>{Dados.V|moeda}</text>", "linha 4: filtro desconhecido \"moeda\"."},
      {"<text>{Dados.V|map:nenhum}</text>", "linha 4: mapa \"nenhum\" não declarado."},
      {"<text>{Dados.V</text>", "linha 4: \"{\" sem \"}\"."},
      {"<text>{Dados.V-1}</text>", "linha 4: referência inválida \"Dados.V-1\"."},
      {"<image src=\"/etc/passwd\"/>", "linha 4: <image> só aceita src=\"logo\"."},
      {"<text cor=\"red\">x</text>", "linha 4: atributo \"cor\" desconhecido em <text>."},
      {"<row><cell width=\"80%\">a</cell><cell width=\"30%\">b</cell></row>",
       "linha 4: as larguras das células passam de 100%."},
  };
  // The data is an empty list here too, so unknown filters, undeclared maps and malformed
  // references must be caught while the template is read, even if no record would ever reach them.
  // In the last case the widths add up to 110%.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.corpo);
    const Job job = Modelo(c.corpo, "[]");
    EXPECT_EQ(Falha([&] { RenderHtml(job); }),
              "Modelo de relatório \"" + job.templateFile + "\" inválido, " + c.mensagem);
  }
  // A field used outside the records that hold it fails when filled.
  const Job fora = Modelo("<text>{Pag.Valor}</text>", Json({{{"A", "1"}}}));
  EXPECT_EQ(Falha([&] { RenderHtml(fora); }),
            "Modelo de relatório, linha 4: \"Pag.Valor\" só pode ser usado dentro de <each dataset=\"Pag\">.");
}

TEST_F(Report, ATemplateWithADoctypeIsRefusedBeforeAnyEntityExpands) {
  Job job;
  // Written by hand because a DOCTYPE has to come before the root element, where Modelo has no
  // place for it. Expanded, a is 10 characters, b 80 and c 640, and x would pull in a local file;
  // the expected message shows that the refusal came first.
  job.templateFile = test::WriteFile(
      dir.Path() + "mau.rtm",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE report [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
      "<report><text>&c;&x;</text></report>\n");
  EXPECT_EQ(Falha([&] { RenderHtml(job); }),
            "Modelo de relatório \"" + job.templateFile + "\" inválido: DOCTYPE não é aceito.");
}

}  // namespace
}  // namespace zel::report
