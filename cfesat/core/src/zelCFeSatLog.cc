// Request and answer log files of the device operations.
#include "cfesat/zelCFeSat.h"
#include "cfesat/zelCFeSatException.h"
#include "cfesat/zelCFeSatUtils.h"
#include "zel/platform/format.h"
#include "zel/platform/fs.h"
#include "zel/platform/strings.h"

namespace zel {

namespace {

// UTF-8 with a byte-order mark, every line followed by CR LF; a NUL ends the text.
std::string ConteudoDoLog(const std::string& aContent) {
  const std::string_view texto(aContent.c_str());
  std::string out = "\xEF\xBB\xBF";
  out.reserve(texto.size() + texto.size() / 32 + 8);
  for (const std::string& linha : SplitLines(texto)) {
    out += linha;
    out += "\r\n";
  }
  return out;
}

}  // namespace

void TzelCFeSat::Log(const std::string& aContent, const std::string& aNome, const std::string& aNumeroSessao,
                     const std::string& aExtensao, const std::string& aDiretorio) {
  try {
    std::string arquivo = GetLogFileNameSAT(aNome, aNumeroSessao, aExtensao);
    DoOnProgressLog(Format("Salvando arquivo de log %s da DLL %s com número da sessão %s e nome arquivo %s",
                           {aNome, FNomeDllSat, aNumeroSessao, arquivo}));
    const std::string pasta = aDiretorio.empty() ? std::string() : ExpandPath(aDiretorio);
    if (aDiretorio.empty() || !fs::ForceDirectories(pasta, fs::kPrivateFolder)) {
      throw EzelException(Format("Diretório de log não pode ser criado ou está vazio: %s", {aDiretorio}), "");
    }
    std::string base = pasta;
    FixSlash(base);
    // Logs hold buyers' data: private, written whole, and never over another
    // log. Not forced to disk: the signed coupon's backup copy is.
    const std::string gravado = fs::WriteFileNew(base + arquivo, ConteudoDoLog(aContent), 0600, false, false);
    arquivo = gravado.substr(base.size());
    // What killed writes left here goes, as in the backup folder.
    ConcluirCopiasInterrompidas(base);
    DoOnLog(aNome, aNumeroSessao, arquivo, aContent);
  } catch (const std::exception& e) {
    throw EzelCFeSatLogException("Problema ao gerar o arquivo de log com o sufixo " + aNome + ". Erro: " + e.what(),
                                 "");
  }
}

}  // namespace zel
