// The viewer's string table: every user-visible text, by its resource number, in UTF-8.
#pragma once

namespace norvik::strings {

// Titles.
inline constexpr const char* kAppTitle = "Norvik Viewer";  // 128, 57344

// Status labels.
inline constexpr const char* kPlaying = "撥放中";  // 61204
inline constexpr const char* kPaused = "暫停";     // 61205

// Button tooltips.
inline constexpr const char* kTipExit = "結束程式";          // 61215
inline constexpr const char* kTipPlay = "播放";              // 61216
inline constexpr const char* kTipSearch = "進階搜尋";        // 61217
inline constexpr const char* kTipStop = "停止";              // 61218
inline constexpr const char* kTipPause = "暫停";             // 61219
inline constexpr const char* kTipNext = "下一個";            // 61220
inline constexpr const char* kTipPrev = "上一個";            // 61221
inline constexpr const char* kTipSpeedUp = "快播";           // 61222
inline constexpr const char* kTipSpeedDown = "慢播";         // 61223
inline constexpr const char* kTipFirst = "第一張";           // 61224
inline constexpr const char* kTipLast = "最後一張";          // 61225
inline constexpr const char* kTipZoomIn = "放大";            // 61226
inline constexpr const char* kTipZoomOut = "縮小";           // 61227
inline constexpr const char* kTipEventList = "事件列表";     // 61228
inline constexpr const char* kTipImageProcess = "影像處理";  // 61229

// Recording types.
inline constexpr const char* kTypeContinuous = "全程錄影";  // 61212
inline constexpr const char* kTypeMotion = "動態偵測錄影";  // 61213
inline constexpr const char* kTypeIo = "IO錄影";            // 61214

// Search messages.
inline constexpr const char* kNothingFound = "在指定的條件下內, 未搜尋到符合的錄影檔案.";  // 61230
inline constexpr const char* kTooManyFiles = "搜尋檔案太多,請縮小搜尋範圍.";                // 61231
inline constexpr const char* kBadCriteria = "搜尋條件錯誤";                                   // 61233
inline constexpr const char* kFileGone =
    "檔案已不存在 , 可能已被Recycle機制刪除.\n請重新搜尋.";  // 61234

// Event list dialog.
inline constexpr const char* kEventListTitle = "事件列表";          // dialog 135
inline constexpr const char* kEventListRange = "選擇時段";          // dialog 135
inline constexpr const char* kEventListBegin = "起始時間:";         // dialog 135
inline constexpr const char* kEventListEnd = "終止時間:";           // dialog 135
inline constexpr const char* kEventListDash = "----";               // dialog 135
inline constexpr const char* kEventListModes = "選擇錄影模式";      // dialog 135
inline constexpr const char* kEventListContinuous = "全程錄影";     // dialog 135, 1076
inline constexpr const char* kEventListMotion = "動態偵測";         // dialog 135, 1077
inline constexpr const char* kEventListIo = "I/O模式";              // dialog 135, 1078
inline constexpr const char* kEventListCameras = "選擇攝影機";      // dialog 135
inline constexpr const char* kEventListSearch = "搜尋";             // dialog 135, 1075
inline constexpr const char* kEventListPlay = "播放";               // dialog 135, 1
inline constexpr const char* kEventListCancel = "取消";             // dialog 135, 2
inline constexpr const char* kColumnCameraId = "攝影機ID";          // 61209
inline constexpr const char* kColumnTime = "時間";                  // 61210
inline constexpr const char* kColumnEventType = "事件類型";         // 61211
inline constexpr const char* kColumnIndex = "index";                // list column 3 of dialog 135

// Advanced search dialog.
inline constexpr const char* kAdvSearchTitle = "進階搜尋對話窗";    // 130 caption
inline constexpr const char* kAdvSearchPeriod = "撥放時段";          // 130 group box
inline constexpr const char* kAdvSearchBeginTime = "起始時間:";      // 130 static
inline constexpr const char* kAdvSearchEndTime = "終止時間:";        // 130 static
inline constexpr const char* kAdvSearchDash = "----";                // 130 static
inline constexpr const char* kAdvSearchSearch = "搜尋";              // 130, button 1096
inline constexpr const char* kAdvSearchSelectAll = "Select All";     // 130, check box 1100
inline constexpr const char* kAdvSearchPlay = "播放";                // 130, button 1021
inline constexpr const char* kAdvSearchCancel = "取消";              // 130, button 1022

// The camera list.
inline constexpr const char* kAdvSearchCameraColumn = "攝影機ID";    // 61209
inline constexpr const char* kAdvSearchCameraRow = "Camera %d";      // row text, not a resource

// The legend labels are the recording type texts 61212-61214 (kTypeContinuous, kTypeMotion,
// kTypeIo); the messages are 61230 (kNothingFound) and 61231 (kTooManyFiles) of strings.h.

// Image processing dialog, snapshot save and print.
inline constexpr const char* kImageDialogCaption = "影像處理";  // dialog 133
inline constexpr const char* kImageSave = "儲存檔案...";        // 1 (default button)
inline constexpr const char* kImageCancel = "取消";             // 2
inline constexpr const char* kImageGray = "灰階";               // 1045
inline constexpr const char* kImageReset = "重設";              // 1046
inline constexpr const char* kImageSharpen = "銳利";            // 1048
inline constexpr const char* kImageSmooth = "平滑";             // 1049
inline constexpr const char* kImagePrint = "列印...";           // 1068
inline constexpr const char* kImageBrightness = "亮度";         // beside trackbar 1038
inline constexpr const char* kImageContrast = "對比";           // beside trackbar 1039
inline constexpr const char* kImageScaleLow = "-100";           // trackbar scale, left
inline constexpr const char* kImageScaleMid = "0";              // trackbar scale, middle
inline constexpr const char* kImageScaleHigh = "100";           // trackbar scale, right

// Snapshot save: the file dialog's default extension and filter (pairs of description and
// pattern separated by '|', ended by "||").
inline constexpr const char* kSnapshotDefaultExtension = "bmp";
inline constexpr const char* kSnapshotFilter =
    "BMP Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg|PNG Files (*.png)|*.png|All Files "
    "(*.*)|*.*||";

// Print: the document name of the printed page.
inline constexpr const char* kPrintDocumentName = "DVR Capture Image";

// Export from the search dialogs' context menus (texts of this viewer, no resource number).
inline constexpr const char* kExportMenu = "匯出...";                 // context menu item
inline constexpr const char* kExportFolderTitle = "選擇匯出資料夾";   // folder chooser caption
inline constexpr const char* kExportProgressTitle = "匯出";           // progress dialog caption
inline constexpr const char* kExportCamera = "攝影機 %1";             // label of a camera's bar
inline constexpr const char* kExportCancel = "取消";                  // progress dialog button
inline constexpr const char* kExportCancelling = "正在取消...";       // after Cancel
inline constexpr const char* kExportDone = "匯出完成：%1";            // %1: the folder
inline constexpr const char* kExportFailed = "匯出失敗：%1";          // %1: the reason
// %1: the folder, %2: how many listed recordings could not be exported, %3: one per line
inline constexpr const char* kExportDoneWithHoles = "匯出完成：%1\n\n%2 個錄影檔無法完整匯出（已記錄於 report.html 與 manifest.json）：\n%3";

// Motion search of one camera from the advanced search's context menu (texts of this viewer,
// no resource number).
inline constexpr const char* kMotionMenu = "移動搜尋...";                    // context menu item
inline constexpr const char* kMotionTitle = "移動搜尋 - 攝影機 %1";          // %1: the camera
inline constexpr const char* kMotionRangePicture = "搜尋起點畫面：%1";       // %1: its time
inline constexpr const char* kMotionPeakPicture = "最大變動畫面：%1　強度 %2%";  // time, percent
inline constexpr const char* kMotionNoPicture = "沒有可顯示的畫面";
inline constexpr const char* kMotionRegionHint = "偵測區域：按住左鍵拖曳選取格子，按住右鍵拖曳取消。";
inline constexpr const char* kMotionRegionWhole = "未選取任何格子：搜尋整個畫面。";
inline constexpr const char* kMotionRegionCells = "已選取 %1 格（共 %2 格）。";
inline constexpr const char* kMotionClearRegion = "清除區域";
inline constexpr const char* kMotionSensitivity = "靈敏度 (1-10)：";
inline constexpr const char* kMotionMinArea = "最小變動範圍（佔區域的百分比）：";
inline constexpr const char* kMotionMinAreaSuffix = " %";
inline constexpr const char* kMotionSearch = "搜尋";
inline constexpr const char* kMotionCancel = "取消";
inline constexpr const char* kMotionPlay = "播放";
inline constexpr const char* kMotionClose = "關閉";
inline constexpr const char* kMotionColumnBegin = "開始";
inline constexpr const char* kMotionColumnEnd = "結束";
inline constexpr const char* kMotionColumnLength = "長度";
inline constexpr const char* kMotionColumnStrength = "強度";
inline constexpr const char* kMotionSeconds = "%1 秒";                       // a span's length
inline constexpr const char* kMotionSearching = "搜尋中...";
inline constexpr const char* kMotionCancelling = "正在取消...";
inline constexpr const char* kMotionFound = "找到 %1 段移動。";
inline constexpr const char* kMotionNothing = "搜尋範圍內沒有符合條件的移動。";
inline constexpr const char* kMotionCancelled = "已取消搜尋。";
inline constexpr const char* kMotionFailed = "搜尋失敗：%1";
inline constexpr const char* kMotionFromCache = "（%1 個錄影檔取自快取）";
inline constexpr const char* kMotionUnreadable = "%1 個錄影檔無法讀取：%2";   // count, paths

// The database error box.
inline constexpr const char* kDaoErrorFormat = "DAO error %d, SOURCE = %s, DESCR = %s";

/// Display text of a recording type; empty for any other value.
inline const char* recordTypeText(int type) {
  switch (type) {
    case 0: return kTypeContinuous;
    case 1: return kTypeMotion;
    case 2: return kTypeIo;
    default: return "";
  }
}

}  // namespace norvik::strings
