// The analysis charts drawn with QPainter (the Windows build, whose Qt has no Qt Charts): the
// axes' scales, the texts of a chart laid out at the window's and the printed report's sizes
// (none outside the chart, none over another, none cut), and the bars and lines where their
// values put them, on the screen and scaled onto a page.
#include "analysis/gui/chart_painter.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <cmath>
#include <memory>

#include "analysis/analysis_test_util.h"
#include "analysis/gui/chart_model.h"
#include "gui_test_support.h"

namespace kordel::test {
namespace {

using analysis::AnalysisResult;
using analysis::gui::ChartAxis;
using analysis::gui::ChartModel;
using analysis::gui::PainterChart;
using analysis::gui::PainterChartView;

// A result as the printed-chart test of the window has it: a span from `first` over `days`
// (every second day with calls), every hour, one trunk, or `trunks` trunks.
AnalysisResult spanResult(const char* first, int days, int trunks = 1) {
  AnalysisResult result;
  const analysis::WallTime start = analysis::testing::at(std::string(first) + " 00:00:00");
  for (int d = 0; d < days; d += 2) {
    result.byDay.push_back(
        {start + d * 86400, static_cast<std::uint64_t>(100 + d % 37), 6000 + d * 17, 0});
  }
  for (int h = 0; h < 24; ++h) result.byHour.push_back({h, 1000u + h * 37, 9999, 0});
  for (int t = 0; t < trunks; ++t) {
    analysis::TrunkLoad load;
    load.trunk = std::to_string(10001 + t);
    load.peak = static_cast<std::uint32_t>(14 + t);
    load.halfHours.push_back({start + 9 * 3600 + t * 1800, load.peak});
    result.trunkLoad.push_back(load);
  }
  return result;
}

TEST(ChartAxisScale, WholeStepsAtMostSixAboveTheHighestValue) {
  struct Case {
    double highest;
    double top;  // 0: none asked
  };
  const Case cases[] = {{0, 0},    {0.4, 0},  {1, 0},      {5, 0},       {5.9, 0},
                        {6, 7},    {7, 0},    {13, 0},     {59.99, 0},   {99, 0},
                        {100, 0},  {1234, 0}, {99999, 0},  {14, 15},     {2500000, 0}};
  for (const Case& c : cases) {
    const ChartAxis axis = analysis::gui::countAxis(c.highest, QStringLiteral("t"), c.top);
    SCOPED_TRACE(c.highest);
    EXPECT_EQ(axis.min, 0);
    EXPECT_GE(axis.max, std::max({c.highest * 1.05, c.top, 1.0}));
    // The step is 1, 2 or 5 times a power of ten, so that its labels are whole and distinct.
    const double scale = std::pow(10, std::floor(std::log10(axis.step)));
    const double mantissa = axis.step / scale;
    EXPECT_TRUE(mantissa == 1 || mantissa == 2 || mantissa == 5) << axis.step;
    const double steps = axis.max / axis.step;
    EXPECT_EQ(steps, std::round(steps)) << axis.max << " / " << axis.step;
    EXPECT_LE(steps, 6);
    EXPECT_GE(steps, 1);
    // Not more room above than one step.
    EXPECT_LT(axis.max - axis.step, std::max({c.highest * 1.05, c.top, 1.0}));
  }
}

// Every text inside the chart, none over another, each box as wide as its text.
void expectTextsWhole(const PainterChart& chart, const QSizeF& size, const std::string& what) {
  const PainterChart::Layout layout = chart.layout(size);
  const QRectF whole(QPointF(0, 0), size);
  ASSERT_FALSE(layout.texts.empty()) << what;
  QFont label;
  label.setPixelSize(12);
  const QFontMetricsF metrics(label);
  for (std::size_t i = 0; i < layout.texts.size(); ++i) {
    const PainterChart::Text& a = layout.texts[i];
    EXPECT_TRUE(whole.contains(a.box))
        << what << ": \"" << a.text.toStdString() << "\" outside the chart";
    if (!a.bold) {
      const double room = a.upright ? a.box.height() : a.box.width();
      EXPECT_GE(room + 0.5, metrics.horizontalAdvance(a.text))
          << what << ": \"" << a.text.toStdString() << "\" cut";
    }
    for (std::size_t k = i + 1; k < layout.texts.size(); ++k) {
      const PainterChart::Text& b = layout.texts[k];
      EXPECT_FALSE(a.box.intersects(b.box)) << what << ": \"" << a.text.toStdString()
                                            << "\" over \"" << b.text.toStdString() << "\"";
    }
    EXPECT_FALSE(a.box.intersects(layout.plot.adjusted(1, 1, -1, -1)))
        << what << ": \"" << a.text.toStdString() << "\" inside the plot";
  }
}

TEST(PainterChart, TextsWholeAtTheWindowsAndThePrintedSizes) {
  struct Span {
    const char* first;
    int days;
    int trunks;
  };
  const Span spans[] = {{"2024-03-01", 31, 1},
                        {"2024-03-01", 200, 3},
                        {"2023-06-10", 366, 12},
                        {"2016-01-01", 3000, 20},
                        {"2024-12-20", 30, 1}};  // over a new year: labels name the year
  const QSizeF sizes[] = {{1000, 500}, {760, 260}, {520, 240}};
  for (const Span& span : spans) {
    const AnalysisResult result = spanResult(span.first, span.days, span.trunks);
    for (const ChartModel& model :
         {analysis::gui::hourChartModel(result), analysis::gui::dayChartModel(result),
          analysis::gui::trunkLoadChartModel(result)}) {
      const PainterChart chart(model);
      for (const QSizeF& size : sizes) {
        expectTextsWhole(chart, size,
                         std::string(span.first) + " " + model.title.toStdString() + " at " +
                             std::to_string(int(size.width())));
      }
    }
  }
  const AnalysisResult empty;
  for (const ChartModel& model :
       {analysis::gui::hourChartModel(empty), analysis::gui::dayChartModel(empty),
        analysis::gui::trunkLoadChartModel(empty)}) {
    expectTextsWhole(PainterChart(model), QSizeF(760, 260), "empty " + model.title.toStdString());
  }
}

// A category label is left out only where it would run into its neighbour: the 24 hours all
// stand at the printed size, every day of a month too.
TEST(PainterChart, EveryCategoryLabelWhereThereIsRoom) {
  const AnalysisResult result = spanResult("2024-03-01", 31);
  for (const ChartModel& model :
       {analysis::gui::hourChartModel(result), analysis::gui::dayChartModel(result)}) {
    const PainterChart::Layout layout = PainterChart(model).layout(QSizeF(1000, 500));
    for (const QString& category : model.categories) {
      const bool shown = std::any_of(layout.texts.begin(), layout.texts.end(),
                                     [&](const PainterChart::Text& t) { return t.text == category; });
      EXPECT_TRUE(shown) << model.title.toStdString() << ": " << category.toStdString();
    }
  }
}

bool near(QRgb a, QColor b) {
  return std::abs(qRed(a) - b.red()) < 24 && std::abs(qGreen(a) - b.green()) < 24 &&
         std::abs(qBlue(a) - b.blue()) < 24;
}

// Bars stand where their hours are and as high as their calls; the minutes' line runs at its
// value on the right axis. Drawn by the window's view and scaled onto a page alike.
TEST(PainterChart, BarsAndLinesWhereTheirValuesPutThem) {
  AnalysisResult result;
  for (int h = 0; h < 24; ++h) result.byHour.push_back({h, 0, 0, 0});
  result.byHour[10].calls = 8;
  result.byHour[10].seconds = 30 * 60;
  result.byHour[17].calls = 4;
  result.byHour[17].seconds = 30 * 60;
  const ChartModel model = analysis::gui::hourChartModel(result);
  const QColor bars = PainterChart::seriesColor(0);
  const QColor line = PainterChart::seriesColor(1);

  // On the screen, through the view.
  PainterChartView view(new PainterChart(model));
  view.resize(800, 320);
  const QImage screen = view.grab().toImage();
  // In a page: laid out at 1000 x 500 and drawn at twice that, 40 and 30 points in.
  QImage page(2100, 1100, QImage::Format_RGB32);
  page.fill(Qt::gray);
  {
    QPainter painter(&page);
    view.chart()->print(painter, QSizeF(1000, 500), QRectF(40, 30, 2000, 1000));
  }
  struct Picture {
    const char* name;
    const QImage& image;
    QSizeF size;
    QPointF offset;
    double scale;
  };
  for (const Picture& picture : {Picture{"screen", screen, QSizeF(800, 320), {0, 0}, 1},
                                 Picture{"page", page, QSizeF(1000, 500), {40, 30}, 2}}) {
    SCOPED_TRACE(picture.name);
    const PainterChart& chart = *view.chart();
    const QRectF plot = chart.layout(picture.size).plot;
    auto pixel = [&](double x, double y) {
      return picture.image.pixel(QPoint(int(picture.offset.x() + x * picture.scale),
                                        int(picture.offset.y() + y * picture.scale)));
    };
    const double x10 = chart.xOf(plot, 10), x17 = chart.xOf(plot, 17), x3 = chart.xOf(plot, 3);
    // 8 calls: the bar reaches the value 8 of the left axis, no higher.
    EXPECT_TRUE(near(pixel(x10 - 3, plot.bottom() - 3), bars));
    EXPECT_TRUE(near(pixel(x10 - 3, chart.yOf(plot, 8, false) + 3), bars));
    EXPECT_FALSE(near(pixel(x10 - 3, chart.yOf(plot, 8, false) - 4), bars));
    // 4 calls: half as high.
    EXPECT_TRUE(near(pixel(x17 - 3, chart.yOf(plot, 4, false) + 3), bars));
    EXPECT_FALSE(near(pixel(x17 - 3, chart.yOf(plot, 4, false) - 4), bars));
    // No calls at 3 o'clock: no bar.
    EXPECT_FALSE(near(pixel(x3, plot.bottom() - 3), bars));
    // The minutes' line: 30 minutes at 10 and at 17 on the right axis, 0 between them at 13
    // (looked at just under the peak, where both of its steep strokes cover the middle).
    EXPECT_TRUE(near(pixel(x10, chart.yOf(plot, 30, true) + 2), line));
    EXPECT_TRUE(near(pixel(chart.xOf(plot, 13), chart.yOf(plot, 0, true) - 0.5), line));
    EXPECT_FALSE(near(pixel(chart.xOf(plot, 13), chart.yOf(plot, 30, true)), line));
  }
  if (HasFailure()) {
    screen.save(QStringLiteral("chart_painter_screen.png"));
    page.save(QStringLiteral("chart_painter_page.png"));
  }
}

// The trunk load: each trunk's steps in its own colour at its height, and the view lets go of
// the chart it showed when it is given another (the window replaces charts on every result).
TEST(PainterChartView, ShowsTheChartItIsGivenAndLetsGoOfTheOld) {
  AnalysisResult result = spanResult("2024-03-01", 1, 2);  // trunks 10001 (14), 10002 (15)
  PainterChartView view(new PainterChart(analysis::gui::hourChartModel(AnalysisResult())));
  view.resize(700, 300);
  std::unique_ptr<PainterChart> old(view.chart());
  view.setChart(new PainterChart(analysis::gui::trunkLoadChartModel(result)));
  ASSERT_NE(view.chart(), old.get());
  EXPECT_EQ(view.chart()->model().series.size(), 2u);
  const QImage image = view.grab().toImage();
  const PainterChart& chart = *view.chart();
  const QRectF plot = chart.layout(QSizeF(700, 300)).plot;
  // 10001: 14 calls from 9:00 to 9:30; 10002: 15 from 9:30 to 10:00.
  for (int t = 0; t < 2; ++t) {
    const double from = 9 + 0.5 * t;
    const QPointF at(chart.xOf(plot, from + 0.25), chart.yOf(plot, 14 + t, false));
    EXPECT_TRUE(near(image.pixel(at.toPoint()), PainterChart::seriesColor(std::size_t(t))))
        << "trunk " << t;
  }
  EXPECT_EQ(chart.model().series[0].name, QString::fromUtf8("СЛ 10001"));
}

}  // namespace
}  // namespace kordel::test
