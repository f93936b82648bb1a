// The real-time window against a simulated QTR160: refreshes, the log and its file choice.
#include "realtime/gui/realtime_form.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <filesystem>
#include <memory>

#include "app/gui/main_form.h"
#include "gui_test_support.h"
#include "link/pbx_link.h"

namespace kordel::test {
namespace {

// Each test calls open() first. It builds a simulated exchange, writes the port and output configs
// into a temporary directory, then creates the main window and the real-time window and joins
// them.
class RealTimeFormTest : public ::testing::Test {
 protected:
  // Resets run in reverse order of creation. The real-time window goes before the main form whose
  // link it was given, and the form goes before the simulated exchange.
  void TearDown() override {
    realTime.reset();
    form.reset();
    pbx.reset();
  }

  // An empty logName writes an output config with no real-time log name, which the third test
  // relies on to disable the file check box.
  void open(const std::string& logName) {
    pbxsim::Scenario scenario = scenarioWith(0);
    // Scripted line states make every refresh return the same groups. That is why each tick can be
    // compared line by line with the log.
    scenario.lineStateMode = pbxsim::LineStateMode::Scripted;
    // Each inner list is one group and becomes one line of the list. The first test expects the
    // two groups shown as "АЛ205(2)" and "СЛ206(1)   АЛ217(0)".
    scenario.lineGroups = {{{0x44, 5, 2}}, {{0x46, 3, 1}, {0x44, 17, 0}}};
    pbx = std::make_unique<SimulatedPbx>(scenario);
    writePortConfig(dir, 1, true);
    writeOutputConfig(dir, dir.file("calls.txt"), logName, "");
    form = std::make_unique<TMainForm>(QString::fromStdString(dir.str()));
    realTime = std::make_unique<TRealTimeForm>();
    // Only the real-time slot is filled; the other three windows are null.
    form->setWindows(nullptr, nullptr, nullptr, realTime.get());
    form->show();
    // The link comes from the main form after it is shown. It is set before FormShow, so the
    // window starts with the form's settings, including the log name.
    realTime->setLink(form->link());
    realTime->FormShow();
    // Ticks are driven by the test, not by the clock.
    realTime->RealTimeTimer->stop();
  }

  // Records in the log: each begins with the stamp line.
  int logRecords(const std::string& path) const {
    // Counts the stamp lines, not the lines. Each record has more lines than the stamp, so this
    // count equals the number of records written.
    int count = 0;
    for (const QString& line : fileLines(path)) {
      if (line.startsWith(q("****** Дата и время считывания: "))) ++count;
    }
    return count;
  }

  TempDir dir;
  TestDialogs dialogs;
  std::unique_ptr<SimulatedPbx> pbx;
  std::unique_ptr<TMainForm> form;
  std::unique_ptr<TRealTimeForm> realTime;
};

// At interval 1 every refresh is written, so three ticks give three records in the log.
TEST_F(RealTimeFormTest, EveryRefreshIsLoggedAtIntervalOne) {
  const std::string log = dir.file("rt.log");
  open(log);
  EXPECT_EQ(realTime->windowTitle(), q("Отслеживание соединений в режиме реального времени"));
  // The interval selector opens at 10.
  EXPECT_EQ(realTime->UpDown1->value(), 10);
  EXPECT_TRUE(realTime->WriteFileFlagCheckBox->isEnabled());
  EXPECT_EQ(realTime->WriteFileFlagCheckBox->text(),
            q("Записывать в файл: ") + QString::fromStdString(log));
  realTime->WriteFileFlagCheckBox->setChecked(true);
  realTime->UpDown1->setValue(1);

  // Ticks are called directly. Each one asks the exchange for line state once, which the final
  // request count of 3 confirms.
  for (int i = 0; i < 3; ++i) realTime->RealTimeTimerTimer();
  const QStringList shown = realTime->listLines();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0], q("АЛ205(2)   "));
  EXPECT_EQ(shown[1], q("СЛ206(1)   АЛ217(0)   "));
  EXPECT_EQ(logRecords(log), 3);
  const QStringList lines = fileLines(log);
  // Twelve lines are three records of four lines each: the stamp, the two list lines, and an empty
  // separator line.
  ASSERT_EQ(lines.size(), 12);
  EXPECT_EQ(lines[1], shown[0]);
  EXPECT_EQ(lines[2], shown[1]);
  EXPECT_TRUE(lines[3].isEmpty());
  EXPECT_EQ(realTime->tickCounter(), 1);
  EXPECT_EQ((*pbx)->counters().lineStateRequests, 3);
}

// With interval 3, seven ticks write at the third and the sixth refresh only. The seventh tick is
// counted but writes nothing.
TEST_F(RealTimeFormTest, IntervalCountsSuccessfulRefreshes) {
  const std::string log = dir.file("rt.log");
  open(log);
  realTime->WriteFileFlagCheckBox->setChecked(true);
  realTime->UpDown1->setValue(3);
  for (int i = 0; i < 7; ++i) realTime->RealTimeTimerTimer();
  EXPECT_EQ(logRecords(log), 2);  // at the third and the sixth refresh
  EXPECT_EQ(realTime->tickCounter(), 2);

  // The selector wraps at both ends.
  realTime->UpDown1->setValue(300);
  // The selector runs from 1 to 300 and wraps: stepping up from 300 gives 1, and stepping down
  // from 1 gives 300.
  realTime->UpDown1->stepUp();
  EXPECT_EQ(realTime->UpDown1->value(), 1);
  realTime->UpDown1->stepDown();
  EXPECT_EQ(realTime->UpDown1->value(), 300);

  // Typed digits do not reach the value; the arrow keys step it.
  auto* text = realTime->UpDown1->findChild<QLineEdit*>();
  ASSERT_NE(text, nullptr);
  // The digit goes to the spin box's own line edit, and the value stays 300.
  QKeyEvent digit(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, QStringLiteral("2"));
  QCoreApplication::sendEvent(text, &digit);
  EXPECT_EQ(realTime->UpDown1->value(), 300);
  // The Up key goes to the spin box itself, and from 300 it wraps to 1.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(realTime->UpDown1, &up);
  EXPECT_EQ(realTime->UpDown1->value(), 1);
}

// With no log name the box is disabled. Checking it from code still produces no .log file,
// although the list keeps refreshing.
TEST_F(RealTimeFormTest, WithoutLogNameTheCheckBoxIsDisabledAndNothingIsWritten) {
  open("");
  EXPECT_FALSE(realTime->WriteFileFlagCheckBox->isEnabled());
  realTime->WriteFileFlagCheckBox->setChecked(true);  // even a tick set in code writes nothing
  realTime->UpDown1->setValue(1);
  realTime->RealTimeTimerTimer();
  realTime->RealTimeTimerTimer();
  EXPECT_EQ(realTime->listLines().size(), 2);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".log") << entry.path();
  }
}

// Choosing a file through the menu: the same name keeps the list, a new name clears it and
// redirects the log, and a cancelled dialog or a refused name leaves everything as it was.
TEST_F(RealTimeFormTest, ChoosingAnotherLogFileClearsTheListAndMovesTheLog) {
  const std::string first = dir.file("first.log");
  open(first);
  realTime->WriteFileFlagCheckBox->setChecked(true);
  realTime->UpDown1->setValue(1);
  realTime->RealTimeTimerTimer();
  ASSERT_EQ(realTime->listLines().size(), 2);

  // The same file keeps the list.
  dialogs.fileAnswers.push_back(QString::fromStdString(first));
  realTime->SelectFile_MenuItemClick();
  // Exactly one file dialog was requested, and it proposes "log" as the suffix.
  ASSERT_EQ(dialogs.fileRequests.size(), 1u);
  EXPECT_EQ(dialogs.fileRequests[0].defaultSuffix, QStringLiteral("log"));
  EXPECT_EQ(realTime->listLines().size(), 2);

  const std::string second = dir.file("second.log");
  dialogs.fileAnswers.push_back(QString::fromStdString(second));
  realTime->SelectFile_MenuItemClick();
  // A different file empties the list. The name is then stored in the link settings, status bar
  // panel 1, the REALTIME_FNAME line of KordelOut.cfg and the check box text.
  EXPECT_TRUE(realTime->listLines().isEmpty());
  EXPECT_EQ(form->link()->settings.realTimeLogName, second);
  EXPECT_EQ(form->RealTimeFileNameStatusBar->panelText(1), QString::fromStdString(second));
  EXPECT_NE(readFile(dir.file("KordelOut.cfg")).find("REALTIME_FNAME=" + second),
            std::string::npos);
  EXPECT_EQ(realTime->WriteFileFlagCheckBox->text(),
            q("Записывать в файл: ") + QString::fromStdString(second));

  // After the switch a tick writes only to the second file. The first file keeps its single
  // earlier record.
  realTime->RealTimeTimerTimer();
  EXPECT_EQ(logRecords(first), 1);
  EXPECT_EQ(logRecords(second), 1);

  // Cancelling changes nothing.
  realTime->SelectFile_MenuItemClick();
  EXPECT_EQ(form->link()->settings.realTimeLogName, second);
  EXPECT_EQ(realTime->listLines().size(), 2);
  EXPECT_TRUE(dialogs.messages.empty());

  // Nor does a name "KordelOut.cfg" cannot hold: it is refused with a message.
  dialogs.fileAnswers.push_back(QString::fromStdString(dir.file("東京.log")));
  realTime->SelectFile_MenuItemClick();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.messages[0].text.contains(q("Windows-1251")));
  EXPECT_EQ(form->link()->settings.realTimeLogName, second);
  EXPECT_EQ(realTime->listLines().size(), 2);
  EXPECT_NE(readFile(dir.file("KordelOut.cfg")).find("REALTIME_FNAME=" + second),
            std::string::npos);
}

// Opening from the main window's menu runs the window modally. It starts the refresh timer on show
// and stops it on close.
TEST_F(RealTimeFormTest, OpensFromTheMainWindowForQtr) {
  open("");
  // The modal window is closed by a timer as soon as it runs, so the test does not block.
  QTimer::singleShot(50, realTime.get(), [this] {
    EXPECT_TRUE(realTime->isVisible());
    EXPECT_TRUE(realTime->RealTimeTimer->isActive());
    realTime->reject();
  });
  // Returns only after the window is rejected; afterwards the timer must be stopped.
  form->RealTime_MenuItemClick();
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_FALSE(realTime->RealTimeTimer->isActive());
  // The window opens offset from the main window by 20 pixels right and 10 down.
  EXPECT_EQ(realTime->pos(), form->pos() + QPoint(20, 10));
}

}  // namespace
}  // namespace kordel::test
