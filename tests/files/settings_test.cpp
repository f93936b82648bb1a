/*
 * Tests how Settings is saved and loaded: the binary port file (kPortConfigName), whose byte 0
 * gives the port number and byte 1 the title flag, and the line-based output file
 * (kOutputConfigName), held in Windows-1251. Most tests point a Settings at a fresh TempDir
 * through startDirectory, call loadPortConfig, savePortConfig, loadOutputConfig or
 * saveOutputConfig, and check both the returned code and the exact bytes on disk. Failure paths
 * use a directory under a regular file, a read-only file with privileges dropped, and a symlink to
 * /dev/full. The last test checks that PbxLink loads its start directory's output file on
 * construction and forwards the same calls.
 */
#include "files/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/data_file.h"
#include "files/text_codec.h"
#include "link/pbx_link.h"
#include "support/temp_dir.h"

namespace kordel {
namespace {

using test::readBytes;
using test::TempDir;
using test::Unprivileged;
using test::writeBytes;

// The bytes a first run writes: port byte 1 (COM1), title byte 1 (on) and zeros after. Tests
// compare what loadPortConfig creates against this.
std::string defaultPortFile() {
  std::string bytes(kPortConfigSize, '\0');
  bytes[0] = 1;
  bytes[1] = 1;
  return bytes;
}

// A port file with the given first two bytes and a recognisable tail.
std::string portFile(int port, int title) {
  // Bytes past the first two are set to 0x40 + i (byte 2 is 0x42, byte 3 is 0x43, and so on). A
  // save that rewrote more than the first two bytes would then show up as a mismatch.
  std::string bytes(kPortConfigSize, '\0');
  bytes[0] = static_cast<char>(port);
  bytes[1] = static_cast<char>(title);
  for (int i = 2; i < kPortConfigSize; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(0x40 + i);
  return bytes;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  // All config paths of the fixture's settings resolve inside the temporary directory; every other
  // field keeps its default.
  SettingsFileTest() { settings.startDirectory = dir.str(); }

  std::filesystem::path portPath() const { return dir.path() / kPortConfigName; }
  std::filesystem::path outputPath() const { return dir.path() / kOutputConfigName; }

  TempDir dir;
  Settings settings;
};

// A directory in which nothing can be created even by root: its "parent" is a regular file.
std::string unusableDirectory(const TempDir& dir) {
  return test::pathUnderRegularFile(dir, "sub");
}

TEST_F(SettingsFileTest, PathsAreInTheStartDirectory) {
  EXPECT_EQ(settings.portConfigPath(), (dir.path() / "Kordel.cfg").string());
  EXPECT_EQ(settings.outputConfigPath(), (dir.path() / "KordelOut.cfg").string());
  // A trailing separator must not change the joined path, so it is never doubled.
  settings.startDirectory += "/";
  EXPECT_EQ(settings.portConfigPath(), (dir.path() / "Kordel.cfg").string());
}

TEST(SettingsDefaultsTest, MatchAFreshLink) {
  const Settings s;
  EXPECT_EQ(s.portName, "COM1");
  EXPECT_TRUE(s.titleEnabled);
  EXPECT_EQ(s.autostartMode, kAutostartNone);
  EXPECT_FALSE(s.firstRun);
  // The default start directory is the process's current directory at the moment Settings is
  // constructed.
  EXPECT_EQ(s.startDirectory, std::filesystem::current_path().string());
}

// Runs `body` with the current directory changed to `directory`, and changes it back.
template <typename Body>
void inDirectory(const std::filesystem::path& directory, Body body) {
  // The previous directory is restored so that later tests, and TempDir's removal of the
  // directory, run from where they began.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(directory);
  body();
  std::filesystem::current_path(previous);
}

TEST(SettingsDefaultsTest, ConfigurationFilesAreFoundInADirectoryWindows1251CannotName) {
  TempDir dir;
  // Japanese (twice) and a Greek letter: none is in Windows-1251. Cyrillic is. Every directory
  // is named by its own name, never through Windows-1251.
  for (const char* name : {"\u65e5\u672c", "\u4e2d\u56fd", "\u03a9-config",
                           "\u041a\u043e\u0440\u0434\u0435\u043b\u044c"}) {
    const auto sub = dir.path() / std::string(name);  // POSIX paths are UTF-8 bytes
    std::filesystem::create_directory(sub);
    inDirectory(sub, [&] {
      // Constructed inside the lambda so that startDirectory is taken from the changed current
      // directory.
      Settings s;
      EXPECT_EQ(s.startDirectory, sub.string()) << name;
      EXPECT_EQ(loadPortConfig(s), kConfigOk) << name;
      EXPECT_TRUE(s.firstRun) << name;
      EXPECT_EQ(savePortConfig(s, "COM3", false), kConfigOk) << name;
      EXPECT_EQ(saveOutputConfig(s, "calls.txt", "rt.log"), kConfigOk) << name;
    });
    // "COM3" is stored as byte 3 and the false title flag as byte 0.
    EXPECT_EQ(readBytes(sub / kPortConfigName).substr(0, 2), std::string("\x03\x00", 2)) << name;
    EXPECT_TRUE(std::filesystem::exists(sub / kOutputConfigName)) << name;
  }
  // The settings of a start directory elsewhere name its files exactly: the two Japanese
  // directories do not share one "??".
  for (const char* name : {"\u65e5\u672c", "\u4e2d\u56fd"}) {
    Settings s;
    s.startDirectory = (dir.path() / name).string();
    EXPECT_EQ(s.outputConfigPath(), (dir.path() / name / kOutputConfigName).string());
    EXPECT_EQ(loadOutputConfig(s), kConfigOk) << name;
  }
  // If a name were converted lossily, both Japanese names would collapse to the same question
  // marks and a directory of that name would appear.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "??"));
}

// --- Kordel.cfg ---

TEST_F(SettingsFileTest, FirstStartCreatesTheDefaultPortFile) {
  // Set away from the defaults so the test shows that a first run overwrites them.
  settings.portName = "COM5";
  settings.titleEnabled = false;
  EXPECT_EQ(loadPortConfig(settings), kConfigOk);
  EXPECT_TRUE(settings.firstRun);
  EXPECT_EQ(settings.portName, "COM1");
  EXPECT_TRUE(settings.titleEnabled);
  EXPECT_EQ(readBytes(portPath()), defaultPortFile());
}

TEST_F(SettingsFileTest, PortFileOfWrongLengthIsReplacedAsAFirstRun) {
  // None of these sizes equals kPortConfigSize; empty, one byte, near misses and oversize are all
  // treated as no file.
  for (std::size_t size : {0u, 1u, 29u, 31u, 300u}) {
    SCOPED_TRACE(size);
    writeBytes(portPath(), std::string(size, '\x05'));
    Settings s;
    s.startDirectory = dir.str();
    // Title off beforehand, so the expected reset to on is visible.
    s.titleEnabled = false;
    EXPECT_EQ(loadPortConfig(s), kConfigOk);
    EXPECT_TRUE(s.firstRun);
    EXPECT_EQ(s.portName, "COM1");
    EXPECT_TRUE(s.titleEnabled);
    EXPECT_EQ(readBytes(portPath()), defaultPortFile());
  }
}

TEST_F(SettingsFileTest, PortByteGivesThePortName) {
  const struct {
    int byte;
    const char* name;
  } cases[] = {{0, "COM"},  {1, "COM1"}, {2, "COM2"}, {3, "COM3"}, {4, "COM4"}, {5, "COM5"},
               {6, "COM6"}, {7, "COM7"}, {8, "COM8"}, {9, "COM"},  {10, "COM"}, {255, "COM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    const std::string bytes = portFile(c.byte, 1);
    writeBytes(portPath(), bytes);
    Settings s;
    s.startDirectory = dir.str();
    EXPECT_EQ(loadPortConfig(s), kConfigOk);
    EXPECT_EQ(s.portName, c.name);
    EXPECT_FALSE(s.firstRun);
    EXPECT_EQ(readBytes(portPath()), bytes) << "a valid file is left alone";
  }
}

TEST_F(SettingsFileTest, TitleOptionIsOnOnlyForOne) {
  const struct {
    int byte;
    bool on;
  } cases[] = {{1, true}, {0, false}, {2, false}, {255, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    writeBytes(portPath(), portFile(4, c.byte));
    Settings s;
    s.startDirectory = dir.str();
    s.titleEnabled = !c.on;
    EXPECT_EQ(loadPortConfig(s), kConfigOk);
    EXPECT_EQ(s.titleEnabled, c.on);
    EXPECT_EQ(s.portName, "COM4");
  }
}

TEST_F(SettingsFileTest, ReadOnlyPortFileIsReadNotReplaced) {
  const std::string bytes = portFile(6, 0);
  writeBytes(portPath(), bytes);
  // Read-only for everyone. The Unprivileged guard drops root so that the permission bits actually
  // apply; without it the test is skipped.
  std::filesystem::permissions(portPath(), std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
  int result = 0;
  {
    Unprivileged guard;
    if (!guard.ok()) GTEST_SKIP() << "cannot drop privileges";
    // Loading must only read the file. The settings it filled are checked after the guard has
    // ended.
    result = loadPortConfig(settings);
    // Saving must fail without touching the file or the settings.
    EXPECT_EQ(savePortConfig(settings, "COM2", true), kConfigNotWritten);
  }
  EXPECT_EQ(result, kConfigOk);
  EXPECT_FALSE(settings.firstRun);
  EXPECT_EQ(settings.portName, "COM6");
  EXPECT_FALSE(settings.titleEnabled);
  EXPECT_EQ(readBytes(portPath()), bytes);
}

TEST_F(SettingsFileTest, LoadPortConfigFailsWhenTheFileCanBeNeitherOpenedNorCreated) {
  settings.startDirectory = unusableDirectory(dir);
  // With no file and no way to create one, load reports kConfigException; the port name is left as
  // "COM" and firstRun stays false.
  EXPECT_EQ(loadPortConfig(settings), kConfigException);
  EXPECT_FALSE(settings.firstRun);
  EXPECT_EQ(settings.portName, "COM");
}

TEST_F(SettingsFileTest, SavePortConfigKeepsTheRestOfAnExistingFile) {
  const std::string before = portFile(1, 1);
  writeBytes(portPath(), before);
  EXPECT_EQ(savePortConfig(settings, "COM3", false), kConfigOk);
  EXPECT_EQ(settings.portName, "COM3");
  EXPECT_FALSE(settings.titleEnabled);
  std::string expected = before;
  // Only the first two bytes change (3 for COM3, 0 for title off); the 0x42... tail written by
  // portFile survives.
  expected[0] = 3;
  expected[1] = 0;
  EXPECT_EQ(readBytes(portPath()), expected);

  // A fresh Settings reads the saved bytes back. The file is valid, so this is no first run.
  Settings reloaded;
  reloaded.startDirectory = dir.str();
  EXPECT_EQ(loadPortConfig(reloaded), kConfigOk);
  EXPECT_EQ(reloaded.portName, "COM3");
  EXPECT_FALSE(reloaded.titleEnabled);
  EXPECT_FALSE(reloaded.firstRun);
}

TEST_F(SettingsFileTest, SavePortConfigCreatesAMissingFile) {
  EXPECT_EQ(savePortConfig(settings, "COM8", true), kConfigOk);
  // A created file has a zero tail after the two option bytes.
  std::string expected(kPortConfigSize, '\0');
  expected[0] = 8;
  expected[1] = 1;
  EXPECT_EQ(readBytes(portPath()), expected);
}

TEST_F(SettingsFileTest, SavePortConfigRejectsANameWithoutANumber) {
  const std::string before = portFile(2, 1);
  // A name with no digit after the prefix is refused with kConfigException and leaves the existing
  // file byte-for-byte unchanged.
  for (const char* name : {"COM", "COMx", ""}) {
    SCOPED_TRACE(name);
    writeBytes(portPath(), before);
    EXPECT_EQ(savePortConfig(settings, name, false), kConfigException);
    EXPECT_EQ(readBytes(portPath()), before);
  }
}

TEST_F(SettingsFileTest, SavePortConfigReportsAnUnwritableDirectory) {
  settings.startDirectory = unusableDirectory(dir);
  EXPECT_EQ(savePortConfig(settings, "COM2", false), kConfigNotWritten);
  // On a failed write the settings keep their defaults, COM1 and title on.
  EXPECT_EQ(settings.portName, "COM1") << "nothing stored when nothing was written";
  EXPECT_TRUE(settings.titleEnabled);
}

TEST_F(SettingsFileTest, SavePortConfigReportsAFailedWrite) {
  // Opening /dev/full succeeds but writing to it fails with ENOSPC, so this reaches the
  // write-failure path rather than the open failure.
  std::filesystem::create_symlink("/dev/full", portPath());
  EXPECT_EQ(savePortConfig(settings, "COM2", false), kConfigNotWritten);
}

// --- KordelOut.cfg ---

struct OutputCase {
  // Used as the test-name suffix by the instantiation below.
  const char* name;
  // Raw bytes written to the output file.
  std::string text;
  std::string dataFile;
  std::string logFile;
  int mode;
};

class LoadOutputConfigTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(LoadOutputConfigTest, Reads) {
  TempDir dir;
  writeBytes(dir.path() / kOutputConfigName, GetParam().text);
  Settings s;
  s.startDirectory = dir.str();
  EXPECT_EQ(loadOutputConfig(s), kConfigOk);
  EXPECT_EQ(s.dataFileName, GetParam().dataFile);
  EXPECT_EQ(s.realTimeLogName, GetParam().logFile);
  EXPECT_EQ(s.autostartMode, GetParam().mode);
  // gtest builds a streamed message only when the expectation fails, so front() is called only
  // when warnings is non-empty.
  EXPECT_TRUE(s.warnings.empty()) << cp1251ToUtf8(s.warnings.front());
}

// The cases cover CRLF, LF-only and CR-only endings; AUTO values matched exactly and
// case-sensitively, where any other value (even an empty one) gives kAutostartOff and no AUTO line
// gives kAutostartNone; a later key replacing an earlier one; a byte-order mark accepted only at
// the very start; and Windows-1251 decoded to UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadOutputConfigTest,
    ::testing::Values(
        OutputCase{"CrLf", "TARIF_FNAME=C:\\d.txt\r\nREALTIME_FNAME=C:\\r.log\r\nAUTO=",
                   "C:\\d.txt", "C:\\r.log", kAutostartOff},
        OutputCase{"ReadOnce", "TARIF_FNAME=a\r\nREALTIME_FNAME=b\r\nAUTO=AUTOSTART_1", "a", "b",
                   kAutostartReadOnce},
        OutputCase{"Continuous", "AUTO=AUTOSTART_UNINTERRUPT", "", "", kAutostartContinuous},
        OutputCase{"LowerCase", "AUTO=autostart_1", "", "", kAutostartOff},
        OutputCase{"TrailingSpace", "AUTO=AUTOSTART_1 ", "", "", kAutostartOff},
        OutputCase{"TrailingLineEnd", "AUTO=AUTOSTART_1\r\n", "", "", kAutostartReadOnce},
        OutputCase{"NoAutoLine", "TARIF_FNAME=a\r\nREALTIME_FNAME=b\r\n", "a", "b", kAutostartNone},
        OutputCase{"LfOnly", "TARIF_FNAME=a\nREALTIME_FNAME=b\nAUTO=AUTOSTART_UNINTERRUPT", "a",
                   "b", kAutostartContinuous},
        OutputCase{"CrOnly", "TARIF_FNAME=a\rREALTIME_FNAME=b\rAUTO=AUTOSTART_1", "a", "b",
                   kAutostartReadOnce},
        OutputCase{"LaterKeyWins",
                   "TARIF_FNAME=first\r\nAUTO=AUTOSTART_1\r\nTARIF_FNAME=second\r\n"
                   "REALTIME_FNAME=x\r\nREALTIME_FNAME=y\r\nAUTO=other",
                   "second", "y", kAutostartOff},
        OutputCase{"EmptyFile", "", "", "", kAutostartNone},
        // An editor's UTF-8 byte-order mark before the first key; only at the very start.
        OutputCase{"ByteOrderMark",
                   "\xEF\xBB\xBFTARIF_FNAME=data.txt\r\nREALTIME_FNAME=r.log\r\nAUTO=AUTOSTART_1",
                   "data.txt", "r.log", kAutostartReadOnce},
        OutputCase{"ByteOrderMarkLater",
                   "TARIF_FNAME=a\r\n\xEF\xBB\xBF"
                   "AUTO=AUTOSTART_1",
                   "a", "", kAutostartOff},
        // The file holds Windows-1251; the program names the file in Unicode.
        OutputCase{"SpacesAndCyrillic",
                   "TARIF_FNAME=C:\\\xCC\xEE\xE8 \xE4\xE0\xED\xED\xFB\xE5\\data file.txt\r\n",
                   "C:\\Мои данные\\data file.txt", "", kAutostartNone}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the data file name is cleared when the file is missing; the log name and autostart mode
// keep their earlier values.
TEST_F(SettingsFileTest, MissingOutputFileClearsOnlyTheDataFileName) {
  settings.dataFileName = "old.txt";
  settings.realTimeLogName = "old.log";
  settings.autostartMode = kAutostartReadOnce;
  EXPECT_EQ(loadOutputConfig(settings), kConfigMissing);
  EXPECT_EQ(settings.dataFileName, "");
  EXPECT_EQ(settings.realTimeLogName, "old.log");
  EXPECT_EQ(settings.autostartMode, kAutostartReadOnce);
}

TEST_F(SettingsFileTest, LinesWithoutAKeyAreNamedInTheWarnings) {
  writeBytes(outputPath(),
             "TARIF_FNAME=a.txt\r\n\r\nDATA=b.txt\r\nREALTIME_FNAME=r.log\r\n\x1B[2J" +
                 std::string(300, 'x') + "\r\nAUTO=");
  EXPECT_EQ(loadOutputConfig(settings), kConfigOk);
  EXPECT_EQ(settings.dataFileName, "a.txt");
  EXPECT_EQ(settings.realTimeLogName, "r.log");
  ASSERT_EQ(settings.warnings.size(), 2u) << "the empty line 2 is no warning";
  EXPECT_EQ(cp1251ToUtf8(settings.warnings[0]),
            "Строка 3 файла KordelOut.cfg не содержит ни TARIF_FNAME=, ни REALTIME_FNAME=, ни "
            "AUTO= и пропущена: \"DATA=b.txt\"");
  const std::string& hostile = settings.warnings[1];
  EXPECT_TRUE(hostile.starts_with(ru("Строка 5 "))) << cp1251ToUtf8(hostile);
  // The escape byte appears as the text "\x1B" and never raw, so printing a warning cannot drive
  // the terminal.
  EXPECT_NE(hostile.find("\\x1B[2J"), std::string::npos);
  EXPECT_EQ(hostile.find('\x1B'), std::string::npos);
  EXPECT_LT(hostile.size(), 400u) << "the line is cut short";
}

TEST_F(SettingsFileTest, BinaryJunkInTheOutputFileIsHarmless) {
  std::string junk;
  // Multiplying by 7919 and masking to 8 bits spreads the junk over all byte values. Loading must
  // still succeed and find the keys after it.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
  junk += std::string("\r\nTARIF_FNAME=", 14) + std::string("a\0b", 3) + "\r\n";
  junk += std::string(100, '\0') + "\nAUTO=AUTOSTART_1";
  writeBytes(outputPath(), junk);
  EXPECT_EQ(loadOutputConfig(settings), kConfigOk);
  EXPECT_EQ(settings.autostartMode, kAutostartReadOnce);
  // The name holds an embedded NUL; only its first character is checked.
  EXPECT_EQ(settings.dataFileName.substr(0, 1), "a");
}

TEST_F(SettingsFileTest, SaveOutputConfigWritesExactBytesForEachMode) {
  const struct {
    int mode;
    const char* autoValue;
  } cases[] = {{kAutostartOff, ""},
               {kAutostartNone, ""},
               {kAutostartContinuous, "AUTOSTART_UNINTERRUPT"},
               {kAutostartReadOnce, "AUTOSTART_1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    settings.autostartMode = c.mode;
    EXPECT_EQ(saveOutputConfig(settings, "", ""), kConfigOk);
    EXPECT_EQ(readBytes(outputPath()),
              std::string("TARIF_FNAME=\r\nREALTIME_FNAME=\r\nAUTO=") + c.autoValue);
  }
}

TEST_F(SettingsFileTest, SaveOutputConfigReplacesTheWholeFileAndKeepsTheSettings) {
  // Old contents longer than the new file must vanish entirely, so saving replaces the whole file.
  writeBytes(outputPath(), std::string(500, 'z'));
  settings.dataFileName = "kept.txt";
  settings.realTimeLogName = "kept.log";
  EXPECT_EQ(saveOutputConfig(settings, "d.txt", "r.log"), kConfigOk);
  EXPECT_EQ(readBytes(outputPath()), "TARIF_FNAME=d.txt\r\nREALTIME_FNAME=r.log\r\nAUTO=");
  // Unlike savePortConfig, saving the output file leaves the names stored in the settings
  // unchanged.
  EXPECT_EQ(settings.dataFileName, "kept.txt");
  EXPECT_EQ(settings.realTimeLogName, "kept.log");
}

TEST_F(SettingsFileTest, NamesAndModeSurviveSaveAndLoad) {
  // Names as the program keeps them (UTF-8); the file holds them in Windows-1251.
  const std::string data = "/home/user/Мои документы/data file 2004.txt";
  const std::string log = "/var/log/real time.log";
  settings.autostartMode = kAutostartContinuous;
  ASSERT_EQ(saveOutputConfig(settings, data, log), kConfigOk);
  // The file holds the Windows-1251 form of the name, while the loaded settings hold it in UTF-8
  // again.
  EXPECT_TRUE(readBytes(outputPath())
                  .starts_with("TARIF_FNAME=" + ru("/home/user/Мои документы/data file 2004.txt") +
                               "\r\n"));
  Settings loaded;
  loaded.startDirectory = dir.str();
  EXPECT_EQ(loadOutputConfig(loaded), kConfigOk);
  EXPECT_EQ(loaded.dataFileName, data);
  EXPECT_EQ(loaded.realTimeLogName, log);
  EXPECT_EQ(loaded.autostartMode, kAutostartContinuous);
}

TEST_F(SettingsFileTest, SaveOutputConfigReportsAnUnwritableFile) {
  Settings elsewhere;
  elsewhere.startDirectory = unusableDirectory(dir);
  EXPECT_EQ(saveOutputConfig(elsewhere, "d.txt", "r.log"), kConfigNotWritten);

  std::filesystem::create_symlink("/dev/full", outputPath());
  EXPECT_EQ(saveOutputConfig(settings, "d.txt", "r.log"), kConfigNotWritten);
}

TEST_F(SettingsFileTest, StartDirectoryWithCyrillicName) {
  // The start directory is named as the file system names it.
  std::filesystem::create_directory(dir.path() / "Данные");
  settings.startDirectory = dir.str() + "/Данные";
  EXPECT_EQ(saveOutputConfig(settings, "x", "y"), kConfigOk);
  // A directory with no port file gets the default one created there.
  EXPECT_EQ(loadPortConfig(settings), kConfigOk);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Данные" / kOutputConfigName));
  EXPECT_EQ(readBytes(dir.path() / "Данные" / kPortConfigName), defaultPortFile());
}

TEST(PbxLinkConfigTest, LinkLoadsTheOutputFileOfItsStartDirectory) {
  TempDir dir;
  writeBytes(dir.path() / kOutputConfigName,
             "TARIF_FNAME=/data/calls.txt\r\nREALTIME_FNAME=/data/rt.log\r\nAUTO=AUTOSTART_1");
  // The constructor loads the output file of the given directory into link.settings.
  PbxLink link(dir.str());
  EXPECT_EQ(link.settings.startDirectory, dir.str());
  EXPECT_EQ(link.settings.dataFileName, "/data/calls.txt");
  EXPECT_EQ(link.settings.realTimeLogName, "/data/rt.log");
  EXPECT_EQ(link.settings.autostartMode, kAutostartReadOnce);

  EXPECT_EQ(link.loadPortConfig(), kConfigOk);
  EXPECT_TRUE(link.settings.firstRun);
  EXPECT_EQ(link.savePortConfig("COM7", false), kConfigOk);
  EXPECT_EQ(readBytes(dir.path() / kPortConfigName).substr(0, 2), std::string("\x07\x00", 2));
  // The autostart mode loaded at construction (AUTOSTART_1) is what gets written back with the new
  // names.
  EXPECT_EQ(link.saveOutputConfig("", "rt.log"), kConfigOk);
  EXPECT_EQ(readBytes(dir.path() / kOutputConfigName),
            "TARIF_FNAME=\r\nREALTIME_FNAME=rt.log\r\nAUTO=AUTOSTART_1");
}

}  // namespace
}  // namespace kordel
