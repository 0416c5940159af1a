// Sample host: drives a SAT device through the component.
// Usage: zel_sample_host <driver-library> <sale.xml> <work-folder>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cfesat/zelCFeSat.h"
#include "zel/platform/exception.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "uso: " << argv[0] << " <biblioteca-do-sat> <venda.xml> <pasta-de-trabalho>\n";
    return 2;
  }
  const std::string pasta = std::string(argv[3]) + "/";
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "não foi possível ler " << argv[2] << "\n";
    return 2;
  }
  std::stringstream venda;
  venda << in.rdbuf();

  zel::TzelCFeSat sat;
  sat.SetNomeDllSat(argv[1]);
  sat.SetCnpjContribuinte("11111111111111");
  sat.SetCnpjSoftwareHouse("22222222222222");
  sat.SetUF("SP");
  sat.SetCodigoAtivacao("12345678");
  sat.SetDiretorioLog(pasta + "Log/");
  sat.SetDiretorioLogErro(pasta);
  sat.SetDiretorioCopiaSeguranca(pasta + "CopiaSeguranca/");
  sat.SetOnProgressLog([](const std::string& m) { std::cout << "  . " << m << "\n"; });
  try {
    std::cout << "ConsultarSAT: " << sat.ConsultarSAT(1) << "\n";
    std::cout << "EnviarDadosVenda: " << sat.EnviarDadosVenda(2, venda.str()) << "\n";
  } catch (const zel::Exception& e) {
    std::cerr << e.ClassName() << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << "Logs em " << pasta << "Log/, cópias de segurança em " << pasta << "CopiaSeguranca/\n";
  return 0;
}
