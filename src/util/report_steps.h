// The step numbers of the routines that report failures (error_report.h
// names the routines): the N of "at line N" in the error report, one table
// per routine, named for what the step does.
//
// Numbers users report: never renumber. A step keeps its number when code
// moves around it, and a new step takes a number its routine's table does
// not use yet. Two names may share a number where a test and the step it
// guards were numbered alike. Gaps in a table are statements that cannot
// fail: they run without a step and never show in a report.
#ifndef TESSALINE_UTIL_REPORT_STEPS_H_
#define TESSALINE_UTIL_REPORT_STEPS_H_

namespace tessaline::steps {

// routine::kFormLoad: the window's start-up. Numbers users report: never
// renumber.
namespace form_load {
inline constexpr int kApplySkin = 100;
inline constexpr int kFindHandPointer = 102;
inline constexpr int kLoadHandPointer = 104;
inline constexpr int kSamplesUnrecorded = 108;
inline constexpr int kRecordSamples = 108;
inline constexpr int kTitleAndIcon = 130;
inline constexpr int kListColumnHeader = 132;
inline constexpr int kListColumnWidth = 134;
inline constexpr int kShowOutputFolder = 136;
inline constexpr int kRestoreSaveToFolder = 138;
inline constexpr int kRestoreSaveBesideSource = 140;
inline constexpr int kSaveToFolderChosen = 142;
inline constexpr int kEnableFolderFrame = 144;
inline constexpr int kDisableFolderFrame = 146;
inline constexpr int kStartImaging = 148;
inline constexpr int kImagingFailedMessage = 150;
}  // namespace form_load

// routine::kFormQueryUnload: closing the window. Numbers users report:
// never renumber.
namespace form_query_unload {
inline constexpr int kStopImaging = 100;
}  // namespace form_query_unload

// routine::kAddFiles: the "Add BMP File(s)" dialog. Numbers users report:
// never renumber.
namespace add_files {
inline constexpr int kPickFiles = 112;
inline constexpr int kSplitAnswer = 116;
inline constexpr int kAppendSingleFile = 122;
inline constexpr int kJoinPath = 136;
inline constexpr int kCollapsePath = 138;
inline constexpr int kAppendFile = 140;
}  // namespace add_files

// routine::kStartConverting: the conversion run. Numbers users report:
// never renumber.
namespace start_converting {
inline constexpr int kListEmpty = 104;
inline constexpr int kFolderMissing = 106;
inline constexpr int kYieldBeforeRun = 110;
inline constexpr int kCountItems = 116;
inline constexpr int kYieldBeforeItem = 118;
inline constexpr int kBusyPointer = 120;
inline constexpr int kShowProgress = 122;
inline constexpr int kReadItemText = 124;
inline constexpr int kShowItemCaption = 126;
inline constexpr int kYieldAfterCaption = 128;
inline constexpr int kSaveToFolderChosen = 130;
inline constexpr int kOutputInFolder = 132;
inline constexpr int kSaveBesideSourceChosen = 134;
inline constexpr int kOutputBesideSource = 136;
inline constexpr int kLoadSource = 138;
inline constexpr int kWriteOutput = 140;
inline constexpr int kDefaultPointer = 144;
inline constexpr int kClearProgress = 146;
inline constexpr int kIdleCaption = 148;
inline constexpr int kDoneMessage = 150;
inline constexpr int kImagingFailedMessage = 152;
inline constexpr int kNoFolderMessage = 154;
inline constexpr int kNoFilesMessage = 156;
}  // namespace start_converting

// routine::kAddFolder: the "Add All BMP File(s) In Folder" button. Numbers
// users report: never renumber.
namespace add_folder {
inline constexpr int kPickFolder = 104;
inline constexpr int kBusyPointer = 112;
inline constexpr int kStartFolderList = 114;
inline constexpr int kCollectSubFolders = 116;
inline constexpr int kFolderWithoutSeparator = 120;
inline constexpr int kListFiles = 122;
inline constexpr int kLeftOutName = 126;
inline constexpr int kJoinPath = 128;
inline constexpr int kAddableFile = 132;
inline constexpr int kAppendFile = 132;
inline constexpr int kDefaultPointer = 136;
inline constexpr int kRememberFolder = 334;
}  // namespace add_folder

// routine::kClearList: the "Clear List" button. Numbers users report: never
// renumber.
namespace clear_list {
inline constexpr int kClearFiles = 100;
}  // namespace clear_list

// routine::kLoadSamples: the "Load Sample/Example Files" button. Numbers
// users report: never renumber.
namespace load_samples {
inline constexpr int kLoadSamples = 100;
}  // namespace load_samples

// routine::kBrowseOutput: the output folder's "..." button. Numbers users
// report: never renumber.
namespace browse_output {
inline constexpr int kPickFolder = 100;
inline constexpr int kRememberFolder = 104;
inline constexpr int kShowFolderWithSeparator = 106;
inline constexpr int kShowFolder = 108;
}  // namespace browse_output

// routine::kGetSubDirectories: the window's sub-folder walk. A ScanProbe
// (filelist/folder_scan.h) is told the same numbers. Numbers users report:
// never renumber.
namespace get_sub_directories {
inline constexpr int kExamineEntry = 112;
inline constexpr int kYieldBeforeEntering = 114;
inline constexpr int kEnterEntry = 116;
inline constexpr int kListSubFolders = 118;
inline constexpr int kYieldBeforeKeeping = 156;
inline constexpr int kKeepSubFolder = 158;
}  // namespace get_sub_directories

}  // namespace tessaline::steps

#endif  // TESSALINE_UTIL_REPORT_STEPS_H_
