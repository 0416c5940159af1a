/*
 * Builds the window once in the constructor and refills it on each call, so one instance can show
 * several texts in turn. Every widget has a Qt parent that deletes it, hence no destructor.
 */
#include "legacy/uShowValidation.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zel::gov {

TfrmShowValidation::TfrmShowValidation(QWidget* parent) : QDialog(parent) {
  setObjectName("frmShowValidation");
  setWindowTitle(QString::fromUtf8("Validação"));
  resize(507, 256);

  fMemo = new QPlainTextEdit(this);
  fMemo->setObjectName("Memo1");
  fMemo->setReadOnly(true);

  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  // Button height plus the row's margins: 25 + 8 + 8 = 41; change them together.
  panel->setFixedHeight(41);
  fOk = new QPushButton(QString::fromUtf8("&OK"), panel);
  fOk->setObjectName("btOk");
  fOk->setFixedSize(75, 25);
  fOk->setDefault(true);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(8, 8, 8, 8);
  row->addStretch(1);
  row->addWidget(fOk);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(fMemo, 1);
  layout->addWidget(panel);

  setTabOrder(fMemo, fOk);
  connect(fOk, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmShowValidation::SetText(const std::string& SL) {
  fMemo->clear();
  QString text = QString::fromUtf8(SL.data(), static_cast<qsizetype>(SL.size()));
  // CR LF pairs must go first, or the next replacement would turn each into two breaks:
  // "a\r\nb\r\n" ends as "a\nb".
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // A last line break ends the last line; it opens no empty one.
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  fMemo->setPlainText(text);
}

void TfrmShowValidation::ShowValidation(const std::string& SL) {
  SetText(SL);
  // The result is dropped, so OK and Esc look alike to the caller.
  exec();
}

}  // namespace zel::gov
