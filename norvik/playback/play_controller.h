// The controller: the listener of every control of the main window. It turns clicks into
// engine calls, moves the slider's position into the engine, keeps the play rate and the
// play range, sets playback up from the two search dialogs, and owns the index connection
// they share.
#pragma once

#include <QRect>

#include <memory>
#include <optional>
#include <string>

#include "norvik/controls/glyph.h"
#include "norvik/dialogs/event_list_dlg.h"
#include "norvik/dialogs/motion_search_dlg.h"
#include "norvik/playback/search_host.h"
#include "norvik/playback/view_layout.h"
#include "norvik/search/recording_index.h"
#include "norvik/settings/settings.h"

namespace norvik {

class CAdvancedSearchDlg;
class CMainPlay;

/// Opens one engine view per camera chosen in `dialog` in the layout `layout` picks for its
/// count, adds each camera's files, clips the searched range to the added recordings,
/// prepares the engine and sets `mainPlay`'s total, slider range and position poll. Called
/// after TmbBegin.
void startAdvancedPlayback(const CAdvancedSearchDlg& dialog, const ViewLayoutTable& layout,
                           CMainPlay& mainPlay);

/// Opens the single view, adds the request's recordings (the first holds its start picture),
/// prepares the range from the first one's begin to the engine's end, shows the start picture
/// and sets `mainPlay`'s total, slider range and position poll. Called after TmbBegin in
/// single-view mode. False when the engine refuses the first recording (nothing is shown).
bool startMotionPlayback(const MotionPlayRequest& request, const ViewLayoutTable& layout,
                         CMainPlay& mainPlay);

class CPlayController : public CGlyphListener {
 public:
  /// Opens the recording index named by the program settings; the view layouts and the
  /// engine's place come from the display areas of the skin.
  CPlayController(CMainPlay& mainPlay, const AppPaths& paths, const SkinSettings& skin,
                  SearchHost host = {});
  ~CPlayController() override;

  void OnLButtonUp(GlyphEvent& event) override;
  void OnClick(GlyphEvent& event) override;
  void OnDrag(GlyphEvent& event) override;

  /// The rate sent to the engine with every Play.
  double currentRate() const { return currentRate_; }
  bool atLast() const { return atLast_; }
  const ViewLayoutTable& layout() const { return layout_; }
  RecordingIndex& index() { return index_; }
  CEventListDlg& eventList() { return *eventList_; }
  /// The engine rectangle on the screen for single-file or multi-channel playback.
  QRect engineRect(bool singleFile) const;

 private:
  void play();
  void stop();
  void pause();
  void changeRate(int step);
  void zoom(bool in);
  void exit();
  void sliderReleased();
  void showRateLabel();
  void singleFileSetUp();
  void advancedSearch();
  /// Plays a span found by the motion search from its start picture, in the single view.
  void playMotion(const MotionPlayRequest& request);
  void imageProcessing();
  /// What the search dialogs' export needs from here.
  ExportContext exportContext() const;
  /// Ends any playback and leaves the window with nothing loaded.
  void unload();

  CMainPlay& mainPlay_;
  SearchHost host_;
  RecordingIndex index_;
  std::unique_ptr<CEventListDlg> eventList_;
  // The last export folder of the session, shared by the event list and the advanced search.
  std::shared_ptr<QString> exportFolder_ = std::make_shared<QString>();
  // The span the advanced search's motion search chose to play, until its dialog has ended.
  std::optional<MotionPlayRequest> pendingMotion_;
  ViewLayoutTable layout_;
  SkinSettings skin_;
  double currentRate_ = 1.0;
  bool atLast_ = false;
};

}  // namespace norvik
