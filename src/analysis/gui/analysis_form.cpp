/*
 * This is the analysis window. The user picks sources (data files, a folder or a call database), a
 * tariff plan and a directory, sets the filters and runs an AnalysisJob on another thread. The
 * job's output fills one table tab per table kind after Summary, plus three chart tabs, and it
 * feeds the CSV, XLSX and PDF exports. RunClick reuses the loaded store when the load key
 * (sources, database, sites and, for a database, its query filters) is unchanged, and otherwise
 * has the job load again. The job's end is posted back to the GUI thread as jobDone, which takes
 * over the store, refreshes the month list and shows the result. A timer polls the job's progress
 * while setBusy keeps the inputs disabled.
 */
#include "analysis/gui/analysis_form.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "analysis/calendar.h"
#include "analysis/export.h"
#include "analysis/gui/analysis_charts.h"
#include "analysis/gui/analysis_models.h"
#include "analysis/pdf_report.h"
#include "app/gui/desktop.h"
#include "app/gui/dialogs.h"
#include "app/gui/qt_text.h"
#include "files/file_access.h"
#include "kordel_version.h"
#include "report/report_book.h"

using kordel::analysis::AnalysisOptions;
using kordel::analysis::AnalysisResult;
using kordel::analysis::ResultTable;
using kordel::analysis::TableKind;
using kordel::analysis::WallTime;
using kordel::analysis::gui::AnalysisJob;
using kordel::analysis::gui::AnalysisTableModel;
using kordel::analysis::gui::JobInput;
using kordel::analysis::gui::JobOutput;
using kordel::analysis::gui::JobPhase;
using kordel::gui::dialogs;
using kordel::gui::FileDialogRequest;
using kordel::gui::fromCp1251;
using kordel::gui::fromPath;
using kordel::gui::MessageAnswer;
using kordel::gui::toCp1251;
using kordel::gui::toPath;

namespace {

using kordel::gui::u;

using kordel::gui::kCaptionAttention;
using kordel::gui::kCaptionError;
using kordel::gui::kCaptionWarning;

// Indexed by month - 1 in monthName, so the month must be 1 to 12.
const char* const kMonths[12] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                 "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};

// PeriodCombo: every call, dates of one's own, then the months of the data.
constexpr int kPeriodAll = 0;
// Items from index 2 onward are months whose item data is the first day of that month; items 0 and
// 1 carry no data.
constexpr int kPeriodDates = 1;

// With capital set, month 3 gives "Март" followed by a space and the year; without it, the name
// stays lower case.
QString monthName(int year, int month, bool capital) {
  QString name = u(kMonths[month - 1]);
  if (capital) name[0] = name[0].toUpper();
  return name + QLatin1Char(' ') + QString::number(year);
}

QDate dateOf(WallTime time) {
  const kordel::analysis::CivilTime t = kordel::analysis::civilTime(time);
  return QDate(t.year, t.month, t.day);
}

// Gives the WallTime of 00:00:00 on that day; options() uses it for both ends of the period.
WallTime midnight(const QDate& date) {
  return kordel::analysis::wallTime(date.year(), date.month(), date.day(), 0, 0, 0);
}

// Extensions and trunks are typed as lists: "201, 202 203".
std::vector<std::string> listOf(const QString& text) {
  // Splits on runs of commas, semicolons and whitespace and drops empty pieces, so "201, 202 203"
  // gives three items and a blank text gives an empty list. Each item is converted to CP1251.
  std::vector<std::string> out;
  for (const QString& item :
       text.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
    out.push_back(toCp1251(item));
  }
  return out;
}

QLabel* fieldLabel(const char* text, QWidget* parent) { return new QLabel(u(text), parent); }

// The tab of each table in the window.
const char* tabName(TableKind kind) {
  // Every TableKind has a case, so the empty string after the switch is reached only for a value
  // outside the enum.
  switch (kind) {
    case TableKind::Summary:
      return "Итого";
    case TableKind::Extensions:
      return "Абоненты";
    case TableKind::Departments:
      return "Отделы";
    case TableKind::TopDepartments:
      return "Верхние отделы";
    case TableKind::Directions:
      return "Направления";
    case TableKind::Trunks:
      return "СЛ";
    case TableKind::Longest:
      return "Длинные";
    case TableKind::Costliest:
      return "Дорогие";
    case TableKind::Numbers:
      return "Номера";
    case TableKind::Hours:
      return "Часы";
    case TableKind::Days:
      return "Дни";
    case TableKind::TrunkLoad:
      return "Нагрузка СЛ";
  }
  return "";
}

// A text whose spaces do not break a line: a money figure ("13 210,19") or "title: value".
QString unbroken(QString text) { return text.replace(QLatin1Char(' '), QChar(0x00A0)); }

// Megabytes with one decimal, written as the window's Russian writes numbers ("74,6").
QString megabytes(std::uint64_t bytes) {
  // Divides by 2^20 and uses the Russian decimal comma: about 78 220 000 bytes give "74,6".
  return QLocale(QLocale::Russian, QLocale::Russia).toString(double(bytes) / (1 << 20), 'f', 1);
}

// A file name the save dialogs propose: the title of what is saved, without the characters
// a file name cannot hold on some system.
QString proposedName(QString title, const char* suffix) {
  title.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|]")), QStringLiteral("-"));
  return title + QLatin1Char('.') + QString::fromLatin1(suffix);
}

}  // namespace

// This order is also the order of models_, of the tables the job returns into tables_, and of the
// tabs, which leave out Summary. currentTable, showTable and table() all rely on Summary coming
// first and having no tab.
const std::vector<TableKind>& TAnalysisForm::tableKinds() {
  static const std::vector<TableKind> kinds = {
      TableKind::Summary,        TableKind::Extensions, TableKind::Departments,
      TableKind::TopDepartments, TableKind::Directions, TableKind::Trunks,
      TableKind::Longest,        TableKind::Costliest,  TableKind::Numbers,
      TableKind::Hours,          TableKind::Days,       TableKind::TrunkLoad};
  return kinds;
}

// buildWindow must come first, because it creates the widgets and actions that setBusy(false) then
// enables, and it creates the progress bar that setBusy(false) hides.
TAnalysisForm::TAnalysisForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("AnalysisForm"));
  setWindowTitle(u("Анализ звонков и стоимость - Kordel " KORDEL_VERSION));
  buildWindow();
  resize(kDefaultWidth, kDefaultHeight);
  setBusy(false);
}

TAnalysisForm::~TAnalysisForm() {
  // The job's end is posted to this window; waiting here, before the window's members go,
  // leaves it nothing to touch.
  job_.reset();
}

void TAnalysisForm::setStartDirectory(const QString& directory) { startDirectory_ = directory; }

// Takes the path only when no sources are chosen yet and the path is an existing regular file; a
// folder or a missing path is ignored.
void TAnalysisForm::proposeDataFile(const QString& path) {
  if (sources_.isEmpty() && !path.isEmpty() && QFileInfo(path).isFile()) setSources({path});
}

void TAnalysisForm::proposeDatabase(const QString& value) { proposedDatabase_ = value; }

// A blank value skips parsing and leaves the choice default-constructed. On a parse error or a
// missing SQLite file, the method returns false and the previous database stays in use. On success
// it sets sourcesChanged_, so the next run loads again.
bool TAnalysisForm::setDatabase(const QString& value) {
  const QString typed = value.trimmed();
  kordel::store::DatabaseChoice choice;
  if (!typed.isEmpty()) {
    const kordel::store::Status parsed = kordel::store::parseDatabaseValue(toPath(typed), choice);
    if (!parsed.ok()) {
      dialogs().message(this, fromCp1251(parsed.message()), u(kCaptionError));
      return false;
    }
  }
  if (kordel::store::sqliteFileMissing(choice)) {
    // The analysis only reads: it makes no database file.
    dialogs().message(this,
                      u("Нет файла базы данных %1: анализ только читает базу данных и не "
                        "создает ее. Выберите существующий файл SQLite или укажите строку "
                        "подключения PostgreSQL.")
                          .arg(fromPath(choice.target)),
                      u(kCaptionError));
    return false;
  }
  if (choice.kind == kordel::store::DatabaseChoice::Kind::kOff) {
    database_.reset();
    databaseText_.clear();
    databaseDescription_.clear();
    DatabaseLabel->setText(u("без базы данных"));
  } else {
    database_ = choice;
    databaseText_ = typed;
    databaseDescription_ = fromCp1251(kordel::store::makeDatabase(choice)->describe());
    DatabaseLabel->setText(databaseDescription_);
  }
  DatabaseLabel->setToolTip(databaseDescription_);
  // Sites only narrow a database's calls, so the field is usable only while a database is chosen.
  SiteEdit->setEnabled(database_.has_value());
  sourcesChanged_ = true;
  return true;
}

// One path is shown as is, or with the "Папка: " prefix when it is a folder. Several paths are
// shown as a count and their file names, with the full paths in the tooltip. Setting
// sourcesChanged_ makes the next run load again.
void TAnalysisForm::setSources(const QStringList& paths) {
  sources_ = paths;
  sourcesChanged_ = true;
  QString text;
  if (paths.size() == 1) {
    text = QFileInfo(paths.front()).isDir() ? u("Папка: ") + paths.front() : paths.front();
  } else {
    QStringList names;
    for (const QString& p : paths) names << QFileInfo(p).fileName();
    text = u("Файлов: %1 (%2)").arg(paths.size()).arg(names.join(QStringLiteral(", ")));
  }
  SourceLabel->setText(text);
  SourceLabel->setToolTip(paths.join(QLatin1Char('\n')));
}

// The plan is loaded into a fresh object and swapped in only on success. The lambda writes loaded
// by reference, and loaded is read right after, so this relies on runWhileBusy returning once the
// load has finished.
bool TAnalysisForm::setTariffFile(const QString& path) {
  auto plan = std::make_shared<kordel::analysis::TariffPlan>();
  // Read off the GUI thread, which keeps painting while a large file or a slow disk is read.
  const std::string name = toPath(path);
  kordel::analysis::Status loaded;
  kordel::gui::runWhileBusy([&] { loaded = plan->load(name); });
  if (!loaded.ok()) {
    // The plan loaded before stays in use.
    dialogs().message(this, fromCp1251(loaded.message()), u(kCaptionError));
    return false;
  }
  tariffs_ = std::move(plan);
  tariffsPath_ = path;
  TariffsLabel->setText(u("%1 (тарифов: %2)").arg(path).arg(tariffs_->rows().size()));
  // Rows that are right but leave calls unpriced: the table is taken, and said so.
  if (!tariffs_->warnings().empty()) {
    QStringList warnings;
    for (const std::string& warning : tariffs_->warnings()) warnings << fromCp1251(warning);
    dialogs().message(this, warnings.join(QLatin1Char('\n')), u(kCaptionWarning));
  }
  return true;
}

// Follows the same pattern as the tariffs: a fresh object is swapped in only on success, and the
// department list is then rebuilt from the new directory.
bool TAnalysisForm::setDirectoryFile(const QString& path) {
  auto directory = std::make_shared<kordel::analysis::Directory>();
  const std::string name = toPath(path);
  kordel::analysis::Status loaded;
  kordel::gui::runWhileBusy([&] { loaded = directory->load(name); });
  if (!loaded.ok()) {
    dialogs().message(this, fromCp1251(loaded.message()), u(kCaptionError));
    return false;
  }
  directory_ = std::move(directory);
  directoryPath_ = path;
  DirectoryLabel->setText(u("%1 (номеров: %2)").arg(path).arg(directory_->people().size()));
  fillDepartments();
  return true;
}

// --- building the window -------------------------------------------------------------------

void TAnalysisForm::buildWindow() {
  QMenu* file = menuBar()->addMenu(u("Файл"));
  // Adds an action to the File menu, names it for lookups by object name, and connects it to a
  // member slot.
  auto item = [this, file](const char* name, const char* caption,
                           void (TAnalysisForm::*handler)()) {
    QAction* action = file->addAction(u(caption));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  DataFilesMenuItem = item("DataFilesMenuItem", "Файлы данных...", &TAnalysisForm::DataFilesClick);
  DataFolderMenuItem =
      item("DataFolderMenuItem", "Папка с файлами данных...", &TAnalysisForm::DataFolderClick);
  TariffsMenuItem = item("TariffsMenuItem", "Тарифы...", &TAnalysisForm::TariffsClick);
  DirectoryMenuItem = item("DirectoryMenuItem", "Справочник...", &TAnalysisForm::DirectoryClick);
  DatabaseMenuItem =
      item("DatabaseMenuItem", "База данных звонков...", &TAnalysisForm::DatabaseClick);
  file->addSeparator();
  RunMenuItem = item("RunMenuItem", "Рассчитать", &TAnalysisForm::RunClick);
  RunMenuItem->setShortcut(QKeySequence(Qt::Key_F9));
  CancelMenuItem = item("CancelMenuItem", "Прервать", &TAnalysisForm::CancelClick);
  file->addSeparator();
  ExportCsvMenuItem =
      item("ExportCsvMenuItem", "Сохранить таблицу в CSV...", &TAnalysisForm::ExportCsvClick);
  ExportXlsxMenuItem =
      item("ExportXlsxMenuItem", "Сохранить таблицу в XLSX...", &TAnalysisForm::ExportXlsxClick);
  ExportAllMenuItem =
      item("ExportAllMenuItem", "Сохранить все таблицы в XLSX...", &TAnalysisForm::ExportAllClick);
  PdfReportMenuItem = item("PdfReportMenuItem", "Отчет в PDF...", &TAnalysisForm::PdfReportClick);
  file->addSeparator();
  // Close is built without the item lambda and is missing from setBusy's list, so it stays enabled
  // during a job; closeEvent then cancels the job.
  CloseMenuItem = file->addAction(u("Закрыть"));
  CloseMenuItem->setObjectName(QStringLiteral("CloseMenuItem"));
  connect(CloseMenuItem, &QAction::triggered, this, &QWidget::close);

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(6, 6, 6, 6);

  // Sources on the left, filters on the right.
  auto* top = new QHBoxLayout;
  auto* sourceBox = new QGroupBox(u("Данные"), central);
  sourceBox->setObjectName(QStringLiteral("SourceGroupBox"));
  auto* sourceGrid = new QGridLayout(sourceBox);
  // Every button made here joins inputs_, which setBusy disables during a job. CancelButton is
  // made without this lambda so that it stays usable.
  auto button = [this](const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(u(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    inputs_ << b;
    return b;
  };
  auto label = [](const char* name, const char* text, QWidget* parent) {
    auto* l = new QLabel(u(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    l->setMinimumWidth(220);
    return l;
  };
  QPushButton* filesButton = button("DataFilesButton", "Файлы...", sourceBox);
  QPushButton* folderButton = button("DataFolderButton", "Папка...", sourceBox);
  QPushButton* tariffsButton = button("TariffsButton", "Тарифы...", sourceBox);
  tariffsButton->setToolTip(
      u("Файл тарифов (CSV). В столбце \"СЛ\": номер СЛ - строка для этого СЛ на всех "
        "площадках, ПЛОЩАДКА/СЛ - только на одной площадке. Строки СЛ одного вида (исх, вх) "
        "заменяют на нем общие строки того же вида."));
  QPushButton* directoryButton = button("DirectoryButton", "Справочник...", sourceBox);
  QPushButton* databaseButton = button("DatabaseButton", "База данных...", sourceBox);
  SourceLabel = label("SourceLabel", "файлы данных не выбраны", sourceBox);
  TariffsLabel = label("TariffsLabel", "без тарифов: стоимость 0", sourceBox);
  DirectoryLabel = label("DirectoryLabel", "без справочника", sourceBox);
  DatabaseLabel = label("DatabaseLabel", "без базы данных", sourceBox);
  auto* sourceButtons = new QHBoxLayout;
  sourceButtons->addWidget(filesButton);
  sourceButtons->addWidget(folderButton);
  sourceGrid->addLayout(sourceButtons, 0, 0);
  sourceGrid->addWidget(SourceLabel, 0, 1);
  sourceGrid->addWidget(tariffsButton, 1, 0);
  sourceGrid->addWidget(TariffsLabel, 1, 1);
  sourceGrid->addWidget(directoryButton, 2, 0);
  sourceGrid->addWidget(DirectoryLabel, 2, 1);
  sourceGrid->addWidget(databaseButton, 3, 0);
  sourceGrid->addWidget(DatabaseLabel, 3, 1);
  sourceGrid->setColumnStretch(1, 1);
  sourceGrid->setVerticalSpacing(2);
  sourceGrid->setRowStretch(4, 1);
  connect(filesButton, &QPushButton::clicked, this, &TAnalysisForm::DataFilesClick);
  connect(folderButton, &QPushButton::clicked, this, &TAnalysisForm::DataFolderClick);
  connect(tariffsButton, &QPushButton::clicked, this, &TAnalysisForm::TariffsClick);
  connect(directoryButton, &QPushButton::clicked, this, &TAnalysisForm::DirectoryClick);
  connect(databaseButton, &QPushButton::clicked, this, &TAnalysisForm::DatabaseClick);
  top->addWidget(sourceBox, 2);
  top->addWidget(buildFilters(central), 3);
  column->addLayout(top);

  // Commands and the summary.
  auto* commands = new QHBoxLayout;
  RunButton = button("RunButton", "Рассчитать", central);
  CancelButton = new QPushButton(u("Прервать"), central);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setAutoDefault(false);
  connect(RunButton, &QPushButton::clicked, this, &TAnalysisForm::RunClick);
  connect(CancelButton, &QPushButton::clicked, this, &TAnalysisForm::CancelClick);
  commands->addWidget(RunButton);
  commands->addWidget(CancelButton);
  commands->addStretch(1);
  QPushButton* csv = button("ExportCsvButton", "CSV...", central);
  QPushButton* xlsx = button("ExportXlsxButton", "XLSX...", central);
  QPushButton* pdf = button("PdfReportButton", "Отчет PDF...", central);
  csv->setToolTip(u("Сохранить таблицу открытой вкладки в CSV"));
  xlsx->setToolTip(u("Сохранить таблицу открытой вкладки в XLSX"));
  pdf->setToolTip(u("Отчет для печати: итоги, графики и таблицы"));
  connect(csv, &QPushButton::clicked, this, &TAnalysisForm::ExportCsvClick);
  connect(xlsx, &QPushButton::clicked, this, &TAnalysisForm::ExportXlsxClick);
  connect(pdf, &QPushButton::clicked, this, &TAnalysisForm::PdfReportClick);
  commands->addWidget(csv);
  commands->addWidget(xlsx);
  commands->addWidget(pdf);
  column->addLayout(commands);
  SummaryLabel = new QLabel(central);
  SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
  SummaryLabel->setWordWrap(true);
  SummaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(SummaryLabel);

  // Tables above, charts below.
  auto* split = new QSplitter(Qt::Vertical, central);
  TablesTabs = new QTabWidget(split);
  TablesTabs->setObjectName(QStringLiteral("TablesTabs"));
  // This empty result gives each tab's tooltip title and the empty charts shown before the first
  // run.
  const AnalysisResult empty;
  for (TableKind kind : tableKinds()) {
    // Summary gets no tab but does get a null slot, so models_ stays index-aligned with
    // tableKinds() and tables_.
    if (kind == TableKind::Summary) {
      models_.push_back(nullptr);
      continue;
    }
    auto* model = new AnalysisTableModel(this);
    // The proxy sorts by the model's kSortRole data rather than by the displayed text.
    auto* sorted = new QSortFilterProxyModel(this);
    sorted->setSourceModel(model);
    sorted->setSortRole(AnalysisTableModel::kSortRole);
    auto* view = new QTableView(TablesTabs);
    view->setObjectName(QString::fromLatin1(kordel::analysis::tableKey(kind)) +
                        QStringLiteral("Grid"));
    view->setModel(sorted);
    view->setWordWrap(false);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->verticalHeader()->hide();
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The engine's order (longest first, dearest first, ...) until a header is clicked.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view->setSortingEnabled(true);
    // Short names, so that every tab is in view at the window's size; the table's own title
    // (as exports and the report name it) is the tab's hint.
    const int tab = TablesTabs->addTab(view, u(tabName(kind)));
    // makeTable is called with an empty result only to read the table's title.
    TablesTabs->setTabToolTip(tab, fromCp1251(kordel::analysis::makeTable(kind, empty, {}).title));
    models_.push_back(model);
  }
  ChartsTabs = new QTabWidget(split);
  ChartsTabs->setObjectName(QStringLiteral("ChartsTabs"));
  using kordel::analysis::gui::Chart;
  using kordel::analysis::gui::ChartView;
  // The view takes over the chart; showResult later swaps in new charts and deletes the old ones.
  auto chartView = [this](const char* name, const char* title, Chart* chart) {
    auto* view = new ChartView(chart, ChartsTabs);
    view->setObjectName(QString::fromLatin1(name));
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(220);
    ChartsTabs->addTab(view, u(title));
    return view;
  };
  HourChartView =
      chartView("HourChartView", "По часам суток", kordel::analysis::gui::makeHourChart(empty));
  DayChartView = chartView("DayChartView", "По дням", kordel::analysis::gui::makeDayChart(empty));
  TrunkLoadChartView = chartView("TrunkLoadChartView", "Нагрузка СЛ",
                                 kordel::analysis::gui::makeTrunkLoadChart(empty));
  // The tables get the larger share: a dozen rows at the window's size, the charts beneath.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  // The window starts with 540 and 360 pixels for the two panes; the 3:2 stretch factors share any
  // extra height the same way.
  split->setSizes({540, 360});
  column->addWidget(split, 1);
  setCentralWidget(central);

  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setMaximumWidth(260);
  statusBar()->addWidget(StatusLabel, 1);
  statusBar()->addPermanentWidget(ProgressBar1);
  // Polls every 100 ms. RunClick starts the timer and setBusy(false) stops it.
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(100);
  connect(progressTimer_, &QTimer::timeout, this, &TAnalysisForm::pollProgress);
}

QWidget* TAnalysisForm::buildFilters(QWidget* parent) {
  auto* box = new QGroupBox(u("Отбор"), parent);
  box->setObjectName(QStringLiteral("FilterGroupBox"));
  // The whole group box is in inputs_, so disabling it during a job disables every filter control
  // inside it.
  inputs_ << box;
  auto* grid = new QGridLayout(box);

  PeriodCombo = new QComboBox(box);
  PeriodCombo->setObjectName(QStringLiteral("PeriodCombo"));
  PeriodCombo->addItem(u("Все звонки"));
  PeriodCombo->addItem(u("С даты по дату"));
  auto dateEdit = [box](const char* name) {
    // The date edits start at today's date and disabled; PeriodComboChange enables them only for
    // "С даты по дату".
    auto* edit = new QDateEdit(QDate::currentDate(), box);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edit->setCalendarPopup(true);
    edit->setEnabled(false);
    return edit;
  };
  FromDateEdit = dateEdit("FromDateEdit");
  ToDateEdit = dateEdit("ToDateEdit");
  connect(PeriodCombo, &QComboBox::currentIndexChanged, this, &TAnalysisForm::PeriodComboChange);
  auto* period = new QHBoxLayout;
  period->addWidget(PeriodCombo, 1);
  period->addWidget(fieldLabel("с", box));
  period->addWidget(FromDateEdit);
  period->addWidget(fieldLabel("по", box));
  period->addWidget(ToDateEdit);
  grid->addWidget(fieldLabel("Период:", box), 0, 0);
  grid->addLayout(period, 0, 1, 1, 3);

  ExtensionEdit = new QLineEdit(box);
  ExtensionEdit->setObjectName(QStringLiteral("ExtensionEdit"));
  ExtensionEdit->setPlaceholderText(u("все; или 201, 202"));
  KeyCombo = new QComboBox(box);
  KeyCombo->setObjectName(QStringLiteral("KeyCombo"));
  KeyCombo->addItems({u("программному номеру"), u("аппаратному номеру")});
  grid->addWidget(fieldLabel("Абоненты:", box), 1, 0);
  grid->addWidget(ExtensionEdit, 1, 1);
  grid->addWidget(fieldLabel("Абонент по:", box), 1, 2);
  grid->addWidget(KeyCombo, 1, 3);

  DepartmentCombo = new QComboBox(box);
  DepartmentCombo->setObjectName(QStringLiteral("DepartmentCombo"));
  DepartmentCombo->setEditable(true);
  // The field is editable with NoInsert, so typed text is used as the filter without being added
  // to the list.
  DepartmentCombo->setInsertPolicy(QComboBox::NoInsert);
  DepartmentCombo->lineEdit()->setPlaceholderText(u("все"));
  DirectionCombo = new QComboBox(box);
  DirectionCombo->setObjectName(QStringLiteral("DirectionCombo"));
  DirectionCombo->addItems({u("все"), u("входящие"), u("исходящие")});
  grid->addWidget(fieldLabel("Отдел:", box), 2, 0);
  grid->addWidget(DepartmentCombo, 2, 1);
  grid->addWidget(fieldLabel("Звонки:", box), 2, 2);
  grid->addWidget(DirectionCombo, 2, 3);

  TrunkEdit = new QLineEdit(box);
  TrunkEdit->setObjectName(QStringLiteral("TrunkEdit"));
  TrunkEdit->setPlaceholderText(u("все; или 1, 7"));
  PrefixEdit = new QLineEdit(box);
  PrefixEdit->setObjectName(QStringLiteral("PrefixEdit"));
  // The prefix accepts only digits, and an empty prefix is allowed.
  PrefixEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), PrefixEdit));
  PrefixEdit->setPlaceholderText(u("любой"));
  grid->addWidget(fieldLabel("СЛ:", box), 3, 0);
  grid->addWidget(TrunkEdit, 3, 1);
  grid->addWidget(fieldLabel("Номер начинается с:", box), 3, 2);
  grid->addWidget(PrefixEdit, 3, 3);

  MinDurationSpin = new QSpinBox(box);
  MinDurationSpin->setObjectName(QStringLiteral("MinDurationSpin"));
  MinDurationSpin->setRange(0, 86400);
  MinDurationSpin->setSuffix(u(" с"));
  TopSpin = new QSpinBox(box);
  TopSpin->setObjectName(QStringLiteral("TopSpin"));
  TopSpin->setRange(1, 10000);
  TopSpin->setValue(20);
  grid->addWidget(fieldLabel("Не короче:", box), 4, 0);
  grid->addWidget(MinDurationSpin, 4, 1);
  grid->addWidget(fieldLabel("Строк в списках:", box), 4, 2);
  grid->addWidget(TopSpin, 4, 3);

  HideDigitsCheck = new QCheckBox(u("Скрыть последние цифры внешних номеров:"), box);
  HideDigitsCheck->setObjectName(QStringLiteral("HideDigitsCheck"));
  HideDigitsSpin = new QSpinBox(box);
  HideDigitsSpin->setObjectName(QStringLiteral("HideDigitsSpin"));
  HideDigitsSpin->setRange(1, 20);
  HideDigitsSpin->setValue(4);
  HideDigitsSpin->setEnabled(false);
  // The spin box follows the check box; options() also reads the spin box only while the box is
  // checked.
  connect(HideDigitsCheck, &QCheckBox::toggled, HideDigitsSpin, &QWidget::setEnabled);
  grid->addWidget(HideDigitsCheck, 5, 0, 1, 3);
  grid->addWidget(HideDigitsSpin, 5, 3);

  SiteEdit = new QLineEdit(box);
  SiteEdit->setObjectName(QStringLiteral("SiteEdit"));
  SiteEdit->setPlaceholderText(u("все площадки базы данных; или Москва, Тверь"));
  // Stays disabled until setDatabase picks a database.
  SiteEdit->setEnabled(false);
  grid->addWidget(fieldLabel("Площадки:", box), 6, 0);
  grid->addWidget(SiteEdit, 6, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->setVerticalSpacing(2);  // the room goes to the tables below
  return box;
}

// --- choices -------------------------------------------------------------------------------

void TAnalysisForm::DataFilesClick() {
  FileDialogRequest request;
  request.caption = u("Файлы данных");
  request.directory = startDirectory_;
  request.nameFilters = {u("Файлы данных (*.txt)"), u("Все файлы (*)")};
  const std::optional<QStringList> chosen = dialogs().openFiles(this, request);
  if (chosen && !chosen->isEmpty()) setSources(*chosen);
}

void TAnalysisForm::DataFolderClick() {
  FileDialogRequest request;
  request.caption = u("Папка с файлами данных");
  request.directory = startDirectory_;
  const std::optional<QString> chosen = dialogs().chooseFolder(this, request);
  if (chosen && !chosen->isEmpty()) setSources({*chosen});
}

void TAnalysisForm::TariffsClick() {
  FileDialogRequest request;
  request.caption = u("Тарифы");
  request.directory = startDirectory_;
  request.nameFilters = {u("Таблицы CSV (*.csv)"), u("Все файлы (*)")};
  const std::optional<QString> chosen = dialogs().openFile(this, request);
  if (chosen && !chosen->isEmpty()) setTariffFile(*chosen);
}

void TAnalysisForm::DirectoryClick() {
  FileDialogRequest request;
  request.caption = u("Справочник");
  request.directory = startDirectory_;
  request.nameFilters = {u("Таблицы CSV (*.csv)"), u("Все файлы (*)")};
  const std::optional<QString> chosen = dialogs().openFile(this, request);
  if (chosen && !chosen->isEmpty()) setDirectoryFile(*chosen);
}

void TAnalysisForm::DatabaseClick() {
  const std::optional<QString> typed =
      dialogs().askText(this, u("База данных звонков"),
                        u("Файл SQLite или строка подключения к PostgreSQL (postgresql://...);\n"
                          "пусто - без базы данных:"),
                        database_ ? databaseText_ : proposedDatabase_);
  if (typed) setDatabase(*typed);
}

// A month item carries its first day as data, so picking it fills the dates with that whole month:
// the first of March gives 1 to 31 March through addMonths(1).addDays(-1). Items 0 and 1 carry no
// date and leave the dates alone. The edits are enabled only for own dates, but options() also
// reads the month's dates from the disabled edits.
void TAnalysisForm::PeriodComboChange(int index) {
  const bool own = index == kPeriodDates;
  FromDateEdit->setEnabled(own);
  ToDateEdit->setEnabled(own);
  const QDate first = PeriodCombo->itemData(index).toDate();
  if (first.isValid()) {
    FromDateEdit->setDate(first);
    ToDateEdit->setDate(first.addMonths(1).addDays(-1));
  }
}

// Rebuilds the month items from the month of firstCall_ to that of lastCall_; for example, calls
// from 15 January to 3 March give January, February and March. The blocker keeps PeriodComboChange
// from firing during the rebuild, so it is called once at the end.
void TAnalysisForm::fillMonths() {
  const QDate chosen = PeriodCombo->currentData().toDate();
  const QSignalBlocker block(PeriodCombo);
  while (PeriodCombo->count() > 2) PeriodCombo->removeItem(2);
  if (firstCall_ && lastCall_) {
    QDate month = dateOf(*firstCall_);
    month = QDate(month.year(), month.month(), 1);
    const QDate last = dateOf(*lastCall_);
    // A folder of years gives a long list; the months stay in order, the latest last.
    for (; month <= last; month = month.addMonths(1)) {
      PeriodCombo->addItem(monthName(month.year(), month.month(), true), month);
    }
  }
  // A month that is still listed stays chosen. A month that is gone, or no selection at all, falls
  // back to all calls. "Все звонки" and "С даты по дату" are left as they were.
  const int index = chosen.isValid() ? PeriodCombo->findData(chosen) : -1;
  if (index >= 0) {
    PeriodCombo->setCurrentIndex(index);
  } else if (PeriodCombo->currentIndex() >= 2 || PeriodCombo->currentIndex() < 0) {
    PeriodCombo->setCurrentIndex(kPeriodAll);
  }
  // The date edits track the span of the data only while all calls are chosen, so own dates that
  // were typed in are not overwritten.
  PeriodComboChange(PeriodCombo->currentIndex());
  // Dates of one's own start from the span of the data.
  if (PeriodCombo->currentIndex() == kPeriodAll && firstCall_ && lastCall_) {
    FromDateEdit->setDate(dateOf(*firstCall_));
    ToDateEdit->setDate(dateOf(*lastCall_));
  }
}

// The std::set drops duplicate and repeated department names, but it orders them by their CP1251
// bytes, so the list is sorted again with locale-aware comparison. The leading empty item lets the
// choice be cleared, and the typed text is restored after clear().
void TAnalysisForm::fillDepartments() {
  const QString typed = DepartmentCombo->currentText();
  std::set<std::string> names;
  if (directory_) {
    for (const kordel::analysis::Person& p : directory_->people()) {
      if (!p.topDepartment.empty()) names.insert(p.topDepartment);
      if (!p.department.empty()) names.insert(p.department);
    }
  }
  QStringList items;
  for (const std::string& n : names) items << fromCp1251(n);
  std::sort(items.begin(), items.end(),
            [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
  DepartmentCombo->clear();
  DepartmentCombo->addItem(QString());
  DepartmentCombo->addItems(items);
  DepartmentCombo->setEditText(typed);
}

// Reads the controls into options. The period applies only when it is not "all calls": from is
// midnight of the first day, and to is the midnight after the last day, so 1 to 31 March runs up
// to 00:00 on 1 April. hiddenDigits is 0 while the check box is clear.
AnalysisOptions TAnalysisForm::options() const {
  AnalysisOptions o;
  o.key = KeyCombo->currentIndex() == 1 ? kordel::analysis::ExtensionKey::Hardware
                                        : kordel::analysis::ExtensionKey::Programmed;
  if (PeriodCombo->currentIndex() != kPeriodAll) {
    o.filter.from = midnight(FromDateEdit->date());
    // The last day of the period counts whole.
    o.filter.to = midnight(ToDateEdit->date()) + kordel::analysis::kSecondsPerDay;
  }
  o.filter.extensions = listOf(ExtensionEdit->text());
  const QString department = DepartmentCombo->currentText().trimmed();
  // Only one department name is passed, trimmed; a blank text adds none.
  if (!department.isEmpty()) o.filter.departments.push_back(toCp1251(department));
  o.filter.direction = DirectionCombo->currentIndex() == 1   ? kordel::analysis::Direction::Incoming
                       : DirectionCombo->currentIndex() == 2 ? kordel::analysis::Direction::Outgoing
                                                             : kordel::analysis::Direction::Any;
  o.filter.trunks = listOf(TrunkEdit->text());
  o.filter.numberPrefix = toCp1251(PrefixEdit->text());
  o.filter.minDuration = static_cast<std::uint32_t>(MinDurationSpin->value());
  o.topCount = static_cast<std::size_t>(TopSpin->value());
  o.hiddenDigits = HideDigitsCheck->isChecked() ? HideDigitsSpin->value() : 0;
  return o;
}

// --- the job -------------------------------------------------------------------------------

void TAnalysisForm::RunClick() {
  if (busy()) return;
  // A run needs at least one source, and own dates must not run backwards.
  if (sources_.isEmpty() && !database_) {
    dialogs().message(this, u("Выберите файлы данных или папку с ними, или базу данных звонков."),
                      u(kCaptionAttention));
    return;
  }
  if (PeriodCombo->currentIndex() != kPeriodAll && FromDateEdit->date() > ToDateEdit->date()) {
    dialogs().message(this, u("Начало периода позже его конца."), u(kCaptionAttention));
    return;
  }
  JobInput input;
  input.options = options();
  // jobKey_ also includes the database's query filters, while jobDataKey_ leaves them out. They
  // become loadedKey_ and loadedDataKey_ only after a successful load.
  jobKey_ = loadKey(input.options, true);
  jobDataKey_ = loadKey(input.options, false);
  // A database filters in its query, so other filters there make another load.
  if (sourcesChanged_ || !store_ || jobKey_ != loadedKey_) {
    for (const QString& path : sources_) input.paths.push_back(toPath(path));
    input.database = database_;
    input.sites = sitesWanted();
    // Records whether this database query was limited to a period; jobDone uses this to keep the
    // month list complete.
    jobPeriodInQuery_ = database_ && input.options.filter.from.has_value();
  } else {
    input.store = store_;
    input.source = source_;
    // The calls of one site of the database (unprefixed): rows for SITE/TRUNK apply to them.
    if (database_ && loadedSites_.size() == 1) input.options.site = loadedSites_.front();
  }
  input.tariffs = tariffs_;
  input.directory = directory_;
  input.tables = tableKinds();
  jobOptions_ = input.options;
  // These copies move into the result fields only when the job ends with a result, so a cancelled
  // or failed job leaves the shown result's options, sites and title untouched.
  jobSites_ = database_ ? sitesWanted() : std::vector<std::string>();
  jobTitle_ = fromCp1251(kordel::analysis::reportTitle(input.options.filter));

  ProgressBar1->setRange(0, 1000);
  ProgressBar1->setValue(0);
  // Shows "Расчет" when the loaded store is reused and "Загрузка" when the job loads.
  StatusLabel->setText(input.paths.empty() && !input.database ? u("Расчет...") : u("Загрузка..."));
  // The end is handed to the GUI thread; the window outlives the job (its destructor waits).
  job_ = std::make_unique<AnalysisJob>(std::move(input), [this](std::shared_ptr<JobOutput> out) {
    QMetaObject::invokeMethod(
        this, [this, out = std::move(out)]() mutable { jobDone(std::move(out)); },
        Qt::QueuedConnection);
  });
  setBusy(true);
  progressTimer_->start();
}

void TAnalysisForm::CancelClick() {
  if (!job_) return;
  // This only asks the job to stop; the job still ends through jobDone, which reports whether it
  // was cancelled.
  job_->cancel();
  StatusLabel->setText(u("Прерывание..."));
}

void TAnalysisForm::pollProgress() {
  if (!job_) return;
  // After a cancel request, the "Прерывание..." status is left in place.
  if (job_->cancelRequested()) return;
  if (job_->phase() == JobPhase::Loading) {
    const std::uint64_t total = job_->bytesTotal();
    // Until a total is known, the bar and the status keep their values.
    if (total == 0) return;
    const std::uint64_t done = std::min(job_->bytesDone(), total);
    ProgressBar1->setRange(0, 1000);
    // Progress is counted in thousandths: 30 MB done of 120 MB gives 250. Clamping done to total
    // keeps the value at or below 1000.
    ProgressBar1->setValue(static_cast<int>(done * 1000 / total));
    StatusLabel->setText(u("Загрузка: %1 из %2 МБ").arg(megabytes(done), megabytes(total)));
  } else {
    ProgressBar1->setRange(0, 0);  // the analysis tells no share: a busy bar
    StatusLabel->setText(u("Расчет..."));
  }
}

// Every action except Cancel and Close is switched with the inputs; Cancel is switched the other
// way.
void TAnalysisForm::setBusy(bool busy) {
  for (QWidget* w : inputs_) w->setEnabled(!busy);
  for (QAction* a :
       {DataFilesMenuItem, DataFolderMenuItem, TariffsMenuItem, DirectoryMenuItem, DatabaseMenuItem,
        RunMenuItem, ExportCsvMenuItem, ExportXlsxMenuItem, ExportAllMenuItem, PdfReportMenuItem}) {
    a->setEnabled(!busy);
  }
  CancelButton->setEnabled(busy);
  CancelMenuItem->setEnabled(busy);
  ProgressBar1->setVisible(busy);
  // The timer is stopped only here; RunClick starts it after setBusy(true).
  if (!busy) progressTimer_->stop();
}

void TAnalysisForm::jobDone(std::shared_ptr<JobOutput> out) {
  job_.reset();  // its thread has handed over its last work; this waits for it to return
  setBusy(false);
  // loaded means this job tried a load. When the load fails, store_ and the previous result are
  // kept.
  if (out->loaded) {
    const kordel::analysis::LoadResult& load = out->load;
    if (!load.ok()) {
      if (out->cancelled) {
        StatusLabel->setText(u("Загрузка прервана. Показан прежний расчет."));
      } else {
        StatusLabel->setText(u("Данные не загружены."));
        dialogs().message(this, fromCp1251(load.status.message()), u(kCaptionError));
      }
      emit jobFinished();
      return;
    }
    store_ = out->store;
    lastLoad_ = load;
    source_ = out->source;
    // When this load was a period query of the same data as before, the known span is widened
    // instead of replaced, so the month list still covers all the data. For example, a span of
    // January to June with a query for March alone keeps January to June.
    if (jobPeriodInQuery_ && jobDataKey_ == loadedDataKey_ && firstCall_ && lastCall_) {
      // The database gave one period of the same data: the months of the data stay.
      if (out->firstCall) firstCall_ = std::min(*firstCall_, *out->firstCall);
      if (out->lastCall) lastCall_ = std::max(*lastCall_, *out->lastCall);
    } else {
      firstCall_ = out->firstCall;
      lastCall_ = out->lastCall;
    }
    loadedKey_ = jobKey_;
    loadedDataKey_ = jobDataKey_;
    loadedSites_ = out->sites;
    sourcesChanged_ = false;
    // Runs after firstCall_ and lastCall_ are updated, because it builds the months from them.
    fillMonths();
    if (database_) {
      QStringList names;
      for (const std::string& site : loadedSites_) names << fromCp1251(site);
      DatabaseLabel->setText(
          databaseDescription_ +
          (names.isEmpty() ? u(": звонков нет") : u(", площадки: ") + names.join(u(", "))));
      QStringList missing;
      for (const std::string& site : out->unknownSites) missing << fromCp1251(site);
      if (!missing.isEmpty()) {
        dialogs().message(this,
                          u("В базе данных нет звонков площадок: %1.").arg(missing.join(u(", "))),
                          u(kCaptionAttention));
      }
    }
    // No files loaded although sources were chosen means the chosen folder held no data files.
    if (load.files.empty() && !sources_.isEmpty()) {
      dialogs().message(this, u("В выбранной папке нет файлов данных."), u(kCaptionAttention));
    }
    if (load.badLines > 0) {
      // Lines that were not read are not hidden: how many, and where the first ones are.
      QString text = u("Не прочитано строк: %1. Первые из них:\n").arg(load.badLines);
      for (const kordel::analysis::BadLine& bad : load.firstBadLines) {
        text += u("\n%1, строка %2: %3")
                    .arg(fromPath(bad.path))
                    .arg(bad.lineNumber)
                    .arg(fromCp1251(bad.reason));
      }
      dialogs().message(this, text, u(kCaptionWarning));
    }
  }
  // A cancel after a successful load keeps the new store but leaves the shown result in place.
  if (out->cancelled) {
    StatusLabel->setText(u("Расчет прерван. Показан прежний расчет."));
    emit jobFinished();
    return;
  }
  // tables_ is replaced here while the models still point into the old vector; showResult must
  // follow, because it resets those pointers.
  result_ = std::make_unique<AnalysisResult>(std::move(out->result));
  tables_ = std::move(out->tables);
  resultOptions_ = jobOptions_;
  resultTitle_ = jobTitle_;
  resultSites_ = jobSites_;
  resultPeriod_ = fromCp1251(kordel::analysis::reportPeriod(resultOptions_.filter, *result_));
  showResult();
  QString status = u("Готово: звонков %1 из %2 в данных.")
                       .arg(result_->totals.calls)
                       .arg(store_ ? store_->size() : 0);
  if (database_ && loadedSites_.size() > 1) {
    // Extension 201 of two sites is two extensions.
    status += u(" Звонки нескольких площадок: номера и СЛ показаны как ПЛОЩАДКА/НОМЕР.");
    // The lines of data files carry no site, so a call both there and in the database is
    // not known for the same call.
    if (!lastLoad_.files.empty()) {
      status +=
          u(" Звонки файлов данных взяты без площадки: те же звонки из базы данных "
            "считаются отдельно.");
    }
  }
  StatusLabel->setText(status);
  emit jobFinished();
}

void TAnalysisForm::showResult() {
  // models_[i] pairs with tables_[i]. A missing table, or the null Summary slot, leaves that model
  // with nothing or skips it.
  for (std::size_t i = 0; i < models_.size(); ++i) {
    if (models_[i] != nullptr) models_[i]->setTable(i < tables_.size() ? &tables_[i] : nullptr);
  }
  for (int t = 0; t < TablesTabs->count(); ++t) {
    if (auto* view = qobject_cast<QTableView*>(TablesTabs->widget(t))) {
      // Clears the sort indicator, so each new table shows the engine's order first.
      view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
      view->resizeColumnsToContents();
    }
  }
  using kordel::analysis::gui::Chart;
  auto replace = [](kordel::analysis::gui::ChartView* view, Chart* chart) {
    Chart* old = view->chart();
    // The old chart is deleted only after the view has taken the new one.
    view->setChart(chart);  // the view lets go of the old chart
    delete old;
  };
  replace(HourChartView, kordel::analysis::gui::makeHourChart(*result_));
  replace(DayChartView, kordel::analysis::gui::makeDayChart(*result_));
  replace(TrunkLoadChartView, kordel::analysis::gui::makeTrunkLoadChart(*result_));
  // The line breaks between the totals only, never inside a figure ("13 210,19").
  QStringList totals;
  for (const QString& line : summaryLines()) totals << unbroken(line);
  SummaryLabel->setText(totals.join(QStringLiteral("; ")));
  // The tab name shows the step the day chart actually used: day, week, month or year.
  ChartsTabs->setTabText(ChartsTabs->indexOf(DayChartView),
                         kordel::analysis::gui::dayChartTabText(*result_));
}

QStringList TAnalysisForm::summaryLines() const {
  QStringList lines;
  // Gives no lines when there is no result yet.
  if (const ResultTable* summary = table(TableKind::Summary)) {
    for (const std::string& line : kordel::analysis::summaryLines(*summary)) {
      lines << fromCp1251(line);
    }
  }
  return lines;
}

// Returns the whole trimmed text as one item, or an empty list when it is blank.
std::vector<std::string> TAnalysisForm::sitesWanted() const {
  // Site names may hold spaces ("Нижний Новгород") and even commas: the database source parts
  // the text by commas and semicolons where no site's name runs on (selectSites).
  const QString text = SiteEdit->text().trimmed();
  if (text.isEmpty()) return {};
  return {toCp1251(text)};
}

// Each source path goes on its own line, so two files with no database give both paths and nothing
// more. With a database, the key adds its kind, its target and the wanted sites. When withQuery is
// set, it also adds from, to, minDuration and direction, with "-" for an unset bound, so a change
// to any of these makes RunClick load again.
std::string TAnalysisForm::loadKey(const AnalysisOptions& options, bool withQuery) const {
  std::string key;
  for (const QString& path : sources_) key += toPath(path) + '\n';
  if (!database_) return key;
  key += "db\n" + std::to_string(static_cast<int>(database_->kind)) + database_->target + '\n';
  for (const std::string& site : sitesWanted()) key += site + '\t';
  if (withQuery) {
    const kordel::analysis::Filter& f = options.filter;
    key += '\n' + (f.from ? std::to_string(*f.from) : std::string("-")) + ' ' +
           (f.to ? std::to_string(*f.to) : std::string("-")) + ' ' + std::to_string(f.minDuration) +
           ' ' + std::to_string(static_cast<int>(f.direction));
  }
  return key;
}

void TAnalysisForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Resizes only on the first show that the program itself asked for; spontaneous shows come from
  // the window system.
  if (shownBefore_ || event->spontaneous()) return;
  shownBefore_ = true;
  // The first time, no larger than the work area of the screen (title bar and frame included).
  if (const QScreen* screen = this->screen()) {
    // Sets aside 16 by 48 pixels for the frame and title bar. boundedTo shrinks only the
    // dimensions that are too large.
    const QSize room = screen->availableGeometry().size() - QSize(16, 48);
    if (room.isValid() && (width() > room.width() || height() > room.height())) {
      resize(size().boundedTo(room));
    }
  }
}

void TAnalysisForm::closeEvent(QCloseEvent* event) {
  // A job left running would work for a window out of sight.
  if (job_) job_->cancel();
  QMainWindow::closeEvent(event);
}

// --- tables and exports --------------------------------------------------------------------

const ResultTable* TAnalysisForm::table(TableKind kind) const {
  // Finds the table at the position of the kind in tableKinds(). Returns null before the first
  // result, or when the job returned fewer tables.
  const auto& kinds = tableKinds();
  for (std::size_t i = 0; i < kinds.size() && i < tables_.size(); ++i) {
    if (kinds[i] == kind) return &tables_[i];
  }
  return nullptr;
}

// For example, tab 0 is Extensions and the last tab is TrunkLoad.
TableKind TAnalysisForm::currentTable() const {
  // The tabs are the kinds after the summary, in order.
  return tableKinds()[static_cast<std::size_t>(TablesTabs->currentIndex()) + 1];
}

void TAnalysisForm::showTable(TableKind kind) {
  const auto& kinds = tableKinds();
  // Starts at 1 because Summary has no tab; kind i is on tab i - 1.
  for (std::size_t i = 1; i < kinds.size(); ++i) {
    if (kinds[i] == kind) TablesTabs->setCurrentIndex(static_cast<int>(i - 1));
  }
}

QString TAnalysisForm::reportTitle() const { return resultTitle_; }
QString TAnalysisForm::reportPeriod() const { return resultPeriod_; }

// Returns the chosen path, or nothing when there is no result yet, when the dialog is cancelled,
// when the path names one of the analysis inputs, or when the user declines to overwrite. Only an
// SQLite database is a file among the inputs; any other database is passed as an empty name.
std::optional<QString> TAnalysisForm::exportPath(const char* caption, const char* suffix,
                                                 const char* filter, const QString& title) {
  if (!result_) {
    dialogs().message(this, u("Нет расчета: нажмите \"Рассчитать\"."), u(kCaptionAttention));
    return std::nullopt;
  }
  FileDialogRequest request;
  request.caption = u(caption);
  request.directory = startDirectory_;
  request.defaultSuffix = QString::fromLatin1(suffix);
  request.fileName = proposedName(title, suffix);
  request.nameFilters = {u(filter), u("Все файлы (*)")};
  const std::optional<QString> path = dialogs().saveFile(this, request);
  if (!path || path->isEmpty()) return std::nullopt;
  const std::string name = toPath(*path);
  // An export over a file the analysis read (by any name) would replace it: the calls of a
  // data file or the database, the tariffs, the directory. Refused before the overwrite
  // question.
  std::vector<std::string> sources;
  for (const QString& s : sources_) sources.push_back(toPath(s));
  const bool sqlite = database_ && database_->kind == kordel::store::DatabaseChoice::Kind::kSqlite;
  const std::vector<kordel::analysis::AnalysisInput> inputs = kordel::analysis::analysisInputs(
      sources, lastLoad_, sqlite ? database_->target : "",
      toPath(tariffsPath_), toPath(directoryPath_));
  if (const kordel::analysis::AnalysisInput* input = kordel::analysis::inputNamedBy(name, inputs)) {
    dialogs().message(this, fromCp1251(kordel::analysis::outputOverInputMessage(name, *input)),
                      u(kCaptionError));
    return std::nullopt;
  }
  if (QFileInfo::exists(*path) &&
      dialogs().question(this, u("Такой файл уже существует. Перезапишем?"),
                         u("Предупреждение!")) != MessageAnswer::Ok) {
    return std::nullopt;
  }
  return path;
}

void TAnalysisForm::exportTables(const std::vector<const ResultTable*>& chosen, bool xlsx) {
  // One table: the report's title and the table's; all of them: the report's title.
  QString title = resultTitle_;
  // A single table's title is appended to the report's title, as in "<report> - <table>".
  if (chosen.size() == 1 && chosen.front() != nullptr) {
    title += QStringLiteral(" - ") + fromCp1251(chosen.front()->title);
  }
  const std::optional<QString> path =
      xlsx ? exportPath("Сохранить в XLSX", "xlsx", "Книги Excel (*.xlsx)", title)
           : exportPath("Сохранить в CSV", "csv", "Таблицы CSV (*.csv)", title);
  if (!path) return;
  std::vector<ResultTable> tables;
  for (const ResultTable* t : chosen) {
    // Null entries are skipped, so an export of a missing table writes no tables.
    if (t != nullptr) tables.push_back(*t);
  }
  const std::string name = toPath(*path);
  std::string notice;
  const kordel::analysis::Status written =
      xlsx ? kordel::analysis::writeXlsx(tables, name, &notice)
           : kordel::analysis::writeBytesToFile(kordel::analysis::toCsv(tables), name);
  if (!written.ok()) {
    dialogs().message(this, fromCp1251(written.message()), u(kCaptionError));
    return;
  }
  StatusLabel->setText(u("Сохранено: ") + *path);
  // The XLSX writer's notice is shown only after a successful write.
  if (!notice.empty()) dialogs().message(this, fromCp1251(notice), u(kCaptionAttention));
}

void TAnalysisForm::ExportCsvClick() { exportTables({table(currentTable())}, false); }
void TAnalysisForm::ExportXlsxClick() { exportTables({table(currentTable())}, true); }

// Exports every table, Summary included, in tableKinds() order, as one XLSX book.
void TAnalysisForm::ExportAllClick() {
  std::vector<const ResultTable*> all;
  for (const ResultTable& t : tables_) all.push_back(&t);
  exportTables(all, true);
}

void TAnalysisForm::PdfReportClick() {
  const std::optional<QString> path =
      exportPath("Отчет в PDF", "pdf", "Документы PDF (*.pdf)", resultTitle_);
  if (!path) return;
  // The same report as kordel-cli analyze --format pdf makes (analysis/pdf_report.h).
  const kordel::analysis::PdfReport report =
      kordel::analysis::makePdfReport(*result_, resultOptions_, resultSites_, tables_);
  const kordel::analysis::Status written = kordel::analysis::writePdf(report, toPath(*path));
  if (!written.ok()) {
    dialogs().message(this, fromCp1251(written.message()), u(kCaptionError));
    return;
  }
  StatusLabel->setText(u("Сохранено: ") + *path);
}
