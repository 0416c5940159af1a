// Print data from XML: any text as the batch of coupons (and, split from the
// input, as the cancellation) is either refused with the fill's own
// exceptions or gives datasets whose every value appears, escaped, in the
// HTML export of a template that shows every field.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatPrint.h"
#include "fuzz_support.h"
#include "zel/platform/exception.h"
#include "zel/report/report.h"

namespace {

using zel::data::TDataSet;

TDataSet& DS(zel::data::TDataSource* s) { return *s->DataSet(); }

std::string Campos(TDataSet& ds, const std::string& nome) {
  std::string out;
  for (const auto* f : ds.Fields()) out += "<text>{" + nome + "." + f->FieldName() + "}</text>";
  return out;
}

// Every field of every dataset, nested as the data-sources JSON nests them.
const std::string& Modelo(zel::TzelCFeSatPrintDados& d) {
  static const std::string arquivo = [&] {
    const std::string corpo =
        "<?xml version=\"1.0\"?>\n<report>\n<each dataset=\"Dados\">" + Campos(DS(d.DataSource()), "Dados") +
        "<each dataset=\"DadosItens\">" + Campos(DS(d.DataSourceItens()), "DadosItens") +
        "<each dataset=\"ItensObsFisco\">" + Campos(DS(d.DataSourceItemObservacaoFisco()), "ItensObsFisco") +
        "</each></each><each dataset=\"DadosPagamentos\">" + Campos(DS(d.DataSourcePagamentos()), "DadosPagamentos") +
        "</each><each dataset=\"InfAdicObsFisco\">" +
        Campos(DS(d.DataSourceInfAdicObservacaoFisco()), "InfAdicObsFisco") + "</each></each>\n</report>\n";
    const std::string caminho = zel::fuzz::TempFolder() + "todos.rtm";
    FILE* f = std::fopen(caminho.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(corpo.data(), 1, corpo.size(), f);
    std::fclose(f);
    return caminho;
  }();
  return arquivo;
}

// As the HTML writer shows a value.
std::string Escapado(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\r':
        if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
        out += "<br>";
        break;
      case '\n': out += "<br>"; break;
      default: out += static_cast<unsigned char>(c) < 32 ? ' ' : c;
    }
  }
  return out;
}

void Valores(TDataSet& ds, std::vector<std::string>& out) {
  for (const auto* f : ds.Fields())
    if (!f->AsString().empty()) out.push_back(f->AsString());
}

// The values of the visible records, master by master.
std::vector<std::string> TodosOsValores(zel::TzelCFeSatPrintDados& d) {
  std::vector<std::string> out;
  TDataSet& dados = DS(d.DataSource());
  TDataSet& itens = DS(d.DataSourceItens());
  for (dados.First(); !dados.Eof(); dados.Next()) {
    Valores(dados, out);
    for (itens.First(); !itens.Eof(); itens.Next()) {
      Valores(itens, out);
      TDataSet& obs = DS(d.DataSourceItemObservacaoFisco());
      for (obs.First(); !obs.Eof(); obs.Next()) Valores(obs, out);
    }
    for (TDataSet* ds : {&DS(d.DataSourcePagamentos()), &DS(d.DataSourceInfAdicObservacaoFisco())})
      for (ds->First(); !ds->Eof(); ds->Next()) Valores(*ds, out);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Error-log lines stay in the harness's own folder, removed at exit.
  zel::SetDiretorioLogErroPadrao(zel::fuzz::TempFolder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool cancelamento = in.ConsumeBool();
  const std::string canc = cancelamento ? in.ConsumeRandomLengthString(2048) : std::string();
  const std::string delimitador = in.ConsumeRandomLengthString(3);
  const std::string xml = in.ConsumeRemainingBytesAsString();
  zel::TzelCFeSatPrintDados d;
  d.SetXml(xml);
  d.setXmlCanc(canc);
  d.SetLineDelimiter(delimitador);
  try {
    d.PopulaDataSet("");
  } catch (const zel::EOleException&) {
    return 0;  // XML that does not parse
  } catch (const zel::EzelCFeSatPrintPopularDataSetCFeException&) {
    return 0;  // empty, or no coupon
  }
  zel::report::Job job;
  job.templateFile = Modelo(d);
  job.dataSources = d.SerializarDataSources();
  const std::vector<std::string> valores = TodosOsValores(d);
  std::string html;
  try {
    html = zel::report::RenderHtml(job);
  } catch (const zel::EOleException& e) {
    zel::fuzz::Fail("the export refused the fill's own data", e.what());
  }
  for (const std::string& v : valores)
    zel::fuzz::Check(html.find(Escapado(v)) != std::string::npos, "a value missing from the HTML", v);
  // The same data handed in memory gives the same export.
  job.dataSources.clear();
  job.data = d.DataSetsRelatorio();
  std::string emMemoria;
  try {
    emMemoria = zel::report::RenderHtml(job);
  } catch (const zel::EOleException& e) {
    zel::fuzz::Fail("the export refused the fill's data in memory", e.what());
  }
  zel::fuzz::Check(emMemoria == html, "the data in memory gives another HTML", xml);
  return 0;
}
