// SerialPort over a real pseudo-terminal: the test holds the master side, the port opens the
// slave like a COM device.
#include "link/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "collect/collector.h"
#include "files/text_codec.h"
#include "support/temp_dir.h"

namespace kordel {
namespace {

// Holds a pseudo-terminal pair: the test keeps the master descriptor and hands the slave path to
// SerialPort, so bytes written to the master arrive as device input and bytes the port writes are
// read back from the master.
class PtyPair {
 public:
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  // grantpt and unlockpt must succeed before the slave can be opened. If any step fails, slave_
  // stays empty, ok() returns false, and the fixture's SetUp stops the test.
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
  }
  ~PtyPair() { closeMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slave() const { return slave_; }
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  // ASSERT_EQ in a void helper ends only this call on failure, not the calling test, so the test's
  // next expectation reports the lost byte.
  void write(std::uint8_t b) { ASSERT_EQ(::write(master_, &b, 1), 1); }
  // The next byte the port sent, or -1 after `ms`.
  int read(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    std::uint8_t b = 0;
    return ::read(master_, &b, 1) == 1 ? b : -1;
  }
  // Closing the master hangs up the slave the port holds; HangUpIsAReadFailureNotATimeOut relies
  // on that. Setting -1 lets the destructor call this again harmlessly.
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// Passes only when action throws ECommError with exactly this code; returning normally is a
// failure. Exceptions of any other type propagate out of the test.
void expectCode(std::uint8_t code, const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no ECommError, expected code " << int{code};
  } catch (const ECommError& e) {
    EXPECT_EQ(e.code, code);
    EXPECT_NE(e.what(), nullptr);
  }
}

std::uint64_t elapsedMs(std::uint64_t since) { return tickCount() - since; }

// pty is declared before port, so port is destroyed first and lets go of the slave before the
// master is closed.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }
  PtyPair pty;
  SerialPort port;
};

TEST_F(SerialPortTest, StartsClosedWithDefaults) {
  EXPECT_FALSE(port.isOpen);
  EXPECT_EQ(port.deviceName, "COM1");
  EXPECT_EQ(port.lineSettings.baudRate, 9600u);
  EXPECT_EQ(port.lineSettings.byteSize, 8);
  EXPECT_EQ(port.lineSettings.parity, 0);
  EXPECT_EQ(port.lineSettings.stopBits, 0);
}

// Opening switches the line from the defaults checked above (9600 baud, stopBits 0) to 19200 baud
// with stopBits 2, and fills in all five time-out fields.
TEST_F(SerialPortTest, OpenSetsTheLineForThePbx) {
  port.open(pty.slave());
  EXPECT_TRUE(port.isOpen);
  EXPECT_EQ(port.deviceName, pty.slave());
  EXPECT_EQ(port.lineSettings.baudRate, 19200u);
  EXPECT_EQ(port.lineSettings.byteSize, 8);
  EXPECT_EQ(port.lineSettings.parity, 0);
  EXPECT_EQ(port.lineSettings.stopBits, 2);
  EXPECT_EQ(port.timeouts.readIntervalTimeout, 15u);
  EXPECT_EQ(port.timeouts.readTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(port.timeouts.readTotalTimeoutConstant, 250u);
  EXPECT_EQ(port.timeouts.writeTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(port.timeouts.writeTotalTimeoutConstant, 250u);
}

TEST_F(SerialPortTest, BytesTravelUnchangedBothWays) {
  port.open(pty.slave());
  // Bytes a cooked terminal would translate or swallow: CR, LF, XON, XOFF, DEL, 0xFF.
  for (const std::uint8_t b : {0x00, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x03, 0xFF}) {
    pty.write(b);
    EXPECT_EQ(port.readByteWithin(500), b);
    port.writeByte(b);
    EXPECT_EQ(pty.read(1000), b);
  }
}

// The second open returns before looking at its name, so the missing device causes no error and
// deviceName keeps the slave path.
TEST_F(SerialPortTest, OpenOnAnOpenPortDoesNothing) {
  port.open(pty.slave());
  port.open("/dev/does-not-exist");
  EXPECT_TRUE(port.isOpen);
  EXPECT_EQ(port.deviceName, pty.slave());
  pty.write(0x42);
  EXPECT_EQ(port.readByteWithin(500), 0x42);
}

TEST_F(SerialPortTest, MissingDeviceRaisesCode8AndStaysClosed) {
  expectCode(kCommOpenFailed, [&] { port.open("/dev/kordel-no-such-port"); });
  EXPECT_FALSE(port.isOpen);
}

// The second SerialPort must fail with code 8 while the first holds the slave, which shows that
// one port has exclusive use of the device until close.
TEST_F(SerialPortTest, SecondOpenOfTheSameDeviceRaisesCode8) {
  port.open(pty.slave());
  SerialPort other;
  expectCode(kCommOpenFailed, [&] { other.open(pty.slave()); });
  EXPECT_FALSE(other.isOpen);
  // Once closed, the device can be opened again.
  port.close();
  other.open(pty.slave());
  EXPECT_TRUE(other.isOpen);
}

TEST_F(SerialPortTest, ClosedPortRaisesCode7) {
  expectCode(kCommNotOpen, [&] { port.writeByte(0); });
  expectCode(kCommNotOpen, [&] { port.readByte(); });
  expectCode(kCommNotOpen, [&] { port.purgeInput(); });
  port.close();  // nothing happens on a closed port
  EXPECT_FALSE(port.isOpen);
}

TEST_F(SerialPortTest, DeviceNameCannotChangeWhileOpen) {
  port.setDeviceName("COM3");
  EXPECT_EQ(port.deviceName, "COM3");
  port.open(pty.slave());
  expectCode(kCommNameWhileOpen, [&] { port.setDeviceName("COM2"); });
  EXPECT_EQ(port.deviceName, pty.slave());
}

TEST_F(SerialPortTest, CloseAndReopen) {
  port.open(pty.slave());
  port.close();
  EXPECT_FALSE(port.isOpen);
  expectCode(kCommNotOpen, [&] { port.readByte(); });
  port.open(pty.slave());
  EXPECT_TRUE(port.isOpen);
  pty.write(0x17);
  EXPECT_EQ(port.readByteWithin(500), 0x17);
}

// A refused value throws the setter's own code and leaves the stored value untouched. Only an open
// port validates. On a closed port even byteSize 9 is stored.
TEST_F(SerialPortTest, RefusedSettingKeepsTheOldValue) {
  port.open(pty.slave());
  port.setBaudRate(9600);  // accepted on an open port
  EXPECT_EQ(port.lineSettings.baudRate, 9600u);
  expectCode(kCommSetBaudRate, [&] { port.setBaudRate(12345); });
  EXPECT_EQ(port.lineSettings.baudRate, 9600u);
  expectCode(kCommSetByteSize, [&] { port.setByteSize(9); });
  EXPECT_EQ(port.lineSettings.byteSize, 8);
  expectCode(kCommSetParity, [&] { port.setParity(9); });
  EXPECT_EQ(port.lineSettings.parity, 0);
  expectCode(kCommSetStopBits, [&] { port.setStopBits(7); });
  EXPECT_EQ(port.lineSettings.stopBits, 2);
  // On a closed port the setters only store.
  port.close();
  port.setByteSize(9);
  EXPECT_EQ(port.lineSettings.byteSize, 9);
}

// The bounds encode the time-outs: readByte waits about readTotalTimeoutConstant (250 ms, window
// 200–600). readByteWithin(30) still costs about two reads (2 × 250 = 500, window 400–1000).
// readByteWithin(500) runs past 500 ms by part of a further read (window 650–1300).
TEST_F(SerialPortTest, ReadTimeOuts) {
  port.open(pty.slave());
  pty.write(0x55);
  pty.write(0x66);
  pauseMs(50);
  port.purgeInput();  // the two bytes are gone

  std::uint64_t start = tickCount();
  EXPECT_EQ(port.readByte(), -1);
  EXPECT_GE(elapsedMs(start), 200u);
  EXPECT_LE(elapsedMs(start), 600u);

  start = tickCount();
  EXPECT_EQ(port.readByteWithin(30), -1);
  EXPECT_GE(elapsedMs(start), 400u);
  EXPECT_LE(elapsedMs(start), 1000u);

  start = tickCount();
  EXPECT_EQ(port.readByteWithin(500), -1);
  EXPECT_GE(elapsedMs(start), 650u);
  EXPECT_LE(elapsedMs(start), 1300u);
}

// The byte arrives at 350 ms, after the first 250 ms read has returned empty, so only a second
// read inside readByteWithin(30) can pick it up. The join comes before the checks so the sender
// thread has finished.
TEST_F(SerialPortTest, ReadWithinSeesALateByte) {
  port.open(pty.slave());
  std::jthread sender([this] {
    pauseMs(350);  // later than one read's limit, within the second try
    pty.write(0xA5);
  });
  const std::uint64_t start = tickCount();
  const int got = port.readByteWithin(30);
  sender.join();
  EXPECT_EQ(got, 0xA5);
  EXPECT_LE(elapsedMs(start), 600u);
}

// Up to three reads are allowed because the queued 0x01 may or may not be delivered before the
// hang-up shows. The 150 ms bound is below the 250 ms read time-out, so a read that merely timed
// out would fail this check.
TEST_F(SerialPortTest, HangUpIsAReadFailureNotATimeOut) {
  port.open(pty.slave());
  pty.write(0x01);
  pauseMs(20);
  pty.closeMaster();
  const std::uint64_t start = tickCount();
  try {
    // A byte still queued may be delivered first; the hang-up follows at once.
    for (int i = 0; i < 3; ++i) port.readByte();
    ADD_FAILURE() << "no ECommError after the hang-up";
  } catch (const ECommError& e) {
    EXPECT_EQ(e.code, kCommReadFailed);
  }
  EXPECT_LT(elapsedMs(start), 150u);
  // After the hang-up, readByteWithin also fails at once instead of waiting its 500 ms; the 300 ms
  // bound, counted from the same start, checks this.
  expectCode(kCommReadFailed, [&] { port.readByteWithin(500); });
  EXPECT_LT(elapsedMs(start), 300u);
}

// KORDEL_COM3 is removed first so a value left in the environment cannot change the mapping. COMn
// maps to /dev/ttyS(n−1): COM3 → ttyS2, COM1 → ttyS0. COM, COM0 and COMX have no usable number and
// pass through unchanged.
TEST(ResolveDevicePath, MapsPortNames) {
  ::unsetenv("KORDEL_COM3");
  EXPECT_EQ(resolveDevicePath("COM3"), "/dev/ttyS2");
  EXPECT_EQ(resolveDevicePath("COM1"), "/dev/ttyS0");
  EXPECT_EQ(resolveDevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(resolveDevicePath("LPT1"), "LPT1");
  EXPECT_EQ(resolveDevicePath("COM"), "COM");
  EXPECT_EQ(resolveDevicePath("COM0"), "COM0");
  EXPECT_EQ(resolveDevicePath("COMX"), "COMX");
  ::setenv("KORDEL_COM3", "/tmp/some-adapter", 1);
  EXPECT_EQ(resolveDevicePath("COM3"), "/tmp/some-adapter");
  // Network ports: as they stand, or from the environment.
  EXPECT_EQ(resolveDevicePath("socket://pbx-office:4001"), "socket://pbx-office:4001");
  EXPECT_EQ(resolveDevicePath("RFC2217://127.0.0.1:2001"), "RFC2217://127.0.0.1:2001");
  ::setenv("KORDEL_COM3", "rfc2217://10.0.0.5:2001", 1);
  EXPECT_EQ(resolveDevicePath("COM3"), "rfc2217://10.0.0.5:2001");
  ::unsetenv("KORDEL_COM3");
  EXPECT_TRUE(isNetworkPortName("Socket://h:1"));
  EXPECT_TRUE(isNetworkPortName("rfc2217://"));  // found wanting at open
  EXPECT_FALSE(isNetworkPortName("socket:/h:1"));
  EXPECT_FALSE(isNetworkPortName("/dev/socket://h:1"));
  EXPECT_FALSE(isNetworkPortName("rfc2217"));
}

// The variable is read during open, so unsetting it right after does not matter. deviceName keeps
// "COM8", not the path it resolved to.
TEST_F(SerialPortTest, OpensAComNameThroughTheEnvironment) {
  ::setenv("KORDEL_COM8", pty.slave().c_str(), 1);
  port.open("COM8");
  ::unsetenv("KORDEL_COM8");
  EXPECT_TRUE(port.isOpen);
  EXPECT_EQ(port.deviceName, "COM8");
  port.writeByte(0x5A);
  EXPECT_EQ(pty.read(1000), 0x5A);
}

// The fault a failed open leaves in lastFailure, and the sentence the messages add to "Ошибка
// при открытии СОМ-порта.".
struct OpenAttempt {
  OpenFault fault = OpenFault::kNone;
  std::string text;  // UTF-8
};
// Tries an open that is expected to fail and reports the fault stored in lastFailure.
// openFaultText yields CP1251, which is converted so the test can compare it with its UTF-8
// literals.
OpenAttempt tryOpen(SerialPort& port, const std::string& name) {
  try {
    port.open(name);
    ADD_FAILURE() << name << " opened";
  } catch (const ECommError&) {
  }
  return {openFaultOf(port.lastFailure), cp1251ToUtf8(openFaultText(port.lastFailure, name))};
}

// Opened as another user (not in the group of the pseudo-terminal), in a child process: the
// fault it got, or -1 when the test cannot take another user's rights.
int faultOfAnotherUser(const std::string& path) {
  // The child drops its rights and tries the open; only the OpenFault number comes back, as the
  // exit status. Statuses 100 (rights not dropped) and 101 (opened anyway) both map to -1.
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // As root, the child switches to uid and gid 65534 with only that group. setgroups and
    // setresgid must run before setresuid, because after the uid drop the process may no longer
    // change its groups.
    if (geteuid() == 0) {
      const gid_t none[] = {65534};
      if (setgroups(1, none) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0) {
        _exit(100);
      }
    } else if (chmod(path.c_str(), 0) != 0) {
      _exit(100);
    }
    SerialPort port;
    try {
      port.open(path);
      // _exit skips atexit handlers and static destructors, including gtest's, in the forked copy
      // of the test process.
      _exit(101);
    } catch (const ECommError& e) {
      _exit(static_cast<int>(openFaultOf(e)));
    }
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) >= 100 ? -1 : WEXITSTATUS(status);
}

// A port that does not open says why, so that the user knows what to do: no such device, held
// by another program, a name that is no serial port, not permitted (the dialout group).
TEST_F(SerialPortTest, AFailedOpenSaysWhy) {
  const OpenAttempt missing = tryOpen(port, "/dev/kordel-no-such-port");
  EXPECT_EQ(missing.fault, OpenFault::kNoDevice);
  EXPECT_NE(missing.text.find("Устройства /dev/kordel-no-such-port нет"), std::string::npos)
      << missing.text;

  port.open(pty.slave());
  SerialPort other;
  const OpenAttempt busy = tryOpen(other, pty.slave());
  EXPECT_EQ(busy.fault, OpenFault::kBusy);
  EXPECT_NE(busy.text.find("занят другой программой"), std::string::npos) << busy.text;
  port.close();

  // A regular file and a directory must both be reported as kNotSerial.
  test::TempDir dir;
  const std::string file = dir.file("not-a-port.txt");
  test::writeBytes(file, "text");
  SerialPort third;
  const OpenAttempt notSerial = tryOpen(third, file);
  EXPECT_EQ(notSerial.fault, OpenFault::kNotSerial);
  EXPECT_NE(notSerial.text.find("не последовательный порт"), std::string::npos) << notSerial.text;
  const OpenAttempt folder = tryOpen(third, dir.str());
  EXPECT_EQ(folder.fault, OpenFault::kNotSerial) << folder.text;

  // "COM8" names what it stands for.
  ::setenv("KORDEL_COM8", "/dev/kordel-no-adapter", 1);
  const OpenAttempt com = tryOpen(third, "COM8");
  ::unsetenv("KORDEL_COM8");
  EXPECT_EQ(com.fault, OpenFault::kNoDevice);
  EXPECT_NE(com.text.find("/dev/kordel-no-adapter"), std::string::npos) << com.text;

  const int denied = faultOfAnotherUser(pty.slave());
  if (denied < 0) GTEST_SKIP() << "cannot open the device as another user here";
  EXPECT_EQ(denied, static_cast<int>(OpenFault::kNoPermission));
  // The child's message text cannot cross the exit status, so the text is built here from an
  // EACCES failure on the same path.
  const std::string text =
      cp1251ToUtf8(openFaultText(ECommError(kCommOpenFailed, EACCES), pty.slave()));
  EXPECT_NE(text.find("добавьте пользователя в группу dialout"), std::string::npos) << text;
  EXPECT_NE(text.find(pty.slave()), std::string::npos) << text;
}

}  // namespace
}  // namespace kordel
