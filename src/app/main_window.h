// The main window. Its parts live in their own source files
// (main_window_*.cpp), one per task: the layout, the start-up, the pointer,
// the close and each button's handler. Each control's objectName() keeps its
// designed name (PushButton2, Option1, Text1, ...) because the settings and
// the error reports use those names; the C++ names say what the control does.
// The names shared between the parts are in window_names.h.
#ifndef TESSALINE_APP_MAIN_WINDOW_H_
#define TESSALINE_APP_MAIN_WINDOW_H_

#include <QCursor>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/picture_box.h"
#include "app/progress_bar.h"
#include "app/window_environment.h"
#include "filelist/file_list.h"
#include "platform/error.h"
#include "util/pointers.h"

namespace tessaline {

class Dialogs;
class ErrorTrap;

class MainWindow : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int mousePointer READ mousePointer WRITE setMousePointer)

 public:
  // `dialogs` must outlive the window.
  explicit MainWindow(Dialogs& dialogs, WindowEnvironment environment = {},
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  // The load handler; run once before the window is first shown.
  void OnLoad();
  // The close request: stops the imaging engine; never refuses (returns
  // false = not cancelled).
  bool OnCloseRequested();
  // Ends the program at once: a run or scan waiting in a yield is abandoned.
  void EndProgram();

  Dialogs& dialogs() { return dialogs_; }
  // The folder of the program's shipped files.
  const QString& program_folder() const { return environment_.program_folder; }

  // 0 default, 11 hourglass (busy), 99 the hand pointer.
  int mousePointer() const { return mouse_pointer_; }
  Pointer pointer() const { return static_cast<Pointer>(mouse_pointer_); }
  void setMousePointer(int value);
  void SetPointer(Pointer pointer) {
    setMousePointer(static_cast<int>(pointer));
  }
  bool IsBusy() const { return pointer() == Pointer::kBusy; }
  // The hand pointer read at start-up, if any.
  bool HasHandCursor() const { return hand_cursor_.has_value(); }

  // The file list (positions from 1).
  FileListModel& FileList() { return file_list_view_->list(); }
  void AppendFile(const QString& path) { FileList().Append(path); }
  int FileCount() const { return file_list_view_->list().Count(); }
  QString FileText(int index) const {
    return file_list_view_->list().Text(index);
  }
  void RemoveFile(int index) { FileList().Remove(index); }
  void ClearFiles() { FileList().Clear(); }

  // The controls (objectName() gives each one's designed name).
  FileListView* file_list_view() const { return file_list_view_; }
  QPushButton* add_files_button() const { return add_files_button_; }
  QPushButton* add_folder_button() const { return add_folder_button_; }
  QPushButton* clear_list_button() const { return clear_list_button_; }
  QPushButton* load_samples_button() const { return load_samples_button_; }
  QGroupBox* save_option_frame() const { return save_option_frame_; }
  QRadioButton* save_to_folder_option() const { return save_to_folder_option_; }
  QGroupBox* folder_frame() const { return folder_frame_; }
  QLineEdit* folder_box() const { return folder_box_; }
  QPushButton* browse_button() const { return browse_button_; }
  QRadioButton* save_beside_source_option() const {
    return save_beside_source_option_;
  }
  QPushButton* start_button() const { return start_button_; }
  ProgressBar* progress_bar() const { return progress_bar_; }
  PictureBox* picture_holder() const { return picture_holder_; }

  // A conversion run is under way.
  bool converting() const { return converting_; }
  // The imaging engine could not start at load.
  bool encoder_unavailable() const { return encoder_unavailable_; }
  void set_encoder_unavailable(bool value) { encoder_unavailable_ = value; }

  // Handlers. Buttons call these; tests call them directly.
  void OnAddFiles();                              // main_window_add_files.cpp
  void OnFilesDropped(const QStringList& paths);  // main_window_add_files.cpp
  void OnAddFolder();                             // main_window_add_folder.cpp
  void OnStartConverting();                       // main_window_convert.cpp
  void OnLoadSamples();                           // main_window_samples.cpp
  void RecordSamplesStep();                       // main_window_samples.cpp
  void OnClearList();                             // main_window_clear_list.cpp
  // The output folder: main_window_output_folder.cpp.
  void OnBrowseOutputFolder();
  void OnSaveToFolderChosen();
  void OnSaveBesideSourceChosen();
  void OnFolderTextChanged();
  // Enables folder_frame_ exactly while save_to_folder_option_ is chosen.
  void UpdateFolderFrame();
  // Sets the folder box from code; a failure of the change handling it
  // raises is thrown to the caller.
  void SetFolderText(const QString& text);

  // Pointer handlers (the pointer moved over a part of the window);
  // main_window_pointer.cpp.
  void PointerOverBackground();  // the window, save_option_frame_,
                                 // folder_frame_, the list
  void PointerOverButton();

  // Skins the window when x/o.cjs is beside the program;
  // main_window_startup.cpp, as the load and the title are.
  void ApplySkin();
  // Whether ApplySkin found and applied the skin.
  bool skinned() const { return skinned_; }
  void SetAppTitle();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The parts of the "Start Converting" run (main_window_convert.cpp); each
  // keeps the step numbers its error reports show.
  struct Run;
  enum class RunEnding { kDone, kImagingFailed, kNoFolder, kNoFiles };
  RunEnding CheckReadiness(ErrorTrap& trap);
  void ConvertListedFiles(ErrorTrap& trap, Run& run);
  void BeginItem(ErrorTrap& trap, Run& run);
  bool ChooseOutput(ErrorTrap& trap, Run& run);
  bool LoadItem(ErrorTrap& trap, Run& run);
  void LookAhead(Run& run);
  void SettleAhead(Run& run);
  void WriteItem(Run& run, bool loaded, bool have_output);
  void ResetProgress(ErrorTrap& trap);
  void ShowEnding(ErrorTrap& trap, RunEnding ending, const Run* run);

  // The controls as designed: frame, list and buttons, the save option,
  // white faces, tab order (main_window_layout.cpp).
  void BuildControls();
  void SetUpFrame();
  void CreateListAndButtons();
  void CreateSaveOption();
  void PaintFacesWhite();
  void SetTabOrder();
  void WireHandlers();
  // Runs a handler from an event: nothing once the program is ending, and a
  // run abandoned by the close ends silently.
  template <typename F>
  void Dispatch(F&& handler);

  FileListView* file_list_view_;
  QPushButton* add_files_button_;        // "Add BMP File(s)"
  QPushButton* add_folder_button_;       // "Add All BMP File(s) In Folder"
  QPushButton* clear_list_button_;       // "Clear List"
  QPushButton* load_samples_button_;     // "Load Sample/Example Files"
  QGroupBox* save_option_frame_;         // "Save Option"
  QRadioButton* save_to_folder_option_;  // "Save results to this folder:"
  QGroupBox* folder_frame_;              // holds the folder box and "..."
  QLineEdit* folder_box_;
  QPushButton* browse_button_;               // "..."
  QRadioButton* save_beside_source_option_;  // "Save results in folder of
                                             // original file"
  QPushButton* start_button_;                // "Start Converting"
  ProgressBar* progress_bar_;
  PictureBox* picture_holder_;
  bool converting_ = false;
  bool encoder_unavailable_ = false;

  // The file `name` in the program folder.
  QString ProgramFile(const QString& name) const;

  Dialogs& dialogs_;
  const WindowEnvironment environment_;
  int mouse_pointer_ = static_cast<int>(Pointer::kDefault);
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

#endif  // TESSALINE_APP_MAIN_WINDOW_H_
