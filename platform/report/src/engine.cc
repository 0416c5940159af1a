// Entry points of the report engine: Qt start-up, reading the template, the
// data and the logo, and the four operations.
#include <QApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cstdlib>

#include "model.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"
#include "zel/report/report.h"

namespace zel::report {

using namespace detail;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The host's application object, or ours. Qt needs one for fonts and
// windows; a host that runs Qt already keeps its own.
void EnsureApplication(bool widgets) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    if (!std::getenv("QT_QPA_PLATFORM")) {
      // Each platform in the list is tried in turn, so a display that cannot
      // be reached ends on "offscreen" instead of aborting the host.
      std::string platforms;
      if (std::getenv("WAYLAND_DISPLAY")) platforms += "wayland;";
      if (std::getenv("DISPLAY")) platforms += "xcb;";
      platforms += "offscreen";
      setenv("QT_QPA_PLATFORM", platforms.c_str(), 0);
    }
    static int argc = 1;
    static char name[] = "zelreport";
    static char* argv[] = {name, nullptr};
    // Kept for the life of the process: Qt objects of the host may outlive any call.
    app = new QApplication(argc, argv);
  }
  if (!qobject_cast<QGuiApplication*>(app))
    Fail("O programa usa o Qt sem interface gráfica (QCoreApplication): o extrato não pode ser gerado.");
  if (widgets && !qobject_cast<QApplication*>(app))
    Fail("O programa usa o Qt sem janelas (QGuiApplication): a janela do relatório não pode ser aberta.");
}

bool HasDisplay() {
  const QString p = QGuiApplication::platformName();
  return p != "offscreen" && p != "minimal";
}

std::string ReadTemplateFile(const std::string& file) {
  if (file.empty()) Fail("Modelo de relatório não informado.");
  if (!fs::FileExists(file)) Fail(QString("Modelo de relatório \"%1\" não encontrado.").arg(Q(file)));
  try {
    return fs::ReadFile(file);
  } catch (const Exception& e) {
    Fail(QString("Modelo de relatório \"%1\" não pôde ser lido: %2").arg(Q(file), Q(e.what())));
  }
}

std::shared_ptr<const QImage> LoadLogo(const std::string& file) {
  if (file.empty()) return nullptr;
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

struct Prepared {
  Template tpl;
  Filled filled;
};

std::unique_ptr<Prepared> Prepare(const Job& job) {
  EnsureApplication(false);
  auto p = std::make_unique<Prepared>();
  p->tpl = ParseTemplate(ReadTemplateFile(job.templateFile), job.templateFile);
  const Data data = ParseData(job.dataSources, job.params);
  p->filled = Fill(p->tpl, data, LoadLogo(job.logo));
  return p;
}

void CheckFormat(int format) {
  if (format != 1 && format != 2)
    Fail(QString("Formato de exportação inválido: %1. Use 1 (PDF) ou 2 (HTML).").arg(format));
}

}  // namespace

std::string RenderPdf(const Job& job) {
  auto p = Prepare(job);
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
  const std::string bytes = job.format == 1 ? RenderPdf(job) : RenderHtml(job);
  try {
    // The extract names the buyer: only its owner reads it.
    fs::WriteFileAtomic(job.saveAs, bytes, 0600);
  } catch (const Exception& e) {
    Fail(QString("O extrato não pôde ser gravado em \"%1\": %2").arg(Q(job.saveAs), Q(e.what())));
  }
}

void Print(const Job& job) {
  if (job.copies < 1) Fail(QString("Quantidade de cópias inválida: %1. Informe 1 ou mais.").arg(job.copies));
  auto p = Prepare(job);
  QPrinterInfo info;
  if (job.printerName.empty()) {
    info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) Fail("Nenhuma impressora informada e não há impressora padrão no sistema.");
  } else {
    info = QPrinterInfo::printerInfo(Q(job.printerName));
    if (info.isNull()) Fail(QString("Impressora \"%1\" não encontrada.").arg(Q(job.printerName)));
  }
  const auto laidOut = Layout(p->filled);
  QPrinter printer(info, QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::NativeFormat);
  printer.setOutputFileName(QString());  // to the queue, never to a file
  printer.setDocName("Extrato do CF-e-SAT");
  printer.setFullPage(true);
  printer.setCopyCount(job.copies);
  auto layout = [&](int page) {
    return QPageLayout(QPageSize(PageSize(*laidOut, page), QPageSize::Point, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF());
  };
  printer.setPageLayout(layout(0));
  const QString name = info.printerName();
  QPainter painter;
  if (!painter.begin(&printer)) Fail(QString("A impressora \"%1\" não aceitou o trabalho de impressão.").arg(name));
  const double scale = printer.resolution() / 72.0;
  for (int page = 0; page < PageCount(*laidOut); ++page) {
    if (page > 0) {
      printer.setPageLayout(layout(page));
      if (!printer.newPage()) {
        painter.end();
        Fail(QString("A impressora \"%1\" recusou uma página do extrato.").arg(name));
      }
    }
    painter.save();
    painter.scale(scale, scale);
    PaintPage(*laidOut, page, painter);
    painter.restore();
  }
  const bool ended = painter.end();
  if (!ended || printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
    Fail(QString("A impressora \"%1\" não aceitou o trabalho de impressão.").arg(name));
}

void Preview(const Job& job) {
  auto p = Prepare(job);
  const auto laidOut = Layout(p->filled);
  EnsureApplication(true);
  if (!HasDisplay()) Fail("Não há tela disponível: o extrato não pode ser visualizado.");
  ShowPreview(*laidOut);
}

void Edit(const Job& job) {
  ReadTemplateFile(job.templateFile);
  EnsureApplication(true);
  if (!HasDisplay()) Fail("Não há tela disponível: o modelo de relatório não pode ser editado.");
  ShowEditor(job.templateFile);
}

}  // namespace zel::report
