// Qt's standard texts come out in Portuguese once the shared loader ran, as
// the engine's windows and our programs run it.
#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QPushButton>

#include <string>

#include "../../support/zel_test.h"
#include "offscreen.h"
#include "zel/report/report.h"

namespace zel::report {
namespace {

std::string Texto(QDialogButtonBox::StandardButton b) {
  QDialogButtonBox caixa(b);
  return caixa.button(b)->text().remove('&').toStdString();
}

TEST(ReportTranslations, StandardButtonsSpeakPortuguese) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_FALSE(InstallQtTranslations());  // no application yet
  // The engine's own application, made by its first export.
  test::TempDir dir;
  Job job;
  job.templateFile =
      test::WriteFile(dir.Path() + "modelo.rtm", "<?xml version=\"1.0\"?>\n<report><text>x</text></report>\n");
  RenderHtml(job);
  ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
  EXPECT_EQ(Texto(QDialogButtonBox::Close), "Close");  // exports leave the host's texts alone
  ASSERT_TRUE(InstallQtTranslations());
  EXPECT_EQ(Texto(QDialogButtonBox::Close), "Fechar");
  EXPECT_EQ(Texto(QDialogButtonBox::Save), "Salvar");
  EXPECT_EQ(Texto(QDialogButtonBox::Cancel), "Cancelar");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").left(11).toStdString(), "Procurar em");
  // The "Tipo" column of the file dialogs; Qt's own pt_BR file lacks it.
  QAbstractFileIconProvider tipos;
  EXPECT_EQ(tipos.type(QFileInfo(QString::fromStdString(dir.Path()))).toStdString(), "Pasta");
  EXPECT_TRUE(InstallQtTranslations());  // once is enough
}

}  // namespace
}  // namespace zel::report
