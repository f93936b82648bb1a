// The programs' option code on top of CLI11: what numbers are taken, the messages, the help.
#include "app/options/cli_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>

namespace {

namespace opt = kordel::options;

struct Outcome {
  int status;         // -1: parsed
  std::string error;  // what went to stderr
};

Outcome parse(CLI::App& app, std::vector<std::string> args) {
  std::vector<const char*> argv{"prog"};
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream err;
  auto* old = std::cerr.rdbuf(err.rdbuf());
  const int rc = opt::parse(app, static_cast<int>(argv.size()), argv.data());
  std::cerr.rdbuf(old);
  return {rc, err.str()};
}

TEST(CliOptions, WholeNumbersAreDecimalOrHexOnly) {
  struct Case {
    const char* text;
    int want;  // -1: refused
  } cases[] = {{"10", 10},   {"010", 10},  {"0x1F", 31}, {"0X1f", 31},
               {"+7", 7},    {"255", 255}, {"256", -1},  {" 5", -1},
               {"5 ", -1},   {"0x", -1},   {"1e2", -1},  {"--5", -1},
               {"0x1G", -1}, {"", -1},     {"-1", -1},   {"99999999999999999999", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CLI::App app{"test", "prog"};
    opt::configure(app);
    std::uint8_t byte = 0;  // a byte-sized target must not take "5" as the character '5'
    opt::integer(app, "--byte", byte, "a byte");
    const Outcome o = parse(app, {"--byte", c.text});
    if (c.want < 0) {
      EXPECT_EQ(o.status, 2);
      EXPECT_NE(o.error.find(std::string("prog: --byte: нужно целое число от 0 до 255, а не \"") +
                             c.text + "\""),
                std::string::npos)
          << o.error;
    } else {
      EXPECT_EQ(o.status, -1) << o.error;
      EXPECT_EQ(byte, c.want);
    }
  }
}

TEST(CliOptions, NumbersChoicesAndRepeats) {
  CLI::App app{"test", "prog"};
  opt::configure(app);
  double p = 0;
  std::string kind = "a";
  std::optional<int> count;
  opt::decimal(app, "--p", p, "a probability", 0, 1);
  opt::choice(app, "--kind", kind, {"a", "bc"}, "a kind");
  opt::integer(app, "--count", count, "a count", 1, 9);
  EXPECT_EQ(parse(app, {"--p=0.25", "--kind", "bc", "--count", "3", "--count", "4"}).status, -1);
  EXPECT_EQ(p, 0.25);
  EXPECT_EQ(kind, "bc");
  EXPECT_EQ(count, 4) << "the last of a repeated option counts";
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--p", "1.5"}, "--p: нужно число от 0 до 1 (дробная часть через точку), а не \"1.5\""},
           {{"--p", "nan"}, "--p: нужно число от 0 до 1 (дробная часть через точку), а не \"nan\""},
           {{"--kind", "b"}, "--kind: нужно одно из значений a, bc, а не \"b\""},
           {{"--count", "0"}, "--count: нужно целое число от 1 до 9, а не \"0\""}}) {
    const Outcome o = parse(app, args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.error.find(message), std::string::npos) << o.error;
  }
}

TEST(CliOptions, HelpIsWrappedAndShowsRangesAndChoices) {
  CLI::App app{"test", "prog"};
  opt::configure(app);
  int n = 0;
  std::string file, kind;
  app.add_option("FILE", file, "the file")->required();
  opt::integer(app, "--n", n, std::string(30, 'x') + " " + std::string(50, 'y'), 1, 300);
  opt::choice(app, "--kind", kind, {"a", "bc"}, "a kind");
  const std::string help = app.help();
  EXPECT_NE(help.find("Использование: prog FILE [ПАРАМЕТРЫ]"), std::string::npos) << help;
  EXPECT_NE(help.find("--kind {a,bc}"), std::string::npos) << help;
  EXPECT_NE(help.find(std::string(30, 'x') + "\n" + std::string(36, ' ') + std::string(50, 'y') +
                      " (1..300)\n"),
            std::string::npos)
      << help;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(opt::displayWidth(line), 100u) << line;
}

// CLI11 reads "/x" as an option where Windows-style options are allowed, its default on Windows;
// the programs' options are written with "-" only, so a path with forward slashes is a value
// there too. The App starts as CLI11 starts it on Windows.
TEST(CliOptions, AbsolutePathsWithSlashesAreValues) {
  CLI::App app{"test", "prog"};
  app.allow_windows_style_options(true);
  opt::configure(app);
  std::string file, port;
  app.add_option("FILE", file, "the file");
  app.add_option("--port", port, "the port");
  const Outcome o = parse(app, {"/data/calls.txt", "--port", "/dev/ttyUSB0"});
  EXPECT_EQ(o.status, -1) << o.error;
  EXPECT_EQ(file, "/data/calls.txt");
  EXPECT_EQ(port, "/dev/ttyUSB0");
}

TEST(CliOptions, VersionIsPrintedOnStdoutWithoutACommand) {
  CLI::App app{"test", "prog"};
  opt::configure(app, "9.87");
  app.add_subcommand("run", "a command");
  app.require_subcommand(1);
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  const Outcome o = parse(app, {"--version"});
  std::cout.rdbuf(old);
  EXPECT_EQ(o.status, 0) << o.error;
  EXPECT_EQ(out.str(), "prog 9.87\n");
  EXPECT_EQ(o.error, "");
  EXPECT_NE(app.help().find("--version"), std::string::npos);
  CLI::App plain{"test", "prog"};
  opt::configure(plain);
  EXPECT_EQ(parse(plain, {"--version"}).status, 2) << "no version given, no --version option";
}

// CLI11's own words, which the programs never show: its labels, its value names, its default
// texts of the help and version options, and the words of its messages for a wrong command line.
constexpr std::string_view kCliElevenWords[] = {
    "Usage",    "OPTIONS",    "Options",  "Positionals", "REQUIRED", "SUBCOMMAND", "Subcommands",
    "TEXT",     "Excludes",   "Needs",    "Print this",  "Display",  "expected",   "required",
    "argument", "convert",    "excludes", "requires",    "At least", "At Most",    "missing",
    "allowed",  "subcommand", "Run with", "flag",        "Expected", "following"};

std::string englishIn(const std::string& text) {
  std::string found;
  for (const std::string_view word : kCliElevenWords)
    if (text.find(word) != std::string::npos) found += " \"" + std::string(word) + "\"";
  return found;
}

// A program shaped as kordel-cli is: options of its own, commands, a command with commands.
struct Program {
  CLI::App app{"test", "prog"};
  std::string file, port, other;
  bool titles = false, noTitles = false, needy = false;
  std::vector<int> pair;
  Program() {
    opt::configure(app, "1.0");
    CLI::App* run = opt::addCommand(app, "run", "a command");
    run->add_option("FILE", file, "the file")->required();
    run->add_option("--port", port, "the port");
    run->add_option("--other", other, "an option of CLI11's value name");
    auto* on = run->add_flag("--titles", titles, "titles");
    run->add_flag("--no-titles", noTitles, "no titles")->excludes(on);
    run->add_flag("--needy", needy, "needs the port")->needs("--port");
    opt::integers(*run, "--pair", pair, 2, "two numbers", 0, 9);
    CLI::App* db = opt::addCommand(app, "db", "commands of its own");
    opt::addCommand(*db, "import", "a command of a command");
    db->require_subcommand(1);
    app.require_subcommand(1);
  }
};

// Every wrong command line CLI11 itself refuses is said in Russian, names the help of the
// command in hand, and ends with status 2, as before it was said in Russian.
TEST(CliOptions, CliElevenRefusalsAreSaidInRussianWithStatusTwo) {
  const struct Case {
    std::vector<std::string> args;
    std::string said;     // after "prog: "
    std::string command;  // whose help is named
  } cases[] = {
      {{}, "не указана команда.", "prog"},
      {{"db"}, "не указана команда.", "prog db"},
      {{"run"}, "не указан обязательный аргумент FILE.", "prog run"},
      {{"run", "f", "--colour"}, "неизвестный параметр или лишний аргумент: --colour.", "prog run"},
      {{"run", "f", "g", "g"}, "неизвестные параметры или лишние аргументы: g g.", "prog run"},
      {{"fetch"}, "не указана команда.", "prog"},
      {{"run", "f", "--port"}, "--port: не указано значение ТЕКСТ.", "prog run"},
      {{"run", "f", "--other"}, "--other: не указано значение ТЕКСТ.", "prog run"},
      {{"run", "f", "--titles", "--no-titles"},
       "--titles и --no-titles не указываются вместе.",
       "prog run"},
      {{"run", "f", "--needy"}, "--needy указывается только вместе с --port.", "prog run"},
      {{"run", "f", "--pair", "5"}, "--pair: нужно значений не меньше 2, указано 1.", "prog run"},
      {{"run", "f", "--titles=maybe"}, "--titles: значение \"maybe\" не подходит.", "prog run"},
      {{"db", "import", "--colour"},
       "неизвестный параметр или лишний аргумент: --colour.",
       "prog db import"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Program p;
    const Outcome o = parse(p.app, c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.error, "prog: " + c.said + "\nСправка: " + c.command + " --help\n");
    EXPECT_EQ(englishIn(o.error), "");
  }
}

// The help of a program and of each of its commands holds none of CLI11's words, and the
// descriptions begin in one column whatever letters the left column holds (UTF-8 is counted in
// characters, not bytes).
TEST(CliOptions, HelpOfEveryCommandIsInRussianAndAligned) {
  Program p;
  p.app.get_subcommand("run")->add_option("--data", p.other, "файл")->type_name("ФАЙЛ");
  std::vector<std::string> helps = {p.app.help()};
  for (const CLI::App* command : p.app.get_subcommands({})) {
    helps.push_back(command->help("prog"));
    for (const CLI::App* inner : command->get_subcommands({}))
      helps.push_back(inner->help("prog " + command->get_name()));
  }
  ASSERT_EQ(helps.size(), 4u);
  for (const std::string& help : helps) {
    SCOPED_TRACE(help);
    EXPECT_EQ(englishIn(help), "");
    EXPECT_NE(help.find("Использование: prog"), std::string::npos);
    EXPECT_NE(help.find("Параметры:\n  -h,--help"), std::string::npos)
        << "the help option stands with the other options";
  }
  EXPECT_NE(helps[0].find("Команды:\n  run"), std::string::npos);
  EXPECT_NE(helps[2].find("Команды:\n  import"), std::string::npos);
  const std::string& run = helps[1];
  for (const std::string row : {"  --data ФАЙЛ", "  --port ТЕКСТ", "  FILE ТЕКСТ (обязательно)"}) {
    const std::size_t at = run.find(row);
    ASSERT_NE(at, std::string::npos) << row;
    const std::string line = run.substr(at, run.find('\n', at) - at);
    const std::size_t text = line.find_first_not_of(' ', row.size());
    ASSERT_NE(text, std::string::npos) << line;
    EXPECT_EQ(opt::displayWidth(line.substr(0, text)), opt::Formatter::kColumn) << line;
  }
}

// A message of a shape the program does not know is kept whole behind a Russian lead.
TEST(CliOptions, AnUnknownRefusalKeepsItsTextBehindARussianLead) {
  EXPECT_EQ(opt::russianParseError(CLI::HorribleError("odd state")),
            "ошибка в командной строке (odd state)");
  EXPECT_EQ(opt::russianParseError(CLI::RequiredError("Exactly 1 option from [--a, --b]")),
            "ошибка в командной строке (Exactly 1 option from [--a, --b] is required)");
}

}  // namespace
