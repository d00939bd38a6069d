// Start-up, the pointer rules and shut-down of the main window.
#include <QTimer>

#include "form_fixture.h"
#include "platform/dialogs.h"
#include "util/paths.h"

namespace tessaline::testing {
namespace {

using LoadTest = FormTest;

// Loading with no stored settings shows no dialog. It puts the desktop folder, ending in a
// separator, into the folder box and picks the save-to-folder option. It writes that folder back
// together with both option keys and starts the imaging library. The title, file count and pointer
// stay at their starting values.
TEST_F(LoadTest, FirstStartWithAnEmptyStore) {
  MainWindow& f = Load();
  EXPECT_TRUE(dialogs_.calls().empty());
  // DesktopFolder() itself must end in the separator, because the box text has to equal it and
  // also end with Separator().
  EXPECT_EQ(f.folder_box()->text(), DesktopFolder());
  EXPECT_TRUE(f.folder_box()->text().endsWith(Separator()));
  // The box's change handling wrote it back during the load, and picking
  // save_to_folder_option() from code wrote both option keys.
  EXPECT_EQ(Stored("Text1"), DesktopFolder());
  EXPECT_EQ(Stored("Option1"), "True");
  EXPECT_EQ(Stored("Option2"), "False");
  EXPECT_TRUE(f.save_to_folder_option()->isChecked());
  EXPECT_FALSE(f.save_beside_source_option()->isChecked());
  EXPECT_TRUE(f.folder_frame()->isEnabled());
  // In this window, 0 shows the arrow, 11 the busy wait cursor and 99 the hand, as
  // PointerValuesShowTheirCursors checks.
  EXPECT_EQ(f.mousePointer(), 0);
  EXPECT_FALSE(f.encoder_unavailable());
  EXPECT_FALSE(f.converting());
  // imaging_ counts starts, so exactly one start per load is expected.
  EXPECT_EQ(imaging_.starts, 1);
  EXPECT_EQ(f.windowTitle(), "Tessaline");
  EXPECT_EQ(ApplicationTitle(), "Tessaline");
  EXPECT_EQ(f.FileCount(), 0);
}

// Stored strings are read loosely as truth values: "1", "-1", "TRUE" and "2" count as true, and
// "0" and "false" count as false. At most one option ends up checked. When both read true, the
// folder option wins, because picking it stores the other as False.
TEST_F(LoadTest, StoredOptionCombinations) {
  const struct {
    const char* stored_to_folder;  // nullptr: absent
    const char* stored_beside_source;
    bool to_folder_checked, beside_source_checked;
  } cases[] = {
      {"False", "True", false, true},
      {"False", "False", false, false},
      {"True", "False", true, false},
      {"1", "0", true, false},
      {"-1", nullptr, true, false},
      {"TRUE", "false", true, false},
      {"0", "2", false, true},
      // Picking save_to_folder_option() at line 138 stores both keys through
      // its click handling, so line 140 then reads save_beside_source_option()
      // as False.
      {nullptr, "True", true, false},
      {"True", "True", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored_to_folder ? c.stored_to_folder : "-") +
                 "/" + (c.stored_beside_source ? c.stored_beside_source : "-"));
    // Each pass makes its own TempHome before writing, so only the settings of this case are
    // written under it.
    TempHome fresh;
    if (c.stored_to_folder) WriteSetting("Option1", c.stored_to_folder);
    if (c.stored_beside_source) WriteSetting("Option2", c.stored_beside_source);
    MainWindow& f = Load(false);
    EXPECT_EQ(f.save_to_folder_option()->isChecked(), c.to_folder_checked);
    EXPECT_EQ(f.save_beside_source_option()->isChecked(),
              c.beside_source_checked);
    // The frame, the box and the browse button are enabled exactly when the folder option is
    // checked, including the case where neither option is checked.
    EXPECT_EQ(f.folder_frame()->isEnabled(), c.to_folder_checked);
    EXPECT_EQ(f.folder_box()->isEnabled() && f.browse_button()->isEnabled(),
              c.to_folder_checked);
  }
}

// A stored value that is no truth value raises one warning and is skipped. The option keeps
// whatever state the earlier steps gave it, and the bad value stays in the store unchanged.
TEST_F(LoadTest, StoredValueThatIsNoTruthValueIsReportedAndPassedOver) {
  const struct {
    const char* key;
    const char* other;  // stored "False" under the other key first, if set
    int line;
    bool to_folder_checked, beside_source_checked;
  } cases[] = {
      // save_to_folder_option() keeps its designed state.
      {"Option1", nullptr, 138, true, false},
      // save_to_folder_option() was already cleared by line 138;
      // save_beside_source_option() stays as it was.
      {"Option2", "Option1", 140, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TempHome fresh;
    ScriptedDialogs dialogs;
    WriteSetting(c.key, "maybe");
    // For Option2, Option1 is stored as False, so the folder option is already cleared when the
    // bad value is met. This shows that the bad value re-checks nothing.
    if (c.other) WriteSetting(c.other, "False");
    dialogs.ExpectMessage();
    // The window is built here with this case's own dialogs rather than through Load(), so the one
    // expected message lands in dialogs and not in the fixture's dialogs_.
    MainWindow f(dialogs, Environment());
    f.OnLoad();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    // The warning text must match Report for the load routine with the case's own value. The title
    // and warning icon set it apart from the plain imaging message.
    EXPECT_EQ(dialogs.calls()[0].text, Report(routine::kFormLoad, 13, c.line));
    EXPECT_EQ(dialogs.calls()[0].title, "Application Error");
    EXPECT_EQ(dialogs.calls()[0].icon, MessageIcon::kWarning);
    EXPECT_EQ(f.save_to_folder_option()->isChecked(), c.to_folder_checked);
    EXPECT_EQ(f.save_beside_source_option()->isChecked(),
              c.beside_source_checked);
    EXPECT_EQ(f.folder_frame()->isEnabled(), c.to_folder_checked);
    EXPECT_EQ(Stored(c.key), "maybe");
  }
}

// Whatever is stored under Text1 (empty, nonexistent or with mixed separators) is shown and stored
// back unchanged. Unlike the first start, nothing adds a separator to it.
TEST_F(LoadTest, StoredFolderBoxTextIsShownAsItIs) {
  const char* cases[] = {"", "/no/such/folder", "relative\\mixed/"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TempHome fresh;
    WriteSetting("Text1", text);
    MainWindow& f = Load(false);
    EXPECT_EQ(f.folder_box()->text(), text);
    EXPECT_EQ(Stored("Text1"), text);
  }
}

// A false start result gives one plain OK message and marks the encoder unavailable. The window is
// still shown afterwards with Start enabled.
TEST_F(LoadTest, FailingImagingStartIsReportedOnceAndTheWindowStaysUsable) {
  imaging_.start_result = false;
  dialogs_.ExpectMessage();
  MainWindow& f = Load();
  ASSERT_EQ(dialogs_.calls().size(), 1u);
  EXPECT_EQ(dialogs_.calls()[0].text, "GDI+ Initialization Failed.");
  EXPECT_TRUE(dialogs_.calls()[0].title.isEmpty());  // the application title
  EXPECT_EQ(dialogs_.calls()[0].icon, MessageIcon::kNone);
  EXPECT_EQ(dialogs_.calls()[0].buttons, MessageButtons::kOk);
  EXPECT_TRUE(f.encoder_unavailable());
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(f.start_button()->isEnabled());
}

// A start that throws is reported first, and then the same plain failure message follows, so two
// messages are queued before the load.
TEST_F(LoadTest, ImagingStartThatThrowsGetsTheReportAndThenTheMessage) {
  imaging_.start_error = Error(errnum::kInvalidArgument);
  dialogs_.ExpectMessage();
  dialogs_.ExpectMessage();
  MainWindow& f = Load(false);
  EXPECT_EQ(dialogs_.messages(),
            QStringList({Report(routine::kFormLoad, 5, 148),
                         "GDI+ Initialization Failed."}));
  EXPECT_TRUE(f.encoder_unavailable());
}

// A skin file at x/o.cjs beside the program is applied byte for byte as the style sheet. The
// window and the option and folder frames then take the application palette's button colour as
// their window colour.
TEST_F(LoadTest, SkinFileColoursTheWindowAndAppliesTheSheet) {
  const QByteArray sheet = "QPushButton { color: #123456; }";
  WriteFile(program_ + "/x/o.cjs", sheet);
  MainWindow& f = Load();
  EXPECT_TRUE(f.skinned());
  EXPECT_EQ(f.styleSheet(), QString::fromUtf8(sheet));
  const QColor face = QApplication::palette().color(QPalette::Button);
  for (QWidget* w : {static_cast<QWidget*>(&f),
                     static_cast<QWidget*>(f.save_to_folder_option()),
                     static_cast<QWidget*>(f.save_beside_source_option()),
                     static_cast<QWidget*>(f.save_option_frame()),
                     static_cast<QWidget*>(f.folder_frame())}) {
    EXPECT_EQ(w->palette().color(QPalette::Window), face)
        << w->objectName().toStdString();
  }
}

// A folder at the skin's path is no skin: nothing is styled and the window colour stays white.
TEST_F(LoadTest, SkinThatIsAFolderIsNoSkin) {
  QDir().mkpath(program_ + "/x/o.cjs");
  MainWindow& f = Load();
  EXPECT_FALSE(f.skinned());
  EXPECT_EQ(f.palette().color(QPalette::Window), QColor(Qt::white));
}

TEST_F(LoadTest, ShippedSkinLoads) {
  Ship("x/o.cjs");
  MainWindow& f = Load();
  EXPECT_TRUE(f.skinned());
  EXPECT_TRUE(f.styleSheet().contains("QPushButton"));
}

// The shipped cursor is loaded at start-up but only shown once the pointer goes over a button.
// That sets 99 and a bitmap cursor whose hotspot is kept from the file.
TEST_F(LoadTest, HandPointerFromTheShippedCursorKeepsItsHotspot) {
  Ship("HAND-M.CUR");
  MainWindow& f = Load();
  EXPECT_TRUE(f.HasHandCursor());
  EXPECT_EQ(f.mousePointer(), 0);  // loading it changes nothing yet
  f.PointerOverButton();
  EXPECT_EQ(f.mousePointer(), 99);
  EXPECT_EQ(f.cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(f.cursor().hotSpot(), QPoint(12, 1));
}

// Without a cursor file, the value still becomes 99 but the shape is not a bitmap. A file that
// holds no cursor gives one report, and the load carries on to set the title.
TEST_F(LoadTest, MissingOrBrokenHandPointer) {
  {
    // The braces end the first window reference, so the second load can declare f again.
    MainWindow& f = Load(false);
    EXPECT_FALSE(f.HasHandCursor());
    f.PointerOverButton();
    EXPECT_EQ(f.mousePointer(), 99);
    EXPECT_NE(f.cursor().shape(), Qt::BitmapCursor);
  }
  WriteFile(program_ + "/HAND-M.CUR", "not a cursor");
  dialogs_.ExpectMessage();
  MainWindow& f = Load(false);
  EXPECT_EQ(dialogs_.messages(),
            QStringList{Report(routine::kFormLoad, 481, 104)});
  EXPECT_FALSE(f.HasHandCursor());
  EXPECT_EQ(f.windowTitle(), "Tessaline");  // the load went on
}

// AppTitleFor drops the last blank-separated word, then keeps dropping words while the result is
// too long. A name with no blank is kept whole, however long. For example, the eleven-word name
// loses Lambda (56 characters left), Kappa (50) and Iota (45), then Theta, leaving 39, where it
// stops.
TEST(AppTitleTest, DropsTheLastWordThenWordsUntilFortyCharacters) {
  const struct {
    const char* name;
    const char* title;
  } cases[] = {
      {"Tessaline", "Tessaline"},  // no blank to cut at: the whole name
      {"Quorvane Tessaline", "Quorvane"},
      {"A B C", "A B"},
      {"Exactly forty characters in this name x",
       "Exactly forty characters in this name"},
      {"Alpha Beta Gamma Delta Epsilon Zeta Eta Theta",
       "Alpha Beta Gamma Delta Epsilon Zeta Eta"},
      {"Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda",
       "Alpha Beta Gamma Delta Epsilon Zeta Eta"},
      {"Averyveryveryveryveryveryveryveryverylongword tail",
       "Averyveryveryveryveryveryveryveryverylongword"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppTitleFor(c.name), c.title) << c.name;
}

// ---------------------------------------------------------------- pointer

using PointerTest = FormTest;

// A move over the background, a frame or the list's viewport sets 0, and a move over any button
// sets 99. A move over the options, the folder box or the progress bar leaves the value alone. A
// busy value of 11 is never changed by a move.
TEST_F(PointerTest, MovesOverEachPartFollowTheRules) {
  Ship("HAND-M.CUR");
  MainWindow& f = Load();
  enum Rule { kToDefault, kToHand, kUnchanged };
  struct Target {
    const char* name;
    QWidget* widget;  // the widget the platform delivers the move to
    QPoint at;
    Rule rule;
  };
  const Target targets[] = {
      {"background", &f, {2, 2}, kToDefault},
      {"Frame2", f.save_option_frame(), {510, 60}, kToDefault},
      {"Frame3", f.folder_frame(), {450, 48}, kToDefault},
      {"PushButton1", f.add_files_button(), {20, 10}, kToHand},
      {"PushButton2", f.start_button(), {20, 10}, kToHand},
      {"PushButton4", f.add_folder_button(), {20, 10}, kToHand},
      {"PushButton6", f.clear_list_button(), {20, 10}, kToHand},
      {"PushButton7", f.load_samples_button(), {20, 10}, kToHand},
      {"PushButton9", f.browse_button(), {5, 5}, kToHand},
      {"Option1", f.save_to_folder_option(), {5, 5}, kUnchanged},
      {"Option2", f.save_beside_source_option(), {5, 5}, kUnchanged},
      {"Text1", f.folder_box(), {5, 5}, kUnchanged},
      {"ProgressBar1", f.progress_bar(), {5, 5}, kUnchanged},
      {"ListView1", f.file_list_view()->viewport(), {5, 5}, kToDefault},
  };
  for (const Target& t : targets) {
    // Each target is tried from each of the three values, so the rule that 11 is left alone is
    // checked on every part.
    for (const int before : {0, 11, 99}) {
      SCOPED_TRACE(std::string(t.name) + " from " + std::to_string(before));
      f.setMousePointer(before);
      SendMouse(t.widget, QEvent::MouseMove, t.at);
      // For example, moving from 0 onto a button gives 99, moving from 11 onto a button stays 11,
      // and moving from 99 onto Text1 stays 99.
      int expected = before;
      if (before != 11 && t.rule == kToDefault) expected = 0;
      if (before != 11 && t.rule == kToHand) expected = 99;
      EXPECT_EQ(f.mousePointer(), expected);
    }
  }
}

// Setting the value switches the cursor at once, and the value is also visible as the mousePointer
// property. Only 11 makes IsBusy true.
TEST_F(PointerTest, PointerValuesShowTheirCursors) {
  Ship("HAND-M.CUR");
  MainWindow& f = Load();
  f.setMousePointer(11);
  EXPECT_TRUE(f.IsBusy());
  EXPECT_EQ(f.cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(f.property("mousePointer").toInt(), 11);
  f.setMousePointer(99);
  EXPECT_FALSE(f.IsBusy());
  EXPECT_EQ(f.cursor().shape(), Qt::BitmapCursor);
  f.setMousePointer(0);
  EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
}

// ---------------------------------------------------------------- close

using CloseTest = FormTest;

// A false answer means the close is not refused. Every request stops imaging, and a stop that
// throws is reported once while still not refusing.
TEST_F(CloseTest, CloseRequestStopsImagingAndIsNeverRefused) {
  MainWindow& f = Load();
  EXPECT_FALSE(f.OnCloseRequested());
  EXPECT_EQ(imaging_.stops, 1);

  imaging_.stop_error = Error(errnum::kPermissionDenied);
  dialogs_.ExpectMessage();
  EXPECT_FALSE(f.OnCloseRequested());
  EXPECT_EQ(dialogs_.messages(),
            QStringList{Report(routine::kFormQueryUnload, 70, 100)});
}

// Closing ends the program for good, so the tests that close run in a
// process of their own.
TEST_F(CloseTest, StopRunsEvenWhenTheStartFailed) {
  InOwnProcess([&] {
    // The start fails here, so its message is expected. Closing must still stop imaging, hide the
    // window and ask for the program to be abandoned.
    imaging_.start_result = false;
    dialogs_.ExpectMessage();
    MainWindow& f = Load();
    EXPECT_TRUE(f.close());
    EXPECT_EQ(imaging_.stops, 1);
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(AbandonRequested());
  });
}

// The close arrives while code is yielding to the event loop. It throws Abandoned out of that
// yield, stops imaging once and shows nothing. A later click on the clear-list button does
// nothing, so the appended file stays.
TEST_F(CloseTest, ClosingAbandonsAHandlerWaitingInAYieldSilently) {
  InOwnProcess([&] {
    MainWindow& f = Load();
    f.AppendFile("/a.bmp");
    // A zero-delay timer runs the close from inside one of the yields, not before the loop starts.
    QTimer::singleShot(0, &f, [&f] { f.close(); });
    bool abandoned = false;
    try {
      // The bound of 10000 yields only keeps the loop finite if the close never comes.
      for (int i = 0; i < 10000; ++i) YieldToEventLoop();
    } catch (const Abandoned&) {
      abandoned = true;
    }
    EXPECT_TRUE(abandoned);
    EXPECT_EQ(imaging_.stops, 1);
    EXPECT_TRUE(dialogs_.calls().empty());
    // No handler of the program runs any more.
    f.clear_list_button()->click();
    EXPECT_EQ(f.FileCount(), 1);
  });
}

}  // namespace
}  // namespace tessaline::testing
