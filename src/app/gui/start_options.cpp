/*
 * Handles what the desktop program does before any window opens. startRequest reads the arguments,
 * and helpText and versionText give what is printed for them. missingDisplay checks the
 * environment before Qt starts. A DisplayGuard installs guardHandler, which collects Qt's messages
 * in guardedMessages under guardLock. On a fatal message the handler prints a Russian explanation
 * and exits with kExitNoDisplay. done() puts the previous handler back and writes out the
 * collected messages, so the guard must end once the application object exists. workFolder picks
 * the folder for the configuration files.
 */
#include "app/gui/start_options.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kordel_version.h"

namespace kordel::gui {
namespace {

// What Qt said while the guard was up, shown under the message if Qt gives up.
std::mutex guardLock;
// guardHandler and done() share this buffer, and both hold guardLock while touching it; done()
// empties it, so nothing is printed twice.
QByteArray guardedMessages;

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// A variable set to an empty value counts as unset, so DISPLAY= alone still reports a missing
// display.
bool isSet(const char* variable) {
  const QByteArray value = qgetenv(variable);
  return !value.isEmpty();
}
#endif

constexpr const char* kAdvice =
    " Запустите Kordel в графическом сеансе; без окна с АТС работает kordel-cli "
    "(man kordel-cli).\n";

// Each message is formatted with Qt's current message pattern and ends with a line end. A
// non-fatal message is only kept for later. A fatal one prints the explanation, then everything
// kept so far, then the fatal line itself, and never returns.
void guardHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit() + '\n';
  std::lock_guard<std::mutex> hold(guardLock);
  if (type != QtFatalMsg) {
    guardedMessages += line;
    return;
  }
  const QByteArray display = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY");
  std::string where;
  // Names each display variable that is set. With only DISPLAY=":0" the text reads "
  // (DISPLAY=":0") недоступен.", and with neither set it reads " недоступен.".
  if (!display.isEmpty()) where += "DISPLAY=\"" + display.toStdString() + "\"";
  if (!wayland.isEmpty()) {
    where += (where.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=\"") +
             wayland.toStdString() + "\"";
  }
  std::string message = "kordel: окно программы не открылось: графический дисплей";
  message += where.empty() ? std::string(" недоступен.") : " (" + where + ") недоступен.";
  message += kAdvice;
  std::fputs(message.c_str(), stderr);
  std::fputs("Сообщения Qt:\n", stderr);
  std::fputs(guardedMessages.constData(), stderr);
  std::fputs(line.constData(), stderr);
  std::fflush(stderr);
  // Qt would abort after this handler; the program ends here instead, with nothing written.
  std::_Exit(kExitNoDisplay);
}

}  // namespace

// -h or --help returns at once, so "--version -h" gives kHelp. --version is only remembered, so
// "--version -style x" gives kVersion. Any other argument is skipped and left for Qt.
StartRequest startRequest(int argc, const char* const* argv) {
  StartRequest request = StartRequest::kRun;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return StartRequest::kHelp;
    }
    if (std::strcmp(argv[i], "--version") == 0) request = StartRequest::kVersion;
  }
  return request;
}

std::string versionText() { return std::string("kordel ") + KORDEL_VERSION + "\n"; }

std::string helpText() {
  return std::string("Использование: kordel [-h | --help] [--version] [параметры Qt]\n\n") +
         "Kordel " KORDEL_VERSION ": учет звонков офисных АТС ORVANEX, окно программы.\n"
         "Файлы настроек Kordel.cfg и KordelOut.cfg лежат в папке, из которой программа\n"
         "запущена (из меню рабочего стола - в домашней папке).\n\n"
         "  -h, --help   показать эту справку и выйти\n"
         "  --version    показать версию программы и выйти\n\n"
         "Порты COM1 ... COM8 в Linux - устройства /dev/ttyS0 ... /dev/ttyS7, если переменная\n"
         "KORDEL_COM1 ... KORDEL_COM8 не задает другое (KORDEL_COM1=/dev/ttyUSB0 для\n"
         "USB-адаптера). Чтобы открыть порт, пользователь должен быть в группе dialout.\n"
         "Без окна: kordel-cli (man kordel-cli). Подробнее: man kordel.\n";
}

// A set QT_QPA_PLATFORM means a platform was chosen explicitly, so nothing is reported. On systems
// other than X11 and Wayland the result is always empty, and the DisplayGuard is what catches a
// failure there.
std::string missingDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return {};
  return std::string("kordel: окно программы не открыть: нет графического дисплея (переменные "
                     "DISPLAY и WAYLAND_DISPLAY не заданы).") +
         kAdvice;
#else
  return {};
#endif
}

// qInstallMessageHandler returns the handler it replaces; it is kept in previous_ so that done()
// can restore it.
DisplayGuard::DisplayGuard() : previous_(qInstallMessageHandler(guardHandler)), active_(true) {}

DisplayGuard::~DisplayGuard() { done(); }

// active_ makes a second call, such as the one from the destructor after an explicit done(), do
// nothing. The old handler is restored before the buffer is flushed, so later messages go straight
// to it.
void DisplayGuard::done() {
  if (!active_) return;
  active_ = false;
  qInstallMessageHandler(previous_);
  std::lock_guard<std::mutex> hold(guardLock);
  std::fputs(guardedMessages.constData(), stderr);
  guardedMessages.clear();
}

// Both paths pass through cleanPath before comparing, so "/opt/kordel/" equals "/opt/kordel". If
// they match and documents is "/home/a/Documents", the result is "/home/a/Documents/Kordel". If
// documents is empty, or the folders differ, the start folder is kept.
QString workFolder(const QString& current, const QString& programFolder, const QString& documents,
                   bool caseless) {
  const QString here = QDir::cleanPath(current);
  const QString own = QDir::cleanPath(programFolder);
  const bool same =
      here.compare(own, caseless ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
  if (!same || documents.isEmpty()) return here;
  return QDir::cleanPath(documents + QStringLiteral("/Kordel"));
}

}  // namespace kordel::gui
