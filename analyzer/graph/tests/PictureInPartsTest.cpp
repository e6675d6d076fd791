// A line picture built a part at a time: one that takes longer than a go may
// goes on over several preparations, each taking a part, and shows only once
// whole; a pane of another size or other axes starts it over. Timed by a test
// clock that each line laid moves on.

#include "analyzer/graph/PictureInParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"

namespace {

using std::chrono::nanoseconds;

constexpr int kWidth = 200;
constexpr int kHeight = 100;
constexpr nanoseconds kLineTime = std::chrono::microseconds(100);

// Lines across the pane, one a layer, each taking kLineTime.
class Lines {
 public:
  Lines(std::size_t count, nanoseconds& now) : count_(count), now_(now) {}

  // What PictureInParts asks to begin and to build.
  auto Start() {
    return [this](LayeredLinePicture& picture) {
      ++starts_;
      laid_ = 0;
      picture.Begin({kWidth, kHeight});
    };
  }
  auto Build() {
    return [this](LayeredLinePicture& picture, const PictureInParts::Deadline& deadline) {
      std::size_t lines = 0;
      for (; laid_ < count_ && !deadline.Passed(); ++laid_, ++lines) {
        const float row = static_cast<float>(laid_ % kHeight) + 0.5f;
        picture.AddSegmentLayer({0, row}, {kWidth, row}, {1, 1, 1, 0.5f});
        now_ += kLineTime;
      }
      parts_.push_back(lines);
      return laid_ == count_;
    };
  }
  int Starts() const { return starts_; }
  // The lines each preparation laid.
  const std::vector<std::size_t>& Parts() const { return parts_; }

 private:
  std::size_t count_;
  nanoseconds& now_;
  std::size_t laid_ = 0;
  int starts_ = 0;
  std::vector<std::size_t> parts_;
};

// Lines enough to take `time`.
std::size_t LinesFor(nanoseconds time) { return static_cast<std::size_t>(time / kLineTime); }

int LitPixels(const PictureInParts& picture) {
  Grandel::testing::TestSurface surface(kWidth, kHeight);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  picture.Draw(context);
  const std::vector<Gdiplus::ARGB> pixels = surface.Pixels();
  return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](Gdiplus::ARGB p) { return p != 0; }));
}

class PictureInPartsTest : public ::testing::Test {
 protected:
  PictureInPartsTest() {
    pane_.PrepareBitmap({0, 0, kWidth, kHeight});
    pane_.SetSize(kWidth, kHeight);
  }
  // Prepares until the picture is whole; answers the preparations it took.
  int PrepareWhole(Lines& lines) {
    int preparations = 0;
    do {
      picture_.Prepare(pane_, lines.Start(), lines.Build());
      ++preparations;
    } while (picture_.Building());
    return preparations;
  }

  Grandel::UsesGdiPlus gdiplus_;
  GraphPane pane_{nullptr};
  nanoseconds now_{};
  PictureInParts picture_{[this] { return now_; }};
};

TEST_F(PictureInPartsTest, APictureThatTakesLongerThanAGoIsBuiltInPartsAndShownOnceWhole) {
  Lines small(3, now_);
  EXPECT_EQ(PrepareWhole(small), 1);
  EXPECT_EQ(LitPixels(picture_), 3 * kWidth);

  const std::size_t total = LinesFor(PictureInParts::kOneGo * 4);
  Lines large(total, now_);
  picture_.Prepare(pane_, large.Start(), large.Build());
  ASSERT_TRUE(picture_.Building());
  EXPECT_EQ(LitPixels(picture_), 3 * kWidth) << "the picture before stays until the next is whole";
  while (picture_.Building()) picture_.Prepare(pane_, large.Start(), large.Build());
  EXPECT_EQ(large.Starts(), 1);
  EXPECT_EQ(LitPixels(picture_), kWidth * kHeight);
  // The first preparation goes on for a go, each later one for a part.
  const std::size_t go = LinesFor(PictureInParts::kOneGo);
  const std::size_t part = LinesFor(PictureInParts::kPart);
  const std::vector<std::size_t>& parts = large.Parts();
  ASSERT_EQ(parts.size(), 1 + (total - go + part - 1) / part);
  EXPECT_EQ(parts.front(), go);
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i], part) << i;
  EXPECT_LE(parts.back(), part);
}

TEST_F(PictureInPartsTest, AfterAPictureInPartsTheNextGoesInPartsTooUntilOneFitsAGo) {
  Lines large(LinesFor(PictureInParts::kOneGo * 2), now_);
  EXPECT_GT(PrepareWhole(large), 1);
  // Longer than a part but shorter than a go: in parts after a large
  // picture, in one go after one that fitted.
  static_assert(PictureInParts::kPart * 3 / 2 < PictureInParts::kOneGo);
  Lines medium(LinesFor(PictureInParts::kPart * 3 / 2), now_);
  EXPECT_EQ(PrepareWhole(medium), 2);
  Lines again(LinesFor(PictureInParts::kPart * 3 / 2), now_);
  EXPECT_EQ(PrepareWhole(again), 1);
}

TEST_F(PictureInPartsTest, APaneOfAnotherSizeOrOtherAxesStartsThePictureOver) {
  struct Case {
    const char* what;
    void (*change)(GraphPane&);
  };
  const Case cases[] = {
      {"resized", [](GraphPane& pane) { pane.SetSize(kWidth, kHeight - 1); }},
      {"zoomed", [](GraphPane& pane) { pane.xAxis.SetMaximum(2); }},
      {"another radius", [](GraphPane& pane) { pane.logRadius = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphPane pane(nullptr);
    pane.SetSize(kWidth, kHeight);
    PictureInParts picture([this] { return now_; });
    Lines lines(LinesFor(PictureInParts::kOneGo * 2), now_);
    picture.Prepare(pane, lines.Start(), lines.Build());
    picture.Prepare(pane, lines.Start(), lines.Build());
    EXPECT_EQ(lines.Starts(), 1);
    c.change(pane);
    picture.Prepare(pane, lines.Start(), lines.Build());
    EXPECT_EQ(lines.Starts(), 2);
  }
}

TEST_F(PictureInPartsTest, APictureThatReplacesAnotherShowsItsPictureUntilItsOwnIsWhole) {
  Lines first(5, now_);
  PrepareWhole(first);
  PictureInParts replacing([this] { return now_; });
  replacing.ShowAsBefore(picture_);
  EXPECT_EQ(LitPixels(replacing), 5 * kWidth);
  Lines large(LinesFor(PictureInParts::kOneGo * 2), now_);
  replacing.Prepare(pane_, large.Start(), large.Build());
  ASSERT_TRUE(replacing.Building());
  EXPECT_EQ(LitPixels(replacing), 5 * kWidth);
  while (replacing.Building()) replacing.Prepare(pane_, large.Start(), large.Build());
  EXPECT_EQ(LitPixels(replacing), kWidth * kHeight);
}

}  // namespace
