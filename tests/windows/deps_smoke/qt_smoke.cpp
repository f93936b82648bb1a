// A Qt Widgets window as Kordel's windows use Qt on Windows: the Windows platform plugin and the
// windowsvista style, Qt's Russian translations from translations/ beside the .exe, Russian text
// drawn with the system's fonts, the program's SVG icon (Qt SVG's icon engine) and a chart (Qt
// Charts), saved as a PNG. Writes one line per check to the report file and exits with the
// number of failed checks.
//   qt_smoke.exe GRAB.png REPORT.txt
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>
#ifdef SMOKE_CHARTS
#include <QtCharts>
#endif

namespace {

// Sample text whose Cyrillic letters, among them Ё, щ, ъ and the capitals ЖЭЮЯ, are each drawn and
// checked below; it is also the window title.
const QString kRussian = QStringLiteral("Звонки за март: Ёж, щука, съезд, ЖЭЮЯ");

// Writes each result as a line of the report file, "ok" or "FAIL" for checks and "--" for notes,
// and counts only the failed checks, which become the exit code.
class Report {
 public:
  explicit Report(const QString& path) : file_(path) {
    file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out_.setDevice(&file_);
  }
  void check(const char* name, bool ok, const QString& detail) {
    out_ << (ok ? "ok   " : "FAIL ") << name << ": " << detail << "\n";
    // Flushed after every line, so the report keeps what was already written even if the program
    // dies later.
    out_.flush();
    if (!ok) ++failures_;
  }
  void note(const char* name, const QString& detail) {
    out_ << "--   " << name << ": " << detail << "\n";
    out_.flush();
  }
  int failures() const { return failures_; }

 private:
  QFile file_;
  QTextStream out_;
  int failures_ = 0;
};

// One character drawn alone in the given font.
QImage glyph(const QFont& font, char32_t c) {
  QImage image(48, 48, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUcs4(&c, 1));
  return image;
}

// Returns true at the first pixel that differs from background; glyphs are tested against opaque
// white and the icon against fully transparent black.
bool hasInk(const QImage& image, QRgb background) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != background) return true;
  return false;
}

#ifdef SMOKE_CHARTS
// Counts pixels within 7 of the colour on each of red, green and blue, so slightly shaded bar
// pixels still count.
int countColour(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAbs(qRed(image.pixel(x, y)) - colour.red()) < 8 &&
          qAbs(qGreen(image.pixel(x, y)) - colour.green()) < 8 &&
          qAbs(qBlue(image.pixel(x, y)) - colour.blue()) < 8)
        ++n;
  return n;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  // The argument list includes the program name, so three means GRAB.png and REPORT.txt; 100 keeps
  // a wrong command line apart from a count of failed checks.
  if (args.size() != 3) return 100;
  Report report(args.at(2));

  report.check("platform", QGuiApplication::platformName() == QLatin1String("windows"),
               QGuiApplication::platformName());
  report.check("style", app.style()->name() == QLatin1String("windowsvista"), app.style()->name());

  QTranslator translator;
  const QString translations =
      QDir(QCoreApplication::applicationDirPath()).filePath("translations");
  const bool loaded = translator.load(QStringLiteral("qtbase_ru"), translations);
  // Installed even when loading failed, so the check below reports the untranslated "Cancel"
  // instead of stopping.
  QCoreApplication::installTranslator(&translator);
  const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
  report.check("translation", loaded && cancel == QStringLiteral("Отмена"),
               QStringLiteral("qtbase_ru.qm %1, \"Cancel\" is \"%2\"")
                   .arg(loaded ? "loaded" : "not loaded", cancel));

  QWidget window;
  window.setWindowTitle(kRussian);
  auto* layout = new QVBoxLayout(&window);
  auto* text = new QLabel(kRussian);
  QFont big = text->font();
  big.setPointSize(16);
  text->setFont(big);
  layout->addWidget(text);

  // Each Russian letter must come out as a drawn letter, not as the box of a missing glyph
  // (U+E000, a private-use code no font here has) nor as nothing.
  const QImage missing = glyph(big, 0xE000);
  QString boxes;
  for (char32_t c : kRussian.toUcs4()) {
    // Only the Cyrillic block U+0400..U+04FF is checked; spaces, punctuation and Latin letters are
    // skipped.
    if (c < 0x400 || c > 0x4FF) continue;
    const QImage drawn = glyph(big, c);
    // A letter fails when its image is identical to the missing-glyph image or holds no ink at
    // all.
    if (drawn == missing || !hasInk(drawn, qRgb(255, 255, 255))) boxes += QString::fromUcs4(&c, 1);
  }
  report.check("russian text", boxes.isEmpty(),
               boxes.isEmpty()
                   ? QStringLiteral("every letter drawn in %1").arg(QFontInfo(big).family())
                   : QStringLiteral("not drawn: %1").arg(boxes));

  const QIcon icon(QStringLiteral(":/icons/kordel.svg"));
  const QPixmap iconPixmap = icon.pixmap(64, 64);
#ifdef SMOKE_SVG
  // Passes only with a non-null 64x64 pixmap that has at least one pixel that is not fully
  // transparent.
  report.check("svg icon", !iconPixmap.isNull() && hasInk(iconPixmap.toImage(), qRgba(0, 0, 0, 0)),
               iconPixmap.isNull()
                   ? QStringLiteral("no pixmap")
                   : QStringLiteral("%1x%2").arg(iconPixmap.width()).arg(iconPixmap.height()));
  window.setWindowIcon(icon);
#else
  // A note, not a check: it does not add to the failure count.
  report.note("svg icon", QStringLiteral("not checked: no Qt SVG in this prefix"));
#endif
  auto* iconLabel = new QLabel;
  iconLabel->setPixmap(iconPixmap);
  layout->addWidget(iconLabel);

#ifdef SMOKE_CHARTS
  const QColor barColour(0x20, 0x60, 0xc0);
  auto* set = new QBarSet(QStringLiteral("Звонки"));
  *set << 12 << 30 << 21;
  // Fill and border share one colour, so the bars' pixels match barColour when they are counted
  // after the grab.
  set->setColor(barColour);
  set->setBorderColor(barColour);
  auto* series = new QBarSeries;
  series->append(set);
  auto* chart = new QChart;
  chart->addSeries(series);
  chart->setTitle(QStringLiteral("Звонки по дням"));
  chart->createDefaultAxes();
  // Without animation the bars are already at full height when the window is grabbed.
  chart->setAnimationOptions(QChart::NoAnimation);
  auto* view = new QChartView(chart);
  view->setMinimumSize(360, 240);
  layout->addWidget(view);
#else
  report.note("chart", QStringLiteral("not checked: no Qt Charts in this prefix"));
#endif

  window.show();
  // Waiting 500 ms after show gives the event loop time to lay out and paint before the grab; the
  // lambda captures locals by reference, and they stay alive until app.exec returns.
  QTimer::singleShot(500, &app, [&] {
    const QImage image = window.grab().toImage();
    const QString path = args.at(1);
    const bool saved = image.save(path, "PNG");
    // Reading the saved file back through QImageReader tests PNG writing and reading together; the
    // two sizes must match.
    QImageReader reader(path);
    const QImage back = reader.read();
    report.check("png", saved && back.size() == image.size(),
                 QStringLiteral("saved %1, read back %2x%3")
                     .arg(saved ? "yes" : "no")
                     .arg(back.width())
                     .arg(back.height()));
#ifdef SMOKE_CHARTS
    const int bars = countColour(image, barColour);
    // More than 500 matching pixels counts as the bars having been drawn.
    report.check("chart", bars > 500, QStringLiteral("%1 pixels of the bars' colour").arg(bars));
#endif
    QStringList formats;
    for (const QByteArray& f : QImageReader::supportedImageFormats())
      formats << QString::fromLatin1(f);
    report.note("image formats", formats.join(' '));
    // The number of failed checks becomes the return value of app.exec and so the exit code.
    app.exit(report.failures());
  });
  return app.exec();
}
