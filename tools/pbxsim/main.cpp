// pbxsim: runs a simulated ORVANEX PBX on a pseudo-terminal until SIGINT or SIGTERM.
// The first line on stdout is the device path to open as the serial port.
#include <signal.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "app/options/cli_options.h"
#include "kordel_version.h"
#include "pbxsim.h"

namespace {

namespace opt = kordel::options;

// Empty text gives no bytes without going through Record::fromHex; any text that fromHex refuses
// ends the run with an error.
std::vector<std::uint8_t> parseHexBytes(const std::string& text) {
  if (text.empty()) return {};
  auto r = pbxsim::Record::fromHex(text);
  if (!r) throw std::runtime_error("неверный список байт в hex: " + text);
  return r->bytes;
}

// "44:5:2,46:3:1;44:17:0" -> groups separated by ';', entries by ',', kind:index:state in hex
// for the kind and decimal for index and state.
std::vector<pbxsim::LineGroup> parseGroups(const std::string& text) {
  std::vector<pbxsim::LineGroup> groups;
  std::stringstream gs(text);
  std::string g;
  // Each ';'-separated part becomes one group, even an empty one, so "a;;b" gives three; the
  // example above gives two groups, (0x44,5,2),(0x46,3,1) and (0x44,17,0).
  while (std::getline(gs, g, ';')) {
    pbxsim::LineGroup group;
    std::stringstream es(g);
    std::string e;
    while (std::getline(es, e, ',')) {
      if (e.empty()) continue;
      unsigned kind = 0, index = 0, state = 0;
      // sscanf must fill all three fields, and any value above 255 is refused before being
      // narrowed to uint8_t.
      if (std::sscanf(e.c_str(), "%x:%u:%u", &kind, &index, &state) != 3 || kind > 255 ||
          index > 255 || state > 255)
        throw std::runtime_error("неверная группа в --line-groups: " + e);
      group.push_back({static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(index),
                       static_cast<std::uint8_t>(state)});
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

// What the options set besides the scenario itself.
struct Values {
  int units = 1, capacity = 100, records = 0, counterBase = 0;
  // Used only when it holds exactly two values; otherwise each unit keeps its default
  // fixedCounters.
  std::vector<int> fixedCounters;
  // recordFile, writeRecords and clockText are acted on only when non-empty.
  std::string recordFile, writeRecords, clockText, lineGroups, linePayload, lineWire;
  // Turned into scenario enums after parsing: lineMode picks how line-state replies are made,
  // byteFaultKind picks the ByteFault kind.
  std::string lineMode = "live", byteFaultKind = "none";
  // Read as int so the options can bind them; main copies the scenario's defaults in before
  // parsing and narrows them back to the scenario's types after.
  int key = 0, versionLead = 0, versionNibbles = 0, serial = 0;
};

// A text option that `apply` turns into the scenario; a text it refuses with
// std::invalid_argument is a wrong command line.
void textOption(CLI::App& app, const std::string& name,
                std::function<void(const std::string&)> apply, const std::string& help) {
  // The text is applied twice: once by the validator, so a refused text becomes a CLI11 error
  // message, and again by the option's callback after parsing, so apply must give the same result
  // both times.
  app.add_option_function<std::string>(name, apply, help)
      ->type_name("ТЕКСТ")
      ->check(CLI::Validator(
          [apply](std::string& text) -> std::string {
            // An invalid_argument becomes the validator's error text, and an empty string tells
            // CLI11 the text is valid; other exceptions are not caught here.
            try {
              apply(text);
            } catch (const std::invalid_argument& e) {
              return e.what();
            }
            return {};
          },
          ""));
}

// Binds each option straight to its scenario or fault field, or to a Values field when the value
// needs narrowing or translating after parsing.
void declareOptions(CLI::App& app, pbxsim::Scenario& sc, Values& v) {
  pbxsim::Faults& f = sc.faults;
  opt::integer(app, "--model", sc.modelCode,
               "код модели при опознании: 2 = имя из --model-name, 3 = C, 4 = QTR160, "
               "5 = DL256, 6 = QTR400-1, 7 = DL40, 8 = DL72 (другие посылаются как есть; "
               "по умолчанию 4)",
               0, 255);
  app.add_option("--model-name", sc.modelName,
                 "имя модели для кода 2, до 7 байт (например 2xB, 3xB, DL256xx)")
      ->type_name("ИМЯ");
  opt::integer(app, "--key", v.key, "байт ключа маскирования, можно 0x.. (по умолчанию 0x5A)", 0,
               255);
  opt::integer(app, "--time-step", sc.timeStepByte,
               "байт 13 опознания: секунд в единице времени АТС (0, по умолчанию, - это 6)", 0,
               255);
  opt::integer(app, "--serial", v.serial, "заводской номер (по умолчанию 12345)", 0, 65535);
  opt::integer(app, "--version-lead", v.versionLead,
               "старшее число версии программы АТС, байт 7 (по умолчанию 3)", 0, 255);
  opt::integer(app, "--version-nibbles", v.versionNibbles,
               "полубайты версии программы АТС, байт 6, например 0x25 для x2,5 (по умолчанию)", 0,
               255);
  app.add_option("--clock", v.clockText,
                 "часы АТС при запуске, \"ГГГГ-ММ-ДД ЧЧ:ММ:СС\" (по умолчанию местное время); "
                 "они идут")
      ->type_name("ВРЕМЯ");
  // --units sizes sc.units and bounds which unit a record file may name.
  opt::integer(app, "--units", v.units, "число блоков, 3 для комплекса \"3xB\" (по умолчанию 1)", 1,
               3);
  opt::integer(app, "--capacity", v.capacity,
               "емкость буфера каждого блока (по умолчанию 100 или столько, сколько записей при "
               "запуске, если их больше)",
               0, 65535);
  // Counted per unit: with --units 3 and --records 10, thirty random records are made.
  opt::integer(app, "--records", v.records, "случайных записей в каждом блоке при запуске", 0,
               1000000);
  opt::integer(app, "--seed", sc.seed,
               "начало случайной последовательности записей, живых звонков и сбоев (по "
               "умолчанию 1)");
  app.add_option("--record-file", v.recordFile, "загрузить записи из этого файла (после случайных)")
      ->type_name("ФАЙЛ");
  app.add_option("--write-records", v.writeRecords,
                 "записать содержимое буфера при запуске в этот файл записей")
      ->type_name("ФАЙЛ");
  opt::integer(app, "--counter-base", v.counterBase,
               "счетчик B состояния буфера до первой взятой записи (по умолчанию 0)", 0, 65535);
  // Takes exactly two values; main copies them into every unit.
  opt::integers(app, "--counters", v.fixedCounters, 2,
                "постоянные счетчики A B состояния буфера каждого блока (A - B = осталось "
                "записей)",
                0, 65535);
  opt::decimal(app, "--calls-per-minute", sc.callsPerMinute,
               "живых звонков в минуту, которые заканчиваются новыми записями (0, по умолчанию, - "
               "нет)",
               0, 1e6);
  app.add_flag("--line-speed", sc.lineSpeed,
               "скорость линии 19200 бод 8N2: около 573 мкс на байт в обе стороны");
  opt::integer(app, "--unit-ack-delay-ms", sc.unitAckDelayMs,
               "пауза перед подтверждением выбора блока, не меньше, мс (по умолчанию 8)", 0, 60000);
  opt::choice(app, "--line-state", v.lineMode, {"live", "groups", "payload", "wire"},
              "ответы о состоянии линий: live (случайные соединения, по умолчанию), groups, "
              "payload, wire");
  app.add_option("--line-groups", v.lineGroups,
                 "группы для --line-state groups: \"44:5:2,46:3:1;44:17:0\" (вид в hex, номер "
                 "и состояние десятичные; ';' между группами)")
      ->type_name("ГРУППЫ");
  app.add_option("--line-payload", v.linePayload,
                 "данные без маски для --line-state payload, байты в hex")
      ->type_name("БАЙТЫ");
  app.add_option("--line-wire", v.lineWire, "точные байты на линии для --line-state wire, в hex")
      ->type_name("БАЙТЫ");
  app.add_option("--link", sc.linkPath,
                 "держать по этому пути символическую ссылку на текущее устройство")
      ->type_name("ПУТЬ");
  app.add_option("--taken", sc.takenLogPath,
                 "дописывать каждую взятую запись в этот файл строкой записи, со сбросом на "
                 "диск (- = стандартный вывод)")
      ->type_name("ФАЙЛ");

  // Faults: misbehaviour on request.
  opt::decimal(app, "--first-checksum", f.firstRecordChecksum,
               "сбой: вероятность неверной контрольной суммы в ответе на первую запись", 0, 1);
  opt::decimal(app, "--next-checksum", f.nextRecordChecksum,
               "сбой: вероятность неверной контрольной суммы в ответе на следующую запись", 0, 1);
  opt::decimal(app, "--status-checksum", f.statusChecksum,
               "сбой: вероятность неверной контрольной суммы в ответе о состоянии буфера", 0, 1);
  opt::decimal(app, "--line-state-checksum", f.lineStateChecksum,
               "сбой: вероятность неверной контрольной суммы в ответе о состоянии линий", 0, 1);
  app.add_flag("--resend-after-bad-checksum", f.resendAfterBadChecksum,
               "сбой: после неверной контрольной суммы послать данные и верную сумму еще раз");
  opt::decimal(app, "--drop-echo", f.dropEcho, "сбой: вероятность не ответить эхом на проверку", 0,
               1);
  opt::decimal(app, "--drop-reply", f.dropReply, "сбой: вероятность не ответить на запрос", 0, 1);
  opt::decimal(app, "--garbage", f.garbageBefore,
               "сбой: вероятность 1..4 случайных байт перед ответом", 0, 1);
  opt::decimal(app, "--truncate", f.truncateReply,
               "сбой: вероятность ответа, оборванного на середине", 0, 1);
  opt::integer(app, "--silent-after", f.silentAfter,
               "сбой: не отвечать ничего после стольких запросов (проверки не считаются)", -1,
               std::numeric_limits<int>::max());
  opt::integer(app, "--slow-reply-ms", f.slowReplyMs, "сбой: пауза перед каждым ответом и эхом, мс",
               0, 600000);
  opt::integer(app, "--hangup-after", f.hangupAfter,
               "сбой: закрыть псевдотерминал после стольких запросов", -1,
               std::numeric_limits<int>::max());
  opt::integer(app, "--come-back-after-ms", f.comeBackAfterMs,
               "сбой: после этого закрытия открыть новый псевдотерминал через столько мс "
               "(--link сохраняет путь)",
               -1, 600000);
  app.add_flag("--burst16ms", f.burst16ms, "сбой: выдавать вывод порциями раз в 16 мс");
  opt::integer(app, "--byte-delay-us", f.byteDelayUs,
               "сбой: лишняя пауза на каждый выходной байт, мкс", 0, 10000000);
  opt::choice(app, "--byte-fault", v.byteFaultKind, {"none", "drop", "flip", "wrong", "delay"},
              "сбой одного выходного байта: потерять (drop), изменить бит (flip), заменить "
              "(wrong), задержать (delay); по умолчанию нет (none)");
  opt::integer(app, "--byte-fault-segment", f.byteFault.segment,
               "отрезок = число ответов с записями, посланных до него (-1 = каждый)", -1,
               std::numeric_limits<int>::max());
  opt::integer(app, "--byte-fault-position", f.byteFault.position,
               "номер байта в отрезке (отрезки начинаются заново после каждого ответа с записью "
               "и подтверждения выбора блока; эхо проверок считается)",
               0, std::numeric_limits<int>::max());
  app.add_flag("--byte-fault-persistent", f.byteFault.persistent,
               "бить байт в каждом отрезке, начиная с --byte-fault-segment");
  opt::integer(app, "--byte-fault-value", f.byteFault.value,
               "байт, посылаемый сбоем wrong (по умолчанию 0x55)");
  opt::integer(app, "--byte-fault-mask", f.byteFault.flipMask,
               "маска XOR для сбоя flip (по умолчанию 0x01)");
  opt::integer(app, "--byte-fault-delay-ms", f.byteFault.delayMs,
               "пауза сбоя delay, мс (по умолчанию 700)", 0, 600000);

  // Faults on what the PBX receives, before it takes the byte.
  opt::decimal(app, "--in-drop", f.inputDrop, "сбой приема: вероятность потерять принятый байт", 0,
               1);
  // The chance and the byte both come from one text through parseChanceAndByte; textOption reports
  // a refused text as a command-line error.
  textOption(
      app, "--in-replace",
      [&f](const std::string& t) {
        // std::tie assigns the pair's chance and byte, -1 when no byte was given, to the two fault
        // fields.
        std::tie(f.inputReplace, f.inputReplaceValue) = pbxsim::parseChanceAndByte(t);
      },
      "сбой приема: P[:БАЙТ], вероятность принять байт как БАЙТ (по умолчанию случайный "
      "другой байт)");
  textOption(
      app, "--in-insert",
      [&f](const std::string& t) {
        std::tie(f.inputInsert, f.inputInsertValue) = pbxsim::parseChanceAndByte(t);
      },
      "сбой приема: P[:БАЙТ], вероятность принять БАЙТ (по умолчанию случайный) перед "
      "принятым байтом");
  opt::integer(app, "--in-only", f.inputOnly,
               "сбой приема: --in-drop, --in-replace и --in-insert бьют только принятые байты "
               "с этим значением (например 0x00 - проверка, 0x03 - запрос следующей записи)",
               0, 255);
  // The whole single-byte input fault is replaced on each apply, so applying the same text twice
  // gives the same fault.
  textOption(
      app, "--in-fault", [&f](const std::string& t) { f.inputFault = pbxsim::parseInputFault(t); },
      "сбой приема одного байта: drop|replace|insert:ОБРАЗЕЦ:N[:БАЙТ][:persist], N-й "
      "принятый байт, равный ОБРАЗЦУ (байт или any), теряется, принимается как БАЙТ или "
      "после БАЙТА (по умолчанию случайного); persist - N-й и каждый следующий");
}

// The last part of the name the program was started under; "pbxsim" without one.
std::string programName(const char* argv0) {
  // Example: "/usr/bin/kordel-pbxsim" gives kordel-pbxsim; only '/' separates, and a null or empty
  // argv[0], or one ending in '/', gives pbxsim.
  std::string name = argv0 != nullptr ? argv0 : "";
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
    name.erase(0, slash + 1);
  return name.empty() ? std::string("pbxsim") : name;
}

}  // namespace

int main(int argc, char** argv) {
  // The program goes by the name it was started under: pbxsim in the build, kordel-pbxsim
  // installed.
  const std::string name = programName(argc > 0 ? argv[0] : nullptr);
  CLI::App app{
      name +
          " - имитатор АТС ORVANEX на псевдотерминале.\n"
          "Печатает путь к устройству порта первой строкой стандартного вывода и отвечает на\n"
          "рукопожатие, опознание, выбор блока, запрос состояния буфера, первой и следующей\n"
          "записи и состояния линий до SIGINT или SIGTERM. В файле записей по записи в строке,\n"
          "байтами в hex (\"1F 2A 00 ...\"), можно с \"@1 \" или \"@2 \" впереди для блоков 1 и 2.",
      name};
  opt::configure(app, KORDEL_VERSION);
  pbxsim::Scenario sc;
  pbxsim::Faults& f = sc.faults;
  Values v;
  // Option defaults start from the scenario's own defaults, so an option that is not given leaves
  // the scenario value unchanged after the narrowing below.
  v.key = sc.maskKey;
  v.versionLead = sc.versionLead;
  v.versionNibbles = sc.versionNibbles;
  v.serial = sc.serial;
  declareOptions(app, sc, v);
  // A non-negative result ends the run with that code before anything is built or started.
  if (const int rc = opt::parse(app, argc, argv); rc >= 0) return rc;

  // The ranges declared for these options are 0..255 and 0..65535, matching the widths they are
  // narrowed to.
  sc.maskKey = static_cast<std::uint8_t>(v.key);
  sc.serial = static_cast<std::uint16_t>(v.serial);
  sc.versionLead = static_cast<std::uint8_t>(v.versionLead);
  sc.versionNibbles = static_cast<std::uint8_t>(v.versionNibbles);
  // "-" for --taken means standard output, written through its device path.
  if (sc.takenLogPath == "-") sc.takenLogPath = "/dev/stdout";
  using K = pbxsim::ByteFault::Kind;
  // Maps the names listed for --byte-fault to ByteFault kinds; none, and any other text, gives
  // K::None.
  f.byteFault.kind = v.byteFaultKind == "drop"    ? K::Drop
                     : v.byteFaultKind == "flip"  ? K::FlipBit
                     : v.byteFaultKind == "wrong" ? K::WrongByte
                     : v.byteFaultKind == "delay" ? K::Delay
                                                  : K::None;
  try {
    if (!v.clockText.empty()) {
      int y, mo, d, h, mi, s;
      // All six fields must be read and the year must be at least 1980; the day goes through
      // dayNumber, and a time of 13:05:07 gives clockSecond 13*3600 + 5*60 + 7 = 47107.
      if (std::sscanf(v.clockText.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 ||
          y < 1980)
        throw std::runtime_error("--clock: нужно \"ГГГГ-ММ-ДД ЧЧ:ММ:СС\", а не \"" + v.clockText +
                                 "\"");
      sc.clockDay = pbxsim::dayNumber(y, mo, d);
      sc.clockSecond = h * 3600 + mi * 60 + s;
    }
    // Every unit starts as a fresh Unit and then gets the same capacity, counter base and fixed
    // counters.
    sc.units.assign(static_cast<std::size_t>(v.units), pbxsim::Unit{});
    for (int u = 0; u < v.units; ++u) {
      auto& unit = sc.units[static_cast<std::size_t>(u)];
      unit.capacity = v.capacity;
      unit.counterBase = v.counterBase;
      if (v.fixedCounters.size() == 2)
        unit.fixedCounters = {static_cast<std::uint16_t>(v.fixedCounters[0]),
                              static_cast<std::uint16_t>(v.fixedCounters[1])};
      // Each unit's random records use seed plus the unit index, so with --seed 1 unit 0 uses 1
      // and unit 1 uses 2, and the units get different records.
      for (auto& r : pbxsim::generateRecords(sc, v.records, sc.seed + static_cast<unsigned>(u)))
        unit.records.push_back(std::move(r));
    }
    if (!v.recordFile.empty()) {
      // File records come after the random ones and go to the unit each one names; a unit at or
      // beyond --units stops the run.
      for (auto& ur : pbxsim::loadRecordFile(v.recordFile)) {
        if (ur.unit >= v.units)
          throw std::runtime_error("в файле записей есть записи блока @" + std::to_string(ur.unit) +
                                   ", а блоков меньше (--units)");
        sc.units[static_cast<std::size_t>(ur.unit)].records.push_back(std::move(ur.record));
      }
    }
    // A PBX never holds more records than its buffer does: without --capacity the buffer is
    // made as large as the records at start, and a --capacity that they overfill is refused.
    const bool capacityGiven = app.get_option("--capacity")->count() > 0;
    for (int u = 0; u < v.units; ++u) {
      auto& unit = sc.units[static_cast<std::size_t>(u)];
      const auto held = static_cast<long>(unit.records.size());
      if (held <= unit.capacity) continue;
      // Example without --capacity: 150 records at start raise the capacity from 100 to 150; with
      // --capacity 120 the same records stop the run with exit code 2, as does any count above
      // 65535.
      if (capacityGiven || held > 65535) {
        std::cerr << name << ": записей при запуске " << held << ", а буфер вмещает "
                  << (capacityGiven ? unit.capacity : 65535)
                  << ": укажите --capacity больше (не больше 65535) или меньше записей\n";
        return 2;
      }
      // held fits an int here, being at most 65535.
      unit.capacity = static_cast<int>(held);
    }
    // Written after capacity is settled, from all units, each record tagged with its unit index,
    // so the file holds random and loaded records alike.
    if (!v.writeRecords.empty()) {
      std::vector<pbxsim::UnitRecord> all;
      for (int u = 0; u < v.units; ++u)
        for (const auto& r : sc.units[static_cast<std::size_t>(u)].records) all.push_back({u, r});
      pbxsim::writeRecordFile(v.writeRecords, all);
    }
    // Only the chosen mode's text is parsed, and "live" leaves the scenario's line-state mode as
    // it was; an empty --line-groups gives no groups, and an empty byte list gives no bytes.
    if (v.lineMode == "groups") {
      sc.lineStateMode = pbxsim::LineStateMode::Scripted;
      sc.lineGroups = parseGroups(v.lineGroups);
    } else if (v.lineMode == "payload") {
      sc.lineStateMode = pbxsim::LineStateMode::Payload;
      sc.lineStateBytes = parseHexBytes(v.linePayload);
    } else if (v.lineMode == "wire") {
      sc.lineStateMode = pbxsim::LineStateMode::Wire;
      sc.lineStateBytes = parseHexBytes(v.lineWire);
    }

    // Signals are taken with sigwait on this thread; block them before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Threads created later inherit this mask, so neither signal ends the process by its default
    // action; each stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    pbxsim::Simulator sim(sc);
    // start returns the device path, and std::endl flushes it so a reader on a pipe sees the first
    // line at once.
    std::cout << sim.start() << std::endl;
    int sig = 0;
    // Blocks until SIGINT or SIGTERM; whichever comes, the simulator is stopped and the run ends
    // with 0.
    sigwait(&set, &sig);
    sim.stop();
  } catch (const std::exception& e) {
    // Any error raised while building the scenario or running the simulator is printed after the
    // program name and gives exit code 1; a refused capacity gives 2 instead.
    std::cerr << name << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
