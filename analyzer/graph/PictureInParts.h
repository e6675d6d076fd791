#pragma once
// A line picture of a pane's data built a part at a time: a picture that
// takes longer than a frame's share is built over several preparations, each
// going on with it for a few milliseconds, so that a picture of many long
// lines never holds up the program for long, and it is shown once whole.
// Meanwhile the pane shows the picture before. Data that change while a
// picture is built wait for the next one.

#include <chrono>
#include <functional>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/LayeredLinePicture.h"

class PictureInParts {
 public:
  using Clock = std::function<std::chrono::nanoseconds()>;
  // A picture whose last one took no longer than this goes in one go, if it
  // can; the rest, a part of 6 ms at a time: well inside the 16.7 ms of a
  // frame, beside the program's other work.
  static constexpr std::chrono::nanoseconds kOneGo = std::chrono::milliseconds(10);
  static constexpr std::chrono::nanoseconds kPart = std::chrono::milliseconds(6);

  // When a part is up.
  class Deadline {
   public:
    Deadline(const Clock& clock, std::chrono::nanoseconds at) : clock_(clock), at_(at) {}
    bool Passed() const { return clock_() >= at_; }

   private:
    const Clock& clock_;
    std::chrono::nanoseconds at_;
  };

  // Times the parts by the steady clock.
  PictureInParts();
  // Times them by `clock` instead, as a test does.
  explicit PictureInParts(Clock clock) : clock_(std::move(clock)) {}

  // Goes on with the picture of `pane`. When none is being built, or the
  // pane's size or axes changed since it began, start(picture) begins one
  // (calling its Begin). Then build(picture, deadline) lays parts of it until
  // the deadline passes, answering true once it laid the last; the picture
  // is then shown.
  template <typename Start, typename Build>
  void Prepare(const GraphPane& pane, Start start, Build build) {
    const std::chrono::nanoseconds began = clock_();
    const Frame frame = FrameOf(pane);
    // A picture of another frame would be wrong as soon as it was shown.
    if (!building_ || frame != frame_) {
      start(picture_);
      frame_ = frame;
      building_ = true;
      spent_ = {};
    }
    const bool oneGo = spent_ == std::chrono::nanoseconds{} && last_ <= kOneGo;
    const bool whole = build(picture_, Deadline(clock_, began + (oneGo ? kOneGo : kPart)));
    spent_ += clock_() - began;
    if (whole) {
      picture_.Finish();
      building_ = false;
      last_ = spent_;
    }
  }
  // Whether a picture is still being built: its pane should prepare the data
  // again, changed or not, until it is shown.
  bool Building() const { return building_; }
  // Shows what `replaced`, of the style this one's replaces, shows, until a
  // picture of its own is whole.
  void ShowAsBefore(PictureInParts& replaced) { picture_.ShowAsBefore(replaced.picture_); }
  void Draw(Grandel::DrawingContext& context) const { picture_.Draw(context); }

 private:
  // What a picture depends on besides the data.
  struct Frame {
    Size size;
    float xMinimum, xMaximum, yMinimum, yMaximum;
    bool logRadius;
    bool operator==(const Frame&) const = default;
  };
  static Frame FrameOf(const GraphPane& pane) {
    return {pane.GetSize(), pane.xAxis.min, pane.xAxis.max, pane.yAxis.min, pane.yAxis.max, pane.logRadius};
  }

  Clock clock_;
  LayeredLinePicture picture_;
  bool building_ = false;
  Frame frame_{};
  // The time the picture being built took so far, and the last one whole.
  std::chrono::nanoseconds spent_{};
  std::chrono::nanoseconds last_{};
};
