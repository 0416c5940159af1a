// Checks a window's keyboard order: from `first`, Tab visits the widgets
// named in `order` and comes round to the first again, then Shift+Tab walks
// them back.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

namespace zel::test {

inline std::string FocusedName() {
  QWidget* f = QApplication::focusWidget();
  return f ? f->objectName().toStdString() : std::string("<nenhum>");
}

inline void ExpectTabOrder(QWidget* first, const std::vector<std::string>& order) {
  first->setFocus();
  ASSERT_EQ(FocusedName(), order[0]);
  for (std::size_t i = 1; i <= order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusedName(), order[i % order.size()]) << "Tab " << i;
  }
  for (std::size_t i = order.size(); i-- > 0;) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusedName(), order[i]) << "Shift+Tab " << i;
  }
}

}  // namespace zel::test
