// The printable report: A4 pages of the title, the period, the filters, the summary, the charts
// and the tables of a PdfReport (pdf_report.h).
//
// Tables: every column is as wide as its widest cell and the longest word of its title (a title
// wraps by words). Money, durations, dates, counts and numbers (of extensions, trunks, dialed
// numbers) are never cut nor wrapped; when a table is wider than a portrait page its pages are
// landscape, and when it is wider still the text columns (names, departments, directions) wrap
// onto more lines, then the font gets smaller. Nothing is ever elided.
#include "analysis/gui/analysis_pdf.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/export.h"
#include "analysis/gui/analysis_charts.h"
#include "app/gui/qt_text.h"
#include "files/file_path.h"
#include "kordel_version.h"

namespace kordel::analysis {

namespace {

using kordel::gui::fromCp1251;
using kordel::gui::u;

constexpr int kResolution = 300;  // dots per inch of the page
constexpr int kChartWidth = gui::kPrintedChartWidth;
constexpr int kChartHeight = gui::kPrintedChartHeight;
constexpr double kMarginMm = 15;
// The font sizes of a table, in points: the first that lets it fit the page.
constexpr double kTablePoints[] = {7, 6, 5};

QFont pdfFont(double points, bool bold) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setStyleHint(QFont::SansSerif);
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

QPageLayout pageLayout(QPageLayout::Orientation orientation) {
  return QPageLayout(QPageSize(QPageSize::A4), orientation,
                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                     QPageLayout::Millimeter);
}

// The lines `text` takes in `width` (device units): broken between words, and inside a word
// only when the word alone is wider.
QStringList wrapped(const QString& text, const QFont& font, QPaintDevice* device, double width) {
  QTextLayout layout(text, font, device);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  if (lines.isEmpty()) lines << QString();
  return lines;
}

// A text column whose cells may wrap: names, departments, directions. Every other column
// (money, durations, dates, counts, extensions, trunks, dialed numbers, marks) keeps each
// cell on one line and whole.
bool wrapsText(const Column& column) {
  return column.type == CellType::Text &&
         (column.key == "name" || column.key == "department" || column.key == "direction");
}

double widestWord(const QString& text, const QFontMetricsF& metrics) {
  double widest = 0;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    widest = std::max(widest, metrics.horizontalAdvance(word));
  }
  return widest;
}

// What the columns of a table need in one font, padding included.
struct ColumnNeeds {
  std::vector<double> content;    // the widest cell on one line
  std::vector<double> word;       // the widest word of a cell (wrapping columns)
  std::vector<double> title;      // the title on one line
  std::vector<double> titleWord;  // the widest word of the title
};

ColumnNeeds measure(const std::vector<QString>& titles,
                    const std::vector<std::vector<QString>>& rows, const std::vector<bool>& wraps,
                    const QFontMetricsF& plain, const QFontMetricsF& bold, double pad) {
  ColumnNeeds n;
  const std::size_t count = titles.size();
  n.content.assign(count, 0);
  n.word.assign(count, 0);
  for (std::size_t c = 0; c < count; ++c) {
    n.title.push_back(bold.horizontalAdvance(titles[c]) + 2 * pad);
    n.titleWord.push_back(widestWord(titles[c], bold) + 2 * pad);
  }
  for (const std::vector<QString>& row : rows) {
    for (std::size_t c = 0; c < count && c < row.size(); ++c) {
      n.content[c] = std::max(n.content[c], plain.horizontalAdvance(row[c]) + 2 * pad);
      if (wraps[c]) n.word[c] = std::max(n.word[c], widestWord(row[c], plain) + 2 * pad);
    }
  }
  // A wrapping column keeps room for a few letters a line.
  const double least = plain.horizontalAdvance(QStringLiteral("ШШШШШШ")) + 2 * pad;
  for (std::size_t c = 0; c < count; ++c) {
    if (wraps[c]) n.word[c] = std::min(n.content[c], std::max(n.word[c], least));
  }
  return n;
}

// Gives `spare` to the columns in proportion to what each still wants (up to it).
void share(std::vector<double>& widths, const std::vector<double>& wanted, double spare) {
  double asked = 0;
  for (std::size_t c = 0; c < widths.size(); ++c) asked += std::max(0.0, wanted[c] - widths[c]);
  if (asked <= 0 || spare <= 0) return;
  const double part = std::min(1.0, spare / asked);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    widths[c] += std::max(0.0, wanted[c] - widths[c]) * part;
  }
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

// Column widths within `width`: every cell on one line and every title too when there is room,
// else titles wrapped by words, else (when `wrapText`) the text columns wrapped. Nothing when
// the table does not fit even so.
std::optional<std::vector<double>> fitColumns(const ColumnNeeds& n, const std::vector<bool>& wraps,
                                              double width, bool wrapText) {
  const std::size_t count = n.content.size();
  std::vector<double> whole(count), titlesWrapped(count), least(count);
  for (std::size_t c = 0; c < count; ++c) {
    whole[c] = std::max(n.content[c], n.title[c]);
    titlesWrapped[c] = std::max(n.content[c], n.titleWord[c]);
    least[c] = wraps[c] && wrapText ? std::max(n.word[c], n.titleWord[c]) : titlesWrapped[c];
  }
  if (sum(whole) <= width) return whole;
  if (sum(titlesWrapped) <= width) {
    share(titlesWrapped, whole, width - sum(titlesWrapped));
    return titlesWrapped;
  }
  if (!wrapText || sum(least) > width) return std::nullopt;
  share(least, titlesWrapped, width - sum(least));
  return least;
}

class PageWriter {
 public:
  PageWriter(QPdfWriter& writer, QPainter& painter)
      : writer_(writer), painter_(painter), width_(writer.width()), height_(writer.height()) {}

  void font(double points, bool bold) { painter_.setFont(pdfFont(points, bold)); }
  double lineHeight(const QFont& font) const {
    return QFontMetricsF(font, painter_.device()).height() * 1.25;
  }
  double lineHeight() const { return lineHeight(painter_.font()); }

  // A new page when `height` does not fit below the cursor.
  void room(double height) {
    if (y_ + height > height_ && y_ > 0) newPage();
  }
  void newPage() {
    writer_.newPage();
    width_ = writer_.width();
    height_ = writer_.height();
    y_ = 0;
  }
  // From here on landscape pages, starting with a new one (a table wider than a portrait page).
  void landscape() {
    if (landscape_) return;
    landscape_ = true;
    writer_.setPageLayout(pageLayout(QPageLayout::Landscape));
    newPage();
  }
  bool isLandscape() const { return landscape_; }
  double width() const { return width_; }
  double landscapeWidth() const {
    return landscape_ ? width_
                      : pageLayout(QPageLayout::Landscape).paintRectPixels(kResolution).width();
  }

  // A paragraph, wrapped to the width of the page.
  void line(const QString& text) {
    const double h = lineHeight();
    for (const QString& part : wrapped(text, painter_.font(), painter_.device(), width_)) {
      room(h);
      painter_.drawText(QRectF(0, y_, width_, h), Qt::AlignLeft | Qt::AlignVCenter, part);
      y_ += h;
    }
  }
  // "title: value" lines in two columns, filled down the first one first; in one column when an
  // item would not fit half the width.
  void columns(const QStringList& texts) {
    const QFontMetricsF metrics(painter_.font(), painter_.device());
    bool halves = true;
    for (const QString& text : texts)
      halves = halves && metrics.horizontalAdvance(text) < width_ / 2;
    if (!halves) {
      for (const QString& text : texts) line(text);
      return;
    }
    const double h = lineHeight();
    const int rows = static_cast<int>((texts.size() + 1) / 2);
    room(h * rows);
    for (int i = 0; i < texts.size(); ++i) {
      const QRectF box(i < rows ? 0 : width_ / 2, y_ + h * (i % rows), width_ / 2, h);
      painter_.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
    }
    y_ += h * rows;
  }
  void space(double lines) { y_ += lineHeight() * lines; }

  void table(const ResultTable& table) {
    if (table.columns.empty()) return;
    std::vector<QString> titles;
    std::vector<bool> wraps;
    for (const Column& c : table.columns) {
      titles.push_back(fromCp1251(c.title));
      wraps.push_back(wrapsText(c));
    }
    std::vector<std::vector<QString>> rows;
    rows.reserve(table.rows.size());
    for (const std::vector<Cell>& row : table.rows) {
      std::vector<QString> texts;
      for (const Cell& cell : row) texts.push_back(fromCp1251(cellText(cell)));
      rows.push_back(std::move(texts));
    }

    // The first way that fits: on the page as it is, on a landscape page, with the text
    // columns wrapped, with a smaller font.
    struct Way {
      bool landscape;
      double points;
      bool wrapText;
    };
    const Way ways[] = {{false, kTablePoints[0], false},
                        {true, kTablePoints[0], false},
                        {true, kTablePoints[0], true},
                        {true, kTablePoints[1], true},
                        {true, kTablePoints[2], true}};
    std::optional<std::vector<double>> widths;
    Way chosen = ways[4];
    for (const Way& way : ways) {
      const bool wide = way.landscape || landscape_;
      const QFont plainFont = pdfFont(way.points, false), boldFont = pdfFont(way.points, true);
      const QFontMetricsF plain(plainFont, painter_.device()), bold(boldFont, painter_.device());
      const ColumnNeeds needs = measure(titles, rows, wraps, plain, bold, plain.averageCharWidth());
      widths = fitColumns(needs, wraps, wide ? landscapeWidth() : width_, way.wrapText);
      if (widths) {
        chosen = way;
        break;
      }
    }
    if (chosen.landscape) landscape();
    const QFont plainFont = pdfFont(chosen.points, false), boldFont = pdfFont(chosen.points, true);
    const QFontMetricsF plain(plainFont, painter_.device()), bold(boldFont, painter_.device());
    const double pad = plain.averageCharWidth();
    if (!widths) {
      // Wider than a landscape page in the smallest font with every text wrapped: a table of
      // that many columns is never made; the columns share the page as they must.
      const ColumnNeeds needs = measure(titles, rows, wraps, plain, bold, pad);
      widths = needs.content;
      const double total = sum(*widths);
      for (double& w : *widths) w *= width_ / total;
    }
    const double total = sum(*widths);
    const double lineH = plain.height() * 1.1, boldLineH = bold.height() * 1.1;
    const double rowPad = plain.height() * 0.25;

    font(11, true);
    room(lineHeight() * 3 + boldLineH * 2);
    line(fromCp1251(table.title));

    std::vector<QStringList> titleLines;
    std::size_t titleRows = 1;
    for (std::size_t c = 0; c < titles.size(); ++c) {
      titleLines.push_back(wrapped(titles[c], boldFont, painter_.device(), (*widths)[c] - 2 * pad));
      titleRows = std::max<std::size_t>(titleRows, titleLines.back().size());
    }
    const double headerH = boldLineH * static_cast<double>(titleRows) + rowPad;
    auto header = [&] {
      painter_.setFont(boldFont);
      painter_.fillRect(QRectF(0, y_, total, headerH), QColor(225, 225, 225));
      double x = 0;
      for (std::size_t c = 0; c < titles.size(); ++c) {
        const Qt::Alignment align =
            table.columns[c].type == CellType::Text ? Qt::AlignLeft : Qt::AlignRight;
        for (int i = 0; i < titleLines[c].size(); ++i) {
          painter_.drawText(
              QRectF(x + pad, y_ + rowPad / 2 + boldLineH * i, (*widths)[c] - 2 * pad, boldLineH),
              align | Qt::AlignVCenter, titleLines[c][i]);
        }
        x += (*widths)[c];
      }
      y_ += headerH;
    };
    room(headerH + lineH + rowPad);
    header();
    painter_.setFont(plainFont);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::vector<QString>& row = rows[r];
      std::vector<QStringList> cellLines;
      std::size_t lines = 1;
      for (std::size_t c = 0; c < titles.size(); ++c) {
        const QString text = c < row.size() ? row[c] : QString();
        const double inner = (*widths)[c] - 2 * pad;
        cellLines.push_back(wraps[c] && plain.horizontalAdvance(text) > inner
                                ? wrapped(text, plainFont, painter_.device(), inner)
                                : QStringList{text});
        lines = std::max<std::size_t>(lines, cellLines.back().size());
      }
      const double h = lineH * static_cast<double>(lines) + rowPad;
      if (y_ + h > height_) {
        newPage();
        header();
        painter_.setFont(plainFont);
      }
      double x = 0;
      for (std::size_t c = 0; c < titles.size(); ++c) {
        const Qt::Alignment align =
            table.columns[c].type == CellType::Text ? Qt::AlignLeft : Qt::AlignRight;
        for (int i = 0; i < cellLines[c].size(); ++i) {
          painter_.drawText(
              QRectF(x + pad, y_ + rowPad / 2 + lineH * i, (*widths)[c] - 2 * pad, lineH),
              align | Qt::AlignVCenter, cellLines[c][i]);
        }
        x += (*widths)[c];
      }
      painter_.setPen(QColor(200, 200, 200));
      painter_.drawLine(QPointF(0, y_ + h), QPointF(total, y_ + h));
      painter_.setPen(Qt::black);
      y_ += h;
    }
    font(10, false);
    if (table.rows.empty()) line(u("(нет звонков)"));
    space(1);
  }

  void chart(gui::Chart* chart) {
    const double h = width_ * double(kChartHeight) / kChartWidth;
    room(h);
    gui::printChart(chart, painter_, QRectF(0, y_, width_, h));
    y_ += h + lineHeight();
  }

 private:
  QPdfWriter& writer_;
  QPainter& painter_;
  double width_, height_;
  double y_ = 0;
  bool landscape_ = false;
};

// Qt's notes (a missing runtime folder and the like) are not the command line's to show.
void quietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

bool pdfAvailable() { return true; }

Status writePdf(const PdfReport& report, const std::string& path) {
  // Refused before anything is replaced: the writer would open the file only when painting. A
  // FIFO or device is refused without waiting for a reader.
  std::FILE* probe = nullptr;
  if (Status opened = openOutputFile(path, probe); !opened.ok()) return opened;
  std::fclose(probe);

  // A program without windows (kordel-cli) gets Qt for the call, on the offscreen platform.
  int argc = 3;
  char name[] = "kordel", option[] = "-platform", platform[] = "offscreen";
  char* argv[] = {name, option, platform, nullptr};
  std::unique_ptr<QApplication> ownApplication;
  QtMessageHandler previousHandler = nullptr;
  if (QCoreApplication::instance() == nullptr) {
    previousHandler = qInstallMessageHandler(quietQt);
    ownApplication = std::make_unique<QApplication>(argc, argv);
  }

  Status status;
  {
    QPdfWriter writer(QString::fromStdString(path));
    writer.setResolution(kResolution);
    writer.setTitle(fromCp1251(report.title));
    writer.setCreator(QStringLiteral("Kordel " KORDEL_VERSION));
    writer.setPageLayout(pageLayout(QPageLayout::Portrait));
    QPainter painter;
    if (!painter.begin(&writer)) {
      status = Status::error(ru("Не удалось создать файл \"") + quotePath(path) + "\".");
    } else {
      PageWriter page(writer, painter);
      page.font(16, true);
      page.line(fromCp1251(report.title));
      page.font(10, false);
      page.line(fromCp1251(report.period));
      for (const std::string& text : report.header) page.line(fromCp1251(text));
      QStringList summary;
      for (const std::string& text : report.summary) summary << fromCp1251(text);
      page.columns(summary);
      page.space(1);
      if (report.result != nullptr) {
        for (auto make : {&gui::makeHourChart, &gui::makeDayChart, &gui::makeTrunkLoadChart}) {
          page.chart(make(*report.result));
        }
      }
      for (const ResultTable* table : report.tables) {
        if (table != nullptr) page.table(*table);
      }
      if (!painter.end()) {
        status = Status::error(ru("Не удалось записать файл \"") + quotePath(path) + "\".");
      }
    }
  }
  if (ownApplication) {
    ownApplication.reset();
    qInstallMessageHandler(previousHandler);
  }
  return status;
}

}  // namespace kordel::analysis
