// The folder the program works in: where it was started, or the user's Documents\Kordel when it
// was started from its own folder (the Windows Start menu's shortcut into Program Files).
#include <gtest/gtest.h>

#include "app/gui/start_options.h"

namespace kordel::test {
namespace {

TEST(WorkFolder, TheUsersOwnFolderOnlyWhenStartedFromTheProgramsFolder) {
  struct Case {
    const char* current;
    const char* program;
    const char* documents;
    bool caseless;
    const char* expected;
  };
  const Case cases[] = {
      // Started elsewhere: that folder, as it always was.
      {"C:/Users/anna/Desktop", "C:/Program Files/Kordel", "C:/Users/anna/Documents", true,
       "C:/Users/anna/Desktop"},
      {"D:/АТС", "C:/Program Files/Kordel", "C:/Users/anna/Documents", true, "D:/АТС"},
      // From the program's folder, however written.
      {"C:/Program Files/Kordel", "C:/Program Files/Kordel", "C:/Users/anna/Documents", true,
       "C:/Users/anna/Documents/Kordel"},
      {"c:/program files/KORDEL/", "C:/Program Files/Kordel", "C:/Users/anna/Documents", true,
       "C:/Users/anna/Documents/Kordel"},
      {"C:/Program Files/Kordel/.", "C:/Program Files/Kordel", "C:/Users/Аня/Документы/", true,
       "C:/Users/Аня/Документы/Kordel"},
      // A case-sensitive file system keeps names apart that differ in case only.
      {"/opt/kordel", "/opt/Kordel", "/home/anna/Documents", false, "/opt/kordel"},
      {"/opt/Kordel", "/opt/Kordel", "/home/anna/Documents", false, "/home/anna/Documents/Kordel"},
      // A folder of the program's folder is not the program's folder.
      {"C:/Program Files/Kordel/data", "C:/Program Files/Kordel", "C:/Users/anna/Documents", true,
       "C:/Program Files/Kordel/data"},
      // No Documents folder known: where it was started.
      {"C:/Program Files/Kordel", "C:/Program Files/Kordel", "", true, "C:/Program Files/Kordel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gui::workFolder(QString::fromUtf8(c.current), QString::fromUtf8(c.program),
                              QString::fromUtf8(c.documents), c.caseless),
              QString::fromUtf8(c.expected))
        << c.current;
  }
}

}  // namespace
}  // namespace kordel::test
