// main() for tests that need a QApplication; runs offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include "support/test_env.h"

int main(int argc, char** argv) {
  tessaline::testing::SetUpPrivateTestEnvironment();
#ifdef TESSALINE_TEST_FONT_DIR
  // Offscreen on Windows, Qt draws with the fonts of one folder and knows no
  // substitutes. Wine brings no Arial: the face with its metrics stands in,
  // as fontconfig has it stand in on Linux.
  qputenv("QT_QPA_FONTDIR", TESSALINE_TEST_FONT_DIR);
  QFont::insertSubstitution(QStringLiteral("Arial"),
                            QStringLiteral("Liberation Sans"));
#endif
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
