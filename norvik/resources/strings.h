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
