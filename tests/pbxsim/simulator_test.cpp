// The simulator driven over a real pseudo-terminal by a plain POSIX host.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_port.h"
#include "pbxsim.h"

namespace pbxsim {
namespace {

using pbxsim_test::HostPort;
using pbxsim_test::sum8;
using pbxsim_test::unmask;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The mask key of every scenario here: the tests XOR reply bytes with it to unmask them and XOR
// request data with it before sending.
constexpr std::uint8_t kKey = 0x5A;

// Byte i is tag + i, wrapped to 8 bits by the cast, so records with different tags differ at every
// byte and compare unequal; rec(1, 3) gives {1, 2, 3}.
Record rec(std::uint8_t tag, std::size_t len = 13) {
  Record r;
  r.bytes.assign(len, 0);
  for (std::size_t i = 0; i < len; ++i) r.bytes[i] = static_cast<std::uint8_t>(tag + i);
  return r;
}

// The default units are cleared first, so the unit count equals perUnit.size(). Each unit gets
// capacity 500 and its records in the given order, which is why unit 1 reports 500 in the status
// test.
Scenario scenarioWith(std::vector<std::vector<Record>> perUnit) {
  Scenario sc;
  sc.maskKey = kKey;
  sc.units.clear();
  for (auto& recs : perUnit) {
    Unit u;
    u.capacity = 500;
    u.records.assign(recs.begin(), recs.end());
    sc.units.push_back(std::move(u));
  }
  return sc;
}

// Sends a request after a handshake, the way the host does.
void request(HostPort& port, std::vector<std::uint8_t> bytes) {
  // A failed handshake returns from this helper only, not from the calling test. The purge drops
  // whatever the handshake left, so the next read sees only the reply to these bytes.
  ASSERT_TRUE(port.handshake());
  port.purge();
  port.write(std::move(bytes));
}

// The masked unit number is sent twice because the last byte is the checksum, and sum8 of one byte
// is that byte. Unit 2 goes out as 0x84 0x01 0x58 0x58. The result is true only if the single ack
// byte 0x00 arrives within 500 ms.
bool selectUnit(HostPort& port, std::uint8_t unit) {
  const auto m = static_cast<std::uint8_t>(unit ^ kKey);
  port.purge();
  port.write({0x84, 0x01, m, m});
  port.purge();  // drops anything that came while sending, as the host does
  return port.read(500) == 0x00;
}

// A record reply, unmasked; nullopt for the empty reply. Checks the checksum.
std::optional<Record> readRecord(HostPort& port) {
  // The checksum is checked against the still-masked data before unmasking. A length of 0 (the
  // empty reply) or a negative length (nothing read) gives nullopt.
  const auto r = port.readFramed();
  EXPECT_GE(r.length, 0);
  EXPECT_EQ(r.data.size(), static_cast<std::size_t>(std::max(r.length, 0)));
  EXPECT_EQ(r.checksum, sum8(r.data));
  if (r.length <= 0) return std::nullopt;
  return Record{unmask(r.data, kKey)};
}

// Each call does its own handshake, so callers can chain requests without handshaking in between.
std::optional<Record> askRecord(HostPort& port, std::uint8_t cmd) {
  request(port, {cmd});
  return readRecord(port);
}

// The reply is a length byte of 23 followed by 23 bytes. Multi-byte fields are little-endian, so
// day 1521 = 0x05F1 arrives as 0xF1, 0x05.
TEST(PbxsimIdentification, BytesAreMaskedExceptTheKey) {
  Scenario sc = scenarioWith({{}});
  sc.modelCode = 2;
  sc.modelName = "DL256xx";
  sc.timeStepByte = 2;
  sc.serial = 0x3039;
  sc.versionLead = 3;
  sc.versionNibbles = 0x25;
  sc.clockDay = 1521;
  sc.clockSecond = 3600;
  Simulator sim(sc);
  HostPort port(sim.start());
  ASSERT_TRUE(port.isOpen());
  request(port, {0x01});
  const int n = port.read();
  ASSERT_EQ(n, 23);
  const auto raw = port.readN(23);
  ASSERT_EQ(raw.size(), 23u);
  EXPECT_EQ(port.read(150), -1) << "the identification has no checksum";
  ASSERT_EQ(raw[11], kKey);
  std::vector<std::uint8_t> d = unmask(raw, kKey);
  d[11] = raw[11];
  EXPECT_EQ(d[0] | d[1] << 8, 1521);
  // Seconds are counted in steps of timeStepByte seconds: 3600 s at 2 s per step is 1800. The
  // upper bound leaves room for about a minute of test time.
  const int units = d[2] | d[3] << 8;
  EXPECT_GE(units, 1800);  // 3600 s in 2-second units, plus the seconds the test took
  EXPECT_LE(units, 1830);
  EXPECT_EQ(d[5], 2);
  EXPECT_EQ(d[6], 0x25);
  EXPECT_EQ(d[7], 3);
  // Model code at 13, then serial 0x3039 low byte first (0x39, 0x30), then the seven-character
  // model name from 16 to 22.
  EXPECT_EQ(d[13], 2);
  EXPECT_EQ(d[14], 0x39);
  EXPECT_EQ(d[15], 0x30);
  EXPECT_EQ(std::string(d.begin() + 16, d.begin() + 23), "DL256xx");
  for (int unused : {4, 8, 9, 10, 12}) EXPECT_EQ(d[static_cast<std::size_t>(unused)], 0);
  EXPECT_EQ(sim.counters().identifications, 1);
  // The only probes in this test come from the one handshake in request, and this expects them to
  // count as five.
  EXPECT_EQ(sim.counters().probes, 5);
}

TEST(PbxsimIdentification, ClockRuns) {
  Scenario sc = scenarioWith({{}});
  sc.timeStepByte = 1;
  sc.clockDay = 100;
  // After the 1.1 s sleep with a step of 1 s, the day moves from 100 to 101 and the second count
  // restarts near zero, so it is at most 5.
  sc.clockSecond = 86399;  // one second before midnight
  Simulator sim(sc);
  HostPort port(sim.start());
  std::this_thread::sleep_for(milliseconds(1100));
  request(port, {0x01});
  ASSERT_EQ(port.read(), 23);
  const auto d = unmask(port.readN(23), kKey);
  EXPECT_EQ(d[0] | d[1] << 8, 101) << "the day has turned";
  EXPECT_LE(d[2] | d[3] << 8, 5);
}

// The order 2, 1, 0, 2 also checks that a unit can be selected again after others.
TEST(PbxsimProtocol, UnitSelectionIsAcknowledgedAfterTheRequestLeftTheWire) {
  Simulator sim(scenarioWith({{rec(1)}, {rec(2)}, {rec(3)}}));
  HostPort port(sim.start());
  ASSERT_TRUE(port.handshake());
  for (std::uint8_t u : {2, 1, 0, 2}) {
    const auto t0 = Clock::now();
    EXPECT_TRUE(selectUnit(port, u)) << "the purge right after sending must not lose the ack";
    EXPECT_GE(Clock::now() - t0, milliseconds(4));
    EXPECT_EQ(sim.selectedUnit(), u);
  }
  // A wrong checksum is not a unit selection.
  port.write({0x84, 0x01, static_cast<std::uint8_t>(1 ^ kKey), 0x77});
  EXPECT_EQ(port.read(150), -1);
  EXPECT_EQ(sim.selectedUnit(), 2);
  EXPECT_EQ(sim.counters().unitSelections, 4);
}

// The status reply holds three little-endian 16-bit values: capacity, then two counters.
TEST(PbxsimProtocol, StatusReportsCapacityAndCounters) {
  Scenario sc = scenarioWith({{rec(1), rec(2), rec(3)}, {}});
  sc.units[0].capacity = 0x1234;
  sc.units[0].counterBase = 40;
  // These fixed counters override the derived ones; the test expects them to appear as set, even
  // with the second below the first.
  sc.units[1].fixedCounters = std::pair<std::uint16_t, std::uint16_t>{3, 5};
  Simulator sim(sc);
  HostPort port(sim.start());
  // Each call handshakes and selects the unit before sending 0x40 0x03. It uses EXPECT rather than
  // ASSERT because a lambda returning a value cannot use ASSERT.
  auto status = [&](std::uint8_t unit) {
    EXPECT_TRUE(port.handshake());
    EXPECT_TRUE(selectUnit(port, unit));
    port.purge();
    port.write({0x40, 0x03});
    const auto r = port.readFramed();
    EXPECT_EQ(r.length, 6);
    EXPECT_EQ(r.checksum, sum8(r.data)) << "checksum over the masked bytes";
    const auto d = unmask(r.data, kKey);
    return std::vector<int>{d[0] | d[1] << 8, d[2] | d[3] << 8, d[4] | d[5] << 8};
  };
  // For unit 0, counterBase 40 with three records gives 43 and 40. Once records are taken, only
  // the third value moves.
  EXPECT_EQ(status(0), (std::vector<int>{0x1234, 43, 40}));
  EXPECT_EQ(status(1), (std::vector<int>{500, 3, 5})) << "B may exceed A";
  // Take two records from unit 0: A - B follows.
  ASSERT_TRUE(selectUnit(port, 0));
  // 0x02 sends the front record without taking it. Each 0x03 takes the record last sent and sends
  // the next, so these three requests take two records.
  ASSERT_TRUE(askRecord(port, 0x02));
  ASSERT_TRUE(askRecord(port, 0x03));
  ASSERT_TRUE(askRecord(port, 0x03));
  EXPECT_EQ(status(0), (std::vector<int>{0x1234, 43, 42}));
}

TEST(PbxsimProtocol, FirstAndNextRecordTakeInOrder) {
  // The lengths differ (13, 11, 40), so a record boundary cannot be hidden by a fixed-size read.
  const Record a = rec(0x10), b = rec(0x20, 11), c = rec(0x30, 40);
  Simulator sim(scenarioWith({{a, b, c}}));
  HostPort port(sim.start());
  EXPECT_EQ(askRecord(port, 0x02), a);
  EXPECT_EQ(askRecord(port, 0x02), a) << "a first-record request does not take anything";
  EXPECT_TRUE(sim.takenRecords().empty());
  EXPECT_EQ(askRecord(port, 0x03), b);
  EXPECT_EQ(sim.takenRecords(), std::vector<Record>{a});
  EXPECT_EQ(askRecord(port, 0x03), c);
  // This 0x03 takes c and replies empty. The two requests after it find nothing to take.
  EXPECT_EQ(askRecord(port, 0x03), std::nullopt);
  EXPECT_EQ(sim.takenRecords(), (std::vector<Record>{a, b, c}));
  EXPECT_EQ(askRecord(port, 0x03), std::nullopt);
  EXPECT_EQ(askRecord(port, 0x02), std::nullopt);
  EXPECT_EQ(sim.takenRecords().size(), 3u);
  // Every record reply is logged, so a appears twice for the two 0x02 requests. Empty replies are
  // not logged.
  EXPECT_EQ(sim.sentRecords(), (std::vector<Record>{a, a, b, c}));
  EXPECT_TRUE(sim.pendingRecords(0).empty());
  const auto n = sim.counters();
  // Requests are counted even when they get the empty reply.
  EXPECT_EQ(n.firstRecordRequests, 3);
  EXPECT_EQ(n.nextRecordRequests, 4);
}

TEST(PbxsimProtocol, EmptyBufferGivesLengthAndChecksumZero) {
  Simulator sim(scenarioWith({{}}));
  HostPort port(sim.start());
  request(port, {0x02});
  // The empty reply is exactly two bytes: length zero and the checksum of no data.
  EXPECT_EQ(port.readN(2), (std::vector<std::uint8_t>{0x00, 0x00}));
  EXPECT_EQ(port.read(150), -1);
}

TEST(PbxsimProtocol, UnitsKeepTheirOwnBuffers) {
  const Record a = rec(1), b = rec(2), c = rec(3);
  Simulator sim(scenarioWith({{a}, {}, {b, c}}));
  HostPort port(sim.start());
  for (std::uint8_t u : {0, 1, 2}) {
    ASSERT_TRUE(port.handshake());
    ASSERT_TRUE(selectUnit(port, u));
    // Each unit is drained: 0x02, then 0x03 until the empty reply, whose request takes the last
    // record. Unit 1 answers empty at once.
    auto r = askRecord(port, 0x02);
    while (r) r = askRecord(port, 0x03);
  }
  // Per-unit lists keep each unit's order. The list with no argument joins them in the order they
  // were taken.
  EXPECT_EQ(sim.takenRecords(0), std::vector<Record>{a});
  EXPECT_TRUE(sim.takenRecords(1).empty());
  EXPECT_EQ(sim.takenRecords(2), (std::vector<Record>{b, c}));
  EXPECT_EQ(sim.takenRecords(), (std::vector<Record>{a, b, c}));
}

TEST(PbxsimProtocol, UnknownBytesAreIgnored) {
  Simulator sim(scenarioWith({{rec(1)}}));
  HostPort port(sim.start());
  port.write({0x77, 0x40, 0x99, 0xF0, 0x02, 0x00, 0x00});  // junk, broken status, bad line state
  EXPECT_EQ(port.read(200), -1);
  EXPECT_EQ(askRecord(port, 0x02), rec(1)) << "the simulator still answers afterwards";
  // GE rather than EQ, since the test does not pin how many of those bytes the simulator counts as
  // ignored.
  EXPECT_GE(sim.counters().ignoredBytes, 3);
}

TEST(PbxsimProtocol, TakenRecordsAreLoggedOnePerLine) {
  // The process id in the name keeps concurrent runs from sharing a log file.
  const auto dir =
      std::filesystem::temp_directory_path() / ("pbxsim_taken_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = (dir / "taken.txt").string();
  Scenario sc = scenarioWith({{rec(1), rec(2)}, {rec(3)}});
  sc.takenLogPath = log;
  {
    Simulator sim(sc);
    HostPort port(sim.start());
    // Unit 0 is drained here, so rec(1) and rec(2) are taken; then unit 1 gives up rec(3).
    ASSERT_TRUE(askRecord(port, 0x02));
    ASSERT_TRUE(askRecord(port, 0x03));
    ASSERT_FALSE(askRecord(port, 0x03));
    ASSERT_TRUE(port.handshake());
    ASSERT_TRUE(selectUnit(port, 1));
    ASSERT_TRUE(askRecord(port, 0x02));
    ASSERT_FALSE(askRecord(port, 0x03));
    // Flushed per line: readable while the simulator still runs.
    EXPECT_EQ(loadRecordFile(log), sim.takenWithUnits());
  }
  // Each line pairs a unit number with a record. The file reads back the same after the simulator
  // is destroyed at the end of the block.
  const std::vector<UnitRecord> expected = {{0, rec(1)}, {0, rec(2)}, {1, rec(3)}};
  EXPECT_EQ(loadRecordFile(log), expected);
  std::filesystem::remove_all(dir);
}

TEST(PbxsimLineState, ScriptedPayloadAndWireReplies) {
  Simulator sim(scenarioWith({{}}));
  HostPort port(sim.start());
  // The line-state request ends with a data byte and its checksum, which for one byte is that same
  // byte.
  const std::uint8_t m = 0xFF ^ kKey;
  auto ask = [&] {
    request(port, {0xF0, 0x01, 0x01, m, m});
    return port.readFramed();
  };
  // Each group is serialized as an entry count followed by three bytes per entry, matching the
  // expected bytes below: 2, two entries, then 1, one entry.
  sim.setLineStateGroups({{{0x46, 3, 1}, {0x44, 17, 0}}, {{0x44, 5, 2}}});
  auto r = ask();
  EXPECT_EQ(r.checksum, sum8(r.data));
  EXPECT_EQ(unmask(r.data, kKey),
            (std::vector<std::uint8_t>{2, 0x46, 3, 1, 0x44, 17, 0, 1, 0x44, 5, 2}));

  // More than 60 groups, 255 bytes: the full length goes out.
  std::vector<std::uint8_t> many;
  // 85 groups of one entry take 85 × 4 = 340 bytes? No: each group here is three bytes (count 1,
  // 0x44, i), so 85 × 3 = 255, the most a single length byte can announce.
  for (int i = 0; i < 85; ++i) many.insert(many.end(), {1, 0x44, static_cast<std::uint8_t>(i)});
  ASSERT_EQ(many.size(), 255u);
  sim.setLineStatePayload(many);
  r = ask();
  EXPECT_EQ(r.length, 255);
  EXPECT_EQ(r.checksum, sum8(r.data));
  EXPECT_EQ(unmask(r.data, kKey), many);

  sim.setLineStatePayload({2, 0x44, 1, 0});  // a count that promises more than is sent
  r = ask();
  EXPECT_EQ(unmask(r.data, kKey), (std::vector<std::uint8_t>{2, 0x44, 1, 0}));

  // An empty payload gives a length of 0, with no groups.
  sim.setLineStatePayload({});
  EXPECT_EQ(ask().length, 0);

  sim.setLineStateWire({0x03, 0x01});  // exact bytes, whatever they mean
  request(port, {0xF0, 0x01, 0x01, m, m});
  EXPECT_EQ(port.readN(2), (std::vector<std::uint8_t>{0x03, 0x01}));
  EXPECT_EQ(port.read(150), -1);

  // A request with a wrong checksum or subcommand is not answered.
  request(port, {0xF0, 0x01, 0x01, m, static_cast<std::uint8_t>(m + 1)});
  EXPECT_EQ(port.read(150), -1);
  request(port, {0xF0, 0x02, 0x01, m, m});
  EXPECT_EQ(port.read(150), -1);
  EXPECT_EQ(sim.counters().lineStateRequests, 5);
}

TEST(PbxsimLineState, LivePictureIsWellFormedAndDeterministic) {
  Scenario sc = scenarioWith({{}});
  sc.seed = 5;
  sc.callsPerMinute = 600;  // many short connections quickly
  // Neither simulator is started. Their live pictures run from construction alone, with the same
  // seed.
  Simulator one(sc), two(sc);
  std::this_thread::sleep_for(milliseconds(1500));
  const auto a = one.livePicture();
  const auto b = two.livePicture();
  ASSERT_FALSE(a.empty());
  // Both started together; allow for a connection starting or ending in between.
  EXPECT_LE(std::max(a.size(), b.size()) - std::min(a.size(), b.size()), 2u);
  // The first group is taken to be the same in both; only the ends may differ.
  EXPECT_EQ(a.front(), b.front());
  for (const auto& g : a) {
    ASSERT_GE(g.size(), 2u);
    EXPECT_EQ(g[0].kind, 0x44);
    EXPECT_TRUE(g[1].kind == 0x44 || g[1].kind == 0x46);
  }
  HostPort port(one.start());
  const std::uint8_t m = 0xFF ^ kKey;
  request(port, {0xF0, 0x01, 0x01, m, m});
  const auto r = port.readFramed();
  ASSERT_GT(r.length, 0);
  EXPECT_EQ(r.checksum, sum8(r.data));
  const auto d = unmask(r.data, kKey);
  std::size_t at = 0, groups = 0;
  // Each group advances the cursor by one count byte plus three bytes per entry, so a count of 2
  // moves it by 7. Landing exactly on the end means no group is cut short.
  while (at < d.size()) {
    at += 1 + 3 * d[at];
    ++groups;
  }
  EXPECT_EQ(at, d.size()) << "groups fill the reply exactly";
  EXPECT_GT(groups, 0u);
}

TEST(PbxsimLineState, LiveCallsBecomeRecords) {
  Scenario sc = scenarioWith({{}});
  // 3000 calls a minute is 50 a second. The loop below polls for up to 30 × 250 ms = 7.5 s.
  sc.callsPerMinute = 3000;
  sc.seed = 9;
  Simulator sim(sc);
  HostPort port(sim.start());
  // Most connections last seconds; some soon end as records.
  std::optional<Record> r;
  for (int i = 0; i < 30 && !r; ++i) {
    std::this_thread::sleep_for(milliseconds(250));
    r = askRecord(port, 0x02);
  }
  ASSERT_TRUE(r);
  // At least 11 bytes, and not an empty slot, so the record came from a finished connection rather
  // than a blank one.
  EXPECT_GE(r->bytes.size(), 11u);
  EXPECT_FALSE(r->isEmptySlot());
}

TEST(PbxsimFaults, ChecksumCorruptionAndResend) {
  const Record a = rec(1), b = rec(2);
  Simulator sim(scenarioWith({{a, b}}));
  Faults f;
  // A chance of 1 makes these faults certain, so every first-record and status reply is hit.
  f.firstRecordChecksum = 1;
  f.statusChecksum = 1;
  sim.setFaults(f);
  HostPort port(sim.start());
  request(port, {0x02});
  auto r = port.readFramed();
  // Only the checksum is corrupted; the masked data still unmask to a.
  EXPECT_EQ(Record{unmask(r.data, kKey)}, a);
  EXPECT_NE(r.checksum, sum8(r.data));
  request(port, {0x40, 0x03});
  r = port.readFramed();
  EXPECT_EQ(r.length, 6);
  EXPECT_NE(r.checksum, sum8(r.data));
  // Next-record replies keep their checksum unless asked.
  request(port, {0x03});
  r = port.readFramed();
  EXPECT_EQ(r.checksum, sum8(r.data));

  // With resend on, the bad checksum is followed by the same data and a correct checksum.
  f.resendAfterBadChecksum = true;
  sim.setFaults(f);
  request(port, {0x02});
  r = port.readFramed();
  EXPECT_NE(r.checksum, sum8(r.data));
  const auto again = port.readN(r.data.size());
  EXPECT_EQ(again, r.data) << "the data come again without a length byte";
  EXPECT_EQ(port.read(), sum8(again));
}

TEST(PbxsimFaults, SilentAfterRequests) {
  Simulator sim(scenarioWith({{rec(1)}}));
  Faults f;
  // The first two requests (0x02 and the status) are answered; after that nothing is, not even a
  // single probe.
  f.silentAfter = 2;
  sim.setFaults(f);
  HostPort port(sim.start());
  EXPECT_TRUE(askRecord(port, 0x02));
  request(port, {0x40, 0x03});
  EXPECT_EQ(port.readFramed().length, 6);
  port.purge();
  port.write({0x00});
  EXPECT_EQ(port.read(200), -1) << "probes get no echo either";
  port.write({0x02});
  EXPECT_EQ(port.read(200), -1);
  EXPECT_TRUE(sim.takenRecords().empty());
}

TEST(PbxsimFaults, HangUpAndComeBackAtTheSamePath) {
  const auto link =
      (std::filesystem::temp_directory_path() / ("pbxsim_link_" + std::to_string(::getpid())))
          .string();
  Scenario sc = scenarioWith({{rec(1)}});
  // linkPath makes start() return a symlink to the pseudo-terminal rather than the terminal's own
  // path.
  sc.linkPath = link;
  // The line hangs up after the first request and comes back 200 ms later.
  sc.faults.hangupAfter = 1;
  sc.faults.comeBackAfterMs = 200;
  Simulator sim(sc);
  EXPECT_EQ(sim.start(), link);
  const std::string firstSlave = sim.slavePath();
  // Held open to the end, so the kernel cannot give the first pseudo-terminal's number to a
  // later one: the path that comes back must be a new terminal's.
  const int holdFirst = ::open(firstSlave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holdFirst, 0);
  {
    HostPort port(link);
    ASSERT_TRUE(port.isOpen());
    request(port, {0x01});
    EXPECT_EQ(port.read(), 23);
    port.readN(23);
    // The line is gone: a read sees the hang-up instead of waiting out its time-out.
    const auto t0 = Clock::now();
    // read returns -1 on a time-out and -2 on a hang-up. Bytes still pending are drained until the
    // -2 arrives, well before the 1000 ms time-out.
    int b = port.read(1000);
    while (b >= 0) b = port.read(1000);
    EXPECT_EQ(b, -2);
    EXPECT_LT(Clock::now() - t0, milliseconds(900));
  }
  // It comes back on a new pseudo-terminal behind the same link.
  for (int i = 0; i < 100 && sim.isHungUp(); ++i) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_FALSE(sim.isHungUp());
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.slavePath());
  HostPort again(link);
  ASSERT_TRUE(again.isOpen());
  EXPECT_EQ(askRecord(again, 0x02), rec(1));

  // hangUp and comeBack do by hand what the faults did on their own. comeBack returns the link
  // path.
  sim.hangUp();
  EXPECT_TRUE(sim.isHungUp());
  EXPECT_EQ(sim.comeBack(), link);
  HostPort third(link);
  EXPECT_EQ(askRecord(third, 0x02), rec(1));
  EXPECT_NE(sim.slavePath(), firstSlave);
  sim.stop();
  ::close(holdFirst);
  // stop removes the link; symlink_status checks the link itself, not its target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(PbxsimFaults, ByteFaultHitsOnePositionOnce) {
  Simulator sim(scenarioWith({{rec(1), rec(2)}}));
  Faults f;
  // One wrong byte, 0x55, at output position 2 of segment 1. It is not persistent, so it fires
  // once.
  f.byteFault.kind = ByteFault::Kind::WrongByte;
  f.byteFault.segment = 1;
  f.byteFault.position = 2;
  f.byteFault.value = 0x55;
  sim.setFaults(f);
  HostPort port(sim.start());
  // This whole exchange, handshake and reply, is segment 0. The five echoes below fall in segment
  // 1 at positions 0 to 4.
  EXPECT_EQ(askRecord(port, 0x02), rec(1));  // segment 0
  // Segment 1: echoes at 0, 1, 2 -> the third echo is wrong.
  port.purge();
  std::vector<int> echoes;
  for (int i = 0; i < 5; ++i) {
    port.write({0x00});
    echoes.push_back(port.read());
  }
  EXPECT_EQ(echoes, (std::vector<int>{0, 0, 0x55, 0, 0}));
  ASSERT_TRUE(port.handshake()) << "a one-shot fault is spent";
  port.purge();
  port.write({0x03});
  EXPECT_EQ(readRecord(port), rec(2));

  // Drop the length byte of every next-record reply from segment 1 on.
  f.byteFault = ByteFault{};
  f.byteFault.kind = ByteFault::Kind::Drop;
  f.byteFault.segment = 0;
  f.byteFault.position = 5;
  f.byteFault.persistent = true;
  sim.setFaults(f);
  // Records added at run time join the unit's pending records. Each 0x03 below takes the one
  // before.
  sim.addRecord(rec(3));
  sim.addRecord(rec(4));
  request(port, {0x03});  // segment 2: echoes 0-4, length byte at 5 dropped
  // With the length byte gone, the first byte to arrive is rec(3)'s first data byte, masked.
  EXPECT_EQ(port.read(), rec(3).bytes[0] ^ kKey) << "the reply starts with its data";
  // The 12 remaining data bytes of the 13-byte record, then its checksum.
  EXPECT_EQ(port.readN(13).size(), 13u);  // the other data bytes and the checksum
  EXPECT_EQ(port.read(150), -1);
}

TEST(PbxsimTiming, LineSpeedPacesTheOutput) {
  // A 100-byte record gives a reply long enough for line-speed pacing to show against the lower
  // bound.
  Scenario sc = scenarioWith({{rec(1, 100)}});
  sc.lineSpeed = true;
  Simulator sim(sc);
  HostPort port(sim.start());
  ASSERT_TRUE(port.handshake());
  port.purge();
  const auto t0 = Clock::now();
  port.write({0x02});
  const auto r = port.readFramed();
  const auto took = Clock::now() - t0;
  // The exact length and a matching checksum show that pacing delays bytes without losing or
  // changing them.
  ASSERT_EQ(r.length, 100);
  EXPECT_EQ(r.checksum, sum8(r.data));
  // 103 bytes at about 0.57 ms each.
  EXPECT_GE(took, milliseconds(45));
  EXPECT_LT(took, milliseconds(2000));
}

TEST(PbxsimDeterminism, SameSeedSameRecordsOverTheWire) {
  auto readAll = [](std::uint32_t seed) {
    Scenario sc;
    sc.maskKey = kKey;
    sc.seed = seed;
    // The default Scenario already has a unit 0. It is emptied and then filled with 20 records
    // generated from the seed.
    sc.units[0].records.assign(0, Record{});
    for (auto& r : generateRecords(sc, 20, seed)) sc.units[0].records.push_back(r);
    Simulator sim(sc);
    HostPort port(sim.start());
    std::vector<Record> got;
    auto r = askRecord(port, 0x02);
    while (r) {
      got.push_back(*r);
      r = askRecord(port, 0x03);
    }
    // Everything read over the wire must also appear as taken, in the same order.
    EXPECT_EQ(got, sim.takenRecords());
    return got;
  };
  const auto a = readAll(21);
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(a, readAll(21));
  // A different seed must give a different record list.
  EXPECT_NE(a, readAll(22));
}

}  // namespace
}  // namespace pbxsim

namespace pbxsim {
namespace {

TEST(PbxsimFaults, WholeReplyFaultsAtCertainty) {
  const Record a = rec(0x40, 20);
  struct Case {
    const char* name;
    // A pointer to one of the Faults chance fields, so each case can set a different fault to
    // certainty through the same code.
    double Faults::*field;
  } cases[] = {{"drop", &Faults::dropReply},
               {"truncate", &Faults::truncateReply},
               {"garbage", &Faults::garbageBefore}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim(scenarioWith({{a}}));
    Faults f;
    f.*(c.field) = 1;
    sim.setFaults(f);
    HostPort port(sim.start());
    request(port, {0x02});
    std::vector<std::uint8_t> got;
    // The first byte may wait 300 ms; after that, a 150 ms gap ends the reply.
    for (int b = port.read(300); b >= 0; b = port.read(150))
      got.push_back(static_cast<std::uint8_t>(b));
    // The undamaged reply: length 20, the masked data, then sum8 over the data only, without the
    // length byte.
    std::vector<std::uint8_t> full{20};
    for (auto x : a.bytes) full.push_back(static_cast<std::uint8_t>(x ^ kKey));
    full.push_back(sum8({full.begin() + 1, full.end()}));
    if (c.field == &Faults::dropReply) {
      EXPECT_TRUE(got.empty());
    } else if (c.field == &Faults::truncateReply) {
      // A truncated reply keeps its first 11 bytes: the length byte and 10 data bytes.
      EXPECT_EQ(got, std::vector<std::uint8_t>(full.begin(), full.begin() + 11));
    } else {
      // Between one and four garbage bytes come first, and the complete reply follows them intact.
      ASSERT_GT(got.size(), full.size());
      EXPECT_LE(got.size(), full.size() + 4);
      EXPECT_EQ(std::vector<std::uint8_t>(got.end() - static_cast<long>(full.size()), got.end()),
                full);
    }
    EXPECT_EQ(sim.sentRecords().size(), 1u) << "the record was handed over all the same";
  }
}

}  // namespace
}  // namespace pbxsim

namespace pbxsim {
namespace {

// The braces fill InputFault in the order kind, match, nth, persistent, value. A match of -1
// stands for any byte, as in the "any" text form below; value -1 means no value was given.
Faults targeted(InputFault::Kind kind, int match, int nth, int value = -1,
                bool persistent = false) {
  Faults f;
  f.inputFault = {kind, match, nth, persistent, value};
  return f;
}

// Sets one chance field through the member pointer. inputOnly limits the fault to incoming bytes
// equal to only. The optional value field sets the byte that is inserted or substituted.
Faults chanceOf(double Faults::*field, double p, int only, int Faults::*valueField = nullptr,
                int value = -1) {
  Faults f;
  f.*field = p;
  f.inputOnly = only;
  if (valueField) f.*valueField = value;
  return f;
}

// The reply to one byte sent after a handshake, with the front record sent and not taken.
TEST(PbxsimInputFaults, DamagedRequestsAreAnsweredAsWhatArrived) {
  using K = InputFault::Kind;
  const Record a = rec(0x10), b = rec(0x20);
  // Record replies are told apart by length: status replies are 6 bytes, and rec() records are 13.
  enum class Answer { Nothing, Status, RecordA, RecordB };
  struct Case {
    const char* name;
    Faults faults;
    std::uint8_t send;
    Answer answer;
    std::size_t taken;
    // The counter the fault should raise to 1, or nullptr when no fault should fire.
    long Counters::*counter;
  } cases[] = {
      {"probe taken as a next-record request", targeted(K::Replace, 0x00, 1, 0x03), 0x00,
       Answer::RecordB, 1, &Counters::inputReplaced},
      {"status lead inserted before 0x03", targeted(K::Insert, 0x03, 1, 0x40), 0x03, Answer::Status,
       0, &Counters::inputInserted},
      {"0x03 taken as 0x02", targeted(K::Replace, 0x03, 1, 0x02), 0x03, Answer::RecordA, 0,
       &Counters::inputReplaced},
      {"0x03 lost", targeted(K::Drop, 0x03, 1), 0x03, Answer::Nothing, 0, &Counters::inputDropped},
      {"any byte lost", targeted(K::Drop, -1, 1), 0x03, Answer::Nothing, 0,
       &Counters::inputDropped},
      {"p=1 only 0x03: lost", chanceOf(&Faults::inputDrop, 1, 0x03), 0x03, Answer::Nothing, 0,
       &Counters::inputDropped},
      {"p=1 only 0x03: taken as 0x02",
       chanceOf(&Faults::inputReplace, 1, 0x03, &Faults::inputReplaceValue, 0x02), 0x03,
       Answer::RecordA, 0, &Counters::inputReplaced},
      {"p=1 only 0x03: 0x40 inserted",
       chanceOf(&Faults::inputInsert, 1, 0x03, &Faults::inputInsertValue, 0x40), 0x03,
       Answer::Status, 0, &Counters::inputInserted},
      {"p=1 only 0x00 leaves 0x03 alone", chanceOf(&Faults::inputDrop, 1, 0x00), 0x03,
       Answer::RecordB, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim(scenarioWith({{a, b}}));
    HostPort port(sim.start());
    // The 0x02 sends a without taking it, so an undamaged 0x03 would take a and send b.
    ASSERT_EQ(askRecord(port, 0x02), a);
    ASSERT_TRUE(port.handshake());
    // The faults are set after the handshake, so its probes cannot be the first match; the byte
    // sent below is.
    sim.setFaults(c.faults);
    port.purge();
    port.write({c.send});
    const auto r = port.readFramed(300);
    Answer got = Answer::Nothing;
    if (r.length == 6) got = Answer::Status;
    if (r.length > 6) got = Record{unmask(r.data, kKey)} == a ? Answer::RecordA : Answer::RecordB;
    EXPECT_EQ(got, c.answer);
    // When nothing arrives, readFramed reports a checksum of -1 along with the negative length.
    EXPECT_EQ(r.checksum, r.length < 0 ? -1 : sum8(r.data));
    // A record is taken only when a 0x03 actually reaches the simulator, including a probe
    // replaced by 0x03.
    EXPECT_EQ(sim.takenRecords().size(), c.taken);
    const auto n = sim.counters();
    EXPECT_EQ(n.inputFaults, c.counter ? 1 : 0);
    if (c.counter) {
      EXPECT_EQ(n.*(c.counter), 1);
    }
  }
}

// Four next-record requests, each after a handshake; the second matching 0x03 is lost.
TEST(PbxsimInputFaults, TargetedFaultOnceOrPersistentAndReArmed) {
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "once");
    std::vector<Record> recs;
    for (std::uint8_t i = 1; i <= 8; ++i) recs.push_back(rec(static_cast<std::uint8_t>(i * 16)));
    Simulator sim(scenarioWith({recs}));
    HostPort port(sim.start());
    ASSERT_EQ(askRecord(port, 0x02), recs[0]);
    // nth 2 drops the second 0x03 to arrive. Persistent also drops every later match.
    const Faults f = targeted(InputFault::Kind::Drop, 0x03, 2, -1, persistent);
    sim.setFaults(f);
    auto answered = [&] {
      std::vector<bool> out;
      for (int i = 0; i < 4; ++i) {
        // Each request handshakes first. The probes do not match 0x03, so they do not advance the
        // count.
        request(port, {0x03});
        out.push_back(port.readFramed(300).length > 0);
      }
      return out;
    };
    const std::vector<bool> once{true, false, true, true}, always{true, false, false, false};
    EXPECT_EQ(answered(), persistent ? always : once) << "probes between do not count";
    // Once drops one request. Persistent drops the second, third and fourth, so three.
    EXPECT_EQ(sim.counters().inputDropped, persistent ? 3 : 1);
    // Set again, the count starts anew.
    sim.setFaults(f);
    EXPECT_EQ(answered(), persistent ? always : once);
    EXPECT_EQ(sim.counters().inputFaults, persistent ? 6 : 2);
    // Across both rounds, persistent leaves only the first request of each answered (1 + 1); once
    // leaves three of four each round (3 + 3).
    EXPECT_EQ(sim.counters().nextRecordRequests, persistent ? 2 : 6);
  }
}

// Faults drawn byte by byte: counted, never a no-op, and from the seed.
TEST(PbxsimInputFaults, ProbabilisticFaultsFollowTheSeed) {
  auto run = [](Faults f, std::uint32_t seed) {
    Scenario sc = scenarioWith({{}});
    sc.seed = seed;
    sc.faults = f;
    Simulator sim(sc);
    HostPort port(sim.start());
    // 1000 single probes. The loop waits up to 3 s until each has been counted, either as a probe
    // or as a fault.
    for (int i = 0; i < 1000; ++i) port.write({0x00});
    for (int i = 0; i < 300 && sim.counters().probes + sim.counters().inputFaults < 1000; ++i)
      std::this_thread::sleep_for(milliseconds(10));
    return sim.counters();
  };
  Faults half;
  half.inputDrop = 0.5;
  const Counters one = run(half, 3);
  // Every byte is either echoed as a probe or dropped; no third outcome is allowed.
  EXPECT_EQ(one.probes + one.inputDropped, 1000);
  EXPECT_GT(one.inputDropped, 400);
  EXPECT_LT(one.inputDropped, 600);
  EXPECT_EQ(run(half, 3).inputDropped, one.inputDropped);
  // Same seed, same draws; another seed is expected to change the count.
  EXPECT_NE(run(half, 4).inputDropped, one.inputDropped);

  Faults random;
  random.inputReplace = 1;  // a random byte, never the probe itself
  const Counters replaced = run(random, 3);
  EXPECT_EQ(replaced.inputReplaced, 1000);
  // No probe survives, because every replacement byte differs from 0x00.
  EXPECT_EQ(replaced.probes, 0);
}

TEST(PbxsimInputFaults, FaultTexts) {
  using K = InputFault::Kind;
  struct Good {
    const char* text;
    // The form is kind:match:nth, then an optional value, then an optional persist flag. match
    // accepts any, decimal or 0x hex.
    InputFault want;
  } good[] = {
      {"drop:0x03:1", {K::Drop, 3, 1, false, -1}},
      {"replace:0x00:2:0x03", {K::Replace, 0, 2, false, 3}},
      {"insert:any:10:64:persist", {K::Insert, -1, 10, true, 64}},
      {"replace:255:1:persist", {K::Replace, 255, 1, true, -1}},
  };
  for (const auto& g : good) {
    SCOPED_TRACE(g.text);
    const InputFault f = parseInputFault(g.text);
    EXPECT_EQ(f.kind, g.want.kind);
    EXPECT_EQ(f.match, g.want.match);
    EXPECT_EQ(f.nth, g.want.nth);
    EXPECT_EQ(f.persistent, g.want.persistent);
    EXPECT_EQ(f.value, g.want.value);
  }
  // The rejected texts cover a missing field, an unknown kind, a byte over 255, an nth below 1, a
  // value on drop, a bad trailing flag and text after persist.
  for (const char* bad :
       {"drop:3", "flip:3:1", "drop:0x100:1", "drop:3:0", "drop:3:1:5", "insert:3:1:0x40:again",
        "replace:3:1:256", "drop:3:-1", "drop::1", "insert:3:1:0x40:persist:x"})
    EXPECT_THROW(parseInputFault(bad), std::invalid_argument) << bad;

  // parseChanceAndByte takes a chance in [0, 1] and an optional byte, giving -1 when no byte is
  // given.
  EXPECT_EQ(parseChanceAndByte("0.25"), (std::pair<double, int>{0.25, -1}));
  EXPECT_EQ(parseChanceAndByte("1:0x40"), (std::pair<double, int>{1.0, 0x40}));
  for (const char* bad : {"", "1.5", "-0.1", "0.5:", "0.5:300", "x", "0.5:1:2"})
    EXPECT_THROW(parseChanceAndByte(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace pbxsim
