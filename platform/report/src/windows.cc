// The modal windows: the preview of the extract and the template editor.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cmath>

#include "model.h"
#include "zel/platform/exception.h"
#include "zel/platform/fs.h"

namespace zel::report::detail {

namespace {

// One page of the preview, drawn when shown: a long roll held as pictures
// would take hundreds of megabytes.
class PreviewPage final : public QFrame {
 public:
  PreviewPage(const LaidOut& laidOut, int page, double scale) : laidOut_(laidOut), page_(page), scale_(scale) {
    const QSizeF pt = PageSize(laidOut, page);
    setFrameShape(QFrame::Box);
    setFixedSize(static_cast<int>(std::ceil(pt.width() * scale)) + 2 * frameWidth(),
                 static_cast<int>(std::ceil(pt.height() * scale)) + 2 * frameWidth());
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(contentsRect(), Qt::white);
    painter.setClipRect(event->rect() & contentsRect());
    painter.translate(contentsRect().topLeft());
    painter.scale(scale_, scale_);
    PaintPage(laidOut_, page_, painter);
    painter.end();
    QFrame::paintEvent(event);
  }

 private:
  const LaidOut& laidOut_;
  int page_;
  double scale_;
};

}  // namespace

void ShowPreview(const LaidOut& laidOut) {
  QDialog dialog;
  dialog.setWindowTitle("Visualização do extrato do CF-e-SAT");
  dialog.setModal(true);
  auto* pages = new QWidget;
  auto* column = new QVBoxLayout(pages);
  // 120 dpi in the window's own pixels.
  const double scale = 96 * 1.25 / 72;
  for (int p = 0; p < PageCount(laidOut); ++p)
    column->addWidget(new PreviewPage(laidOut, p, scale), 0, Qt::AlignHCenter);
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

namespace {

// The editor's window: closing it (Esc, "Fechar", the title bar) with edits
// not saved asks first.
class EditorDialog final : public QDialog {
 public:
  void SetEditor(QPlainTextEdit* editor) { editor_ = editor; }

  void reject() override {
    if (editor_ && editor_->document()->isModified()) {
      QMessageBox box(QMessageBox::Question, windowTitle(), "O modelo foi alterado e não foi salvo.",
                      QMessageBox::Discard | QMessageBox::Cancel, this);
      box.setInformativeText("Descartar as alterações?");
      box.button(QMessageBox::Discard)->setText("Descartar");
      box.button(QMessageBox::Cancel)->setText("Continuar editando");
      box.setDefaultButton(QMessageBox::Cancel);
      if (box.exec() != QMessageBox::Discard) return;
    }
    QDialog::reject();
  }

 private:
  QPlainTextEdit* editor_ = nullptr;
};

}  // namespace

void ShowEditor(const std::string& templateFile, const Data* data) {
  const std::string original = fs::ReadFile(templateFile);
  EditorDialog dialog;
  dialog.setWindowTitle(QString("Modelo de relatório: %1").arg(QString::fromStdString(templateFile)));
  dialog.setModal(true);
  auto* editor = new QPlainTextEdit;
  dialog.SetEditor(editor);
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
      // A template that does not read, or cannot be filled from the coupon it
      // was opened with, would fail every extract after it: never saved.
      const Template tpl = ParseTemplate(text, templateFile);
      if (data) Fill(tpl, *data, nullptr);
      // Written whole; who may read it stays as the file said.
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
