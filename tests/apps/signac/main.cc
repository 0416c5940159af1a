// GoogleTest with one QApplication for every case, on the offscreen platform
// unless the caller chose another (the discovery run sets nothing).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Brenvik");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
