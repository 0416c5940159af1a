// A small modal window that shows the validation messages of a document in a
// read-only text box with an OK button. The caller creates and frees it.
#pragma once

#include <QDialog>
#include <string>

#include "legacy/zelGovFormsExport.h"

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace zel::gov {

class ZEL_GOV_FORMS_EXPORT TfrmShowValidation : public QDialog {
 public:
  explicit TfrmShowValidation(QWidget* parent = nullptr);

  // Replaces the text (one line of SL a line, CR LF or LF) and shows the
  // window modally until it is closed.
  void ShowValidation(const std::string& SL);
  // Fills the text box only, for hosts that show the window themselves.
  void SetText(const std::string& SL);

  QPlainTextEdit* Memo1() const { return fMemo; }
  QPushButton* btOk() const { return fOk; }

 private:
  QPlainTextEdit* fMemo;
  QPushButton* fOk;
};

}  // namespace zel::gov
