/*
 * Draws a ChartModel with QPainter alone: PainterChart turns the model into a Layout (the plot
 * rectangle, every text with its box and flags, one legend square per series), and draw() paints
 * that layout. layout() works in one pass from the outside in: first the title at the top, then
 * the legend rows at the bottom, then the widths of the value axes, and from those the plot; only
 * then does it place the tick and category labels against the plot. xOf and yOf map model values
 * to plot coordinates for both the layout and the painting. PainterChartView owns the PainterChart
 * it shows and repaints it at the widget's size.
 */
#include "analysis/gui/chart_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kordel::analysis::gui {

namespace {

// Sizes in layout pixels; print() scales them together with the chart, so proportions hold on a
// page.
constexpr double kMargin = 6;
constexpr double kGap = 4;
constexpr double kTick = 4;
constexpr double kMark = 12;  // a legend entry's coloured square
constexpr int kLabelPixels = 12;
constexpr int kTitlePixels = 15;

// Pixel sizes rather than point sizes, so text keeps its size relative to the chart whatever the
// device's resolution; bold is used for the title only.
QFont chartFont(bool bold) {
  QFont font;
  font.setPixelSize(bold ? kTitlePixels : kLabelPixels);
  font.setBold(bold);
  return font;
}

// A label of a value axis: whole numbers, as "%.0f" prints them.
QString number(double v) { return QString::number(std::llround(v)); }

// The values where an axis has labels and grid lines: min, min + step, ... up to max, with the
// count rounded so that floating error does not lose the last tick (0 to 10 by 2 gives 0, 2, 4, 6,
// 8, 10). A zero or negative step, or an empty range, yields min alone rather than looping
// forever.
std::vector<double> ticks(const ChartAxis& axis) {
  std::vector<double> at;
  if (axis.step <= 0 || axis.max <= axis.min) return {axis.min};
  const long n = std::lround((axis.max - axis.min) / axis.step);
  for (long i = 0; i <= n; ++i) at.push_back(axis.min + static_cast<double>(i) * axis.step);
  return at;
}

}  // namespace

PainterChart::PainterChart(ChartModel model) : model_(std::move(model)) {}

// Colour number `index` for series, bars, lines and legend squares alike, so a series and its
// legend entry always match; past the twelfth the list repeats (index 13 gets the colour of index
// 1).
QColor PainterChart::seriesColor(std::size_t index) {
  // Qt Charts' light theme first, then colours as far apart.
  static const QRgb colours[] = {0x209fdf, 0x99ca53, 0xf6a625, 0x6d5fd5, 0xbf593e, 0x1a6b3c,
                                 0xd13c8a, 0x5a5a5a, 0x00a6a6, 0x8c6d1f, 0x2b3f99, 0xe06666};
  return QColor(colours[index % (sizeof colours / sizeof colours[0])]);
}

// Over categories, category i sits in the middle of the i-th of n equal cells: with 4 categories
// on a plot 400 wide starting at 0, x = 1 maps to 1.5 * 100 = 150. Otherwise x is linear from
// x.min at the left edge to x.max at the right; an empty span puts everything at the left edge.
double PainterChart::xOf(const QRectF& plot, double x) const {
  if (model_.overCategories) {
    const double n = std::max<double>(1, static_cast<double>(model_.categories.size()));
    return plot.left() + (x + 0.5) * plot.width() / n;
  }
  const double span = model_.x.max - model_.x.min;
  return plot.left() + (span > 0 ? (x - model_.x.min) / span : 0) * plot.width();
}

// Screen y grows downward, so the axis minimum maps to plot.bottom() and the maximum to
// plot.top(). A series marked for the right axis falls back to the left axis when the model has
// none.
double PainterChart::yOf(const QRectF& plot, double y, bool rightAxis) const {
  const ChartAxis& axis = rightAxis && model_.right ? *model_.right : model_.left;
  const double span = axis.max - axis.min;
  return plot.bottom() - (span > 0 ? (y - axis.min) / span : 0) * plot.height();
}

PainterChart::Layout PainterChart::layout(const QSizeF& size) const {
  Layout out;
  const QFont labelFont = chartFont(false);
  const QFont titleFont = chartFont(true);
  const QFontMetricsF labels(labelFont);
  const QFontMetricsF titles(titleFont);
  const double lineH = std::ceil(labels.height());
  const double width = size.width(), height = size.height();
  // The +1 keeps a text from being cut by rounding when it is drawn into exactly this width.
  auto textWidth = [&](const QString& s) { return std::ceil(labels.horizontalAdvance(s)) + 1; };

  // The title, wrapped when it is wider than the chart.
  double top = kMargin;
  // The title box is measured with the same word-wrap flags it is drawn with, so its height is the
  // height of the wrapped lines.
  if (!model_.title.isEmpty()) {
    const QRectF room(kMargin, top, width - 2 * kMargin, height);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    const QRectF box = titles.boundingRect(room, flags, model_.title);
    out.texts.push_back({model_.title, QRectF(kMargin, top, width - 2 * kMargin,
                                              std::ceil(box.height())), flags, false, true});
    top += std::ceil(box.height()) + kGap;
  }

  // The legend: rows of entries (a coloured square and the name), centred at the bottom.
  struct Entry {
    std::size_t series;
    double width;
  };
  // Greedy rows: an entry goes to a new row only when the current row already has one, so an entry
  // wider than the chart still gets a row of its own instead of an empty row before it. Entries in
  // a row are 3 * kGap apart.
  std::vector<std::vector<Entry>> rows(1);
  double rowWidth = 0;
  for (std::size_t i = 0; i < model_.series.size(); ++i) {
    const double w = kMark + kGap + textWidth(model_.series[i].name);
    if (!rows.back().empty() && rowWidth + 3 * kGap + w > width - 2 * kMargin) {
      rows.emplace_back();
      rowWidth = 0;
    }
    rowWidth += (rows.back().empty() ? 0 : 3 * kGap) + w;
    rows.back().push_back({i, w});
  }
  // With no series the single starting row stays empty and is dropped, so no room is kept for a
  // legend.
  if (rows.back().empty()) rows.pop_back();
  const double legendTop = height - kMargin - lineH * static_cast<double>(rows.size());
  // Indexed by series, not by legend position, so draw() can colour square i with seriesColor(i).
  out.legendMarks.resize(model_.series.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double total = 0;
    for (const Entry& e : rows[r]) total += e.width;
    total += 3 * kGap * static_cast<double>(rows[r].size() - 1);
    // Each row is centred on its own width.
    double x = (width - total) / 2;
    const double y = legendTop + lineH * static_cast<double>(r);
    for (const Entry& e : rows[r]) {
      out.legendMarks[e.series] = QRectF(x, y + (lineH - kMark) / 2, kMark, kMark);
      out.texts.push_back({model_.series[e.series].name,
                           QRectF(x + kMark + kGap, y, e.width - kMark - kGap, lineH),
                           int(Qt::AlignLeft | Qt::AlignVCenter), false, false});
      x += e.width + 3 * kGap;
    }
  }
  const double bottom = (rows.empty() ? height - kMargin : legendTop - kGap);

  // The value axes beside the plot: their title upright at the edge, the labels at the ticks.
  auto axisWidth = [&](const ChartAxis& axis) {
    double widest = 0;
    for (double v : ticks(axis)) widest = std::max(widest, textWidth(number(v)));
    return lineH + kGap + widest + kTick;
  };
  const double leftWidth = axisWidth(model_.left);
  double rightWidth = model_.right ? axisWidth(*model_.right) : 0;

  // The horizontal axis: category labels (upright when the model says so) or value labels,
  // and the value axis's title under them.
  double categoryLabelHeight = lineH;
  // Upright labels are turned, so the height they need below the plot is the width of the longest
  // one.
  if (model_.overCategories && model_.uprightLabels) {
    categoryLabelHeight = 0;
    for (const QString& c : model_.categories) {
      categoryLabelHeight = std::max(categoryLabelHeight, textWidth(c));
    }
  }
  if (!model_.overCategories) {
    // The last label stands half beyond the plot's right edge.
    rightWidth = std::max(rightWidth, textWidth(number(model_.x.max)) / 2);
  }
  // The labels under the plot begin below the half of the left axis's lowest label ("0").
  const double under = std::max(kTick, std::ceil(lineH / 2) + 1);
  const double xAxisHeight = under + categoryLabelHeight +
                             (!model_.overCategories && !model_.x.title.isEmpty() ? lineH : 0);
  // The plot begins half a line below the title so that the top tick label, centred on the top
  // edge, is not cut.
  QRectF plot(kMargin + leftWidth, top + lineH / 2, 0, 0);
  plot.setRight(width - kMargin - std::max(rightWidth, lineH / 2));
  plot.setBottom(bottom - xAxisHeight);
  // Keeps the plot at least 1 x 1 on a tiny widget, so the scales in xOf and yOf never divide by a
  // zero or negative size.
  if (plot.width() < 1) plot.setWidth(1);
  if (plot.height() < 1) plot.setHeight(1);
  out.plot = plot;

  auto valueLabels = [&](const ChartAxis& axis, bool right) {
    for (double v : ticks(axis)) {
      const QString s = number(v);
      const double y = yOf(plot, v, right);
      const double w = textWidth(s);
      const double x = right ? plot.right() + kTick : plot.left() - kTick - w;
      out.texts.push_back({s, QRectF(x, y - lineH / 2, w, lineH),
                           int((right ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter), false,
                           false});
    }
    if (!axis.title.isEmpty()) {
      const double w = textWidth(axis.title);
      // The axis title stands at the outer edge of the chart, centred on the plot's height.
      const double x = right ? width - kMargin - lineH : kMargin;
      out.texts.push_back({axis.title, QRectF(x, plot.center().y() - w / 2, lineH, w),
                           int(Qt::AlignCenter), true, false});
    }
  };
  valueLabels(model_.left, false);
  if (model_.right) valueLabels(*model_.right, true);

  if (model_.overCategories) {
    const qsizetype n = model_.categories.size();
    const double cell = plot.width() / std::max<double>(1, static_cast<double>(n));
    double widest = 0;
    for (const QString& c : model_.categories) widest = std::max(widest, textWidth(c));
    // Every k-th label, so that neighbours keep a gap between them.
    const double need = (model_.uprightLabels ? lineH : widest) + kGap;
    // Shows every k-th category label, with k the number of cells one label needs: cells 20 wide
    // and labels 30 wide plus the 4 gap need 34, so k = ceil(34 / 20) = 2 and every second label
    // is shown. Upright labels need only a line's height per cell.
    const qsizetype every = std::max<qsizetype>(1, static_cast<qsizetype>(std::ceil(need / cell)));
    for (qsizetype i = 0; i < n; i += every) {
      const QString& c = model_.categories[i];
      const double x = xOf(plot, static_cast<double>(i));
      const double w = textWidth(c);
      if (model_.uprightLabels) {
        out.texts.push_back({c, QRectF(x - lineH / 2, plot.bottom() + under, lineH, w),
                             int(Qt::AlignRight | Qt::AlignVCenter), true, false});
      } else {
        out.texts.push_back({c, QRectF(x - w / 2, plot.bottom() + under, w, lineH),
                             int(Qt::AlignCenter), false, false});
      }
    }
  } else {
    for (double v : ticks(model_.x)) {
      const QString s = number(v);
      const double w = textWidth(s);
      out.texts.push_back({s, QRectF(xOf(plot, v) - w / 2, plot.bottom() + under, w, lineH),
                           int(Qt::AlignCenter), false, false});
    }
    if (!model_.x.title.isEmpty()) {
      const double w = textWidth(model_.x.title);
      out.texts.push_back({model_.x.title,
                           QRectF(plot.center().x() - w / 2, plot.bottom() + under + lineH, w,
                                  lineH),
                           int(Qt::AlignCenter), false, false});
    }
  }
  return out;
}

// Paints in a fixed order: white background, grid, frame, bars, lines, legend squares, texts.
// Later layers cover earlier ones, so lines stay visible over bars and labels over everything. The
// painter's state is saved and restored around all of it.
void PainterChart::draw(QPainter& painter, const QSizeF& size) const {
  const Layout lay = layout(size);
  const QRectF& plot = lay.plot;
  painter.save();
  painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);

  // The grid at the left axis's ticks, and the plot's frame.
  painter.setPen(QPen(QColor(220, 220, 220), 0));
  for (double v : ticks(model_.left)) {
    const double y = yOf(plot, v, false);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  painter.setPen(QPen(QColor(140, 140, 140), 0));
  painter.drawRect(plot);

  // Bars first, lines over them.
  std::size_t barSeries = 0;
  // Counts only bar series; they share one category cell side by side.
  for (const ChartSeries& s : model_.series) barSeries += s.kind == ChartSeries::Kind::kBars;
  const double cell =
      plot.width() / std::max<double>(1, static_cast<double>(model_.categories.size()));
  std::size_t bar = 0;
  for (std::size_t i = 0; i < model_.series.size(); ++i) {
    const ChartSeries& s = model_.series[i];
    if (s.kind != ChartSeries::Kind::kBars) continue;
    // Together the bars fill 70% of a cell, centred on its middle: with 2 bar series in a cell 100
    // wide, each bar is 35 wide, the first starting at the middle minus 35 and the second at the
    // middle.
    const double w = cell * 0.7 / static_cast<double>(barSeries);
    painter.setPen(Qt::NoPen);
    painter.setBrush(seriesColor(i));
    for (const QPointF& p : s.points) {
      // A zero or negative value draws no bar at all.
      if (p.y() <= 0) continue;
      const double x = xOf(plot, p.x()) - cell * 0.35 + w * static_cast<double>(bar);
      const double y = yOf(plot, p.y(), s.rightAxis);
      painter.drawRect(QRectF(x, y, w, plot.bottom() - y));
    }
    // Advances only for bar series, so a line series between two bar series leaves no empty slot
    // in the group.
    ++bar;
  }
  painter.setBrush(Qt::NoBrush);
  for (std::size_t i = 0; i < model_.series.size(); ++i) {
    const ChartSeries& s = model_.series[i];
    if (s.kind != ChartSeries::Kind::kLine || s.points.isEmpty()) continue;
    QPainterPath path;
    for (qsizetype k = 0; k < s.points.size(); ++k) {
      const QPointF at(xOf(plot, s.points[k].x()), yOf(plot, s.points[k].y(), s.rightAxis));
      // The first point starts the path and each later one extends it, so the line joins the
      // points in the order of the series.
      if (k == 0) {
        path.moveTo(at);
      } else {
        path.lineTo(at);
      }
    }
    painter.setPen(QPen(seriesColor(i), 2));
    painter.drawPath(path);
  }

  // The legend's squares and every text.
  painter.setPen(Qt::NoPen);
  for (std::size_t i = 0; i < lay.legendMarks.size(); ++i) {
    painter.setBrush(seriesColor(i));
    painter.drawRect(lay.legendMarks[i]);
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(Qt::black);
  for (const Text& t : lay.texts) {
    painter.setFont(chartFont(t.bold));
    // An upright text's box is already turned; the painter is rotated a quarter to the left about
    // the box's centre, and the text is drawn in that box with width and height swapped, so it
    // reads from the bottom up.
    if (t.upright) {
      painter.save();
      painter.translate(t.box.center());
      painter.rotate(-90);
      const QRectF turned(-t.box.height() / 2, -t.box.width() / 2, t.box.height(),
                          t.box.width());
      painter.drawText(turned, t.flags, t.text);
      painter.restore();
    } else {
      painter.drawText(t.box, t.flags, t.text);
    }
  }
  painter.restore();
}

// Lays out at `size` (the window's or a fixed report size) and scales that whole drawing onto
// `target`. Fonts are in layout pixels, so they scale with everything else. The painter's
// transform is restored afterwards.
void PainterChart::print(QPainter& painter, const QSizeF& size, const QRectF& target) const {
  painter.save();
  painter.translate(target.topLeft());
  painter.scale(target.width() / size.width(), target.height() / size.height());
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter, size);
  painter.restore();
}

PainterChartView::PainterChartView(PainterChart* chart, QWidget* parent)
    : QWidget(parent), chart_(chart) {
  // Every pixel is painted in paintEvent (by the chart's white fill, or by the fill below when
  // there is no chart), so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Deletes only the chart currently shown; one replaced by setChart is not deleted here.
PainterChartView::~PainterChartView() { delete chart_; }

// Takes the new chart without deleting the one shown before.
void PainterChartView::setChart(PainterChart* chart) {
  chart_ = chart;
  update();
}

void PainterChartView::setRenderHint(QPainter::RenderHint hint, bool on) {
  hints_.setFlag(hint, on);
  update();
}

// The hints are applied on every paint because each paint uses a new QPainter.
void PainterChartView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(hints_);
  if (chart_ == nullptr) {
    painter.fillRect(rect(), Qt::white);
    return;
  }
  chart_->draw(painter, QSizeF(size()));
}

}  // namespace kordel::analysis::gui
