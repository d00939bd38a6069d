#include <gtest/gtest.h>

#include "platform/qt_dialogs.h"

namespace tessaline {
namespace {

TEST(QtDialogs, FilterTranslation) {
  EXPECT_EQ(QtNameFilters("BMP (*.bmp)|*.bmp|"), "BMP (*.bmp) (*.bmp)");
  EXPECT_EQ(QtNameFilters("Pictures|*.bmp;*.dib|All|*.*|"),
            "Pictures (*.bmp *.dib);;All (*.*)");
}

TEST(QtDialogs, PickedFilesJoinLikeTheDialogAnswer) {
  EXPECT_EQ(JoinPickedFiles({}), "");
  EXPECT_EQ(JoinPickedFiles({"/p/a.bmp"}), "/p/a.bmp");
  const QChar nul(0);
  EXPECT_EQ(JoinPickedFiles({"/p/a.bmp", "/p/b.bmp"}),
            QString("/p") + nul + "a.bmp" + nul + "b.bmp");
  EXPECT_EQ(JoinPickedFiles({"/a.bmp", "/b.bmp"}),
            QString("/") + nul + "a.bmp" + nul + "b.bmp");
}

}  // namespace
}  // namespace tessaline
