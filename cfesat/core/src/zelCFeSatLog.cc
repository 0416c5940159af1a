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

// Name with "-N" before the extension, for a name that is already taken.
std::string ComSufixo(const std::string& aNome, int n) {
  const std::size_t dot = aNome.rfind('.');
  if (dot == std::string::npos) return aNome + "-" + std::to_string(n);
  return aNome.substr(0, dot) + "-" + std::to_string(n) + aNome.substr(dot);
}

}  // namespace

void TzelCFeSat::Log(const std::string& aContent, const std::string& aNome, const std::string& aNumeroSessao,
                     const std::string& aExtensao, const std::string& aDiretorio) {
  try {
    std::string arquivo = GetLogFileNameSAT(aNome, aNumeroSessao, aExtensao);
    DoOnProgressLog(Format("Salvando arquivo de log %s da DLL %s com número da sessão %s e nome arquivo %s",
                           {aNome, FNomeDllSat, aNumeroSessao, arquivo}));
    const std::string pasta = aDiretorio.empty() ? std::string() : ExpandPath(aDiretorio);
    if (aDiretorio.empty() || !fs::ForceDirectories(pasta)) {
      throw EzelException(Format("Diretório de log não pode ser criado ou está vazio: %s", {aDiretorio}), "");
    }
    std::string base = pasta;
    FixSlash(base);
    // Logs hold buyers' data: private, written whole, and never over another
    // log. Not forced to disk: the signed coupon's backup copy is.
    const std::string conteudo = ConteudoDoLog(aContent);
    const std::string original = arquivo;
    for (int n = 1; !fs::WriteFileExclusive(base + arquivo, conteudo, 0600, false); ++n) {
      if (n > 1000) throw Exception("Não foi possível criar um nome livre para o arquivo " + original);
      arquivo = ComSufixo(original, n);
    }
    DoOnLog(aNome, aNumeroSessao, arquivo, aContent);
  } catch (const std::exception& e) {
    throw EzelCFeSatLogException(
        "Problema ao gerar o arquivo de log com o sufixo " + aNome + ". Erro: " + e.what(), "");
  }
}

}  // namespace zel
