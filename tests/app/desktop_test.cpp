// What the user meets on the desktop: Qt's texts in Russian, the program's icon on every
// window, the wait cursor while a silent PBX is waited for, and the keys of the commands.
#include "app/gui/desktop.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "app/gui/about_form.h"
#include "app/gui/dialogs.h"
#include "app/gui/main_form.h"
#include "app/gui/options_form.h"
#include "app/gui/read_ats_thread.h"
#include "gui_test_support.h"
#include "link/pbx_link.h"
#include "realtime/gui/realtime_form.h"
#include "report/gui/report_form.h"

namespace kordel::test {
namespace {

TEST(DesktopTest, QtsOwnDialogsAndButtonsSpeakRussian) {
  // The application object of the test program installed them, as the program's does.
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), q("Открыть"));
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), q("Отмена"));

  // The dialog the program shows for a file: Qt's own here, which the translation reaches.
  kordel::gui::FileDialogRequest request;
  request.caption = q("Выбрать файл для сохранения данных");
  request.directory = QDir::tempPath();
  request.nameFilters = {q("Текстовые файлы (*.txt)")};
  const std::unique_ptr<QFileDialog> dialog = kordel::gui::makeFileDialog(nullptr, request, false);
  dialog->show();
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), q("Отмена"));
  auto* lookIn = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"));
  ASSERT_NE(lookIn, nullptr);
  EXPECT_EQ(lookIn->text(), q("Перейти к:"));
  dialog->hide();
}

// Qt's file dialog names sizes, types and dates in Russian whatever the system's locale (the
// test command runs under the C locale), and is wide enough to show them whole beside the names.
TEST(DesktopTest, FileDialogColumnsAreRussianAndWhole) {
  TempDir dir;
  writeBytes(dir.file("calls.txt"), std::string(2500, '1'));
  writeBytes(dir.file("Kordel.cfg"), std::string(30, '\0'));
  std::filesystem::create_directory(dir.file("archive"));
  kordel::gui::FileDialogRequest request;
  request.caption = q("Выбрать файл для сохранения данных");
  request.directory = QString::fromStdString(dir.str());
  const std::unique_ptr<QFileDialog> dialog = kordel::gui::makeFileDialog(nullptr, request, false);
  dialog->setViewMode(QFileDialog::Detail);
  dialog->show();
  auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitUntil([view] {
    return view->model()->rowCount(view->rootIndex()) == 3 &&
           !view->model()->index(0, 3, view->rootIndex()).data().toString().isEmpty();
  }));
  QCoreApplication::processEvents();
  const int textMargin =
      view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
  const QRegularExpression date(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"));
  std::map<QString, QStringList> rows;
  for (int r = 0; r < 3; ++r) {
    QStringList cells;
    for (int c = 0; c < 4; ++c) {
      const QString text = view->model()->index(r, c, view->rootIndex()).data().toString();
      cells << text;
      // Whole: each column at least as wide as its text and the margins the style draws it in.
      EXPECT_GE(view->header()->sectionSize(c),
                view->fontMetrics().horizontalAdvance(text) + 2 * textMargin)
          << "column " << c << ": " << text.toStdString();
    }
    rows[cells[0]] = cells;
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[q("archive")][2], q("Папка"));
  EXPECT_EQ(rows[q("calls.txt")][1], q("2,4 кБ"));
  EXPECT_EQ(rows[q("Kordel.cfg")][1], q("30 Б"));
  EXPECT_FALSE(rows[q("calls.txt")][2].contains(latin)) << rows[q("calls.txt")][2].toStdString();
  for (const auto& [name, cells] : rows) {
    EXPECT_TRUE(date.match(cells[3]).hasMatch()) << cells[3].toStdString();
  }
  dialog->hide();
}

TEST(DesktopTest, EveryWindowCarriesTheProgramsIcon) {
  TempDir dir;
  TMainForm mainForm(QString::fromStdString(dir.str()));
  TOptionsForm options(&mainForm);
  TAboutForm about;
  TMainForm_rep report;
  TRealTimeForm realTime;
  const QWidget* windows[] = {&mainForm, &options, &about, &report, &realTime};
  for (const QWidget* window : windows) {
    SCOPED_TRACE(window->objectName().toStdString());
    EXPECT_FALSE(window->windowIcon().isNull());
    // Drawn from the SVG, so the resource and Qt's SVG plugin are both there.
    EXPECT_FALSE(window->windowIcon().pixmap(32, 32).isNull());
  }
  EXPECT_FALSE(QApplication::windowIcon().pixmap(16, 16).isNull());
}

TEST(DesktopTest, RunWhileBusyThrowsTheWorksExceptionHereAndRestoresTheCursor) {
  EXPECT_THROW(kordel::gui::runWhileBusy([] { throw std::runtime_error("lost"); }),
               std::runtime_error);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

class DesktopFormTest : public ::testing::Test {
 protected:
  void TearDown() override {
    form.reset();
    pbx.reset();
  }
  void openForm(pbxsim::Scenario scenario) {
    pbx = std::make_unique<SimulatedPbx>(std::move(scenario));
    writePortConfig(dir, 1, false);
    writeOutputConfig(dir, dataFile(), "", "");
    form = std::make_unique<TMainForm>(QString::fromStdString(dir.str()));
    form->setWindows(nullptr, nullptr, &report, nullptr);
    form->show();  // runs the start-up sequence
  }
  bool readEnded() const { return form->reader() != nullptr && form->reader()->isFinished(); }
  std::string dataFile() const { return dir.file("calls.txt"); }

  TempDir dir;
  TestDialogs dialogs;
  TMainForm_rep report;
  std::unique_ptr<SimulatedPbx> pbx;
  std::unique_ptr<TMainForm> form;
};

TEST_F(DesktopFormTest, ASilentPbxIsWaitedForWithTheWaitCursorWhileTheWindowRunsOn) {
  pbxsim::Scenario scenario = scenarioWith(3);
  scenario.faults.silentAfter = 0;
  bool fired = false, waitCursor = false, closeRefused = false;
  QTimer::singleShot(1000, [&] {  // inside the start-up's ConnectATS
    fired = true;
    const QCursor* cursor = QApplication::overrideCursor();
    waitCursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
    closeRefused = !form->close() && form->isVisible();
  });
  openForm(scenario);
  EXPECT_TRUE(fired) << "the window ran its timers during the wait";
  EXPECT_TRUE(waitCursor);
  EXPECT_TRUE(closeRefused);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(form->StatusBar1->panelText(0), q("АТС: -"));
}

TEST_F(DesktopFormTest, ReloadAfterStopWaitsForTheReadToEndFirst) {
  pbxsim::Scenario scenario = scenarioWith(100);
  scenario.faults.slowReplyMs = 40;  // the reader is in the middle of a request at Stop
  openForm(scenario);
  form->LoadFromATSMenuItemClick();
  ASSERT_TRUE(waitUntil([this] { return form->listLines().size() >= 1; }));
  form->StopToolButtonClick();
  form->ReloadToolButtonClick();  // the port is not closed under the reader
  EXPECT_TRUE(readEnded());
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(form->StatusBar1->panelText(0), q("АТС: QTR160"));
  EXPECT_EQ(fileLines(dataFile()), form->listLines());
}

TEST_F(DesktopFormTest, TheUsualKeysRunTheCommands) {
  openForm(scenarioWith(3));
  const auto press = [this](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), key, modifiers);
  };
  // The menus show the keys beside the captions, which stay as they are.
  EXPECT_EQ(form->LoadFromATSMenuItem->text(), q("Считать все данные из АТС"));
  EXPECT_EQ(form->ReloadToolButton->toolTip(), q("Обновить"));

  press(Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([this] { return readEnded(); }));
  EXPECT_EQ(fileLines(dataFile()).size(), 3);

  const long identifications = (*pbx)->counters().identifications;
  press(Qt::Key_F5);
  EXPECT_GT((*pbx)->counters().identifications, identifications);

  // Esc stops a continuous read as the Stop button does; with Stop disabled it does nothing.
  form->ReadUninterruptMenuItemClick();
  press(Qt::Key_Escape);
  EXPECT_FALSE(form->link()->continuousMode);
  ASSERT_TRUE(waitUntil([this] { return readEnded(); }));
  form->UnInterruptPanel->setText(q("x"));
  press(Qt::Key_Escape);
  EXPECT_EQ(form->UnInterruptPanel->text(), q("x")) << "no Stop ran";

  bool reportShown = false;  // the report window is modal: a timer closes it again
  QTimer::singleShot(200, [this, &reportShown] {
    reportShown = report.isVisible();
    report.reject();
  });
  press(Qt::Key_T, Qt::ControlModifier);
  EXPECT_TRUE(reportShown);

  int closed = 0;
  QObject::connect(form.get(), &TMainForm::closed, [&closed] { ++closed; });
  press(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace kordel::test
