#include "qt_environment.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>

#include "belvik/gui/constants.hpp"
#include "revoziz/temp_folder.hpp"

namespace belvik::testing {

namespace {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<revoziz::testing::TempFolder>();
    const auto& root = home_->path();
    for (const char* sub : {"config", "cache", "data", "runtime"})
      std::filesystem::create_directories(root / sub);
    ::chmod((root / "runtime").c_str(), 0700);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    gui::init();
  }
  void TearDown() override {
    app_.reset();
    home_.reset();
  }
  const std::filesystem::path& home() const { return home_->path(); }

 private:
  int argc_ = 1;
  char name_[16] = "belvik_gui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<revoziz::testing::TempFolder> home_;
  std::unique_ptr<QApplication> app_;
};

QtEnvironment* const environment =
    static_cast<QtEnvironment*>(::testing::AddGlobalTestEnvironment(new QtEnvironment));

}  // namespace

const std::filesystem::path& test_home() { return environment->home(); }

bool process_events_until(const std::function<bool()>& ready, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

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
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int count = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = line[x];
      if (std::abs(qRed(p) - colour.red()) <= tolerance &&
          std::abs(qGreen(p) - colour.green()) <= tolerance &&
          std::abs(qBlue(p) - colour.blue()) <= tolerance)
        ++count;
    }
  }
  return count;
}

}  // namespace belvik::testing
