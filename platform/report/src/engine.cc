// Entry points of the report engine: Qt start-up, reading the template, the
// data and the logo, and the four operations.
#include <QApplication>
#include <QPageLayout>
#include <QPainter>
#include <QThread>

#include <cups/cups.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"
#include "zel/report/report.h"

namespace zel::report {

using namespace detail;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// An empty variable is no setting at all: Qt would try a platform named "".
bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The name of a platform entry as Qt's -platform takes it ("name:options"),
// in lower case: Qt matches plugin names in any case.
QString PlatformName(const std::string& entry) { return Q(entry.substr(0, entry.find(':'))).toLower(); }

// `platforms` as Qt's -platform takes it, split: "name[:options];name...".
std::vector<std::string> PlatformEntries(const std::string& platforms) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (at <= platforms.size()) {
    const std::size_t end = std::min(platforms.find(';', at), platforms.size());
    if (end > at) entries.push_back(platforms.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

// Qt's runtime folder: XDG_RUNTIME_DIR when it names a folder of ours that
// only we may enter, as Qt wants it.
bool RuntimeFolderUsable() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return false;
  struct stat st {};
  return ::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

// Qt's start asks for its runtime folder (QStandardPaths::RuntimeLocation,
// to see whether it runs in a Flatpak sandbox). When XDG_RUNTIME_DIR names
// no folder it makes it; when the folder is another user's or open to
// others, or the variable is not set (a service, a cron job), it warns and
// makes "runtime-<user>" in TMPDIR, else /tmp: folders nobody asked for.
// Unless XDG_RUNTIME_DIR names a usable folder, while our application is
// made XDG_RUNTIME_DIR is unset and TMPDIR names /dev/null, where no folder
// can be made, and Qt takes it as "no runtime folder", hence no sandbox
// (which is so: a sandbox always sets a usable XDG_RUNTIME_DIR). Qt reads
// both variables afresh on each use and keeps neither, so the host's values
// are back, untouched, when the call returns. Only in a process with no
// other thread: another thread may be reading the environment, and changing
// it under a reader is undefined. And only when no platform Qt may try
// starts threads of its own (the X and Wayland event readers) before the
// values are put back. Elsewhere Qt still makes its folder.
class RuntimeFolderHiddenFromQt {
 public:
  explicit RuntimeFolderHiddenFromQt(const std::string& platforms) {
    if (RuntimeFolderUsable() || !WithoutThreads(platforms) || !OnlyThread()) return;
    Hide("XDG_RUNTIME_DIR", nullptr, runtime_);
    Hide("TMPDIR", "/dev/null", tmp_);
  }
  ~RuntimeFolderHiddenFromQt() {
    Restore("TMPDIR", tmp_);
    Restore("XDG_RUNTIME_DIR", runtime_);
  }
  RuntimeFolderHiddenFromQt(const RuntimeFolderHiddenFromQt&) = delete;
  RuntimeFolderHiddenFromQt& operator=(const RuntimeFolderHiddenFromQt&) = delete;

 private:
  struct Saved {
    bool changed = false;
    std::optional<std::string> value;
  };
  static void Hide(const char* name, const char* value, Saved& saved) {
    if (const char* before = std::getenv(name)) saved.value = before;
    saved.changed = value ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
  }
  static void Restore(const char* name, const Saved& saved) {
    if (!saved.changed) return;
    if (saved.value) ::setenv(name, saved.value->c_str(), 1);
    else ::unsetenv(name);
  }
  // No platform of the list that starts threads while the application is
  // made: the display platforms read their display's events on a thread of
  // their own. A name Qt has no plugin for starts nothing.
  static bool WithoutThreads(const std::string& platforms) {
    for (const std::string& entry : PlatformEntries(platforms)) {
      const QString name = PlatformName(entry);
      if (name == "xcb" || name.startsWith("wayland")) return false;
    }
    return true;
  }
  static bool OnlyThread() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return false;
    int threads = 0;
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] != '.') ++threads;
    }
    ::closedir(tasks);
    return threads == 1;
  }

  Saved runtime_, tmp_;
};

// The platforms our application tries, from the host's list:
// - without Qt's EGL platforms: eglfs and minimalegl end the process (qFatal)
//   when their display cannot be opened, where any other platform lets Qt
//   try the next one. A service that inherited an embedded image's setting
//   would die on its first extract, which needs no screen; a window asked
//   for then fails with its message;
// - without xcb where DISPLAY is not set, nor wayland where WAYLAND_DISPLAY
//   is not: they cannot start, and trying them starts threads and makes
//   Qt's runtime folder first;
// - "minimal" with its fonts: without "enable_fonts" it has none, and every
//   letter of an extract would be a blank box.
std::string PlatformsToTry(const std::string& platforms) {
  std::string kept;
  for (std::string entry : PlatformEntries(platforms)) {
    const QString name = PlatformName(entry);
    if (name == "eglfs" || name == "minimalegl") continue;
    if (name == "xcb" && !EnvSet("DISPLAY")) continue;
    if (name.startsWith("wayland") && !EnvSet("WAYLAND_DISPLAY")) continue;
    if (name == "minimal" && !Q(entry).split(':').contains("enable_fonts")) entry += ":enable_fonts";
    kept += entry + ';';
  }
  return kept;
}

// Our application object, made once for the process: threads of a host may
// make their first export together, and Qt allows one application only.
// The platform goes in as an argument, never through the environment, which
// other threads of the host may be reading (RuntimeFolderHiddenFromQt changes it
// only where there are none).
void CreateApplicationOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance()) return;
    static std::string platforms;
    static char name[] = "zelreport";
    static char option[] = "-platform";
    static char* argv[] = {name, nullptr, nullptr, nullptr};
    static int argc = 1;
    // Each platform in the list is tried in turn, so a display that cannot
    // be reached, or a platform the host's environment names that cannot
    // start here (a service that inherited a desktop's QT_QPA_PLATFORM),
    // ends on "offscreen" instead of aborting the host. The argument wins
    // over the variable, so the host's choice goes first in it.
    if (EnvSet("QT_QPA_PLATFORM")) {
      platforms = PlatformsToTry(std::getenv("QT_QPA_PLATFORM"));
    } else {
      if (EnvSet("WAYLAND_DISPLAY")) platforms += "wayland;";
      if (EnvSet("DISPLAY")) platforms += "xcb;";
    }
    platforms += "offscreen";
    argv[1] = option;
    argv[2] = platforms.data();
    argc = 3;
    // Qt's start warns on stderr, which is the host's: about its runtime
    // folder, each platform of the list that could not start before the one
    // that did, a framebuffer it could not find. None of it concerns the
    // host: while our application is made only a fatal error goes where it
    // went.
    static QtMessageHandler before = nullptr;
    before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
      if (type != QtFatalMsg) return;
      if (before) before(type, context, message);
      else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    });
    {
      const RuntimeFolderHiddenFromQt hidden(platforms);
      // Kept for the life of the process: Qt objects of the host may outlive any call.
      new QApplication(argc, argv);
    }
    qInstallMessageHandler(before);
  });
}

// The host's application object, or ours. Qt needs one for fonts and
// windows; a host that runs Qt already keeps its own.
void EnsureApplication(bool widgets) {
  CreateApplicationOnce();
  QCoreApplication* app = QCoreApplication::instance();
  if (!qobject_cast<QGuiApplication*>(app))
    Fail("O programa usa o Qt sem interface gráfica (QCoreApplication): o extrato não pode ser gerado.");
  if (widgets && !qobject_cast<QApplication*>(app))
    Fail("O programa usa o Qt sem janelas (QGuiApplication): a janela do relatório não pode ser aberta.");
}

// A window lives on the application's thread and nowhere else: made on
// another one, Qt refuses its children and exec() waits for ever. Fail at once.
void CheckWindowThread(const char* what) {
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    Fail(QString("O Qt deste programa foi iniciado em outra thread: %1 na thread da aplicação Qt.")
             .arg(QString::fromUtf8(what)));
}

bool HasDisplay() {
  const QString p = QGuiApplication::platformName();
  return p != "offscreen" && p != "minimal";
}

std::string ReadTemplateFile(const std::string& file) {
  if (file.empty()) Fail("Modelo de relatório não informado.");
  if (fs::DirectoryExists(file)) Fail(QString("Modelo de relatório \"%1\" é uma pasta, não um arquivo.").arg(Q(file)));
  if (!fs::FileExists(file)) Fail(QString("Modelo de relatório \"%1\" não encontrado.").arg(Q(file)));
  try {
    return fs::ReadFile(file);
  } catch (const Exception& e) {
    Fail(QString("Modelo de relatório \"%1\" não pôde ser lido: %2").arg(Q(file), Q(e.what())));
  }
}

std::shared_ptr<const QImage> LoadLogo(const std::string& file) {
  if (file.empty()) return nullptr;
  if (fs::DirectoryExists(file)) Fail(QString("Logotipo \"%1\" é uma pasta, não um arquivo.").arg(Q(file)));
  if (!fs::FileExists(file)) Fail(QString("Logotipo \"%1\" não encontrado.").arg(Q(file)));
  const std::string bytes = fs::ReadFile(file);
  auto img = std::make_shared<QImage>();
  if (!img->loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())) || img->isNull())
    Fail(QString("Logotipo \"%1\" não é uma imagem que se possa ler.").arg(Q(file)));
  // Transparent parts print as paper.
  QImage flat(img->size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter(&flat).drawImage(0, 0, *img);
  return std::make_shared<const QImage>(std::move(flat));
}

// The template as read last time: a point of sale prints extract after
// extract with the same one, and reading it again is a tenth of the cost of
// a short extract. Read afresh whenever the file's text or name differs.
std::shared_ptr<const Template> TemplateOf(const std::string& file) {
  std::string text = ReadTemplateFile(file);
  static std::mutex mutex;
  static std::string lastFile, lastText;
  static std::shared_ptr<const Template> last;
  {
    const std::lock_guard lock(mutex);
    if (last && lastFile == file && lastText == text) return last;
  }
  auto parsed = std::make_shared<const Template>(ParseTemplate(text, file));
  const std::lock_guard lock(mutex);
  lastFile = file;
  lastText = std::move(text);
  last = parsed;
  return parsed;
}

struct Prepared {
  std::shared_ptr<const Template> tpl;
  Filled filled;
};

std::unique_ptr<Prepared> Prepare(const Job& job) {
  EnsureApplication(false);
  auto p = std::make_unique<Prepared>();
  p->tpl = TemplateOf(job.templateFile);
  const Data data = job.data ? DataOf(*job.data, job.params) : ParseData(job.dataSources, job.params);
  p->filled = Fill(*p->tpl, data, LoadLogo(job.logo));
  return p;
}

// libcups asks for a password on the controlling terminal by default, and a
// POS program started from a terminal would wait there for ever. We answer
// for the user: no password, so a queue that wants one refuses the job and
// the call fails with the server's reason.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// The reason a queue was stopped with (cupsdisable -r), which the list of
// destinations does not carry; empty when the server gives none, or only
// the word cupsd puts there when it was given none ("Paused").
QString StateMessage(cups_dest_t* dest) {
  const char* uri = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
  if (!uri) return {};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state-message");
  ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  QString message;
  if (ipp_attribute_t* a = answer ? ippFindAttribute(answer, "printer-state-message", IPP_TAG_TEXT) : nullptr)
    message = QString::fromUtf8(ippGetString(a, 0, nullptr)).trimmed();
  ippDelete(answer);
  return message == "Paused" ? QString() : message;
}

// Whether the queue is stopped (cupsdisable): it takes jobs and holds them
// for ever.
bool Stopped(cups_dest_t* dest) {
  const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
  return state && std::atoi(state) == IPP_PSTATE_STOPPED;
}

QString WhyStopped(cups_dest_t* dest) {
  const QString why = StateMessage(dest);
  return why.isEmpty() ? QString("os trabalhos ficariam na fila sem imprimir.") : why;
}

// The printers of a class, as the server lists them; empty for a printer.
std::vector<std::string> ClassMembers(cups_dest_t* dest) {
  std::vector<std::string> members;
  const char* type = cupsGetOption("printer-type", dest->num_options, dest->options);
  const char* uri = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
  if (!type || !(std::atoi(type) & CUPS_PRINTER_CLASS) || !uri) return members;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "member-names");
  ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  if (ipp_attribute_t* a = answer ? ippFindAttribute(answer, "member-names", IPP_TAG_NAME) : nullptr) {
    for (int i = 0; i < ippGetCount(a); ++i) members.emplace_back(ippGetString(a, i, nullptr));
  }
  ippDelete(answer);
  return members;
}

// A class prints on whichever of its printers is free; when every one is
// stopped it takes the job and holds it for ever, as a stopped queue does.
// Fails naming them and their reasons; one printer that can print is enough.
void CheckClassCanPrint(cups_dest_t* dest) {
  const std::vector<std::string> members = ClassMembers(dest);
  QStringList stopped;
  for (const std::string& member : members) {
    cups_dest_t* m = cupsGetNamedDest(CUPS_HTTP_DEFAULT, member.c_str(), nullptr);
    if (!m) continue;  // not on this server: its own server decides
    const std::unique_ptr<cups_dest_t, void (*)(cups_dest_t*)> owned(m, [](cups_dest_t* d) { cupsFreeDests(1, d); });
    if (!Stopped(m)) return;
    QString why = WhyStopped(m);
    if (why.endsWith('.')) why.chop(1);
    stopped << QString("\"%1\" está parada: %2").arg(QString::fromUtf8(m->name), why);
  }
  if (stopped.isEmpty()) return;
  Fail(QString("A classe de impressoras \"%1\" não tem impressora que possa imprimir: %2.")
           .arg(QString::fromUtf8(dest->name), stopped.join("; ")));
}

void CheckFormat(int format) {
  if (format != 1 && format != 2)
    Fail(QString("Formato de exportação inválido: %1. Use 1 (PDF) ou 2 (HTML).").arg(format));
}

}  // namespace

std::string RenderPdf(const Job& job) {
  auto p = Prepare(job);
  CheckFonts(*p->tpl);
  const QByteArray pdf = WritePdf(*Layout(p->filled));
  return pdf.toStdString();
}

std::string RenderHtml(const Job& job) {
  auto p = Prepare(job);
  return WriteHtml(p->filled);
}

void Export(const Job& job) {
  CheckFormat(job.format);
  if (job.saveAs.empty()) Fail("Arquivo de saída da exportação não informado.");
  if (fs::DirectoryExists(job.saveAs))
    Fail(QString("O extrato não pôde ser gravado em \"%1\": é uma pasta.").arg(Q(job.saveAs)));
  // The extract names the buyer: a link at the target would send it to
  // whatever file the link names. One there when asked is refused; one put
  // there later is replaced by the write, never written through.
  struct stat st {};
  if (::lstat(fs::NormalizeDelimiters(job.saveAs).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    Fail(QString("O extrato não pôde ser gravado em \"%1\": é um link simbólico.").arg(Q(job.saveAs)));
  const std::string bytes = job.format == 1 ? RenderPdf(job) : RenderHtml(job);
  try {
    // Only its owner reads it.
    fs::WriteFileAtomicNoFollow(job.saveAs, bytes, 0600);
  } catch (const Exception& e) {
    Fail(QString("O extrato não pôde ser gravado em \"%1\": %2").arg(Q(job.saveAs), Q(e.what())));
  }
}

void Print(const Job& job) {
  if (job.copies < 1) Fail(QString("Quantidade de cópias inválida: %1. Informe 1 ou mais.").arg(job.copies));
  auto p = Prepare(job);
  CheckFonts(*p->tpl);
  // The callback is kept per thread by libcups: set on every call.
  cupsSetPasswordCB2(NoPassword, nullptr);
  // Straight through libcups: Qt's print engine drops the answer of its
  // final send, and a queue that refuses the job must fail the call.
  cups_dest_t* dest =
      cupsGetNamedDest(CUPS_HTTP_DEFAULT, job.printerName.empty() ? nullptr : job.printerName.c_str(), nullptr);
  if (!dest) {
    // A server that does not answer is not a missing printer: ask it once.
    const char* server = cupsServer();
    http_t* http = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
    if (!http) {
      QString where = QString::fromUtf8(server ? server : "");
      if (!where.startsWith('/')) where += QString(":%1").arg(ippPort());
      Fail(QString("O servidor de impressão (CUPS) em %1 não está respondendo: a impressão não foi enviada.")
               .arg(where));
    }
    httpClose(http);
    if (job.printerName.empty()) Fail("Nenhuma impressora informada e não há impressora padrão no sistema.");
    Fail(QString("Impressora \"%1\" não encontrada.").arg(Q(job.printerName)));
  }
  const std::unique_ptr<cups_dest_t, void (*)(cups_dest_t*)> owned(dest, [](cups_dest_t* d) { cupsFreeDests(1, d); });
  const QString name = QString::fromUtf8(dest->name);
  // A stopped queue (cupsdisable) takes the job and holds it for ever.
  if (Stopped(dest)) Fail(QString("A impressora \"%1\" está parada: %2").arg(name, WhyStopped(dest)));
  CheckClassCanPrint(dest);
  const QByteArray pdf = WritePdf(*Layout(p->filled));
  // The server's reason is read before anything else asks the server again.
  const auto refused = [&](const char* what, int cancel) {
    const QString reason = QString::fromUtf8(cupsLastErrorString());
    if (cancel > 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, dest->name, cancel, 0);
    Fail(QString("A impressora \"%1\" %2: %3").arg(name, QString::fromUtf8(what), reason));
  };
  cups_option_t* options = nullptr;
  int count = cupsAddOption("copies", std::to_string(job.copies).c_str(), 0, &options);
  const std::unique_ptr<cups_option_t, std::function<void(cups_option_t*)>> ownedOptions(
      options, [&count](cups_option_t* o) { cupsFreeOptions(count, o); });
  const int id = cupsCreateJob(CUPS_HTTP_DEFAULT, dest->name, "Extrato do CF-e-SAT", count, options);
  if (id <= 0) refused("não aceitou o trabalho de impressão", 0);
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, dest->name, id, "Extrato do CF-e-SAT", CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE)
    refused("não aceitou o trabalho de impressão", id);
  if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), static_cast<size_t>(pdf.size())) !=
      HTTP_STATUS_CONTINUE) {
    const QString reason = QString::fromUtf8(cupsLastErrorString());
    cupsFinishDocument(CUPS_HTTP_DEFAULT, dest->name);
    cupsCancelJob2(CUPS_HTTP_DEFAULT, dest->name, id, 0);
    Fail(QString("A impressora \"%1\" não recebeu o extrato: %2").arg(name, reason));
  }
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, dest->name) > IPP_STATUS_OK_EVENTS_COMPLETE)
    refused("não aceitou o trabalho de impressão", id);
}

void Preview(const Job& job) {
  auto p = Prepare(job);
  CheckFonts(*p->tpl);
  const auto laidOut = Layout(p->filled);
  EnsureApplication(true);
  CheckWindowThread("o extrato só pode ser visualizado");
  if (!HasDisplay()) Fail("Não há tela disponível: o extrato não pode ser visualizado.");
  InstallQtTranslations();
  ShowPreview(*laidOut);
}

void Edit(const Job& job) {
  ReadTemplateFile(job.templateFile);
  EnsureApplication(true);
  CheckWindowThread("o modelo de relatório só pode ser editado");
  if (!HasDisplay()) Fail("Não há tela disponível: o modelo de relatório não pode ser editado.");
  InstallQtTranslations();
  // The coupon the editor was opened with checks every template it saves.
  std::unique_ptr<Data> data;
  if (job.data) data = std::make_unique<Data>(DataOf(*job.data, job.params));
  else if (!job.dataSources.empty()) data = std::make_unique<Data>(ParseData(job.dataSources, job.params));
  ShowEditor(job.templateFile, data.get());
}

}  // namespace zel::report
