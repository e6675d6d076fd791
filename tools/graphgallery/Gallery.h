#pragma once
// Every view of the graph and control kit on one window's root, in a fixed
// layout: scope, spectrum (with EQ handles), XY and phase panes, check boxes
// with clickable labels, a menu button, a blinking pause button, numeric
// fields, labels in each alignment, group frames and a menu background.
// Every event is printed as one line ("button Left 3", "field Level 0.250",
// "spectrum up 1 ...") for the end-to-end test to read.

#include <memory>
#include <string>

#include "analyzer/framework/View.h"
#include "tools/graphgallery/GalleryPanes.h"

namespace graphgallery {

// Where the gallery's parts lie in the root's content area.
struct Layout {
  static constexpr float kWidth = 900;
  static constexpr float kHeight = 560;
  static constexpr Rect kScope{20, 26, 400, 180};
  static constexpr Rect kSpectrum{440, 26, 440, 180};
  static constexpr Rect kXY{20, 240, 200, 200};
  static constexpr Rect kPhase{240, 240, 200, 200};
  static constexpr Rect kControlPanel{450, 226, 440, 230};
  static constexpr Rect kTriggerGroup{460, 250, 420, 80};
  static constexpr Rect kDisplayGroup{460, 360, 420, 80};
  static constexpr Point kCheckBoxes{475, 275};
  static constexpr float kCheckBoxStep = 70;
  static constexpr Point kMenuButton{530, 247};
  static constexpr Rect kLevelField{520, 302, 60, 15};
  static constexpr Rect kHoldoffField{660, 302, 70, 15};
  static constexpr Point kPauseButton{475, 385};
  static constexpr Rect kZoomField{600, 383, 60, 15};
  static constexpr Point kMenuLong{700, 380};
  static constexpr Rect kLabels{20, 460, 420, 60};
};

// The gallery's grey, the colour around every view.
inline constexpr Color kGalleryGrey{0.27f, 0.27f, 0.27f, 1};

class Gallery {
 public:
  Gallery(Grandel::View& root, Printer print);
  ~Gallery();
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Copies the skin images drawn by the build into the resources folder of the
// system root when they are not there yet.
void InstallSkins();

}  // namespace graphgallery
