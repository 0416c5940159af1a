// Test SAT driver library: the 15 exported C functions of a SAT-CF-e driver,
// answering in the public ER 2.x layouts (field 1 = numeroSessao).
// Behaviour is steered per call by SATTEST_* environment variables (read on
// every call, so a test can setenv between calls):
//   SATTEST_RECORD=<path>  append one record per call: name and arguments
//                          separated by 0x1F, ended by 0x1E (NULL text: "<NULL>")
//   SATTEST_NULL=1         return NULL
//   SATTEST_ANSWER=<text>  return <text> as is ("{sessao}" replaced); may be empty
//   SATTEST_FAIL=1         the function's usual failure code (prefix fields only);
//   SATTEST_FAIL=<EEEEE>   that code with its message
//   SATTEST_FEWER=1        only "numeroSessao|EEEEE"
//   SATTEST_INVALID_UTF8=1 message followed by " \xC3\x28 fun\xE7\xE3o"
//   SATTEST_FIELD7=<text>  field 7 of a sale/cancel/end-to-end answer; may be empty
//   SATTEST_CRLF=1         "\r\n" after every '|' and every 76 chars of field 7
//   SATTEST_NOW=<AAAAMMDDhhmmss>  fixed clock for dates, keys and time stamps
//   SATTEST_DELAY_MS=<n>   answer n milliseconds after the call (a slow device)
// A flag counts as set when its value is neither empty nor "0". Order: record,
// then the delay, then NULL, then ANSWER; the others shape the normal answer
// (CRLF last).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Plays a SAT device inside the calling process. Each exported function passes through executar,
// which records the call, lets modoDireto settle it from the environment, and otherwise runs the
// function's body. The body builds a Resposta with prefixo, and finalizar shapes the fields and
// joins them with '|' into a per-thread buffer. Sales and end-to-end tests turn the caller's XML
// into a returned document through novaEmissao and montarCFe, in that order, since the document
// carries the key. Sales are remembered under a mutex for later cancellations and status queries.
#define SATTEST_API extern "C" __attribute__((visibility("default")))

namespace {

// ---------------------------------------------------------------------------
// Return codes and messages, byte for byte as the public code tables print them.
// The certificate (05), network (12) and signature (13) families and the CSR
// codes of the activation are numbered as devices of the current layout
// answer, not as the first layout had them.
struct Codigo {
  // Five digits: the first two are the function's family and the last three the result, which is
  // how executar can build a family's 099 code.
  const char* eeeee;
  const char* mensagem;
};

// Searched from the top by mensagemDe. Each family needs its 099 entry, as executar answers with
// that code when a body throws.
constexpr Codigo kCodigos[] = {
    {"04000", "Ativado corretamente"},
    {"04001", "Erro na criação do certificado"},
    {"04002", "SEFAZ não reconhece este SAT-CF-e (CNPJ inválido)"},
    {"04003", "SAT-CF-e já ativado"},
    {"04004", "SAT-CF-e com posse cessada"},
    {"04005", "Erro de comunicação com a SEFAZ"},
    {"04006", "CSR ICP-BRASIL criado com sucesso"},
    {"04007", "Erro na criação do CSR ICP-BRASIL"},
    {"04098", "SAT-CF-e em processamento. Tente novamente."},
    {"04099", "Erro desconhecido na ativação"},
    {"05000", "Certificado transmitido com sucesso"},
    {"05001", "Código de ativação inválido"},
    {"05002", "Erro de comunicação com a SEFAZ"},
    {"05003", "Certificado inválido"},
    {"05098", "SAT-CF-e em processamento. Tente novamente."},
    {"05099", "Erro desconhecido"},
    {"06000", "Emitido com sucesso + conteúdo notas."},
    {"06001", "Código de ativação inválido."},
    {"06002", "SAT-CF-e ainda não ativado."},
    {"06003", "SAT-CF-e não vinculado ao AC"},
    {"06004", "Vinculação do AC não confere"},
    {"06005", "Tamanho do CF-e superior a 1.500Kb"},
    {"06006", "SAT-CF-e bloqueado pelo contribuinte"},
    {"06007", "SAT-CF-e bloqueado pela SEFAZ"},
    {"06008", "SAT-CF-e bloqueado por falta de comunicação"},
    {"06009", "SAT-CF-e bloqueado, código de ativação incorreto"},
    {"06010", "Erro de validação do conteúdo."},
    {"06098", "SAT-CF-e em processamento. Tente novamente."},
    {"06099", "Erro desconhecido na emissão."},
    {"07000", "Cupom cancelado com sucesso + conteúdo CF-e cancelado."},
    {"07001", "Código ativação inválido"},
    {"07002", "Cupom inválido"},
    {"07003", "SAT-CF-e bloqueado pelo contribuinte"},
    {"07004", "SAT-CF-e bloqueado pela SEFAZ"},
    {"07005", "SAT-CF-e bloqueado por falta de comunicação"},
    {"07006", "SAT-CF-e bloqueado, código de ativação incorreto"},
    {"07007", "Erro de validação do conteúdo"},
    {"07098", "SAT-CF-e em processamento. Tente novamente."},
    {"07099", "Erro desconhecido no cancelamento."},
    {"08000", "SAT-CF-e em operação."},
    {"08098", "SAT-CF-e em processamento. Tente novamente."},
    {"08099", "Erro desconhecido."},
    {"09000", "Emitido com sucesso"},
    {"09001", "código ativação inválido"},
    {"09002", "SAT-CF-e ainda não ativado."},
    {"09098", "SAT-CF-e em processamento. Tente novamente."},
    {"09099", "Erro desconhecido"},
    {"10000", "Resposta com Sucesso."},
    {"10098", "SAT-CF-e em processamento. Tente novamente."},
    {"10099", "Erro desconhecido"},
    {"11000", "Emitido com sucesso"},
    {"11001", "código ativação inválido"},
    {"11002", "SAT-CF-e ainda não ativado."},
    {"11003", "Documento não existe."},
    {"11098", "SAT-CF-e em processamento. Tente novamente."},
    {"11099", "Erro desconhecido."},
    {"12000", "Rede Configurada com Sucesso"},
    {"12001", "Código de ativação inválido"},
    {"12002", "Dados fora do padrão a ser informado"},
    {"12098", "SAT-CF-e em processamento. Tente novamente."},
    {"12099", "Erro desconhecido"},
    {"13000", "Assinatura do AC Registrada"},
    {"13001", "Código de ativação inválido"},
    {"13002", "Erro de comunicação com a SEFAZ"},
    {"13003", "Assinatura fora do padrão informado"},
    {"13004",
     "CNPJ da Software House + CNPJ do emitente assinado no campo \"signAC\" difere do informado no campo "
     "\"CNPJvalue\""},
    {"13098", "SAT-CF-e em processamento. Tente novamente."},
    {"13099", "Erro desconhecido"},
    {"14000", "Software Atualizado com Sucesso"},
    {"14001", "Atualização em Andamento"},
    {"14002", "Erro na atualização"},
    {"14098", "SAT-CF-e em processamento. Tente novamente."},
    {"14099", "Erro desconhecido"},
    {"15000", "Transferência completa"},
    {"15001", "Transferência em andamento"},
    {"15098", "SAT-CF-e em processamento. Tente novamente."},
    {"15099", "Erro desconhecido"},
    {"16000", "Equipamento SAT-CF-e bloqueado com sucesso."},
    {"16001", "Equipamento SAT-CF-e já está bloqueado."},
    {"16002", "Erro de comunicação com a SEFAZ"},
    {"16098", "SAT-CF-e em processamento. Tente novamente."},
    {"16099", "Erro desconhecido"},
    {"17000", "Equipamento SAT-CF-e desbloqueado com sucesso."},
    {"17001", "SAT-CF-e bloqueado pelo contribuinte"},
    {"17002", "SAT-CF-e bloqueado pela SEFAZ"},
    {"17003", "Erro de comunicação com a SEFAZ"},
    {"17098", "SAT-CF-e em processamento. Tente novamente."},
    {"17099", "Erro desconhecido"},
    {"18000", "Código de ativação alterado com sucesso."},
    {"18001", "Código de ativação Incorreto."},
    {"18002", "Código de ativação de emergência Incorreto."},
    {"18098", "SAT-CF-e em processamento. Tente novamente."},
    {"18099", "Erro desconhecido"},
};

// The 15 functions: success code, default failure code, and whether the
// answer carries CCCC after EEEEE (sale, cancellation, AssociarAssinatura).
struct Funcao {
  const char* nome;
  // Used when SATTEST_FAIL is not set, unless the function names another success code, as
  // AtivarSAT does with 04006.
  const char* sucesso;
  // Used for SATTEST_FAIL=1; its first two digits also give the family of the 099 answer.
  const char* falha;
  // When true, one more field stands before the message, which moves the message and the fields
  // behind it one place to the right.
  bool comCCCC;
};

// The values index kFuncoes, so both lists must keep the same order; an entry added to one needs
// its partner at the same place in the other.
enum Id {
  kAtivar,
  kComunicarCertificado,
  kEnviarVenda,
  kCancelar,
  kConsultarSat,
  kTesteFimAFim,
  kStatusOperacional,
  kConsultarSessao,
  kConfigurarRede,
  kAssociarAssinatura,
  kAtualizar,
  kExtrairLogs,
  kBloquear,
  kDesbloquear,
  kTrocarCodigo,
};

constexpr Funcao kFuncoes[] = {
    {"AtivarSAT", "04000", "04001", false},
    {"ComunicarCertificadoICPBRASIL", "05000", "05002", false},
    {"EnviarDadosVenda", "06000", "06001", true},
    {"CancelarUltimaVenda", "07000", "07001", true},
    {"ConsultarSAT", "08000", "08099", false},
    {"TesteFimAFim", "09000", "09001", false},
    {"ConsultarStatusOperacional", "10000", "10099", false},
    // Its success is the queried call's answer (a ConsultarSAT answer here).
    {"ConsultarNumeroSessao", "08000", "11003", false},
    {"ConfigurarInterfaceDeRede", "12000", "12001", false},
    {"AssociarAssinatura", "13000", "13001", true},
    {"AtualizarSoftwareSAT", "14000", "14002", false},
    {"ExtrairLogs", "15000", "15099", false},
    {"BloquearSAT", "16000", "16001", false},
    {"DesbloquearSAT", "17000", "17001", false},
    {"TrocarCodigoDeAtivacao", "18000", "18001", false},
};

// A code missing from the table still gets a text, so SATTEST_FAIL can name any five digits.
const char* mensagemDe(std::string_view eeeee) {
  for (const auto& c : kCodigos)
    if (eeeee == c.eeeee) return c.mensagem;
  return "Erro desconhecido";
}

// ---------------------------------------------------------------------------
// Environment.
const char* env(const char* nome) { return std::getenv(nome); }

// Only an exact "0" or an empty value switches a flag off; "00" or "false" counts as set.
bool flag(const char* nome) {
  const char* v = env(nome);
  return v && *v && std::strcmp(v, "0") != 0;
}

// ---------------------------------------------------------------------------
// Small helpers.
std::string b64(std::string_view in) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters: 256 bytes make 86 groups, so 344
  // characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The uint8_t casts matter where char is signed: a byte such as 0xE7 would otherwise widen to
    // a negative number and spoil the bits of its neighbours.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  // One or two bytes are left over. "M" becomes "TQ==" and "Ma" becomes "TWE=": the missing bytes
  // count as zero bits and '=' fills the group up to four characters.
  if (i < in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Deterministic filler bytes so signatures look real yet tests stay stable.
std::string bytesPseudo(std::string_view semente, size_t n) {
  // The seed is hashed into a 64-bit state, which shifts and xors then step once per output byte.
  // Equal seeds give equal bytes, so callers put a different prefix ("qr", "dg", "sv") before the
  // same key to get unrelated values.
  uint64_t h = 1469598103934665603ull;
  for (char c : semente) h = (h ^ uint8_t(c)) * 1099511628211ull;
  std::string out(n, '\0');
  for (auto& c : out) {
    h ^= h << 13;
    h ^= h >> 7;
    h ^= h << 17;
    c = char(h >> 24);
  }
  return out;
}

// The width is a minimum: 7 in width 6 gives "000007", but a longer number is not cut. Callers
// that need an exact width must limit the value first, as novaEmissao does with its remainders.
std::string zeros(long long v, int largura) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*lld", largura, v);
  return b;
}

// Plain decimal: a negative keeps its sign, no padding.
std::string dec(long long v) { return zeros(v, 1); }

// The length must match exactly, and signs or spaces fail, so a caller may cut fixed positions out
// of a text that passed.
bool soDigitos(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// AAAAMMDDhhmmss, from SATTEST_NOW when it holds 14 digits.
std::string agora() {
  const char* f = env("SATTEST_NOW");
  // Only the form is checked, not whether the digits make a real date. Any other value falls
  // through to the local time of the machine.
  if (f && soDigitos(f, 14)) return f;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d%H%M%S", &tm);
  return b;
}

// Amounts near the layout's maxima (11 integer digits of quantity times 11
// of unit price) pass 64 bits: amounts are exact 128-bit integers.
__extension__ typedef __int128 Centavos;
// Holds the magnitude in valor2, where the lowest signed value has no positive counterpart.
__extension__ typedef unsigned __int128 CentavosSemSinal;

std::string valor2(Centavos centavos) {
  const bool negativo = centavos < 0;
  // Converting before negating avoids signed overflow for the lowest value.
  CentavosSemSinal resto =
      negativo ? -static_cast<CentavosSemSinal>(centavos) : static_cast<CentavosSemSinal>(centavos);
  std::string digitos;
  // The loop yields at least three digits so that one always stands before the point: 5 becomes
  // "005" and then "0.05", 12345 becomes "123.45", and -5 becomes "-0.05".
  do {
    digitos.insert(digitos.begin(), static_cast<char>('0' + static_cast<int>(resto % 10)));
    resto /= 10;
  } while (resto > 0 || digitos.size() < 3);
  digitos.insert(digitos.size() - 2, ".");
  return (negativo ? "-" : "") + digitos;
}

// Content of the first <tag>...</tag> inside [ini, fim) of doc; npos-safe.
std::string valorTag(std::string_view doc, std::string_view tag, size_t ini = 0, size_t fim = std::string_view::npos) {
  // The opening tag is matched whole, so an element with attributes is not found. A missing
  // element and an empty one both give an empty text.
  std::string abre = "<" + std::string(tag) + ">";
  std::string fecha = "</" + std::string(tag) + ">";
  if (fim > doc.size()) fim = doc.size();
  size_t a = doc.find(abre, ini);
  if (a == std::string_view::npos || a >= fim) return {};
  a += abre.size();
  size_t b = doc.find(fecha, a);
  // The closing tag must start no later than fim, or the value would reach out of the element the
  // caller limited the search to.
  if (b == std::string_view::npos || b > fim) return {};
  return std::string(doc.substr(a, b - a));
}

// The decimal text as an integer of `casas` decimals, exactly (a digit past
// them rounds half up).
Centavos centavosDe(const std::string& s, int casas = 2) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  const bool negativo = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  Centavos v = 0;
  // Counts the decimals read so far; -1 means the point has not been seen, and that is also why a
  // second point ends the number.
  int decimais = -1;  // not yet past the point
  bool arredondar = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && decimais < 0) {
      decimais = 0;
      continue;
    }
    // Reading stops at the first character that doesn't belong, without an error: "1,50" with two
    // decimals gives 100, and an empty text gives 0.
    if (s[i] < '0' || s[i] > '9') break;
    if (decimais >= casas) {
      // The increment runs for each surplus digit, so only the first one past the limit decides.
      // With two decimals, "1.005" gives 101, while "1.0049" stays 100 because the 9 is ignored.
      if (decimais++ == casas) arredondar = s[i] >= '5';
      continue;
    }
    v = v * 10 + (s[i] - '0');
    if (decimais >= 0) ++decimais;
  }
  // Missing decimals are filled with zeros: "12.5" reads as 125 with one decimal and becomes 1250.
  for (int d = decimais < 0 ? 0 : decimais; d < casas; ++d) v *= 10;
  if (arredondar) ++v;
  // The sign comes last, so rounding works on the magnitude: "-1.005" gives -101.
  return negativo ? -v : v;
}

// Remove ` nome="..."` from an element's start tag.
void tirarAtributo(std::string& tag, std::string_view nome) {
  for (size_t p = 0; (p = tag.find(nome, p)) != std::string::npos;) {
    // White space before the name and '=' behind it make it a whole attribute name. Removing
    // "versao" therefore leaves versaoDadosEnt and versaoSB alone.
    bool antesOk = p > 0 && (tag[p - 1] == ' ' || tag[p - 1] == '\t' || tag[p - 1] == '\n' || tag[p - 1] == '\r');
    size_t q = p + nome.size();
    while (q < tag.size() && (tag[q] == ' ' || tag[q] == '\t')) ++q;
    if (!antesOk || q >= tag.size() || tag[q] != '=') {
      p += nome.size();
      continue;
    }
    ++q;
    while (q < tag.size() && (tag[q] == ' ' || tag[q] == '\t')) ++q;
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) {
      p += nome.size();
      continue;
    }
    size_t f = tag.find(tag[q], q + 1);
    // Without a closing quote the end of the value is unknown, so the rest of the tag stays as it
    // is.
    if (f == std::string::npos) return;
    // The white space before the name goes too: Id="x" between two attributes leaves them one
    // separator apart. The search then resumes at the joint, so a repeated attribute is also
    // removed.
    tag.erase(p - 1, f + 1 - (p - 1));
    p = p - 1;
  }
}

// Position of an element's start tag `<nome>` / `<nome ...>` / `<nome/>`.
size_t acharElemento(std::string_view doc, std::string_view nome, size_t de = 0) {
  std::string abre = "<" + std::string(nome);
  for (size_t p = doc.find(abre, de); p != std::string_view::npos; p = doc.find(abre, p + 1)) {
    size_t q = p + abre.size();
    // The character behind the name has to end it; otherwise a search for "det" would stop at any
    // longer element name that starts with those letters. The result is the position of '<'.
    if (q < doc.size() &&
        (doc[q] == '>' || doc[q] == '/' || doc[q] == ' ' || doc[q] == '\t' || doc[q] == '\r' || doc[q] == '\n'))
      return p;
  }
  return std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Call record: one write per call so concurrent writers never interleave.
struct Arg {
  // Chooses which of the two other members counts; a null text can then be told from a number.
  bool texto;
  long long numero;
  const char* s;
};
Arg Num(long long n) { return {false, n, nullptr}; }
Arg Txt(const char* s) { return {true, 0, s}; }

void gravar(const char* nome, std::initializer_list<Arg> args) {
  const char* caminho = env("SATTEST_RECORD");
  // With no record path the call goes on unrecorded, and a file that can't be opened is passed
  // over below, so recording doesn't change an answer.
  if (!caminho || !*caminho) return;
  std::string r = nome;
  for (const Arg& a : args) {
    r += '\x1F';
    if (!a.texto) r += dec(a.numero);
    else if (!a.s) r += "<NULL>";
    else r += a.s;
  }
  r += '\x1E';
  // Append mode places each write at the current end of the file, which the single write per
  // record relies on when several threads or processes share the file.
  int fd = ::open(caminho, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t escrito = ::write(fd, r.data(), r.size());
  (void)escrito;
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Access key: cUF(2) AAMM(4) CNPJ(14) mod(2) nserieSAT(9) nCF(6) cNF(6) cDV(1).
constexpr const char* kSerieSat = "900004019";
constexpr const char* kVersaoSB = "010000";

// Weights 2 to 9 run from the last digit to the left and start again at 2. For "12" the sum is 2*2
// + 1*3 = 7, so the digit is 11 - 7 = 4. Remainders 0 and 1 would give 11 and 10, which are not
// single digits, and become 0.
int digitoMod11(std::string_view d43) {
  int soma = 0, peso = 2;
  for (size_t i = d43.size(); i-- > 0;) {
    soma += (d43[i] - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  int r = soma % 11;
  return r < 2 ? 0 : 11 - r;
}

// Filled once by novaEmissao and then read both by montarCFe and for the answer's fields, so that
// document and answer carry the same key, time and QR text.
struct Emissao {
  std::string ts;  // AAAAMMDDhhmmss
  std::string cnpj;
  std::string nCFe;
  std::string cNF;
  int cDV = 0;
  std::string chave;   // 44 digits
  std::string qrcode;  // assinaturaQRCODE, 344 chars
};

// Shared by sales, cancellations and end-to-end tests. Being atomic, it gives concurrent calls
// different numbers, and it starts over when the library is loaded into a new process.
std::atomic<int> gNumeroCFe{0};

Emissao novaEmissao(std::string cnpj, int sessao) {
  Emissao e;
  e.ts = agora();
  // Anything but 14 digits is replaced by zeros, because the key has fixed positions and
  // digitoMod11 expects digits only.
  e.cnpj = soDigitos(cnpj, 14) ? cnpj : std::string(14, '0');
  // The counter runs from 1 to 999999 and then starts again at 1, so zero is not used and the
  // number fits its six places.
  int n = gNumeroCFe.fetch_add(1) % 999999 + 1;
  e.nCFe = zeros(n, 6);
  // Widened before taking the absolute value, since the lowest int has no positive counterpart in
  // int.
  long long s = std::llabs(static_cast<long long>(sessao));
  // Derived from session and number, so it can be repeated: session 1 with number 1 gives 7919 +
  // 104729 + 13 = 112661. The remainder keeps it within six digits.
  e.cNF = zeros((s * 7919 + n * 104729LL + 13) % 1000000, 6);
  // The parts add up to 43 digits: 2 + 4 + 14 + 2 + 9 + 6 + 6. The four date digits skip the
  // century, so 20240315... contributes "2403".
  std::string d43 = "35" + e.ts.substr(2, 4) + e.cnpj + "59" + kSerieSat + e.nCFe + e.cNF;
  e.cDV = digitoMod11(d43);
  e.chave = d43 + char('0' + e.cDV);
  e.qrcode = b64(bytesPseudo("qr" + e.chave, 256));
  return e;
}

// Sales issued in this process: key -> total and buyer, for the cancellation.
struct Venda {
  // Already formatted with two decimals, as montarCFe writes it into the cancellation unchanged.
  std::string total;
  std::string cpfcnpj;
};
// Guards both gVendas and gUltimaChave; they are written together, so a reader holding it sees a
// key whose sale is stored.
std::mutex gVendasMutex;
std::map<std::string, Venda> gVendas;
// Empty until the first sale; cancellations and end-to-end tests leave it unchanged.
std::string gUltimaChave;

// ---------------------------------------------------------------------------
// Signed CF-e built from the AC's input by string insertion.
std::string assinatura(const std::string& chave) {
  // Digest and signature are filler derived from the key, so they don't depend on the rest of the
  // document. The Reference URI repeats the Id that montarCFe gives infCFe, and the two must stay
  // alike.
  return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
         "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
         "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
         "<Reference URI=\"#CFe" +
         chave +
         "\"><Transforms>"
         "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
         "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
         "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
         "<DigestValue>" +
         b64(bytesPseudo("dg" + chave, 32)) +
         "</DigestValue></Reference>"
         "</SignedInfo><SignatureValue>" +
         b64(bytesPseudo("sv" + chave, 256)) + "</SignatureValue><KeyInfo><X509Data><X509Certificate>" +
         b64(bytesPseudo("cert", 600)) + "</X509Certificate></X509Data></KeyInfo></Signature>";
}

// Goes right behind the emitter's CNPJ, both when the emit element is rewritten whole and when the
// caller's own is extended.
const char* kEmitDados =
    "<xNome>COMERCIO DE TESTE DO SAT LTDA</xNome><xFant>LOJA TESTE</xFant>"
    "<enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>100</nro><xBairro>CENTRO</xBairro>"
    "<xMun>São Paulo</xMun><CEP>01001000</CEP></enderEmit>";

std::string cnpjEmitente(std::string_view doc) {
  size_t e = acharElemento(doc, "emit");
  if (e == std::string_view::npos) return {};
  // The search is limited to emit because ide and dest can hold a CNPJ as well.
  size_t f = doc.find("</emit>", e);
  return valorTag(doc, "CNPJ", e, f);
}

std::string cpfcnpjDestinatario(std::string_view doc) {
  size_t e = acharElemento(doc, "dest");
  if (e == std::string_view::npos) return {};
  size_t f = doc.find("</dest>", e);
  // A self-closed dest has no end tag; returning here keeps the search from picking up a number
  // from later elements.
  if (f == std::string_view::npos) return {};
  std::string v = valorTag(doc, "CNPJ", e, f);
  // CNPJ is tried before CPF, and an empty result means a sale without an identified buyer.
  return v.empty() ? valorTag(doc, "CPF", e, f) : v;
}

// Fills items (vProd, vItem) and returns the totals group with vCFe.
struct Totais {
  // Sums in cents over all items; montarCFe later corrects vCFe by the discount or surcharge on
  // the subtotal.
  Centavos vProd = 0, vDesc = 0, vOutro = 0, vCFe = 0;
};

// Walks the det elements of the input, copying the text between them as it is and each element
// with its amounts added. Positions refer to the unchanged input, so insertions into one item
// don't shift the next search.
std::string preencherItens(const std::string& conteudo, Totais& t) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t d = acharElemento(conteudo, "det", pos);
    if (d == std::string::npos) break;
    size_t f = conteudo.find("</det>", d);
    if (f == std::string::npos) break;
    f += 6;
    // Working on a copy of one item keeps the lookups below from finding a value of the next one.
    std::string bloco = conteudo.substr(d, f - d);
    const Centavos q = centavosDe(valorTag(bloco, "qCom"), 4);
    const Centavos u = centavosDe(valorTag(bloco, "vUnCom"), 3);
    // qCom x vUnCom, scaled 10^7, to cents; indRegra T truncates, A rounds half away from zero.
    const Centavos bruto = q * u;
    // Dividing by 100000 takes seven decimals down to two. For 1.5000 x 2.333 the product is 15000
    // * 2333 = 34995000, which gives 349 with 95000 left over: 3.49 truncated, 3.50 rounded.
    Centavos vProd = bruto / 100000;
    const Centavos resto = bruto % 100000;
    // Integer division cuts toward zero and the remainder takes the sign of the product, hence the
    // two limits and the step of -1 for negative amounts.
    if (valorTag(bloco, "indRegra") != "T" && (resto >= 50000 || resto <= -50000)) vProd += bruto < 0 ? -1 : 1;
    const Centavos vDesc = centavosDe(valorTag(bloco, "vDesc"));
    const Centavos vOutro = centavosDe(valorTag(bloco, "vOutro"));
    const Centavos vItem = vProd - vDesc + vOutro;
    t.vProd += vProd;
    t.vDesc += vDesc;
    t.vOutro += vOutro;
    t.vCFe += vItem;
    size_t pUn = bloco.find("</vUnCom>");
    size_t pItem = std::string::npos;
    // Tried from the last possible element to the first, so that vItem follows whichever of them
    // the item has.
    for (const char* ant : {"</vOutro>", "</vDesc>", "</indRegra>"}) {
      size_t p = bloco.find(ant);
      if (p != std::string::npos) {
        pItem = p + std::strlen(ant);
        break;
      }
    }
    if (pUn != std::string::npos) {
      pUn += 9;
      // With no such element, or one placed before the unit price, vItem goes directly behind
      // vProd.
      if (pItem == std::string::npos || pItem < pUn) pItem = pUn;
      // vItem is inserted first because it stands at or behind pUn; the other order would make
      // pItem wrong. When both positions are equal, this order also puts vProd in front.
      bloco.insert(pItem, "<vItem>" + valor2(vItem) + "</vItem>");
      bloco.insert(pUn, "<vProd>" + valor2(vProd) + "</vProd>");
    }
    out.append(conteudo, pos, d - pos);
    out += bloco;
    pos = f;
  }
  // Takes over what follows the last complete item, including a det element without an end tag.
  out.append(conteudo, pos, std::string::npos);
  return out;
}

// Inserts `grupo` as the first children of element `nome` (handles <x/>).
bool inserirNoInicio(std::string& doc, std::string_view nome, const std::string& grupo) {
  size_t p = acharElemento(doc, nome);
  // False tells the caller that nothing was inserted, and the callers then add the whole element
  // themselves.
  if (p == std::string::npos) return false;
  size_t f = doc.find('>', p);
  if (f == std::string::npos) return false;
  if (doc[f - 1] == '/') {
    // A self-closed element is opened up with its attributes kept: <total/> becomes <total>, the
    // group and </total>.
    std::string abre = doc.substr(p, f - 1 - p);
    doc.replace(p, f + 1 - p, abre + ">" + grupo + "</" + std::string(nome) + ">");
  } else {
    doc.insert(f + 1, grupo);
  }
  return true;
}

// Decides the root element, the attributes of infCFe and whether items are calculated or a known
// total is used.
enum class Doc { Venda, Cancelamento };

// Turns the AC's input into the document the SAT signs and returns.
// `e` must already hold the key; `total` receives vCFe when known.
std::string montarCFe(std::string entrada, Doc tipo, const Emissao& e, const std::string& chCanc, std::string& total,
                      const std::string& totalConhecido) {
  const char* raiz = tipo == Doc::Venda ? "CFe" : "CFeCanc";
  size_t ini = acharElemento(entrada, "infCFe");
  // A failed search is passed along as npos, so the one test on fecha below covers a missing start
  // tag, an unfinished one and a missing end tag.
  size_t fimTag = ini == std::string::npos ? ini : entrada.find('>', ini);
  size_t fecha = fimTag == std::string::npos ? fimTag : entrada.find("</infCFe>", fimTag);
  if (fecha == std::string::npos || entrada[fimTag - 1] == '/') {
    // Nothing usable: a minimal document still carrying the key.
    entrada = std::string("<") + raiz + "><infCFe" + (tipo == Doc::Venda ? " versaoDadosEnt=\"0.06\"" : "") +
              "><ide><CNPJ>00000000000000</CNPJ><signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO "
              "SAT</signAC><numeroCaixa>001</numeroCaixa></ide><emit/><dest/><total/></infCFe></" +
              raiz + ">";
    // The input was replaced, so the three positions have to be found again.
    ini = acharElemento(entrada, "infCFe");
    fimTag = entrada.find('>', ini);
    fecha = entrada.find("</infCFe>", fimTag);
  }

  // infCFe start tag with the SAT's attributes.
  std::string tag = entrada.substr(ini + 7, fimTag - ini - 7);
  // The device writes these attributes itself; left in place they would appear twice, which XML
  // does not allow. Others, such as versaoDadosEnt, stay in the tag.
  for (const char* a : {"Id", "versao", "versaoSB", "chCanc"}) tirarAtributo(tag, a);
  std::string novoTag = "<infCFe Id=\"CFe" + e.chave + "\"";
  if (tipo == Doc::Cancelamento) novoTag += " chCanc=\"" + chCanc + "\"";
  novoTag += " versao=\"0.06\"" + tag;
  if (tipo == Doc::Venda) novoTag += " versaoSB=\"" + std::string(kVersaoSB) + "\"";
  novoTag += ">";

  // From here on only the inside of infCFe is changed, which leaves ini and fecha valid for
  // putting the document together at the end.
  std::string conteudo = entrada.substr(fimTag + 1, fecha - fimTag - 1);
  std::string dEmi = e.ts.substr(0, 8), hEmi = e.ts.substr(8, 6);

  // ide: SAT fields first, assinaturaQRCODE after signAC.
  std::string ideSat = "<cUF>35</cUF><cNF>" + e.cNF + "</cNF><mod>59</mod><nserieSAT>" + kSerieSat +
                       "</nserieSAT><nCFe>" + e.nCFe + "</nCFe><dEmi>" + dEmi + "</dEmi><hEmi>" + hEmi +
                       "</hEmi><cDV>" + dec(e.cDV) + "</cDV>";
  if (tipo == Doc::Venda) ideSat += "<tpAmb>2</tpAmb>";
  // An input without ide gets one at the front, so the search for its position below finds an
  // element.
  if (!inserirNoInicio(conteudo, "ide", ideSat)) conteudo.insert(0, "<ide>" + ideSat + "</ide>");
  std::string qr = "<assinaturaQRCODE>" + e.qrcode + "</assinaturaQRCODE>";
  // Searched again, as the insertion above has moved the text.
  size_t pIde = acharElemento(conteudo, "ide");
  size_t fimIde = conteudo.find("</ide>", pIde);
  size_t pSign = conteudo.find("</signAC>", pIde);
  // The comparison makes sure signAC belongs to ide; otherwise the QR text goes in just before the
  // end of ide.
  if (pSign != std::string::npos && pSign < fimIde) conteudo.insert(pSign + 9, qr);
  else if (fimIde != std::string::npos) conteudo.insert(fimIde, qr);

  // emit: name and address after CNPJ, cRegTrib after IM (or IE).
  size_t pEmit = acharElemento(conteudo, "emit");
  if (pEmit != std::string::npos) {
    size_t f = conteudo.find('>', pEmit);
    if (f == std::string::npos) {
      // Broken start tag: leave emit as sent.
    } else if (conteudo[f - 1] == '/') {
      // An empty emit is written out in full with the CNPJ used in the key, which is all zeros if
      // the input had no valid one.
      conteudo.replace(
          pEmit, f + 1 - pEmit,
          "<emit><CNPJ>" + e.cnpj + "</CNPJ>" + kEmitDados + "<IE>111111111111</IE><cRegTrib>3</cRegTrib></emit>");
    } else {
      size_t fimEmit = conteudo.find("</emit>", f);
      if (fimEmit != std::string::npos) {
        size_t pReg = std::string::npos;
        // IM is tried first, since cRegTrib belongs behind it when both are present.
        for (const char* ant : {"</IM>", "</IE>"}) {
          size_t p = conteudo.find(ant, f);
          if (p != std::string::npos && p < fimEmit) {
            pReg = p + std::strlen(ant);
            break;
          }
        }
        // The insertion further back is made before the one behind CNPJ, so text in front of it
        // keeps its place and fimEmit still bounds a CNPJ that precedes IE or IM.
        if (pReg != std::string::npos) conteudo.insert(pReg, "<cRegTrib>3</cRegTrib>");
        size_t pCnpj = conteudo.find("</CNPJ>", f);
        if (pCnpj != std::string::npos && pCnpj < fimEmit) conteudo.insert(pCnpj + 7, kEmitDados);
      }
    }
  }

  // Items and totals.
  Totais t;
  if (tipo == Doc::Venda) {
    conteudo = preencherItens(conteudo, t);
    Centavos descSub = 0, acresSub = 0;
    size_t pTot = acharElemento(conteudo, "total");
    if (pTot != std::string::npos) {
      // Both amounts are read from the total element onward; a missing one counts as zero.
      descSub = centavosDe(valorTag(conteudo, "vDescSubtot", pTot));
      acresSub = centavosDe(valorTag(conteudo, "vAcresSubtot", pTot));
    }
    // A surcharge raises the total and a discount lowers it: items of 10.00 with a vDescSubtot of
    // 1.50 give 1000 - 150 = 850, written as "8.50".
    t.vCFe += acresSub - descSub;
    total = valor2(t.vCFe);
    std::string grupo = "<ICMSTot><vICMS>0.00</vICMS><vProd>" + valor2(t.vProd) + "</vProd><vDesc>" + valor2(t.vDesc) +
                        "</vDesc><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vPISST>0.00</vPISST>"
                        "<vCOFINSST>0.00</vCOFINSST><vOutro>" +
                        valor2(t.vOutro) + "</vOutro></ICMSTot><vCFe>" + total + "</vCFe>";
    // The group goes in front of what the caller sent in total; without that element a new one is
    // added at the end of the content.
    if (!inserirNoInicio(conteudo, "total", grupo)) conteudo += "<total>" + grupo + "</total>";
  } else {
    // A cancellation has no items to add up, so it repeats the total stored with the sale. A sale
    // this process doesn't know gives "0.00".
    total = totalConhecido.empty() ? "0.00" : totalConhecido;
    std::string grupo = "<vCFe>" + total + "</vCFe>";
    if (!inserirNoInicio(conteudo, "total", grupo)) conteudo += "<total>" + grupo + "</total>";
    conteudo.insert(0, "<dEmi>" + dEmi + "</dEmi><hEmi>" + hEmi + "</hEmi>");
  }

  std::string out = entrada.substr(0, ini) + novoTag + conteudo + "</infCFe>";
  std::string resto = entrada.substr(fecha + 9);
  std::string fechaRaiz = std::string("</") + raiz + ">";
  size_t pRaiz = resto.find(fechaRaiz);
  // The signature belongs behind infCFe and before the root's end tag. If that tag isn't found, it
  // follows infCFe directly.
  if (pRaiz == std::string::npos) pRaiz = 0;
  resto.insert(pRaiz, assinatura(e.chave));
  return out + resto;
}

// ---------------------------------------------------------------------------
// Answer assembly and the env-driven modes.
struct Resposta {
  std::vector<std::string> campos;
  // Set to 3 by prefixo for functions with the CCCC field; finalizar needs it to find the message
  // it extends.
  int campoMensagem = 2;  // 0-based
  // Stays -1 when there is no field to wrap. It is set before the document is appended, from the
  // number of fields at that moment.
  int campoBase64 = -1;   // 0-based; wrapped in CRLF mode
};

// Static TLS (initial-exec): a dlopen'd library's dynamic TLS outlives its
// dlclose in LeakSanitizer's books, and the leak check at exit then reads
// freed memory once the host has loaded and released the driver.
thread_local std::string tlResposta __attribute__((tls_model("initial-exec")));

// The pointer belongs to the library and holds until the same thread makes its next call that
// delivers a text, so the host must copy the answer and must not free it. Answers to other threads
// are unaffected.
const char* entregar(std::string s) {
  tlResposta = std::move(s);
  return tlResposta.c_str();
}

// The result tells whether the call is settled, separately from the answer, because a null pointer
// is itself a possible answer.
bool modoDireto(const char* nome, int sessao, std::initializer_list<Arg> args, const char** saida) {
  // Recording comes first, so calls that are delayed or answered with NULL are in the record too.
  gravar(nome, args);
  if (const char* ms = env("SATTEST_DELAY_MS")) {
    const long n = std::strtol(ms, nullptr, 10);
    // Text that is not a number reads as 0 and causes no delay; the upper bound is 60000 ms, a
    // full minute.
    if (n > 0) ::usleep(static_cast<useconds_t>(std::min(n, 60000L)) * 1000);
  }
  if (flag("SATTEST_NULL")) {
    *saida = nullptr;
    return true;
  }
  // Unlike the flags, the variable counts as soon as it exists: an empty value gives an empty
  // answer, and "0" is returned as "0".
  if (const char* a = env("SATTEST_ANSWER")) {
    std::string s = a, marca = "{sessao}", num = dec(sessao);
    // Each step moves past the inserted number, so all markers are replaced.
    for (size_t p = 0; (p = s.find(marca, p)) != std::string::npos; p += num.size()) s.replace(p, marca.size(), num);
    *saida = entregar(std::move(s));
    return true;
  }
  return false;
}

// The failing code chosen by SATTEST_FAIL, or empty for success.
std::string codigoFalha(Id f) {
  const char* v = env("SATTEST_FAIL");
  if (!v || !*v || std::strcmp(v, "0") == 0) return {};
  // Five digits are taken as they are, whatever function is called. Other values, such as "1",
  // select the function's usual code: 06001 for EnviarDadosVenda.
  if (soDigitos(v, 5)) return v;
  return kFuncoes[f].falha;
}

// Builds the fields common to success and failure. Session 7 with 06001 gives 7, 06001, 0000, the
// message and two empty fields: six in all, or five for functions without CCCC.
Resposta prefixo(Id f, int sessao, const std::string& eeeee) {
  Resposta r;
  r.campos.push_back(dec(sessao));
  r.campos.push_back(eeeee);
  if (kFuncoes[f].comCCCC) {
    // The two content validation failures carry a detail code in CCCC; the other codes get zeros.
    bool validacao = eeeee == "06010" || eeeee == "07007";
    r.campos.push_back(validacao ? "1999" : "0000");
    r.campoMensagem = 3;
  }
  r.campos.push_back(mensagemDe(eeeee));
  r.campos.push_back("");  // cod
  r.campos.push_back("");  // mensagemSEFAZ
  return r;
}

const char* finalizar(Resposta r, bool comCampo7) {
  // The size test keeps the replacement to answers that have a seventh field; index 6 is field 7
  // counted from 1.
  if (comCampo7 && r.campos.size() >= 7) {
    if (const char* f7 = env("SATTEST_FIELD7")) {
      r.campos[6] = f7;
      // The replacement is sent exactly as given, so line wrapping is switched off with it.
      r.campoBase64 = -1;
    }
  }
  if (flag("SATTEST_INVALID_UTF8") && int(r.campos.size()) > r.campoMensagem)
    r.campos[r.campoMensagem] += " \xC3\x28 fun\xE7\xE3o";
  // Cutting comes after the other changes to the fields and leaves session and code, so a message
  // changed above is dropped as well.
  if (flag("SATTEST_FEWER")) r.campos.resize(2);
  bool crlf = flag("SATTEST_CRLF");
  std::string s;
  for (size_t i = 0; i < r.campos.size(); ++i) {
    if (i) s += crlf ? "|\r\n" : "|";
    if (crlf && int(i) == r.campoBase64) {
      const std::string& c = r.campos[i];
      // A field of 80 characters becomes 76, a line break and 4; no break follows the last piece.
      // An empty field adds nothing.
      for (size_t p = 0; p < c.size(); p += 76) {
        if (p) s += "\r\n";
        s.append(c, p, 76);
      }
    } else {
      s += r.campos[i];
    }
  }
  return entregar(std::move(s));
}

// Plain functions: prefix fields plus optional extras on success, which
// aSucesso names when it is not the function's usual one.
const char* simples(Id f, int sessao, std::vector<std::string> extras = {}, const char* aSucesso = nullptr) {
  std::string falha = codigoFalha(f);
  const char* sucesso = aSucesso ? aSucesso : kFuncoes[f].sucesso;
  Resposta r = prefixo(f, sessao, falha.empty() ? sucesso : falha);
  // A failure carries the prefix fields only, so extras are dropped.
  if (falha.empty())
    for (auto& e : extras) r.campos.push_back(std::move(e));
  return finalizar(std::move(r), false);
}

// Building a std::string from a null pointer is undefined, so null arguments pass through here and
// count as empty text.
std::string txt(const char* s) { return s ? s : ""; }

// Record, then the NULL/ANSWER modes, then the function's own answer; an
// exception never crosses the C boundary (it becomes the xx099 answer).
template <class Corpo>
const char* executar(Id f, int sessao, std::initializer_list<Arg> args, Corpo corpo) {
  const char* saida = nullptr;
  // Settled calls return before the body runs, so they use up no document number and store no
  // sale.
  if (modoDireto(kFuncoes[f].nome, sessao, args, &saida)) return saida;
  try {
    return corpo();
  } catch (...) {
    // The family comes from the failure code and not from the success code, as
    // ConsultarNumeroSessao succeeds with 08000 but fails in family 11: "11003" gives "11099".
    return finalizar(prefixo(f, sessao, std::string(kFuncoes[f].falha, 2) + "099"), false);
  }
}

// "CFe" + 44 digits, or 44 digits: the 44 digits, else empty.
std::string digitosChave(const std::string& ch) {
  // The prefix counts only at the very start. A text of any other form gives an empty result,
  // which callers treat as a sale that isn't known.
  std::string d = ch.rfind("CFe", 0) == 0 ? ch.substr(3) : ch;
  return soDigitos(d, 44) ? d : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Exported functions, in the public function order.

SATTEST_API const char* AtivarSAT(int numeroSessao, int subComando, const char* codigoDeAtivacao, const char* CNPJ,
                                  int cUF) {
  return executar(kAtivar, numeroSessao,
                  {Num(numeroSessao), Num(subComando), Txt(codigoDeAtivacao), Txt(CNPJ), Num(cUF)}, [&]() {
                    // The ICP-Brasil options succeed with the CSR made.
                    std::string csr;
                    const bool icp = subComando == 2 || subComando == 3;
                    if (icp) {
                      // The filler is seeded with the CNPJ, so the same CNPJ gets the same
                      // request. 600 bytes make 800 characters: twelve lines of 64 and one of 32.
                      std::string corpo = b64(bytesPseudo("csr" + txt(CNPJ), 600));
                      csr = "-----BEGIN CERTIFICATE REQUEST-----\n";
                      for (size_t p = 0; p < corpo.size(); p += 64) csr += corpo.substr(p, 64) + "\n";
                      csr += "-----END CERTIFICATE REQUEST-----";
                    }
                    // The request field is sent on each success; without the ICP options it is
                    // empty and the answer ends with a separator.
                    return simples(kAtivar, numeroSessao, {csr}, icp ? "04006" : nullptr);
                  });
}

SATTEST_API const char* ComunicarCertificadoICPBRASIL(int numeroSessao, const char* codigoDeAtivacao,
                                                      const char* certificado) {
  // The certificate and the activation code are recorded but not examined, so only the environment
  // decides between success and failure.
  return executar(kComunicarCertificado, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao), Txt(certificado)},
                  [&]() { return simples(kComunicarCertificado, numeroSessao); });
}

SATTEST_API const char* EnviarDadosVenda(int numeroSessao, const char* codigoDeAtivacao, const char* dadosVenda) {
  return executar(kEnviarVenda, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao), Txt(dadosVenda)}, [&]() {
    // A failure is settled before a number is drawn, so a failed sale leaves the counter, the
    // stored sales and the last key as they were.
    std::string falha = codigoFalha(kEnviarVenda);
    if (!falha.empty()) return finalizar(prefixo(kEnviarVenda, numeroSessao, falha), false);
    std::string entrada = txt(dadosVenda), total;
    Emissao e = novaEmissao(cnpjEmitente(entrada), numeroSessao);
    // This call also fills total, so it has to come before the sale is stored.
    std::string cfe = montarCFe(entrada, Doc::Venda, e, {}, total, {});
    std::string comprador = cpfcnpjDestinatario(entrada);
    {
      // The inner block releases the lock before the answer is put together.
      std::lock_guard<std::mutex> l(gVendasMutex);
      gVendas[e.chave] = {total, comprador};
      gUltimaChave = e.chave;
    }
    Resposta r = prefixo(kEnviarVenda, numeroSessao, "06000");
    // The next field to be appended is the document, so its index is the present number of fields:
    // 6 here, which is field 7.
    r.campoBase64 = int(r.campos.size());
    for (std::string c : {b64(cfe), e.ts, "CFe" + e.chave, total, comprador, e.qrcode})
      r.campos.push_back(std::move(c));
    return finalizar(std::move(r), true);
  });
}

SATTEST_API const char* CancelarUltimaVenda(int numeroSessao, const char* codigoDeAtivacao, const char* chave,
                                            const char* dadosCancelamento) {
  return executar(kCancelar, numeroSessao,
                  {Num(numeroSessao), Txt(codigoDeAtivacao), Txt(chave), Txt(dadosCancelamento)}, [&]() {
                    std::string falha = codigoFalha(kCancelar);
                    if (!falha.empty()) return finalizar(prefixo(kCancelar, numeroSessao, falha), false);
                    std::string entrada = txt(dadosCancelamento), ch = txt(chave), total;
                    // The cancelled sale's emitter is in its key; fall back on the input.
                    std::string d = digitosChave(ch);
                    // The CNPJ stands behind two digits for the state and four for the date, so it
                    // starts at position 6 of the key.
                    std::string cnpj = d.empty() ? cnpjEmitente(entrada) : d.substr(6, 14);
                    Venda venda;
                    {
                      std::lock_guard<std::mutex> l(gVendasMutex);
                      // An unknown or unusable key finds nothing; venda then stays empty and the
                      // cancellation is answered all the same, without the sale's total.
                      auto it = gVendas.find(d);
                      if (it != gVendas.end()) venda = it->second;
                    }
                    // The cancellation is a document with its own number and key; the key of the
                    // sale appears in it as chCanc, in the form the caller sent.
                    Emissao e = novaEmissao(cnpj, numeroSessao);
                    std::string canc = montarCFe(entrada, Doc::Cancelamento, e, ch, total, venda.total);
                    std::string comprador = cpfcnpjDestinatario(entrada);
                    // A buyer named in the cancellation itself comes first, and the one stored
                    // with the sale is the fallback.
                    if (comprador.empty()) comprador = venda.cpfcnpj;
                    Resposta r = prefixo(kCancelar, numeroSessao, "07000");
                    r.campoBase64 = int(r.campos.size());
                    for (std::string c : {b64(canc), e.ts, "CFe" + e.chave, total, comprador, e.qrcode})
                      r.campos.push_back(std::move(c));
                    return finalizar(std::move(r), true);
                  });
}

SATTEST_API const char* ConsultarSAT(int numeroSessao) {
  return executar(kConsultarSat, numeroSessao, {Num(numeroSessao)},
                  [&]() { return simples(kConsultarSat, numeroSessao); });
}

SATTEST_API const char* TesteFimAFim(int numeroSessao, const char* codigoDeAtivacao, const char* dadosVenda) {
  return executar(kTesteFimAFim, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao), Txt(dadosVenda)}, [&]() {
    std::string falha = codigoFalha(kTesteFimAFim);
    if (!falha.empty()) return finalizar(prefixo(kTesteFimAFim, numeroSessao, falha), false);
    std::string entrada = txt(dadosVenda), total;
    // Draws from the same counter as a sale but stores nothing, so the test document is not
    // reported as the last key and has no total for a cancellation.
    Emissao e = novaEmissao(cnpjEmitente(entrada), numeroSessao);
    std::string cfe = montarCFe(entrada, Doc::Venda, e, {}, total, {});
    Resposta r = prefixo(kTesteFimAFim, numeroSessao, "09000");
    // Without CCCC there are five prefix fields, so the document is at index 5 here.
    r.campoBase64 = int(r.campos.size());
    for (std::string c : {b64(cfe), e.ts, e.nCFe, "CFe" + e.chave}) r.campos.push_back(std::move(c));
    return finalizar(std::move(r), true);
  });
}

SATTEST_API const char* ConsultarStatusOperacional(int numeroSessao, const char* codigoDeAtivacao) {
  return executar(kStatusOperacional, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao)}, [&]() {
    std::string ts = agora(), ultima;
    {
      std::lock_guard<std::mutex> l(gVendasMutex);
      // Copied under the lock, as a sale on another thread could change the text while the answer
      // is being built.
      ultima = gUltimaChave;
    }
    // Before the first sale the key fields hold 44 zeros, which keeps their length the same as
    // with a real key.
    if (ultima.empty()) ultima = std::string(44, '0');
    // NSERIE .. ESTADO_OPERACAO: 23 fields.
    return simples(kStatusOperacional, numeroSessao,
                   {kSerieSat,
                    "DHCP",
                    "192.168.001.100",
                    "00:0C:41:82:25:E8",
                    "255.255.255.000",
                    "192.168.001.001",
                    "192.168.001.001",
                    "008.008.008.008",
                    "CONECTADO",
                    "ALTO",
                    "128 Mbytes",
                    "35 Mbytes",
                    ts,
                    "01.00.00",
                    "00.06",
                    ultima,
                    ultima,
                    ultima,
                    ts,
                    ts,
                    "20240101",
                    "20290101",
                    "0"});
  });
}

SATTEST_API const char* ConsultarNumeroSessao(int numeroSessao, const char* codigoDeAtivacao, int cNumeroDeSessao) {
  return executar(kConsultarSessao, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao), Num(cNumeroDeSessao)},
                  [&]() {
                    // Success echoes the queried call, taken to have been a ConsultarSAT.
                    bool falhou = !codigoFalha(kConsultarSessao).empty();
                    // On success the answer begins with the number of the queried session; on
                    // failure it begins with the number of this call.
                    return simples(kConsultarSessao, falhou ? numeroSessao : cNumeroDeSessao);
                  });
}

SATTEST_API const char* ConfigurarInterfaceDeRede(int numeroSessao, const char* codigoDeAtivacao,
                                                  const char* dadosConfiguracao) {
  // The configuration text goes into the record as it came and is not parsed, so its content has
  // no effect on the answer.
  return executar(kConfigurarRede, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao), Txt(dadosConfiguracao)},
                  [&]() { return simples(kConfigurarRede, numeroSessao); });
}

SATTEST_API const char* AssociarAssinatura(int numeroSessao, const char* codigoDeAtivacao, const char* CNPJvalue,
                                           const char* assinaturaCNPJs) {
  // The signature is not compared with the CNPJ value; a mismatch is simulated with
  // SATTEST_FAIL=13004.
  return executar(kAssociarAssinatura, numeroSessao,
                  {Num(numeroSessao), Txt(codigoDeAtivacao), Txt(CNPJvalue), Txt(assinaturaCNPJs)},
                  [&]() { return simples(kAssociarAssinatura, numeroSessao); });
}

#ifndef SATTEST_SEM_ATUALIZAR
// A build with SATTEST_SEM_ATUALIZAR defined lacks this export, and looking it up by name in that
// library fails.
SATTEST_API const char* AtualizarSoftwareSAT(int numeroSessao, const char* codigoDeAtivacao) {
  return executar(kAtualizar, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao)},
                  [&]() { return simples(kAtualizar, numeroSessao); });
}
#endif

SATTEST_API const char* ExtrairLogs(int numeroSessao, const char* codigoDeAtivacao) {
  return executar(kExtrairLogs, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao)}, [&]() {
    // The time is read once, so all lines of the log carry the same stamp.
    std::string ts = agora(), s = dec(numeroSessao);
    std::string log = ts + "|SAT|info|Inicialização do equipamento concluída\n" + ts +
                      "|AC-SAT|info|Requisição ExtrairLogs recebida, sessão " + s + "\n" + ts +
                      "|SAT-SEFAZ|info|Comunicação com a SEFAZ em operação\n" + ts +
                      "|SAT|erro|Falha simulada de leitura do relógio\n" + ts + "|SAT-AC|info|Resposta enviada ao AC\n";
    // Base64 keeps the '|' and the line breaks of the log from being read as separators of the
    // answer. The field is not marked for wrapping, so it stays on one line in CRLF mode.
    return simples(kExtrairLogs, numeroSessao, {b64(log)});
  });
}

SATTEST_API const char* BloquearSAT(int numeroSessao, const char* codigoDeAtivacao) {
  return executar(kBloquear, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao)},
                  [&]() { return simples(kBloquear, numeroSessao); });
}

SATTEST_API const char* DesbloquearSAT(int numeroSessao, const char* codigoDeAtivacao) {
  return executar(kDesbloquear, numeroSessao, {Num(numeroSessao), Txt(codigoDeAtivacao)},
                  [&]() { return simples(kDesbloquear, numeroSessao); });
}

SATTEST_API const char* TrocarCodigoDeAtivacao(int numeroSessao, const char* codigoDeAtivacao, int opcao,
                                               const char* novoCodigo, const char* confNovoCodigo) {
  // Neither the option nor the two new codes are evaluated, so differing codes are answered like
  // equal ones; SATTEST_FAIL selects a refusal such as 18001.
  return executar(kTrocarCodigo, numeroSessao,
                  {Num(numeroSessao), Txt(codigoDeAtivacao), Num(opcao), Txt(novoCodigo), Txt(confNovoCodigo)},
                  [&]() { return simples(kTrocarCodigo, numeroSessao); });
}
