// The main window. Its controls keep their designed names so that every
// handler reads like the window it belongs to. The handlers of the buttons
// live in their own source files (form1_*.cpp), one per task.
#ifndef TESSALINE_APP_FORM1_H_
#define TESSALINE_APP_FORM1_H_

#include <QCursor>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

#include "filelist/file_list.h"
#include "platform/error.h"
#include "util/pointers.h"

namespace tessaline {

namespace imaging {
class Picture;
}

class Dialogs;
class ErrorTrap;
class ImagingSessionApi;

// The progress bar: a percentage (fractions allowed) and a caption drawn in
// the bar.
class ProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit ProgressBar(QWidget* parent = nullptr);
  double Value() const { return value_; }
  // Clamped to 0..100.
  void SetValue(double percent);
  QString Text() const { return caption_; }
  void SetText(const QString& caption);
  QString text() const override { return caption_; }

 private:
  double value_ = 0;
  QString caption_;
};

// Holds the loaded source picture. It is never shown.
class PictureBox : public QWidget {
  Q_OBJECT

 public:
  explicit PictureBox(QWidget* parent = nullptr);
  void setVisible(bool visible) override;

  std::shared_ptr<const imaging::Picture> Picture;
};

class Form1 : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int mousePointer READ mousePointer WRITE setMousePointer)

 public:
  // `dialogs` and `imaging` must outlive the window; with no `imaging`, the
  // program's own engine is used.
  explicit Form1(Dialogs& dialogs, ImagingSessionApi* imaging = nullptr,
                 QWidget* parent = nullptr);
  ~Form1() override;

  // The load handler; run once before the window is first shown.
  void Form_Load();
  // The close request: stops the imaging engine; never refuses (returns
  // false = not cancelled).
  bool Form_QueryUnload();
  // Ends the program at once: a run or scan waiting in a yield is abandoned.
  void Form_Unload();

  Dialogs& dialogs() { return dialogs_; }
  ImagingSessionApi& imaging() { return *imaging_; }

  // 0 default, 11 hourglass (busy), 99 the hand pointer.
  int mousePointer() const { return mouse_pointer_; }
  void setMousePointer(int value);
  bool IsBusy() const { return mouse_pointer_ == kPointerBusy; }
  // The hand pointer read at start-up, if any.
  bool HasHandCursor() const { return hand_cursor_.has_value(); }

  // The file list (positions from 1).
  FileListModel& FileList() { return ListView1->list(); }
  void AppendFile(const QString& path) { FileList().Append(path); }
  int FileCount() const { return ListView1->list().Count(); }
  QString FileText(int index) const { return ListView1->list().Text(index); }
  void RemoveFile(int index) { FileList().Remove(index); }
  void ClearFiles() { FileList().Clear(); }

  // The controls, under their designed names.
  FileListView* ListView1;
  QPushButton* PushButton1;  // "Add BMP File(s)"
  QPushButton* PushButton4;  // "Add All BMP File(s) In Folder"
  QPushButton* PushButton6;  // "Clear List"
  QPushButton* PushButton7;  // "Load Sample/Example Files"
  QGroupBox* Frame2;         // "Save Option"
  QRadioButton* Option1;     // "Save results to this folder:"
  QGroupBox* Frame3;
  QLineEdit* Text1;
  QPushButton* PushButton9;  // "..."
  QRadioButton* Option2;     // "Save results in folder of original file"
  QPushButton* PushButton2;  // "Start Converting"
  ProgressBar* ProgressBar1;
  PictureBox* Creator;

  // A conversion run is under way.
  bool Converting = false;
  // The imaging engine could not start at load.
  bool GdiPlusFailed = false;

  // Handlers. Buttons call these; tests call them directly.
  void PushButton1_Click();                              // form1_add_files.cpp
  void ListView1_OLEDragDrop(const QStringList& paths);  // form1_add_files.cpp
  void PushButton4_Click();                              // form1_add_folder.cpp
  void PushButton2_Click();                              // form1_convert.cpp
  void PushButton7_Click();                              // form1_samples.cpp
  void RecordSamplesStep();                              // form1_samples.cpp
  void PushButton6_Click();                              // "Clear List"
  void PushButton9_Click();                              // output-folder browse
  void Option1_Click();
  void Option2_Click();
  void Text1_Change();

  // Pointer handlers (the pointer moved over a part of the window).
  void PointerOverBackground();  // the window, Frame2, Frame3, the list
  void PointerOverButton();

  // Skins the window when x/o.cjs is beside the program.
  void ApplySkin();
  // Whether ApplySkin found and applied the skin.
  bool skinned() const { return skinned_; }
  void SetAppTitle();

  // Enables Frame3 exactly while Option1 is chosen.
  void UpdateFrame3();
  // Sets the folder box from code; a failure of the change handling it
  // raises is thrown to the caller.
  void SetText1(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The parts of the "Start Converting" run (form1_convert.cpp); each keeps
  // the step numbers its error reports show.
  struct Run;
  enum class RunEnding { kDone, kImagingFailed, kNoFolder, kNoFiles };
  RunEnding CheckReadiness(ErrorTrap& trap);
  void ConvertListedFiles(ErrorTrap& trap, Run& run);
  void BeginItem(ErrorTrap& trap, Run& run);
  bool ChooseOutput(ErrorTrap& trap, Run& run);
  bool LoadItem(ErrorTrap& trap, Run& run);
  void WriteItem(Run& run, bool loaded, bool have_output);
  void ResetProgress(ErrorTrap& trap);
  void ShowEnding(ErrorTrap& trap, RunEnding ending, const Run* run);

  void BuildControls();
  void WireHandlers();
  // Runs a handler from an event: nothing once the program is ending, and a
  // run abandoned by the close ends silently.
  template <typename F>
  void Dispatch(F&& handler);

  Dialogs& dialogs_;
  std::unique_ptr<ImagingSessionApi> own_imaging_;
  ImagingSessionApi* imaging_;
  int mouse_pointer_ = kPointerDefault;
  std::optional<QCursor> hand_cursor_;
  bool skinned_ = false;
  // Where the change handling of a text set from code leaves its failure.
  std::optional<Error>* text_change_failure_ = nullptr;
};

// The application title: the product name cut before its last blank, again
// while longer than 40 characters; a name without a blank stays whole.
QString AppTitleFor(const QString& product_name);

// The folder picker: `owner`, `title`, `initial_folder`; the chosen folder
// without a trailing separator except the root, or "" on cancel.
QString BrowseForFolder(Dialogs& dialogs, QWidget* owner, const QString& title,
                        const QString& initial_folder);

}  // namespace tessaline

#endif  // TESSALINE_APP_FORM1_H_
