// The activity light on the icon: the dot is drawn on a copy, in a corner of its own, at every
// size; the state variants stay as they are; the driver lights and clears it on the Qt loop.

#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "QtSpin.h"
#include "shell/ActivityLightIcon.h"
#include "shell/VantoraIcon.h"

namespace vantora {
namespace {

// Pixels that differ between two images of one size, as a fraction of the image, and whether
// any of them lies outside the top right quarter.
struct Difference {
  double fraction = 0;
  bool outsideTopRight = false;
};

Difference compare(const QImage& a, const QImage& b) {
  Difference d;
  int changed = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        ++changed;
        if (x < a.width() / 2 || y >= a.height() / 2) d.outsideTopRight = true;
      }
  d.fraction = static_cast<double>(changed) / (a.width() * a.height());
  return d;
}

TEST(ActivityLightIconTest, TheDotSitsTopRightAndLeavesTheVariantsAlone) {
  for (IconState state : {IconState::Waiting, IconState::Connected, IconState::Problem}) {
    const QIcon base = vantoraIcon(state);
    ASSERT_FALSE(base.isNull());
    const QImage before = base.pixmap(QSize(64, 64)).toImage();
    const QIcon lit = withActivityLight(base);
    ASSERT_EQ(lit.availableSizes(), base.availableSizes());
    for (const QSize& size : base.availableSizes()) {
      const QImage plain = base.pixmap(size).toImage();
      const QImage withDot = lit.pixmap(size).toImage();
      ASSERT_EQ(plain.size(), withDot.size());
      const Difference d = compare(plain, withDot);
      EXPECT_GT(d.fraction, 0.02) << "no visible dot at " << size.width() << " px";
      EXPECT_LT(d.fraction, 0.16) << "the dot covers too much at " << size.width() << " px";
      EXPECT_FALSE(d.outsideTopRight) << "the dot reaches the badge or the V at " << size.width() << " px";
    }
    // The variant itself is untouched, and drawing it again gives the same picture.
    EXPECT_EQ(base.pixmap(QSize(64, 64)).toImage(), before);
    EXPECT_EQ(vantoraIcon(state).pixmap(QSize(64, 64)).toImage(), before);
  }
  EXPECT_TRUE(withActivityLight(QPixmap()).isNull());
}

TEST(ActivityLightIconTest, TheDriverLightsAndClearsOnTheLoop) {
  std::vector<bool> shown;
  ActivityLightDriver driver([&](bool lit) { shown.push_back(lit); });
  for (int i = 0; i < 200; ++i) driver.noteMidi();
  ASSERT_TRUE(test::spinUntil([&] { return !shown.empty(); }));
  EXPECT_TRUE(shown.front());
  EXPECT_TRUE(driver.lit());
  ASSERT_TRUE(test::spinUntil([&] { return shown.size() == 2; }));
  EXPECT_FALSE(shown.back());
  EXPECT_FALSE(driver.lit());

  // Without a MIDI source it stays dark.
  driver.setSourceAvailable(false);
  for (int i = 0; i < 50; ++i) driver.noteMidi();
  test::spinUntil([] { return false; }, 300);  // give it the chance to be wrong
  EXPECT_EQ(shown.size(), 2u);
  driver.setSourceAvailable(true);
  driver.noteMidi();
  ASSERT_TRUE(test::spinUntil([&] { return shown.size() == 4; }));
  EXPECT_EQ(shown, std::vector<bool>({true, false, true, false}));
}

}  // namespace
}  // namespace vantora
