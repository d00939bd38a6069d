#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <functional>

#include "platform/qt_dialogs.h"
#include "support/temp_home.h"

namespace tessaline {
namespace {

// The parts of a dialog answer, joined by NUL characters.
// A path of the table as the platform's dialog gives it ("/p" is "C:/p" on
// Windows) and as the answer spells it (native separators).
QString Picked(const QString& path) {
#ifdef _WIN32
  return QStringLiteral("C:") + path;
#else
  return path;
#endif
}
QString Native(const QString& part) {
  return QDir::toNativeSeparators(part.startsWith('/') ? Picked(part) : part);
}
QString Answer(const QStringList& parts) {
  QStringList native;
  for (const QString& part : parts) native.append(Native(part));
  return native.join(QChar(0));
}

TEST(QtDialogs, FilterTranslation) {
  const struct {
    const char* filter;
    const char* qt;
  } cases[] = {
      // The description names its patterns already: shown once.
      {"BMP (*.bmp)|*.bmp|", "BMP (*.bmp)"},
      {"Pictures (*.bmp;*.dib)|*.bmp;*.dib|", "Pictures (*.bmp *.dib)"},
      {"Pictures|*.bmp;*.dib|All|*.*|", "Pictures (*.bmp *.dib);;All (*.*)"},
      // Parentheses that do not name the patterns are part of the text.
      {"Bitmaps (Windows)|*.bmp|", "Bitmaps (Windows) (*.bmp)"},
      {"BMP (*.dib)|*.bmp|", "BMP (*.dib) (*.bmp)"},
  };
  for (const auto& c : cases) EXPECT_EQ(QtNameFilters(c.filter), c.qt);
}

TEST(QtDialogs, PickedFilesJoinLikeTheDialogAnswer) {
  const struct {
    QStringList picked;
    QString answer;
  } cases[] = {
      {{}, ""},
      {{"/p/a.bmp"}, Native("/p/a.bmp")},
      {{"/p/a.bmp", "/p/b.bmp"}, Answer({"/p", "a.bmp", "b.bmp"})},
      {{"/a.bmp", "/b.bmp"}, Answer({"/", "a.bmp", "b.bmp"})},
      // Files from several folders: each one outside the first file's folder
      // keeps its full path, in the order picked.
      {{"/p/a.bmp", "/q/b.bmp", "/p/c.bmp"},
       Answer({"/p", "a.bmp", "/q/b.bmp", "c.bmp"})},
      {{"/p/x/a.bmp", "/p/b.bmp"}, Answer({"/p/x", "a.bmp", "/p/b.bmp"})},
      {{"/a.bmp", "/p/b.bmp"}, Answer({"/", "a.bmp", "/p/b.bmp"})},
      {{"/p/a.bmp", "/P/b.bmp"}, Answer({"/p", "a.bmp", "/P/b.bmp"})},
      {{"/p/a.bmp", "/q/b.bmp", "/r/c.bmp"},
       Answer({"/p", "a.bmp", "/q/b.bmp", "/r/c.bmp"})},
  };
  for (const auto& c : cases) {
    QStringList picked;
    for (const QString& path : c.picked) picked.append(Picked(path));
    EXPECT_EQ(JoinPickedFiles(picked), c.answer)
        << c.picked.join(' ').toStdString();
  }
}

// The real file dialog, answered the way a user does: names typed in its
// "File name" box, then its Open button.
class RealFileDialogTest : public ::testing::Test {
 protected:
  // This executable's main makes no application; the platform is offscreen.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "platform_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Runs `answer` on the file dialog once it is open and waiting.
  static void WhenOpen(std::function<void(QFileDialog&)> answer,
                       int tries = 1000) {
    QTimer::singleShot(0, [answer, tries] {
      if (auto* dialog =
              qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
        answer(*dialog);
      else if (tries > 0)
        WhenOpen(answer, tries - 1);
      else
        ADD_FAILURE() << "no file dialog opened";
    });
  }

  static QString Pick(const QString& folder, const QString& typed) {
    WhenOpen([=](QFileDialog& dialog) {
      dialog.setDirectory(folder);
      auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
      auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
      if (!name || !buttons) {
        ADD_FAILURE() << "the dialog's name box or buttons are missing";
        return dialog.reject();
      }
      name->setText(typed);
      buttons->button(QDialogButtonBox::Open)->click();
      if (dialog.isVisible()) {
        ADD_FAILURE() << "the dialog refused " << typed.toStdString();
        dialog.reject();
      }
    });
    return QtDialogs().OpenFileNames(nullptr, "Add", "BMP (*.bmp)|*.bmp|");
  }

  testing::TempHome home_;
  QTemporaryDir dir_;
  static inline QApplication* app_ = nullptr;
};

TEST_F(RealFileDialogTest, ShowsTheFilterOnceAndListsBitmaps) {
  WhenOpen([](QFileDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Add BMP");
    EXPECT_EQ(dialog.nameFilters(), QStringList({"BMP (*.bmp)"}));
    if (auto* types = dialog.findChild<QComboBox*>("fileTypeCombo"))
      EXPECT_EQ(types->currentText(), "BMP (*.bmp)");
    else
      ADD_FAILURE() << "no \"Files of type\" box";
    // The patterns the dialog lists its folder by.
    if (auto* model = dialog.findChild<QFileSystemModel*>())
      EXPECT_EQ(model->nameFilters(), QStringList({"*.bmp"}));
    else
      ADD_FAILURE() << "no file system model";
    dialog.reject();
  });
  EXPECT_EQ(QtDialogs().OpenFileNames(nullptr, "Add BMP", "BMP (*.bmp)|*.bmp|"),
            "");
}

TEST_F(RealFileDialogTest, EachPickedFileKeepsItsFolder) {
  const QString one = dir_.filePath("one");
  const QString two = dir_.filePath("two");
  for (const QString& file : {one + "/a.bmp", one + "/b.bmp", two + "/c.bmp"})
    testing::WriteFile(file, "x");
  const struct {
    QString typed;
    QString answer;
  } cases[] = {
      {"a.bmp", Native(one + "/a.bmp")},
      {"\"b.bmp\" \"a.bmp\"", Answer({one, "b.bmp", "a.bmp"})},
      {"\"b.bmp\" \"" + two + "/c.bmp\" \"a.bmp\"",
       Answer({one, "b.bmp", two + "/c.bmp", "a.bmp"})},
      {"\"../two/c.bmp\" \"a.bmp\"", Answer({two, "c.bmp", one + "/a.bmp"})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pick(one, c.typed), c.answer) << c.typed.toStdString();
}

// The real message box: details go to its details area as plain text, to
// read, select and copy; a box without details has no such area.
using RealMessageBoxTest = RealFileDialogTest;

TEST_F(RealMessageBoxTest, DetailsGoToTheDetailsArea) {
  const QString cases[] = {
      QString(),
      QStringLiteral("Not converted (2 files):\n\n/p/<b>a</b>.bmp \u2014 "
                     "cancelled\n/p/c.bmp \u2014 not a regular file"),
  };
  for (const QString& details : cases) {
    SCOPED_TRACE(details.toStdString());
    bool seen = false;
    std::function<void(int)> answer = [&](int tries) {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) {
        if (tries > 0)
          QTimer::singleShot(0, [&answer, tries] { answer(tries - 1); });
        else
          ADD_FAILURE() << "no message box opened";
        return;
      }
      seen = true;
      EXPECT_EQ(box->text(), "Done.");
      EXPECT_EQ(box->detailedText(), details);
      auto* area = box->findChild<QTextEdit*>();
      if (details.isEmpty()) {
        EXPECT_EQ(area, nullptr);
      } else if (area) {
        EXPECT_EQ(area->toPlainText(), details);
        EXPECT_TRUE(area->isReadOnly());
        EXPECT_TRUE(area->textInteractionFlags() & Qt::TextSelectableByMouse);
      } else {
        ADD_FAILURE() << "no details area";
      }
      box->button(QMessageBox::Ok)->click();
    };
    QTimer::singleShot(0, [&answer] { answer(1000); });
    QtDialogs().ShowPlain(nullptr, QStringLiteral("Done."), details);
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace tessaline
