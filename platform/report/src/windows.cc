// The modal windows: the preview of the extract and the template editor.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "model.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

namespace zel::report::detail {

void ShowPreview(const LaidOut& laidOut) {
  QDialog dialog;
  dialog.setWindowTitle("Visualização do extrato do CF-e-SAT");
  dialog.setModal(true);
  auto* pages = new QWidget;
  auto* column = new QVBoxLayout(pages);
  const double dpi = 96 * dialog.devicePixelRatioF() * 1.25;
  for (int p = 0; p < PageCount(laidOut); ++p) {
    QImage img = RenderPage(laidOut, p, dpi);
    img.setDevicePixelRatio(dialog.devicePixelRatioF());
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(img));
    label->setFrameShape(QFrame::Box);
    column->addWidget(label, 0, Qt::AlignHCenter);
  }
  auto* scroll = new QScrollArea;
  scroll->setWidget(pages);
  scroll->setWidgetResizable(false);
  scroll->setAlignment(Qt::AlignHCenter);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(scroll);
  layout->addWidget(buttons);
  dialog.resize(pages->sizeHint().width() + 60, 700);
  dialog.exec();
}

void ShowEditor(const std::string& templateFile) {
  const std::string original = fs::ReadFile(templateFile);
  QDialog dialog;
  dialog.setWindowTitle(QString("Modelo de relatório: %1").arg(QString::fromStdString(templateFile)));
  dialog.setModal(true);
  auto* editor = new QPlainTextEdit;
  editor->setPlainText(QString::fromUtf8(original.data(), static_cast<qsizetype>(original.size())));
  editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono("DejaVu Sans Mono");
  mono.setStyleHint(QFont::Monospace);
  editor->setFont(mono);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, &dialog, [&] {
    const std::string text = editor->toPlainText().toStdString();
    try {
      ParseTemplate(text, templateFile);  // a template that does not read is never saved
      fs::WriteFileAtomic(templateFile, text, 0644);
      editor->document()->setModified(false);
    } catch (const Exception& e) {
      QMessageBox::warning(&dialog, dialog.windowTitle(), QString::fromStdString(e.what()));
    }
  });
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(editor);
  layout->addWidget(buttons);
  dialog.resize(900, 700);
  dialog.exec();
}

}  // namespace zel::report::detail
