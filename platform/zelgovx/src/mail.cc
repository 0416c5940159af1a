#include "zelgovx/mail.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zel/platform/base64.h"
#include "zel/platform/clock.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"
#include "zel/platform/http_text.h"
#include "zel/platform/smtp.h"

namespace zel::govx {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw EOleException(message); }

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string Trim(std::string_view text) {
  std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

// Header values go out as typed; a line break would let a value add headers
// or end the header block, so it is refused before anything is sent.
void CheckHeaderValue(const char* field, std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n') {
      Fail(std::string("O campo ") + field + " do e-mail contém quebra de linha.");
    }
    if (c < 0x20 && c != '\t') {
      Fail(std::string("O campo ") + field + " do e-mail contém caractere de controle.");
    }
  }
}

// Addresses separated by ";" or ","; a separator inside a quoted display
// name ("Silva, Joao" <j@x.com>) or inside <...> belongs to the address.
std::vector<std::string> SplitAddresses(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool quoted = false, angle = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ',';
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
      if (i < text.size()) continue;
    } else if (c == '"') {
      quoted = true;
      continue;
    } else if (c == '<') {
      angle = true;
    } else if (c == '>') {
      angle = false;
    }
    if ((c == ',' || c == ';') && (!angle || i >= text.size())) {
      std::string item = Trim(text.substr(start, std::min(i, text.size()) - start));
      if (!item.empty()) out.push_back(std::move(item));
      start = i + 1;
    }
  }
  return out;
}

// Header lines are folded (RFC 5322) to stay within 78 columns where they
// can, and never reach 998: servers refuse longer lines.
constexpr std::size_t kFoldAt = 78;

// Column after `text` written from column `col`.
std::size_t ColumnAfter(std::size_t col, std::string_view text) {
  std::size_t lf = text.rfind('\n');
  return lf == std::string_view::npos ? col + text.size() : text.size() - lf - 1;
}

// The items joined with ", ", a line break before any that would pass the
// fold column; `col` is where the first item starts.
std::string FoldList(std::size_t col, const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
    if (i > 0) {
      std::size_t firstLine = piece.find('\r');
      if (col + 1 + (firstLine == std::string::npos ? piece.size() : firstLine) > kFoldAt) {
        out += "\r\n";
        col = 0;
      }
      out += ' ';
      ++col;
    }
    out += piece;
    col = ColumnAfter(col, piece);
  }
  return out;
}

// RFC 2047 encoded words (UTF-8, Base64), folded between words; each word
// holds whole characters and is at most 64 columns, so even the first, after
// "Subject: " or a parameter's name, ends within 78. Plain ASCII stays as it
// is unless `force`.
std::string EncodeWords(std::string_view text, bool force = false) {
  if (!force && IsAscii(text) && text.find("=?") == std::string_view::npos) return std::string(text);
  constexpr std::size_t kMaxRaw = 39;  // 52 Base64 characters + 12 of framing
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.size(), pos + kMaxRaw);
    while (end < text.size() && end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + EncodeBase64(text.substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return out;
}

// The bare address of "addr" or "Name <addr>", for the envelope.
std::string EnvelopeAddress(const char* field, const std::string& item) {
  std::string addr = item;
  std::size_t lt = item.rfind('<');
  if (lt != std::string::npos) {
    std::size_t gt = item.find('>', lt);
    if (gt == std::string::npos || Trim(std::string_view(item).substr(gt + 1)) != "") {
      Fail(std::string("Endereço de e-mail inválido no campo ") + field + ": " + item);
    }
    addr = Trim(std::string_view(item).substr(lt + 1, gt - lt - 1));
  }
  std::size_t at = addr.find('@');
  bool ok = at != std::string::npos && at > 0 && at + 1 < addr.size() && addr.find('@', at + 1) == std::string::npos;
  for (unsigned char c : addr) {
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '"' || c == '(' || c == ')' || c == '[' || c == ']' ||
        c == '\\') {
      ok = false;
    }
  }
  if (!ok) Fail(std::string("Endereço de e-mail inválido no campo ") + field + ": " + item);
  return addr;
}

// A display name of plain ASCII up to this size goes as typed.
constexpr std::size_t kPlainNameMax = 60;

// Joins pieces (words, or encoded words already folded) with blanks, a
// line break before a piece that would pass the fold column. The first
// line is kept short enough to follow any header's name.
std::string FoldPieces(const std::vector<std::string>& pieces) {
  constexpr std::size_t kFirstLine = 62;
  std::string out;
  std::size_t col = 0;
  std::size_t limit = kFirstLine;
  for (const std::string& piece : pieces) {
    std::size_t first = piece.find('\r');
    std::size_t width = first == std::string::npos ? piece.size() : first;
    if (!out.empty()) {
      if (col + 1 + width > limit) {
        out += "\r\n";
        col = 0;
        limit = kFoldAt - 2;
      }
      out += ' ';
      ++col;
    }
    out += piece;
    col = ColumnAfter(col, piece);
    if (piece.find('\n') != std::string::npos) limit = kFoldAt - 2;
  }
  return out;
}

// A display name that cannot go as typed (not ASCII, or too long for a
// line), folded at its blanks: plain ASCII words as they are, each run of
// other words (not ASCII, holding a special, or too long to fold) as
// encoded words. A run is split only when it is longer than an encoded
// word can hold: readers differ on the blank between two encoded words
// (RFC 2047 drops it; some keep it).
std::string FoldedDisplayName(const std::string& name) {
  auto plain = [](const std::string& word) {
    return IsAscii(word) && word.size() <= kPlainNameMax && word.find("=?") == std::string::npos &&
           word.find_first_of("()<>[]:;@\\,.\"") == std::string::npos;
  };
  std::vector<std::string> pieces;
  std::string run;
  auto flush = [&] {
    if (!run.empty()) pieces.push_back(EncodeWords(run, true));
    run.clear();
  };
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find(' ', start);
    if (end == std::string::npos) end = name.size();
    std::string word = name.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (plain(word)) {
      flush();
      pieces.push_back(word);
    } else {
      run += (run.empty() ? "" : " ") + word;
    }
  }
  flush();
  return FoldPieces(pieces);
}

// "Name <addr>" with the name folded (see FoldedDisplayName) when it is not
// plain ASCII or is too long for a line; the address goes on a line of its
// own when it does not fit after the name.
std::string HeaderAddress(const std::string& item) {
  std::size_t lt = item.rfind('<');
  if (lt == std::string::npos || lt == 0) return item;
  std::string name = Trim(std::string_view(item).substr(0, lt));
  // A name that looks like an encoded word would be read as one: "=?" goes
  // encoded, as in a subject or a file name.
  if (IsAscii(name) && name.size() <= kPlainNameMax && name.find("=?") == std::string::npos) return item;
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      unquoted += name[i];
    }
    name = unquoted;
  }
  std::string folded = FoldedDisplayName(name);
  std::string addr = item.substr(lt);
  return folded + (ColumnAfter(0, folded) + 1 + addr.size() > kFoldAt - 2 ? "\r\n " : " ") + addr;
}

// An unstructured value (the subject) after "Name: ": plain ASCII folded
// at its blanks; a word too long for a line, or text that is not ASCII, as
// encoded words.
std::string FoldText(std::size_t col, std::string_view text) {
  std::string encoded = EncodeWords(text);
  if (encoded != text) return encoded;
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    if (start > 0) {
      if (!word.empty() && col + 1 + word.size() > kFoldAt && col > 1) {
        out += "\r\n";
        col = 0;
      }
      out += ' ';
      ++col;
    }
    // A word no fold can bring within the line: the whole as encoded words.
    if (col + word.size() > kFoldAt) return EncodeWords(text, true);
    out += word;
    col += word.size();
    start = end + 1;
  }
  return out;
}

struct AddressList {
  std::vector<std::string> header;    // for To: / Cc:, one item an address
  std::vector<std::string> envelope;  // bare addresses
};

AddressList ParseAddresses(const char* field, const std::string& text) {
  CheckHeaderValue(field, text);
  AddressList list;
  for (const std::string& item : SplitAddresses(text)) {
    list.envelope.push_back(EnvelopeAddress(field, item));
    list.header.push_back(HeaderAddress(item));
  }
  return list;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string QuotedParam(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// RFC 2231 extended value (UTF-8''percent-encoded) as continuations
// "name*0*=UTF-8''...", "name*1*=...", each on its own folded line within
// 78 columns, cut between characters.
std::string ExtendedParam(const std::string& name, const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  constexpr std::size_t kPiece = 56;  // escaped characters a line
  std::vector<std::string> pieces(1, "UTF-8''");
  for (std::size_t i = 0; i < value.size();) {
    // One character: its lead byte and its continuation bytes.
    std::size_t end = i + 1;
    while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
    std::string escaped;
    for (std::size_t j = i; j < end; ++j) {
      unsigned char c = static_cast<unsigned char>(value[j]);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_' || c == '~') {
        escaped += static_cast<char>(c);
      } else {
        escaped += '%';
        escaped += kHex[c >> 4];
        escaped += kHex[c & 0x0F];
      }
    }
    if (pieces.back().size() + escaped.size() > kPiece) pieces.emplace_back();
    pieces.back() += escaped;
    i = end;
  }
  std::string out;
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    out += "\r\n " + name + "*" + std::to_string(n) + "*=" + pieces[n] + ";";
  }
  return out;
}

std::string MediaType(const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "xml") return "application/xml";
  if (ext == "pdf") return "application/pdf";
  if (ext == "txt") return "text/plain";
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return "application/octet-stream";
}

// The two header lines of an attachment. A short ASCII name goes as a
// quoted string; any other in RFC 2231 continuations (filename*) with an
// RFC 2047 form (name, filename) for readers that only know that one.
std::vector<std::string> AttachmentHeaders(const std::string& file) {
  std::string type = "Content-Type: " + MediaType(file);
  std::string disposition = "Content-Disposition: attachment;";
  const std::string quoted = QuotedParam(file);
  if (IsAscii(file) && file.find("=?") == std::string::npos && quoted.size() <= kPlainNameMax) {
    // On the header's line when it fits there, else on a line of its own.
    auto param = [&](const std::string& start, const char* name) {
      std::string line = start + " " + name + "=" + quoted;
      return line.size() <= kFoldAt ? line : start + "\r\n " + name + "=" + quoted;
    };
    return {param(type + ";", "name"), param(disposition, "filename")};
  }
  std::string words = "\"" + EncodeWords(file, true) + "\"";
  return {type + ";\r\n name=" + words, disposition + ExtendedParam("filename", file) + "\r\n filename=" + words};
}

struct Attachment {
  std::string name;
  std::string bytes;
};

std::vector<Attachment> ReadAttachments(const std::string& list) {
  std::vector<Attachment> out;
  std::size_t start = 0;
  while (start < list.size()) {
    // Lines end with LF or CR LF; a CR anywhere else belongs to the name and
    // is refused below.
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string_view line = std::string_view(list).substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string path = Trim(line);
    start = end + 1;
    if (path.empty()) continue;
    Attachment a;
    a.name = BaseName(path);
    CheckHeaderValue("nome do anexo", a.name);
    if (a.name.empty()) Fail("Anexo do e-mail sem nome de arquivo: " + path);
    if (!fs::FileExists(path)) Fail("Anexo do e-mail não encontrado: " + path);
    try {
      a.bytes = fs::ReadFile(path);
    } catch (const std::exception& e) {
      Fail(std::string("Anexo do e-mail não pôde ser lido: ") + e.what());
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::string CrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct Endpoint {
  std::string url;  // for messages too: never holds credentials
  bool implicitTls = false;
};

Endpoint MakeEndpoint(const MailSettings& s) {
  std::string host = Trim(s.server);
  CheckHeaderValue("servidor", host);
  bool implicitTls = false;
  if (host.rfind("smtps://", 0) == 0) {
    implicitTls = true;
    host = host.substr(8);
  } else if (host.rfind("smtp://", 0) == 0) {
    host = host.substr(7);
  }
  if (!host.empty() && host.back() == '/') host.pop_back();
  bool ok = !host.empty();
  if (ok && host.front() == '[') {
    ok = host.back() == ']' && host.size() > 2;
    for (std::size_t i = 1; ok && i + 1 < host.size(); ++i) {
      char c = host[i];
      ok = std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    }
  } else {
    for (char c : host) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) ok = false;
    }
  }
  if (!ok) Fail(http::MaskCredentials("Servidor SMTP inválido: " + s.server, {s.server}));
  int port = s.port;
  if (port == 0) port = implicitTls ? kImplicitTlsPort : kDefaultSubmissionPort;
  if (port < 1 || port > 65535) Fail("Porta SMTP inválida: " + std::to_string(s.port));
  if (port == kImplicitTlsPort) implicitTls = true;
  Endpoint e;
  e.implicitTls = implicitTls;
  e.url = std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
  return e;
}

std::string MessageId(const std::string& sender) {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) id += kHex[gen() & 0x0F];
  std::string domain = sender.substr(sender.find('@') + 1);
  return "<" + id + "@" + domain + ">";
}

// RFC 5322 date in English whatever the locale; libcurl does not add one.
std::string DateHeader() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = sys::LocalNow().tm;
  long offset = tm.tm_gmtoff;
  // The weekday is worked out again, as a fixed test time may not carry one.
  std::tm copy = tm;
  std::time_t t = timegm(&copy);
  std::tm check{};
  gmtime_r(&t, &check);
  char buf[64];
  long off = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[check.tm_wday % 7],
                check.tm_mday, kMonths[check.tm_mon % 12], check.tm_year + 1900, check.tm_hour, check.tm_min,
                check.tm_sec, offset < 0 ? '-' : '+', off / 3600, (off % 3600) / 60);
  return buf;
}

class SmtpMailer final : public IMailer {
 public:
  void SendEmail(const MailSettings& s, const std::string& emailAddress, const std::string& attachments) override;
};

void SmtpMailer::SendEmail(const MailSettings& s, const std::string& emailAddress, const std::string& attachments) {
  // Everything is checked before any connection is made.
  CheckHeaderValue("remetente", s.senderEmail);
  std::string sender = Trim(s.senderEmail);
  if (sender.empty()) Fail("O remetente do e-mail não foi informado.");
  std::string senderAddr = EnvelopeAddress("remetente", sender);
  AddressList to = ParseAddresses("destinatário", emailAddress);
  if (to.envelope.empty()) Fail("O destinatário do e-mail não foi informado.");
  AddressList cc = ParseAddresses("CC", s.cc);
  AddressList bcc = ParseAddresses("CCo", s.bcc);
  CheckHeaderValue("assunto", s.subject);
  CheckHeaderValue("usuário", s.login);
  if (s.authentication && s.login.empty()) Fail("O usuário do servidor SMTP não foi informado.");
  Endpoint endpoint = MakeEndpoint(s);
  std::vector<Attachment> files = ReadAttachments(attachments);

  http::MailRequest m;
  m.headers = {"From: " + HeaderAddress(sender), "To: " + FoldList(4, to.header)};
  if (!cc.header.empty()) m.headers.push_back("Cc: " + FoldList(4, cc.header));
  m.headers.push_back("Subject: " + FoldText(9, s.subject));
  m.headers.push_back(DateHeader());
  m.headers.push_back("Message-ID: " + MessageId(senderAddr));
  for (const auto* list : {&to.envelope, &cc.envelope, &bcc.envelope}) {
    for (const std::string& a : *list) m.recipients.push_back("<" + a + ">");
  }

  http::MailPart text;
  text.data = CrLf(s.message);
  text.type = s.isContentHtml ? "text/html; charset=UTF-8" : "text/plain; charset=UTF-8";
  text.encoder = "quoted-printable";
  m.parts.push_back(std::move(text));
  for (Attachment& a : files) {
    // libcurl writes file names raw: the headers are ours.
    http::MailPart part;
    part.data = std::move(a.bytes);
    part.encoder = "base64";
    part.headers = AttachmentHeaders(a.name);
    m.parts.push_back(std::move(part));
  }

  m.url = endpoint.url;
  m.timeoutMs = static_cast<std::uint32_t>(s.timeout > 0 ? s.timeout : kDefaultMailTimeoutMs);
  if (const char* ca = std::getenv("ZEL_SMTP_CA_FILE"); ca != nullptr && *ca != '\0') m.caFile = ca;
  m.login = s.authentication;
  if (s.authentication) {
    m.user = s.login;
    m.password = s.password;
  }
  m.mailFrom = "<" + senderAddr + ">";

  http::MailResult result;
  try {
    result = http::SendMail(m);
  } catch (const EOleException&) {
    throw;
  } catch (const Exception& e) {
    Fail(e.Message());
  }
  if (!result.ok) {
    std::string msg = "Falha ao enviar o e-mail por " + endpoint.url + ": " + result.error;
    if (result.responseCode != 0) msg += " (resposta do servidor " + std::to_string(result.responseCode) + ")";
    Fail(http::MaskCredentials(msg, {s.server}));
  }
}

}  // namespace

std::unique_ptr<IMailer> NewMailer() { return std::make_unique<SmtpMailer>(); }

}  // namespace zel::govx
