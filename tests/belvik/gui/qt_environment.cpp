/*
 * Sets up, through a gtest global environment, one QApplication for the whole test program. Before
 * any test it makes a scoped home folder, forces the offscreen platform, creates the application
 * with the Fusion style and runs gui::init. After all tests it destroys the application before the
 * home folder. Widget screenshots are grabbed, saved and returned, and pixels near a colour are
 * counted.
 */
#include "qt_environment.hpp"

#include <stdlib.h>

#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>

#include "belvik/gui/constants.hpp"

namespace belvik::testing {

namespace {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<ScopedHome>();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    gui::init();
  }
  void TearDown() override {
    // The application goes before the home folder it may still be using.
    app_.reset();
    home_.reset();
  }
  const std::filesystem::path& home() const { return home_->path(); }

 private:
  // QApplication keeps references to argc and argv, so these members must outlive app_.
  int argc_ = 1;
  char name_[16] = "belvik_gui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<ScopedHome> home_;
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation so it runs before any test; gtest owns the object.
QtEnvironment* const environment =
    static_cast<QtEnvironment*>(::testing::AddGlobalTestEnvironment(new QtEnvironment));

}  // namespace

const std::filesystem::path& test_home() { return environment->home(); }

QImage save_screenshot(QWidget& widget, const std::string& name) {
  widget.adjustSize();
  widget.show();
  QApplication::processEvents();
  const QImage image = widget.grab().toImage();
  const auto folder = std::filesystem::path(REVOZIZ_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  image.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG");
  widget.hide();
  return image;
}

int pixels_near(const QImage& image, const QColor& colour, int tolerance) {
  // In RGB32 each scan line is an array of QRgb.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int count = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = line[x];
      // Each channel is compared inclusively; alpha is ignored.
      if (std::abs(qRed(p) - colour.red()) <= tolerance &&
          std::abs(qGreen(p) - colour.green()) <= tolerance &&
          std::abs(qBlue(p) - colour.blue()) <= tolerance)
        ++count;
    }
  }
  return count;
}

}  // namespace belvik::testing
