// The controller: the listener of every control of the main window. It turns clicks into
// engine calls, moves the slider's position into the engine and keeps the play rate.
#pragma once

#include "norvik/controls/glyph.h"

namespace norvik {

class CMainPlay;

class CPlayController : public CGlyphListener {
 public:
  explicit CPlayController(CMainPlay& mainPlay);

  void OnLButtonUp(GlyphEvent& event) override;
  void OnClick(GlyphEvent& event) override;
  void OnDrag(GlyphEvent& event) override;

  /// The rate sent to the engine with every Play.
  double currentRate() const { return currentRate_; }
  bool atLast() const { return atLast_; }

 private:
  void play();
  void stop();
  void pause();
  void changeRate(int step);
  void zoom(bool in);
  void exit();
  void sliderReleased();
  void showRateLabel();

  CMainPlay& mainPlay_;
  double currentRate_ = 1.0;
  bool atLast_ = false;
};

}  // namespace norvik
