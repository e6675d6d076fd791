// The image cache: one object and one load per name, failed loads kept, and
// names matched by their text.

#include "analyzer/framework/PngImage.h"

#include <cstring>

#include "analyzer/framework/ResourceLocator.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/gdiplus/CallLog.h"

namespace Grandel {
namespace {

// Gives each test two images, Knob at 7 by 5 and Lamp at 3 by 2; the differing sizes tell which
// one was loaded.
class PngImageCacheTest : public ::testing::Test {
 protected:
  PngImageCacheTest() {
    ResourceLocator::ResetForTesting();
    // An image cached by an earlier test would be answered without a load and upset the counts.
    ResetPngImageCacheForTesting();
    const std::filesystem::path english = testing::EnglishResources(root_.Path());
    testing::WriteSolidPng(english / "Knob.png", 7, 5, {0, 0, 0, 0});
    testing::WriteSolidPng(english / "Lamp.png", 3, 2, {0, 0, 0, 0});
    ResourceLocator& locator = ResourceLocator::Instance();
    EXPECT_EQ(locator.Init(), 0);
    locator.SetLanguage("enUS");
    // Comes last, so that the tests count only the loads they cause themselves.
    Gdiplus::ResetCallCounts();
  }
  ~PngImageCacheTest() override {
    ResetPngImageCacheForTesting();
    ResourceLocator::ResetForTesting();
  }

  platform::ScopedTestRoot root_;
};

TEST_F(PngImageCacheTest, ANameGivesOneObjectLoadedOnce) {
  PngImageWin* first = GetPngImage("Knob");
  PngImageWin* second = GetPngImage("Knob");
  EXPECT_EQ(first, second);
  EXPECT_EQ(Gdiplus::CallCount("GdipLoadImageFromFile"), 1);
  EXPECT_EQ(first->GetBounds(), (Rect{0, 0, 7, 5}));
  EXPECT_EQ(first->GetWidth(), 7);
  EXPECT_EQ(first->GetHeight(), 5);
  EXPECT_NE(first->Handle(), nullptr);
}

TEST_F(PngImageCacheTest, AMissingNameIsKeptWithEmptyBoundsAndNotTriedAgain) {
  PngImageWin* missing = GetPngImage("NoSuchImage");
  EXPECT_EQ(missing->GetBounds(), Rect{});
  EXPECT_EQ(missing->Handle(), nullptr);
  EXPECT_EQ(GetPngImage("NoSuchImage"), missing);
  // The failed attempt is the one call counted; the second lookup was answered from the cache.
  EXPECT_EQ(Gdiplus::CallCount("GdipLoadImageFromFile"), 1);
}

TEST_F(PngImageCacheTest, ANameInAReusedBufferFindsItsOwnImage) {
  // Both names sit at the same address, so a cache that compared pointers would return Knob for
  // Lamp.
  char buffer[16];
  std::strcpy(buffer, "Knob");
  PngImageWin* knob = GetPngImage(buffer);
  std::strcpy(buffer, "Lamp");
  PngImageWin* lamp = GetPngImage(buffer);
  EXPECT_NE(lamp, knob);
  EXPECT_EQ(lamp->GetBounds(), (Rect{0, 0, 3, 2}));
  // The buffer now reads Lamp, so finding Knob again shows that the cache does not depend on the
  // caller's memory for its names.
  EXPECT_EQ(GetPngImage("Knob"), knob);
}

}  // namespace
}  // namespace Grandel
