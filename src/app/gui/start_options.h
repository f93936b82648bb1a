// Windows: what the desktop program does before it opens any window — its own two options
// (--help and --version print and exit, touching no file), and a clear Russian message instead
// of Qt's abort when no window can be opened (no display).
//
// Other arguments are left to Qt (-platform, -style, ...); the program takes none of its own.
#pragma once

#include <QString>
#include <QtGlobal>
#include <string>

namespace kordel::gui {

enum class StartRequest {
  kRun,      // open the windows
  kHelp,     // -h or --help: print helpText() and exit 0
  kVersion,  // --version: print versionText() and exit 0
};

// The first of --help, -h and --version among the arguments (help wins over version).
StartRequest startRequest(int argc, const char* const* argv);

// The texts printed for --help and --version, UTF-8, each ending with a line end.
std::string helpText();
std::string versionText();

// The exit status when no window can be opened.
inline constexpr int kExitNoDisplay = 1;

// Why no window can be opened, as far as the environment tells before Qt starts: on Linux and
// the other X11/Wayland systems, no QT_QPA_PLATFORM and neither DISPLAY nor WAYLAND_DISPLAY.
// Empty when a window may be opened (UTF-8 otherwise, a whole message for stderr).
std::string missingDisplay();

// While it lives, a fatal message of Qt (its platform plugin could not be started: a display
// named but not reachable, a plugin missing) ends the program with a Russian message on stderr
// and kExitNoDisplay instead of an abort; the messages Qt gave on the way are kept and shown
// under it. done() ends the guard once the application object is made, writing out what Qt
// said meanwhile. One guard at a time.
class DisplayGuard {
 public:
  DisplayGuard();
  ~DisplayGuard();
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;
  void done();

 private:
  QtMessageHandler previous_ = nullptr;
  bool active_ = false;
};

// The folder the program works in (where Kordel.cfg, KordelOut.cfg and, by default, the data
// file are): the one it was started in, but, when that is the program's own folder (the Start
// menu's shortcut of the Windows installer: under Program Files, which users cannot write),
// `documents`/Kordel, the user's own, as the Linux desktop menu starts it in the home folder.
// Windows' names are compared without regard to case when `caseless`.
QString workFolder(const QString& current, const QString& programFolder, const QString& documents,
                   bool caseless);

}  // namespace kordel::gui
