// The controller's commands.
#include "norvik/playback/play_controller.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <QGuiApplication>
#include <span>
#include <utility>

#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/db_error_box.h"
#include "norvik/imaging/image_process_dlg.h"
#include "norvik/playback/main_play.h"
#include "norvik/playback/play_state.h"
#include "norvik/resources/strings.h"
#include "tamblo.h"

namespace norvik {

namespace {

// System command message and its close code, which exit() posts to the top window.
constexpr platform::Msg kWmSysCommand = 0x0112;
constexpr platform::WParam kScClose = 0xF060;
// Turns the multi-channel day count into seconds.
constexpr int kSecondsPerDay = 86400;

// The engine's record: day of week 1 = Sunday; the milliseconds stay as they were.
void setCalendarRecord(SYSTEMTIME& record, const platform::CalendarTime& t) {
  record.wYear = static_cast<std::uint16_t>(t.year);
  record.wMonth = static_cast<std::uint16_t>(t.month);
  record.wDayOfWeek = static_cast<std::uint16_t>(t.dayOfWeek1());
  record.wDay = static_cast<std::uint16_t>(t.day);
  record.wHour = static_cast<std::uint16_t>(t.hour);
  record.wMinute = static_cast<std::uint16_t>(t.minute);
  record.wSecond = static_cast<std::uint16_t>(t.second);
}

}  // namespace

CPlayController::CPlayController(CMainPlay& mainPlay, const AppPaths& paths,
                                 const SkinSettings& skin, SearchHost host)
    : mainPlay_(mainPlay),
      host_(std::move(host)),
      layout_(computeViewLayout(skin.displayW, skin.displayH)),
      skin_(skin) {
  // Without a handler from the host, database errors go to the standard error box with no parent.
  if (!host_.databaseError) {
    host_.databaseError = [](const DaoError& error) { showDatabaseError(nullptr, {}, error); };
  }
  // A failure to open shows when a dialog searches: each search reports the reason.
  index_.open(RecordingIndex::defaultPath(paths.programIniPath, paths.programDir));
  // The event list is made once, here, and reused by every singleFileSetUp; it reads index_
  // through the pointer given here.
  eventList_ = std::make_unique<CEventListDlg>(&index_, mainPlay_.window());
  eventList_->setDatabaseErrorHandler(host_.databaseError);
  // The event list's export context is taken once at construction; advancedSearch builds a fresh
  // one for each dialog.
  eventList_->setExportContext(exportContext());
}

CPlayController::~CPlayController() = default;

ExportContext CPlayController::exportContext() const {
  // The export reads the index the searches read and opens its folder chooser where the last
  // export of the session went; the chooser and the export itself are the dialogs' own.
  ExportContext context;
  context.indexPath = index_.path();
  context.toolVersion = strings::kAppTitle;
  context.lastFolder = exportFolder_;
  return context;
}

QRect CPlayController::engineRect(bool singleFile) const {
  // The engine window lies over the window's view area wherever the window stands now.
  const QPoint origin = mainPlay_.mapToGlobal(QPoint(0, 0));
  if (singleFile) {
    return QRect(origin.x() + skin_.displayX1, origin.y() + skin_.displayY1, skin_.displayW1,
                 skin_.displayH1);
  }
  return QRect(origin.x() + skin_.displayX, origin.y() + skin_.displayY, skin_.displayW,
               skin_.displayH);
}

namespace {

// Right and bottom are left + width and top + height: QRect(10, 20, 100, 50) becomes {10, 20, 110,
// 70}, whereas QRect::right() would give 109.
RECT toRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

}  // namespace

void CPlayController::OnLButtonUp(GlyphEvent& event) {
  // Releasing the slider thumb is what seeks; releases on other controls are ignored here.
  if (event.source != nullptr && event.source->GetDlgCtrlID() == kIdSlider) sliderReleased();
}

void CPlayController::OnDrag(GlyphEvent& event) {
  // The poll must not move the thumb while it is dragged.
  if (event.source != nullptr && event.source->GetDlgCtrlID() == kIdSlider) {
    mainPlay_.StopPositionTimer();
  }
}

void CPlayController::OnClick(GlyphEvent& event) {
  // Events without a source are dropped.
  if (event.source == nullptr) return;
  switch (event.source->GetDlgCtrlID()) {
    case kIdExit: exit(); break;
    case kIdPlay: play(); break;
    case kIdStop: stop(); break;
    case kIdPause: pause(); break;
    case kIdNext:
      // After each jump the poll restarts so the slider follows the new position.
      TmbNext();
      mainPlay_.RestartPositionTimer();
      break;
    case kIdPrev:
      TmbPrev();
      mainPlay_.RestartPositionTimer();
      break;
    case kIdSpeedUp: changeRate(+1); break;
    case kIdSpeedDown: changeRate(-1); break;
    case kIdLast:
      TmbLast();
      // atLast_ tells stop() that the engine already stands at the end.
      atLast_ = true;
      mainPlay_.RestartPositionTimer();
      break;
    case kIdFirst:
      TmbFirst();
      atLast_ = false;
      mainPlay_.RestartPositionTimer();
      break;
    case kIdZoomIn: zoom(true); break;
    case kIdZoomOut: zoom(false); break;
    case kIdSearch: advancedSearch(); break;
    case kIdEventList: singleFileSetUp(); break;
    case kIdImageProcess: imageProcessing(); break;
    default: break;
  }
}

void CPlayController::play() {
  mainPlay_.ShowPlayingControls();
  // The rate is set before TmbPlay so playback starts at the chosen speed.
  TmbSetPlayRate(currentRate_);
  TmbPlay();
  playback().paused = false;
  mainPlay_.RestartPositionTimer();
  mainPlay_.SetStatusText(QString::fromUtf8(strings::kPlaying));
  // Play leaves the Last position, so the next stop() stops the engine again.
  atLast_ = false;
}

void CPlayController::stop() {
  PlaybackShared& shared = playback();
  mainPlay_.ShowStoppedControls();
  mainPlay_.slider().SetPos(0);
  if (shared.paused) {
    TmbPause();  // the engine toggles back to running
    shared.paused = false;
  }
  // After Last the engine stands at the end: only the range is prepared again.
  if (!atLast_) TmbStop();
  TmbPreparePlay(shared.rangeBegin, shared.rangeEnd);
  mainPlay_.SetStatusText(QString());
  atLast_ = false;
}

void CPlayController::pause() {
  // A wait cursor covers the engine call; the only path through reaches restoreOverrideCursor, so
  // the override is always undone.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  PlaybackShared& shared = playback();
  // The flag flips before the controls are shown: ShowPausedControls enables the slider only when
  // it is set.
  shared.paused = !shared.paused;
  // On pausing, the poll is not stopped here; pollPosition stops it at its next tick.
  if (shared.paused) {
    mainPlay_.SetStatusText(QString::fromUtf8(strings::kPaused));
    mainPlay_.ShowPausedControls();
  } else {
    mainPlay_.SetStatusText(QString::fromUtf8(strings::kPlaying));
    mainPlay_.ShowPlayingControls();
    mainPlay_.RestartPositionTimer();
  }
  // One engine call toggles in both directions, matching the flipped flag.
  TmbPause();
  atLast_ = false;
  QGuiApplication::restoreOverrideCursor();
}

void CPlayController::changeRate(int step) {
  PlaybackShared& shared = playback();
  // Clamped to the table: at kFastestRateIndex a further +1 keeps the index and sets the same rate
  // again.
  shared.rateIndex =
      std::clamp(shared.rateIndex + step, kSlowestRateIndex, kFastestRateIndex);
  currentRate_ = kPlayRateTable[shared.rateIndex].rate;
  // Speeding up tells the engine before the label changes; slowing down tells it after.
  if (step > 0) TmbSetPlayRate(currentRate_);
  showRateLabel();
  if (step < 0) TmbSetPlayRate(currentRate_);
}

void CPlayController::showRateLabel() {
  CLabel& label = mainPlay_.label(kLabelSpeedText);
  // The label comes from the same table row as the rate, so the text and the speed stay paired.
  label.SetText(QString::fromUtf8(kPlayRateTable[playback().rateIndex].label));
  label.Redraw();
}

void CPlayController::zoom(bool in) {
  // 1 zooms in and 2 out; the pressed button gets state 4 and the other returns to state 0.
  TmbSetRoomRate(in ? 1 : 2);
  mainPlay_.button(in ? kIdZoomIn : kIdZoomOut).SetState(4);
  mainPlay_.button(in ? kIdZoomOut : kIdZoomIn).SetState(0);
}

void CPlayController::exit() {
  // The poll stops and the engine ends before the close request is posted; a top window that is
  // not a MessageTarget gets no request.
  mainPlay_.StopPositionTimer();
  TmbEnd();
  if (auto* frame = dynamic_cast<platform::MessageTarget*>(mainPlay_.window())) {
    platform::postMessage(frame->handle(), kWmSysCommand, kScClose, 0);
  }
}

void CPlayController::sliderReleased() {
  PlaybackShared& shared = playback();
  // Slider units are frames scaled by flyRatio in single-file mode and seconds otherwise.
  const auto position = static_cast<std::uint32_t>(mainPlay_.slider().GetPos());
  if (shared.playMode == 1) {
    // Example: position 300 with flyRatio 0.5 seeks to frame 600; any fraction is truncated.
    const float frame = static_cast<float>(position) / shared.flyRatio;
    TmbFly1CH(static_cast<std::int64_t>(frame));
  } else {
    // The target is the range begin's serial plus the position: with the range at 10:00:00 and
    // position 90, the engine flies to 10:01:30.
    const std::int64_t begin = platform::systemTimeToUnixSeconds(shared.rangeBegin);
    const platform::CalendarTime local = platform::CalendarTime::fromUnixSeconds(begin);
    const std::int64_t target =
        platform::CalendarTime::fromSerial(local.serial() + position).toUnixSeconds();
    SYSTEMTIME when = platform::unixSecondsToSystemTime(target);
    // The day of week is raised by one to the numbering setCalendarRecord hands the engine, and
    // milliseconds are cleared.
    when.wDayOfWeek = static_cast<std::uint16_t>(when.wDayOfWeek + 1);
    when.wMilliseconds = 0;
    TmbFly(when);
  }
  // OnDrag stopped the poll; it resumes only when not paused, so a paused view keeps the thumb
  // where it was dropped.
  if (!shared.paused) mainPlay_.RestartPositionTimer();
}

}  // namespace norvik

namespace norvik {

void CPlayController::unload() {
  // Common teardown before any new set-up: the poll stops first so no tick reads the engine after
  // TmbEnd.
  mainPlay_.StopPositionTimer();
  TmbStop();
  mainPlay_.ShowStoppedControls();
  mainPlay_.slider().SetPos(0);
  TmbEnd();
}

void CPlayController::singleFileSetUp() {
  unload();
  mainPlay_.DisableControls();
  mainPlay_.SetStatusText(QString());

  // The camera mask and remembered search go to the event list only when the host supplies a mask
  // function.
  if (host_.cameraMask) {
    eventList_->setCameraMask(host_.cameraMask());
    eventList_->setRememberSearch(host_.rememberSearch);
  }
  const int result = eventList_->exec();
  // Cancel leaves everything disabled; any result other than Accepted switches to the advanced
  // search.
  if (result == QDialog::Rejected) return;
  if (result != QDialog::Accepted) {
    advancedSearch();
    return;
  }

  PlaybackShared& shared = playback();
  // Single view: room rate 1, play mode 1 and one engine pane over the single display area.
  TmbSetRoomRate(1);
  mainPlay_.EnableImageButton(false);
  shared.playMode = 1;
  TmbBegin(mainPlay_.handle(), toRect(engineRect(true)), 1);
  TmbOpen(1, layout_.single);
  shared.rangeBegin = eventList_->chosenBegin().toSystemTime();
  shared.rangeEnd = eventList_->chosenEnd().toSystemTime();
  // A file the engine refuses leaves everything disabled until the next set-up.
  if (TmbAddFile(1, eventList_->chosenPath().c_str(), shared.rangeBegin) <= 0) return;
  TmbShowFrame(shared.rangeBegin);
  // The range end is replaced by the engine's end time for the added file.
  TmbGetEndTime(&shared.rangeEnd);
  TmbPreparePlay(shared.rangeBegin, shared.rangeEnd);
  std::int64_t frames = TmbGet1CHTotalFrames();
  // At least one frame, so total and the slider range are never zero.
  if (frames < 1) frames = 1;
  mainPlay_.total = static_cast<std::int32_t>(frames);
  mainPlay_.slider().SetRange(0, sliderRangeFor(frames, shared.flyRatio));
  mainPlay_.EnableImageButton(true);
  mainPlay_.ShowStoppedControls();
  mainPlay_.RestartPositionTimer();
  showRateLabel();
}

void CPlayController::advancedSearch() {
  CBmpButton& exitButton = mainPlay_.button(kIdExit);
  exitButton.SetState(3);  // no events, disabled picture while the search runs
  unload();
  mainPlay_.SetStatusText(QString());
  mainPlay_.DisableControls();

  AdvancedSearchContext context;
  context.cameraMask = host_.cameraMask ? host_.cameraMask() : 0u;
  context.rememberSearch = host_.rememberSearch;
  context.databaseError = host_.databaseError;
  // The dialog drives the engine through these callbacks; startPlayback fills the views through
  // startAdvancedPlayback with this window.
  context.endPlayback = [] { TmbEnd(); };
  context.startPlayback = [this](const CAdvancedSearchDlg& chosen, const ViewLayoutTable& layout) {
    startAdvancedPlayback(chosen, layout, mainPlay_);
  };
  context.exportContext = exportContext();
  // A motion request is only stored here and is played after the dialog is destroyed, below.
  context.playMotion = [this](const MotionPlayRequest& request) { pendingMotion_ = request; };
  auto dialog =
      std::make_unique<CAdvancedSearchDlg>(index_, std::move(context), mainPlay_.window());
  if (dialog->exec() == QDialog::Accepted) {
    PlaybackShared& shared = playback();
    mainPlay_.EnableImageButton(false);
    const int count = dialog->selectedCount;
    QRect rect;
    // One selected channel plays in the single view; more channels use paneCountFor panes over the
    // multi-channel area.
    if (count == 1) {
      shared.playMode = 1;
      TmbSetRoomRate(1);
      rect = engineRect(true);
    } else {
      TmbSetRoomRate(0);
      shared.playMode = paneCountFor(count);
      rect = engineRect(false);
    }
    TmbBegin(mainPlay_.handle(), toRect(rect), shared.playMode);
    dialog->StartPlayback(layout_);
    // Image processing is offered only in single-view playback.
    if (shared.playMode == 1) mainPlay_.EnableImageButton(true);
    mainPlay_.ShowStoppedControls();
    mainPlay_.RestartPositionTimer();
    showRateLabel();
    dialog->ReleaseFiles();
  }
  // The dialog is destroyed before Exit is restored and before any motion request plays.
  dialog.reset();
  // Exit is restored whether or not the search was accepted.
  exitButton.SetState(0);
  exitButton.Enable(true);
  if (pendingMotion_) {
    // The request is moved out and cleared before it plays, so a later search cannot play it
    // again.
    const MotionPlayRequest request = std::move(*pendingMotion_);
    pendingMotion_.reset();
    playMotion(request);
  }
}

void CPlayController::playMotion(const MotionPlayRequest& request) {
  PlaybackShared& shared = playback();
  // The same single-view set-up as singleFileSetUp, ending in play() instead of the stopped state.
  TmbSetRoomRate(1);
  mainPlay_.EnableImageButton(false);
  shared.playMode = 1;
  TmbBegin(mainPlay_.handle(), toRect(engineRect(true)), 1);
  // A file the engine refuses leaves everything disabled until the next set-up.
  if (!startMotionPlayback(request, layout_, mainPlay_)) return;
  mainPlay_.EnableImageButton(true);
  showRateLabel();
  play();
}

bool startMotionPlayback(const MotionPlayRequest& request, const ViewLayoutTable& layout,
                         CMainPlay& mainPlay) {
  using platform::CalendarTime;
  // With no recordings it returns false before any view is opened.
  if (request.recordings.empty()) return false;
  TmbOpen(1, layout.single);
  // Index rows begin on whole seconds: the engine is handed the same seconds.
  const auto beginOf = [](const motion::Recording& r) {
    // Division rounds down for negative milliseconds too: -1500 ms gives -2499 / 1000 = -2
    // seconds, and 2500 ms gives 2.
    return CalendarTime::fromSerial(r.beginMs >= 0 ? r.beginMs / 1000 : (r.beginMs - 999) / 1000);
  };
  for (std::size_t i = 0; i < request.recordings.size(); ++i) {
    const motion::Recording& r = request.recordings[i];
    const std::int32_t added = TmbAddFile(1, r.path.c_str(), beginOf(r).toSystemTime());
    // Only a failure on the first file aborts; results for later files are not checked.
    if (i == 0 && added <= 0) return false;
  }

  // The range starts with the first recording, so that the single view numbers its frames
  // from that file's first picture: the start picture's own number in its file.
  PlaybackShared& state = playback();
  setCalendarRecord(state.rangeBegin, beginOf(request.recordings.front()));
  TmbShowFrame(state.rangeBegin);
  TmbGetEndTime(&state.rangeEnd);
  TmbPreparePlay(state.rangeBegin, state.rangeEnd);
  const std::int64_t frames = std::max<std::int64_t>(TmbGet1CHTotalFrames(), 1);
  mainPlay.total = static_cast<std::int32_t>(frames);
  mainPlay.slider().SetRange(0, sliderRangeFor(frames, state.flyRatio));
  // After the range is prepared, the engine jumps to the requested start frame.
  TmbFly1CH(request.start.frame);
  mainPlay.ShowStoppedControls();
  mainPlay.RestartPositionTimer();
  return true;
}

void startAdvancedPlayback(const CAdvancedSearchDlg& dialog, const ViewLayoutTable& layout,
                           CMainPlay& mainPlay) {
  // Channels without a row (-1) or not selected are passed over; views are numbered from 1 in
  // channel order.
  const auto& rowMap = advancedSearchShared().channelRowMap;
  const std::int32_t count = dialog.selectedCount;
  const std::span<const RECT> table = layout.forCount(count);
  const bool single = count == 1;
  std::size_t v = 0;
  for (int n = 1; n <= kCameraCount; ++n) {
    if (rowMap[static_cast<std::size_t>(n - 1)] == -1 || !dialog.channelSelected(n)) continue;
    // In multi-view playback, channels beyond the layout's rectangles get no view.
    if (!single && v >= table.size()) break;
    const int view = single ? 1 : static_cast<int>(v) + 1;
    // A single selected channel goes to view 1 with the single layout.
    TmbOpen(view, single ? layout.single : table[v]);
    const ChannelFileList& files = dialog.channelFiles(n);
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
      TmbAddFile(view, files.paths[i].c_str(), files.begins[i].toSystemTime());
    }
    ++v;
  }

  using platform::CalendarTime;
  SYSTEMTIME t1{};
  TmbGetBeginTime(&t1);
  const CalendarTime engineBegin = CalendarTime::fromSystemTime(t1);
  // The played range is the search range cut to the engine's: a search from 08:00 to 18:00 over
  // files covering 09:00 to 17:30 plays 09:00 to 17:30.
  const CalendarTime start =
      dialog.searchBegin() < engineBegin ? engineBegin : dialog.searchBegin();
  SYSTEMTIME t2{};
  TmbGetEndTime(&t2);
  const CalendarTime engineEnd = CalendarTime::fromSystemTime(t2);
  const CalendarTime end = dialog.searchEnd() > engineEnd ? engineEnd : dialog.searchEnd();

  PlaybackShared& state = playback();
  setCalendarRecord(state.rangeBegin, start);
  setCalendarRecord(state.rangeEnd, end);
  TmbShowFrame(state.rangeBegin);
  TmbPreparePlay(state.rangeBegin, state.rangeEnd);

  if (single) {
    // The single view counts frames, at least one.
    const std::int64_t n = std::max<std::int64_t>(TmbGet1CHTotalFrames(), 1);
    mainPlay.total = static_cast<std::int32_t>(n);
    mainPlay.slider().SetRange(0, sliderRangeFor(n, state.flyRatio));
  } else {
    // The day count of the old date class, turned back into seconds with its rounding nudge.
    const double days = end.daysSince(start);
    std::int64_t seconds = static_cast<std::int64_t>(days * kSecondsPerDay + 0.000005787);
    // Multi-view counts whole seconds, at least one: a range of 0.5 days gives 43200.
    if (seconds < 1) seconds = 1;
    mainPlay.total = static_cast<std::int32_t>(seconds);
    mainPlay.slider().SetRange(0, static_cast<std::int32_t>(seconds));
  }
  mainPlay.RestartPositionTimer();
}

void CPlayController::imageProcessing() {
  void* frame = TmbGetFrame();
  // Without a frame there is nothing to process.
  if (frame == nullptr) return;
  // The block holds width x height x 4 bytes, as its header says.
  std::int32_t header[3] = {};
  std::memcpy(header, frame, sizeof header);
  // Example: header[1] 640 and header[2] -480 give 640 × 480 × 4 = 1,228,800 bytes; a negative
  // header[1] counts as zero.
  const std::size_t size = static_cast<std::size_t>(std::max(header[1], 0)) *
                           static_cast<std::size_t>(std::abs(header[2])) * 4;
  {
    // The dialog lives in its own scope, so it is gone before the frame block is freed below.
    CImageProcessDlg dialog(frame, size, mainPlay_.window());
    dialog.exec();
  }
  ::operator delete(frame);
  if (playback().paused) {
    // The engine shows the paused picture again.
    TmbNext();
    TmbPrev();
  }
}

}  // namespace norvik
