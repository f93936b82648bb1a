// Tariffs: billing steps, prefix matching, access codes, tariff files; money.
#include "analysis/tariffs.h"

#include "analysis_test_util.h"

namespace kordel::analysis {
namespace {

using testing::TempDir;
using testing::writeBytes;

// Builds a row on prefix "8" with the price per minute and connection fee in the plan's four
// decimals (12000 is 1,20 a minute), a billing step and a first step in seconds, and free seconds;
// trunk and kind keep their defaults.
TariffRow row(Price perMinute, std::uint32_t step, std::uint32_t first, std::uint32_t free = 0,
              Price fee = 0) {
  TariffRow r;
  r.prefix = "8";
  r.direction = "x";
  r.pricePerMinute = perMinute;
  r.connectionFee = fee;
  r.step = step;
  r.firstStep = first;
  r.freeSeconds = free;
  return r;
}

// Costs come out in kopecks: the billed seconds are priced at the per-minute rate, the connection
// fee is added, and the sum is rounded half up to the kopeck.
TEST(Billing, StepsFirstStepsAndFreeSeconds) {
  struct Case {
    const char* name;
    TariffRow row;
    std::uint32_t seconds;
    std::uint64_t billed;
    Money cost;
  };
  // Worked through: 61 s at 2,00 a minute, first step 60 then per second, bills 61 s, 2,0333 →
  // 203; 30 s at 0,01 a minute is half a kopeck and rounds up to 1, 29 s rounds down to 0; 6 s
  // with 5 free bills a whole started minute, not 1 s; 10 s at 1,00 plus a 0,50 fee is 100 + 50 =
  // 150; 31 s after a 30 s first step with 6 s steps bills 36 s, 3,60 → 360.
  const Case cases[] = {
      {"per second", row(12000, 1, 1), 61, 61, 122},
      {"per started minute, one second", row(15000, 60, 60), 1, 60, 150},
      {"per started minute, exactly one", row(15000, 60, 60), 60, 60, 150},
      {"per started minute, one more second", row(15000, 60, 60), 61, 120, 300},
      {"first minute, then per second: short", row(20000, 1, 60), 30, 60, 200},
      {"first minute, then per second: 20333.3 rounds down", row(20000, 1, 60), 61, 61, 203},
      {"half a kopeck rounds up", row(100, 1, 1), 30, 30, 1},
      {"less than half a kopeck rounds down", row(100, 1, 1), 29, 29, 0},
      {"within the free seconds", row(15000, 60, 60, 5), 5, 0, 0},
      {"just beyond the free seconds", row(15000, 60, 60, 5), 6, 60, 150},
      {"zero seconds", row(15000, 60, 60), 0, 0, 0},
      {"connection fee and a started minute", row(10000, 60, 60, 0, 5000), 10, 60, 150},
      {"6-second steps after 30", row(60000, 6, 30), 31, 36, 360},
  };
  // Both the billed seconds and the cost are checked for each row, so a rounding slip in either
  // shows up on its own.
  for (const Case& c : cases) {
    EXPECT_EQ(billedSeconds(c.row, c.seconds), c.billed) << c.name;
    EXPECT_EQ(callCost(c.row, c.seconds), c.cost) << c.name;
  }
}

class PlanTest : public ::testing::Test {
 protected:
  // Every row costs the same, so the cases below tell the rows apart only by the direction name
  // they return.
  void SetUp() override {
    std::vector<TariffRow> rows;
    auto add = [&](const char* prefix, const char* direction, const char* trunk = "",
                   CallKind kind = CallKind::Outgoing) {
      // Each added row starts as 1,00 a minute per started minute; only prefix, direction, trunk
      // and kind are set here.
      TariffRow r = row(10000, 60, 60);
      r.prefix = prefix;
      r.direction = direction;
      r.trunk = trunk;
      r.kind = kind;
      rows.push_back(r);
    };
    add("8", "long");
    add("8495", "moscow");
    add("89", "mobile");
    add("810", "international");
    add("2", "local");
    // Trunk "5" gets its own outgoing row, so its calls are matched against that row alone and
    // never against the common ones.
    add("8", "other carrier", "5");
    // An empty prefix on an incoming row matches any call coming in on trunk "5".
    add("", "incoming on 5", "5", CallKind::Incoming);
    // The access code on a common row is stripped before matching: "98495123" is matched as
    // "8495123" and lands on "moscow".
    rows[0].accessCode = "9";
    // A failed assert here ends SetUp, and the test body does not run on a half-built plan.
    ASSERT_TRUE(plan_.setRows(rows).ok());
    // Trunk "7" dials out with "0" in place of the common "9", so "92345678" on it matches
    // nothing.
    ASSERT_TRUE(plan_.setAccessCode("7", "0").ok());
  }
  std::string direction(const char* trunk, const char* dialed) const {
    const TariffRow* r = plan_.matchOutgoing(trunk, dialed);
    // "none" stands for no row found, so a case can expect a miss the same way it expects a hit.
    return r ? r->direction : "none";
  }
  TariffPlan plan_;
};

TEST_F(PlanTest, LongestPrefixOfTheTrunksTableAfterItsAccessCode) {
  struct Case {
    const char* trunk;
    const char* dialed;
    const char* want;
  };
  const Case cases[] = {
      {"1", "84951234567", "moscow"},  // longest prefix wins
      {"1", "84731234567", "long"},
      {"1", "89161234567", "mobile"},
      {"1", "8101234", "international"},
      {"1", "2345678", "local"},
      {"1", "5551234", "none"},               // no prefix matches
      {"1", "98495123", "moscow"},            // the general access code is stripped
      {"1", "8*495*123", "moscow"},           // matched on its digits
      {"5", "84951234567", "other carrier"},  // a trunk with its own table
      {"5", "2345678", "none"},               // ... uses that table alone
      {"7", "02345678", "local"},             // the trunk's own access code
      {"7", "92345678", "none"},              // ... replaces the general one
      {"1", "9", "none"},                     // nothing left after the access code
  };
  for (const Case& c : cases) {
    EXPECT_EQ(direction(c.trunk, c.dialed), c.want) << c.trunk << " " << c.dialed;
  }
  // Only trunk "5" has an incoming row and no common incoming row exists, so trunk "1" gets
  // nullptr.
  ASSERT_NE(plan_.matchIncoming("5"), nullptr);
  EXPECT_EQ(plan_.matchIncoming("5")->direction, "incoming on 5");
  EXPECT_EQ(plan_.matchIncoming("1"), nullptr);
}

// Rows of one kind for a trunk replace the common rows of that kind only; "SITE/TRUNK" rows
// apply at that site, over those of TRUNK, which apply at every site.
TEST(TrunkRows, EachKindReplacesOnlyTheCommonRowsOfThatKind) {
  TariffPlan plan;
  // The trunk column takes a bare trunk or "site/trunk", "вх" in the kind column marks a row
  // incoming, and the last column is the trunk's access code; the row for trunk 7 dials out with
  // "0".
  const Status loaded = plan.loadBytes(ru(
      "Префикс;Направление;Цена за минуту;СЛ;Вид;Код выхода\r\n"
      "8;common long;2;;;\r\n"
      "2;common local;1;;;\r\n"
      ";common in;1;;вх;\r\n"
      ";in on 3;1;3;вх;\r\n"
      "8;out on 5;1;5;;\r\n"
      "8;out on 7;1;7;;0\r\n"
      ";in on 7;1;7;вх;\r\n"
      "8;out on 5 at office;1;office/5;;\r\n"
      ";in on 9 at office;1;office/9;вх;\r\n"));
  ASSERT_TRUE(loaded.ok()) << cp1251ToUtf8(loaded.message());
  struct Case {
    const char* trunk;
    const char* site;
    const char* dialed;
    const char* out;
    const char* in;
  };
  // "moscow/5" has no site rows of its own, so it falls back to the rows of trunk 5; "office/5"
  // and trunk "5" with site "office" both reach the office row.
  const Case cases[] = {
      {"1", "", "8495", "common long", "common in"},
      {"3", "", "8495", "common long", "in on 3"},  // an incoming row of its own only
      {"5", "", "8495", "out on 5", "common in"},   // outgoing rows of its own only
      {"5", "", "2345", "none", "common in"},       // ... replace all common outgoing rows
      {"7", "", "08495", "out on 7", "in on 7"},
      {"7", "", "2345", "none", "in on 7"},
      {"9", "", "2345", "common local", "common in"},
      {"moscow/5", "", "8495", "out on 5", "common in"},  // a trunk row at every site
      {"moscow/3", "", "8495", "common long", "in on 3"},
      {"office/5", "", "8495", "out on 5 at office", "common in"},
      {"office/9", "", "8495", "common long", "in on 9 at office"},
      {"office/7", "", "08495", "out on 7", "in on 7"},
      {"5", "office", "8495", "out on 5 at office", "common in"},  // the one site loaded
      {"5", "moscow", "8495", "out on 5", "common in"},
      {"9", "office", "2345", "common local", "in on 9 at office"},
      {"", "office", "2345", "common local", "common in"},  // a model without trunk numbers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trunk) + " at " + c.site);
    const TariffRow* out = plan.matchOutgoing(c.trunk, c.dialed, c.site);
    EXPECT_EQ(out ? out->direction : "none", c.out);
    const TariffRow* in = plan.matchIncoming(c.trunk, c.site);
    EXPECT_EQ(in ? in->direction : "none", c.in);
  }
  // Every trunk named here can price its outgoing calls somewhere, so loading gives no warning.
  EXPECT_TRUE(plan.warnings().empty());
}

// A table that leaves a trunk's outgoing calls with no tariff at all is taken, and said so
// with its rows; one that prices them somewhere says nothing.
TEST(TrunkRows, LoadingSaysWhenATrunksOutgoingCallsHaveNoTariff) {
  struct Case {
    const char* name;
    const char* rows;
    std::vector<std::string> want;  // a piece of each warning
  };
  const Case cases[] = {
      {"common outgoing rows", "8;long;1;;\r\n;in on 3;1;3;вх\r\n", {}},
      {"trunk rows only, one of them incoming",
       "8;out on 5;1;5;\r\n;in on 3;1;3;вх\r\n",
       {"строка 3: у СЛ \"3\" есть только входящий тариф"}},
      {"incoming rows only",
       ";in;1;;вх\r\n;in on 3;1;3;вх\r\n",
       {"строки 2, 3: в таблице только входящие тарифы"}},
      {"a site's incoming row over the trunk's outgoing rows",
       "8;out on 3;1;3;\r\n;in on 3 at office;1;office/3;вх\r\n", {}},
      {"a site's incoming row alone",
       "8;out on 5;1;5;\r\n;in on 3 at office;1;office/3;вх\r\n",
       {"исходящие звонки по СЛ \"office/3\" останутся без тарифа"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // There is no access-code column here; a row that ends in ";" has an empty kind and is
    // outgoing.
    writeBytes(dir.file("t.csv"),
               ru(std::string("Префикс;Направление;Цена за минуту;СЛ;Вид\r\n") + c.rows));
    TariffPlan plan;
    const Status status = plan.load(dir.file("t.csv"));
    ASSERT_TRUE(status.ok()) << cp1251ToUtf8(status.message());
    // The warnings come in the order of the expected pieces, and each must also name the file it
    // came from.
    ASSERT_EQ(plan.warnings().size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const std::string warning = cp1251ToUtf8(plan.warnings()[i]);
      EXPECT_NE(warning.find(c.want[i]), std::string::npos) << warning;
      EXPECT_NE(warning.find("t.csv"), std::string::npos) << warning;
    }
  }
}

// A realistic file as Russian Excel saves it: Windows-1251, ';', decimal commas.
const char* kTariffsUtf8 =
    "Префикс;Направление;Цена за минуту;Плата за соединение;Шаг;Первый шаг;Бесплатно;СЛ;Вид\r\n"
    "# местные звонки поминутно\r\n"
    "2;Местная;0,50;;60;;3;;\r\n"
    "8;Междугородняя;3,20;0,10;60;;;;\r\n"
    "89;Мобильная;1,95;;1;60;;;\r\n"
    ";Входящие по СЛ 3;0,1;;60;;;3;вх\r\n"
    ";;;;;;;;\r\n";

// The same four rows in three spellings: Windows-1251 with ';' and decimal commas, UTF-8 with a
// BOM, ',' and quoted or dotted prices, and English headers with tabs.
TEST(TariffFile, Windows1251SemicolonsAndUtf8CommasReadAlike) {
  TariffPlan a, b, c;
  ASSERT_TRUE(a.loadBytes(ru(kTariffsUtf8)).ok());
  // UTF-8 with a byte-order mark, ',' between fields, prices quoted or with '.'.
  std::string commas = std::string("\xEF\xBB\xBF") +
                       "Префикс,Направление,Цена за минуту,Плата за соединение,Шаг,Первый шаг,"
                       "Бесплатно,СЛ,Вид\n2,Местная,\"0,50\",,60,,3,,\n8,Междугородняя,3.20,0.1,60,"
                       ",,,\n89,Мобильная,1.95,,1,60,,,\n,Входящие по СЛ 3,0.1,,60,,,3,вх\n";
  Status status = b.loadBytes(commas);
  ASSERT_TRUE(status.ok()) << cp1251ToUtf8(status.message());
  // English column names, tabs, no BOM.
  status = c.loadBytes(
      "prefix\tdirection\tprice_per_minute\tconnection_fee\tstep\tfirst_step\tfree_seconds\t"
      "trunk\tkind\n2\tlocal\t0.5\t\t60\t\t3\t\t\n8\tlong\t3,2\t0,10\t60\t\t\t\t\n"
      "89\tmobile\t1.95\t\t1\t60\t\t\t\n\tin\t0.1\t\t60\t\t\t3\tin\n");
  ASSERT_TRUE(status.ok()) << cp1251ToUtf8(status.message());
  for (const TariffPlan* plan : {&a, &b, &c}) {
    // The comment line and the row of empty cells are skipped, which leaves four rows.
    ASSERT_EQ(plan->rows().size(), 4u);
    const TariffRow& local = plan->rows()[0];
    // Prices keep four decimals: 0,50 is 5000, and the 0,10 fee of the second row is 1000.
    EXPECT_EQ(local.pricePerMinute, 5000);
    EXPECT_EQ(local.freeSeconds, 3u);
    EXPECT_EQ(plan->rows()[1].connectionFee, 1000);
    const TariffRow& mobile = plan->rows()[2];
    EXPECT_EQ(mobile.step, 1u);
    EXPECT_EQ(mobile.firstStep, 60u);
    // 1,95 for the first 60 s plus 30 s at 1,95 a minute (0,975) makes 2,925, which rounds half up
    // to 293 kopecks.
    EXPECT_EQ(callCost(mobile, 90), 293);  // 1,95 for 60 s, then per second: 2,925
    EXPECT_EQ(plan->rows()[3].kind, CallKind::Incoming);
    EXPECT_NE(plan->matchIncoming("3"), nullptr);
    EXPECT_EQ(plan->matchIncoming("4"), nullptr);
  }
  // Both are converted back from Windows-1251 before the compare, so the UTF-8 input is stored in
  // Windows-1251 like the other.
  EXPECT_EQ(cp1251ToUtf8(a.rows()[1].direction), "Междугородняя");
  EXPECT_EQ(cp1251ToUtf8(b.rows()[1].direction), "Междугородняя");
}

TEST(TariffFile, AWrongRowIsNamedAndNothingIsLoaded) {
  TempDir dir;
  writeBytes(dir.file("good.csv"), ru(kTariffsUtf8));
  TariffPlan plan;
  ASSERT_TRUE(plan.load(dir.file("good.csv")).ok());
  struct Case {
    std::string file;
    std::string wantInMessage;
  };
  const std::string header = "Префикс;Направление;Цена за минуту;Шаг\r\n";
  const Case cases[] = {
      {header + "2;Местная;0,50;60\r\n8;Межгород;3,2,0;60\r\n",
       "строка 3: цена за минуту \"3,2,0\""},
      {header + "2;Местная;0,50;60\r\n\r\n2;Опять;1;60\r\n",
       "строка 4: префикс \"2\" уже есть в строке 2"},
      {header + "8-495;Москва;1;60\r\n", "строка 2: префикс \"8-495\""},
      {header + "2;Местная;0,50;0\r\n", "строка 2: шаг \"0\""},
      {header + "2;;0,50;60\r\n", "строка 2: нет названия"},
      {header + "2;Местная;-1;60\r\n", "строка 2: цена за минуту \"-1\""},
      {"Префикс;Направление;Цена\r\n2;Местная;1;лишнее\r\n", "строка 2: ячейка \"лишнее\""},
      {"Префикс;Направление;Стоимость\r\n2;Местная;1\r\n", "неизвестный столбец \"Стоимость\""},
      {"Префикс;Направление\r\n2;Местная\r\n", "нет столбца \"Цена за минуту\""},
      {header + "2;\"Местная;0,50;60\r\n", "кавычка не закрыта"},
  };
  // The same plan is reused, so each failure has to leave the four rows of good.csv in place.
  for (const Case& c : cases) {
    writeBytes(dir.file("bad.csv"), ru(c.file));
    const Status status = plan.load(dir.file("bad.csv"));
    ASSERT_FALSE(status.ok()) << c.wantInMessage;
    const std::string message = cp1251ToUtf8(status.message());
    EXPECT_NE(message.find(c.wantInMessage), std::string::npos) << message;
    EXPECT_NE(message.find("bad.csv"), std::string::npos) << message;
    ASSERT_EQ(plan.rows().size(), 4u) << "the plan loaded before stays";
  }
  // A missing file fails the same way and also leaves the loaded rows untouched.
  EXPECT_FALSE(plan.load(dir.file("missing.csv")).ok());
  EXPECT_EQ(plan.rows().size(), 4u);
}

TEST(Money, FormatsAndParsesExactly) {
  struct Out {
    Money value;
    const char* russian;
    const char* english;
  };
  // Money is whole kopecks: 123456 is "1 234,56"; INT64_MIN still formats, so no negation of it
  // overflows; the English case uses '.' for the decimal point and ',' between thousands.
  for (const Out& c : std::initializer_list<Out>{{0, "0,00", "0.00"},
                                                 {5, "0,05", "0.05"},
                                                 {123456, "1 234,56", "1,234.56"},
                                                 {100000000, "1 000 000,00", "1,000,000.00"},
                                                 {-150, "-1,50", "-1.50"},
                                                 {INT64_MIN, "-92 233 720 368 547 758,08", ""}}) {
    EXPECT_EQ(formatMoney(c.value), c.russian);
    if (*c.english) {
      EXPECT_EQ(formatMoney(c.value, MoneyFormat{'.', ","}), c.english);
    }
  }
  struct In {
    const char* text;
    bool ok;
    // Four decimals: "1,5" is 15000, and "0,0001" is 1, the smallest amount a price can hold.
    std::int64_t value;  // with four decimals
  };
  // The literal is split after "\xA0" because a hex escape takes every hex digit after it and
  // would swallow "234"; spaces and that byte group thousands, while a fifth decimal, a second
  // comma, a sign, an exponent or a value too large fails.
  for (const In& c : std::initializer_list<In>{{"1,5", true, 15000},
                                               {" 1.5 ", true, 15000},
                                               {"1 234,56", true, 12345600},
                                               {"1\xA0"
                                                "234",
                                                true, 12340000},
                                               {"0,0001", true, 1},
                                               {"0,00001", false, 0},
                                               {"1,2,3", false, 0},
                                               {",", false, 0},
                                               {"", false, 0},
                                               {"-1", false, 0},
                                               {"1e3", false, 0},
                                               {"99999999999999999", false, 0}}) {
    // Starts at -1 and is compared only when parsing succeeds, so nothing is checked about what a
    // failed parse leaves there.
    std::int64_t v = -1;
    EXPECT_EQ(parseDecimal(c.text, kPriceDigits, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace kordel::analysis
