// The Windows service's command line: taken apart as `kordel-cli service` gets it, and built so
// that the Windows C runtime gives `service run` back exactly the words it was registered with.
#include "app/cli/service_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kordel::cli {
namespace {

using Words = std::vector<std::string>;

// How the Microsoft C runtime (and CommandLineToArgvW) splits the arguments after the program's
// name: the reverse of quoteWindowsArgument, written from its documented rules.
Words splitWindowsArguments(const std::string& line) {
  Words words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';  // "" inside quotes: a quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        word.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) word += line[i++];
      }
    }
    words.push_back(word);
  }
  return words;
}

TEST(ServiceCommandLine, EachArgumentComesBackWhole) {
  const struct {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"COM1", "COM1"},
      {"--max-retry", "--max-retry"},
      {"", "\"\""},
      {"calls.txt", "calls.txt"},
      {"C:\\Звонки за март\\calls.txt", "\"C:\\Звонки за март\\calls.txt\""},
      {"C:\\data\\", "C:\\data\\"},                       // no blank: left as it is
      {"C:\\Мои данные\\", "\"C:\\Мои данные\\\\\""},     // the final backslash doubled
      {"a\\\\ b\\\\", "\"a\\\\ b\\\\\\\\\""},             // backslashes not before a quote stay
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},                       // a backslash before a quote
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cmd /c echo %KORDEL_ALARM_TEXT% >> C:\\log.txt",
       "\"cmd /c echo %KORDEL_ALARM_TEXT% >> C:\\log.txt\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(quoteWindowsArgument(c.word), c.quoted);
    EXPECT_EQ(splitWindowsArguments(c.quoted), Words{c.word});
  }
}

TEST(ServiceCommandLine, TheRegisteredLineGivesBackEveryWord) {
  const Words collect[] = {
      {},
      {"--port", "COM1", "--data", "calls.txt"},
      {"--port", "socket://10.0.0.5:4001", "--data", "D:\\АТС\\звонки марта.txt", "--titles"},
      {"--alarm-command", "cmd /c \"C:\\Program Files\\notify.cmd\" \"%KORDEL_ALARM_TEXT%\"",
       "--db", "host=db.office dbname=calls"},
      {"--data", "\\\\server\\share\\calls.txt", "--site", "Склад \"Север\"", "--db", ""},
  };
  const std::string program = "C:\\Program Files\\Kordel\\kordel-cli.exe";
  const std::string folder = "C:\\ProgramData\\Kordel\\Офис 2\\";
  for (const Words& args : collect) {
    const std::string line = serviceRunCommandLine(program, "Офис 2", folder, args);
    SCOPED_TRACE(line);
    // The program's name: in quotes, read up to the next quote.
    ASSERT_EQ(line.rfind("\"" + program + "\" ", 0), 0u);
    Words want = {"service", "run", "--name", "Офис 2", "--dir", folder};
    want.insert(want.end(), args.begin(), args.end());
    const Words got = splitWindowsArguments(line.substr(program.size() + 3));
    EXPECT_EQ(got, want);
    // And service run (the words after "service") takes them apart into the same service.
    const ServiceCommand c = parseServiceCommand(Words(got.begin() + 1, got.end()));
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.action, "run");
    EXPECT_EQ(c.name, "Офис 2");
    EXPECT_EQ(c.folder, folder);
    EXPECT_EQ(c.collectArgs, args);
  }
}

TEST(ServiceCommandLine, Parsing) {
  const struct {
    Words words;
    std::string action, name;
    std::optional<std::string> folder;
    Words collect;
    bool ok;
  } cases[] = {
      {{"install"}, "install", "Kordel", std::nullopt, {}, true},
      {{"install", "--port", "COM1"}, "install", "Kordel", std::nullopt, {"--port", "COM1"}, true},
      {{"install", "--name", "Офис", "--dir", "D:\\k", "--port", "COM2"},
       "install", "Офис", "D:\\k", {"--port", "COM2"}, true},
      {{"install", "--dir=D:\\k", "--name=Склад"}, "install", "Склад", "D:\\k", {}, true},
      // --name after a collect option is that option's business (collect refuses it).
      {{"install", "--port", "COM1", "--name", "X"}, "install", "Kordel", std::nullopt,
       {"--port", "COM1", "--name", "X"}, true},
      {{"remove"}, "remove", "Kordel", std::nullopt, {}, true},
      {{"remove", "--name", "Офис"}, "remove", "Офис", std::nullopt, {}, true},
      {{"run", "--name", "K", "--dir", "C:\\d", "--port", "COM1"}, "run", "K", "C:\\d",
       {"--port", "COM1"}, true},
      // Wrong command lines.
      {{}, "", "Kordel", std::nullopt, {}, false},
      {{"start"}, "start", "Kordel", std::nullopt, {}, false},
      {{"install", "--name"}, "install", "Kordel", std::nullopt, {}, false},
      {{"install", "--dir"}, "install", "Kordel", std::nullopt, {}, false},
      {{"install", "--dir", ""}, "install", "Kordel", std::nullopt, {}, false},
      {{"install", "--name", ""}, "install", "", std::nullopt, {}, false},
      {{"install", "--name", "a\\b"}, "install", "a\\b", std::nullopt, {}, false},
      {{"install", "--help"}, "install", "Kordel", std::nullopt, {"--help"}, false},
      {{"install", "--port", "COM1", "-h"}, "install", "Kordel", std::nullopt,
       {"--port", "COM1", "-h"}, false},
      {{"remove", "--port", "COM1"}, "remove", "Kordel", std::nullopt, {"--port", "COM1"}, false},
      {{"remove", "--dir", "C:\\d"}, "remove", "Kordel", "C:\\d", {}, false},
      {{"run", "--port", "COM1"}, "run", "Kordel", std::nullopt, {"--port", "COM1"}, false},
      {{"run", "--name", "K"}, "run", "K", std::nullopt, {}, false},
      {{"run", "--dir", "C:\\d"}, "run", "Kordel", "C:\\d", {}, false},
  };
  for (const auto& c : cases) {
    const ServiceCommand got = parseServiceCommand(c.words);
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(got.error.empty(), c.ok) << got.error;
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.name, c.name);
    if (c.ok) {
      EXPECT_EQ(got.folder, c.folder);
      EXPECT_EQ(got.collectArgs, c.collect);
    }
  }
}

TEST(ServiceCommandLine, ServiceNames) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"Kordel", true},
      {"Офис на Ленина", true},
      {"office-2_b.c", true},
      {std::string(80, 'k'), true},
      {std::string(81, 'k'), false},
      {"", false},
      {".", false},
      {"..", false},
      {" Kordel", false},
      {"Kordel ", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:", false},
      {"a*", false},
      {"a?", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\tb", false},
      {std::string("a\x7f", 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(validServiceName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace kordel::cli
