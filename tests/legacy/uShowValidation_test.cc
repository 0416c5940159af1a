// The validation message form on the offscreen platform.
#include "legacy/uShowValidation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

namespace zel::gov {
namespace {

QStringList Lines(const TfrmShowValidation& form) {
  QStringList out;
  for (QTextBlock b = form.Memo1()->document()->begin(); b.isValid(); b = b.next()) out << b.text();
  return out;
}

TEST(ShowValidation, LooksLikeAValidationWindow) {
  TfrmShowValidation form;
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Validação"));
  EXPECT_TRUE(form.Memo1()->isReadOnly());
  EXPECT_EQ(form.btOk()->text(), QString("&OK"));
}

TEST(ShowValidation, OneMemoLineForEachLine) {
  struct Case {
    std::string text;
    QStringList lines;
  };
  const Case cases[] = {
      {"", {""}},
      {"erro 1\r\nerro 2\r\nerro 3", {"erro 1", "erro 2", "erro 3"}},
      {"única linha\r\n", {QString::fromUtf8("única linha")}},
      {"a\nb", {"a", "b"}},
  };
  TfrmShowValidation form;
  for (const Case& c : cases) {
    form.SetText(c.text);
    EXPECT_EQ(Lines(form), c.lines) << c.text;
  }
}

TEST(ShowValidation, ModalUntilOkAndReplacesTheTextEachTime) {
  TfrmShowValidation form;
  for (const char* text : {"primeira\r\nvez", "segunda"}) {
    bool sawModal = false;
    QTimer::singleShot(0, &form, [&] {
      sawModal = form.isVisible() && form.isModal();
      form.btOk()->click();
    });
    form.ShowValidation(text);
    EXPECT_TRUE(sawModal);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
  }
  EXPECT_EQ(Lines(form), QStringList{"segunda"});
}

}  // namespace
}  // namespace zel::gov

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
