// Sample host: converts a TX2 batch into CF-e sale XML and sends each sale
// to the SAT device through the component, printing every answer.
// Usage: zel_sample_host <driver-library> <batch.tx2> <work-folder> [templates-folder]
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatUtils.h"
#include "main_job.h"
#include "zel/platform/exception.h"

namespace {

// Text for a terminal: every CR LF and every lone CR becomes a line feed (a
// converter's message holds a lone CR between the line and its error, which
// would send the cursor back over the line).
std::string ParaTerminal(std::string_view aTexto) {
  std::string saida;
  saida.reserve(aTexto.size());
  for (std::size_t i = 0; i < aTexto.size(); ++i) {
    if (aTexto[i] != '\r') {
      saida += aTexto[i];
    } else if (i + 1 >= aTexto.size() || aTexto[i + 1] != '\n') {
      saida += '\n';
    }
  }
  return saida;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "uso: " << argv[0] << " <biblioteca-do-sat> <lote.tx2> <pasta-de-trabalho> [pasta-de-templates]\n";
    return 2;
  }
  const std::string pasta = std::string(argv[3]) + "/";
  // The component would take a name that is no file for the batch's text.
  if (std::error_code ec; !std::filesystem::is_regular_file(argv[2], ec)) {
    std::cerr << "Arquivo do lote não encontrado: " << argv[2] << "\n";
    return 1;
  }

  zel::TzelCFeSat sat;
  sat.SetNomeDllSat(argv[1]);
  sat.SetCnpjContribuinte("11111111111111");
  sat.SetCnpjSoftwareHouse("22222222222222");
  sat.SetUF("SP");
  sat.SetCodigoAtivacao("12345678");
  if (argc > 4) sat.SetDiretorioTemplates(std::string(argv[4]) + "/");
  // Each sale is checked against the schema shipped beside this program
  // (Esquemas/00.06/EnviarDadosVenda.xsd) before it reaches the device.
  sat.SetValidarEsquemaAntesEnvio(true);
  sat.SetDiretorioLog(pasta + "Log/");
  sat.SetDiretorioLogErro(pasta);
  sat.SetDiretorioCopiaSeguranca(pasta + "CopiaSeguranca/");
  sat.SetOnXmlCopiaSeguranca([](const std::string& f) { std::cout << "  cópia de segurança: " << f << "\n"; });
  int vendas = -1, respondidas = 0;  // the sale a failure stopped at, once the batch is converted
  try {
    std::cout << "ConsultarSAT: " << ParaTerminal(sat.ConsultarSAT(1)) << "\n";
    zel::sample::EnviarLoteTx2(
        sat, argv[2], 100,
        [&](int total) {
          vendas = total;
          std::cout << "Lote convertido: " << total << " CF-e\n";
        },
        [&](int i, const std::string& resposta) {
          ++respondidas;
          // Field 7 (the signed CF-e in Base64) is long: show the answer without it.
          zel::TzelStringParse campos;
          campos.SetDemiliter("|");
          campos.SetText(resposta);
          std::cout << "EnviarDadosVenda #" << (i + 1) << ": " << campos.GetItem(1) << "|" << campos.GetItem(2) << "|"
                    << campos.GetItem(4) << " chave " << campos.GetItem(9) << " total " << campos.GetItem(10) << "\n";
        });
  } catch (const zel::Exception& e) {
    if (vendas >= 0) std::cerr << "Venda " << respondidas + 1 << " de " << vendas << " do lote não enviada: ";
    std::cerr << e.ClassName() << ": " << ParaTerminal(e.what()) << "\n";
    return 1;
  }
  std::cout << "Logs em " << pasta << "Log/, cópias de segurança em " << pasta << "CopiaSeguranca/\n";
  return 0;
}
