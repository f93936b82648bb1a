// What kordel-cli and pbxsim add to CLI11 for their options: whole numbers written in decimal
// or 0x.. hex (never octal), numbers, ranges and choices with plain messages, help texts
// wrapped to 100 columns, everything the user reads in Russian (CLI11's own words in the help
// and its messages for a wrong command line included), and the exit statuses (0 after --help,
// 2 for a wrong command line). Texts are UTF-8. Uses the C++ standard library and CLI11 only;
// it knows nothing of the PBX.
#pragma once

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <concepts>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace kordel::options {

// An optional sign, then decimal digits or "0x" and hex digits, in [min, max]. strtoll alone
// would take blanks, octal and a second sign.
inline std::optional<long long> parseInteger(const std::string& text, long long min,
                                             long long max) {
  std::string digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
  const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (hex) digits.erase(0, 2);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
              : std::isdigit(static_cast<unsigned char>(c))))
      return std::nullopt;
  errno = 0;
  const long long magnitude = std::strtoll(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE) return std::nullopt;
  const long long value = negative ? -magnitude : magnitude;
  if (value < min || value > max) return std::nullopt;
  return value;
}

// A finite decimal floating-point number in [min, max], nothing before or after it.
inline std::optional<double> parseNumber(const std::string& text, double min, double max) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

// Checks a whole number and hands it on in decimal, so that CLI11 converts it as written.
inline CLI::Validator wholeNumber(long long min, long long max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const auto n = parseInteger(text, min, max);
        if (!n)
          return "нужно целое число от " + std::to_string(min) + " до " + std::to_string(max) +
                 ", а не \"" + text + "\"";
        text = std::to_string(*n);
        return {};
      },
      "");
}

inline CLI::Validator number(double min, double max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        if (parseNumber(text, min, max)) return {};
        std::ostringstream os;
        os << "нужно число";
        if (min > -std::numeric_limits<double>::max() || max < std::numeric_limits<double>::max())
          os << " от " << min << " до " << max;
        os << " (дробная часть через точку), а не \"" << text << "\"";
        return os.str();
      },
      "");
}

inline CLI::Validator oneOf(std::vector<std::string> choices) {
  return CLI::Validator(
      [choices](std::string& text) -> std::string {
        for (const auto& c : choices)
          if (c == text) return {};
        return "нужно одно из значений " + CLI::detail::join(choices, ", ") + ", а не \"" + text +
               "\"";
      },
      "");
}

// " (min..max)" when the range is narrower than the target's type.
template <typename T>
std::string rangeNote(long long min, long long max) {
  if (min == static_cast<long long>(std::numeric_limits<T>::min()) &&
      max == static_cast<long long>(std::numeric_limits<T>::max()))
    return {};
  return " (" + std::to_string(min) + ".." + std::to_string(max) + ")";
}

template <typename T>
concept WholeNumberTarget = std::integral<T> &&
    (std::is_signed_v<T> || sizeof(T) < sizeof(long long));

// A whole number in [min, max] (by default the range of the target's type). The value goes
// through long long, so a byte-sized target takes "5" as 5, not as the character '5'.
template <WholeNumberTarget T, typename Target>
CLI::Option* integerInto(CLI::App& app, const std::string& name, Target& target,
                         const std::string& help, long long min, long long max) {
  return app
      .add_option_function<long long>(
          name, [&target](const long long& v) { target = static_cast<T>(v); },
          help + rangeNote<T>(min, max))
      ->type_name("N")
      ->transform(wholeNumber(min, max));
}
template <WholeNumberTarget T>
CLI::Option* integer(CLI::App& app, const std::string& name, T& target, const std::string& help,
                     long long min = std::numeric_limits<T>::min(),
                     long long max = static_cast<long long>(std::numeric_limits<T>::max())) {
  return integerInto<T, T>(app, name, target, help, min, max);
}
template <WholeNumberTarget T>
CLI::Option* integer(CLI::App& app, const std::string& name, std::optional<T>& target,
                     const std::string& help, long long min = std::numeric_limits<T>::min(),
                     long long max = static_cast<long long>(std::numeric_limits<T>::max())) {
  return integerInto<T, std::optional<T>>(app, name, target, help, min, max);
}

// Exactly `count` whole numbers in [min, max] after the name.
inline CLI::Option* integers(CLI::App& app, const std::string& name, std::vector<int>& target,
                             int count, const std::string& help, long long min, long long max) {
  return app.add_option(name, target, help + rangeNote<int>(min, max))
      ->type_name("N")
      ->expected(count)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->transform(wholeNumber(min, max));
}

// A number (fractions allowed) in [min, max].
inline CLI::Option* decimal(CLI::App& app, const std::string& name, double& target,
                            const std::string& help,
                            double min = -std::numeric_limits<double>::max(),
                            double max = std::numeric_limits<double>::max()) {
  return app.add_option(name, target, help)->type_name("X")->check(number(min, max));
}

// A text that must be one of `choices`; `Target` is std::string or std::optional<std::string>.
template <typename Target>
CLI::Option* choice(CLI::App& app, const std::string& name, Target& target,
                    std::vector<std::string> choices, const std::string& help) {
  const std::string valueName = "{" + CLI::detail::join(choices, ",") + "}";
  return app.add_option(name, target, help)->type_name(valueName)->check(oneOf(std::move(choices)));
}

// The width of a UTF-8 text on a terminal: one column a character (the help has no wide ones).
inline std::size_t displayWidth(const std::string& text) {
  std::size_t width = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

// CLI11's own value names (of options declared without one of their own) in Russian; any
// other name as it is.
inline std::string russianTypeName(const std::string& name) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"TEXT", "ТЕКСТ"}, {"INT", "N"}, {"UINT", "N"}, {"FLOAT", "X"}, {"BOOLEAN", "ДА|НЕТ"}};
  for (const auto& [english, russian] : kNames)
    if (name == english) return russian;
  return name;
}

// CLI11's layout with "Использование: NAME [POSITIONALS] [КОМАНДА] [ПАРАМЕТРЫ]", CLI11's own
// words in Russian, and help texts wrapped at word boundaries to fit 100 columns (counted in
// characters, not in the bytes of UTF-8). Commands are listed under the group they are given
// ("Команды").
class Formatter : public CLI::Formatter {
 public:
  static constexpr std::size_t kColumn = 36;  // where the descriptions begin
  static constexpr std::size_t kWidth = 100;  // the widest line

  Formatter() {
    column_width(kColumn);
    label("Usage", "Использование");
    label("OPTIONS", "ПАРАМЕТРЫ");
    label("SUBCOMMAND", "КОМАНДА");
    label("SUBCOMMANDS", "КОМАНДЫ");
    label("Positionals", "Аргументы");
    label("REQUIRED", "(обязательно)");
    label("Env", "переменная");
    label("Needs", "нужен");
    label("Excludes", "исключает");
    for (const char* name : {"TEXT", "INT", "UINT", "FLOAT", "BOOLEAN"})
      label(name, russianTypeName(name));
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string out = get_label("Usage") + ": " + name;
    for (const CLI::Option* o :
         app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
      out += " " + make_option_usage(o);
    if (!app->get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); }).empty())
      out += " " + get_label("SUBCOMMAND");
    return out + " [" + get_label("OPTIONS") + "]\n";
  }

  // A blank line between the description and the usage line.
  std::string make_description(const CLI::App* app) const override {
    const std::string d = CLI::Formatter::make_description(app);
    return d.empty() ? d : d + "\n";
  }

  std::string make_option(const CLI::Option* o, bool positional) const override {
    return row(make_option_name(o, positional) + make_option_opts(o), make_option_desc(o));
  }
  std::string make_option_desc(const CLI::Option* o) const override {
    return wrapped(o->get_description());
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    return row(sub->get_display_name(), wrapped(sub->get_description()));
  }

 private:
  // "  NAME", padded to the column (or alone on its line when it reaches the column), then the
  // description, each further line of it indented to the column.
  static std::string row(const std::string& name, const std::string& description) {
    std::string out = "  " + name;
    const std::size_t used = displayWidth(out);
    if (description.empty()) return out + "\n";
    out += used >= kColumn ? "\n" + std::string(kColumn, ' ') : std::string(kColumn - used, ' ');
    for (const char c : description) {
      out += c;
      if (c == '\n') out += std::string(kColumn, ' ');
    }
    return out + "\n";
  }

  // Lines of at most 100 columns after the left column.
  static std::string wrapped(const std::string& text) {
    const std::size_t room = kWidth - kColumn;
    std::istringstream words(text);
    std::string out, word;
    std::size_t used = 0;
    while (words >> word) {
      if (used > 0 && used + 1 + displayWidth(word) > room) {
        out += '\n';
        used = 0;
      } else if (used > 0) {
        out += ' ';
        ++used;
      }
      out += word;
      used += displayWidth(word);
    }
    return out;
  }
};

// CLI11's message for a wrong command line (English; the shapes below are those of CLI11 2.1,
// Debian 12's) said in Russian. Messages of the programs' own checks (numbers, choices, ...) are
// Russian already and pass as they are; a message of a shape not known here is kept whole
// behind a Russian lead, so that nothing of what went wrong is lost.
inline std::string russianParseError(const CLI::Error& error) {
  const std::string m = error.what();
  std::smatch g;
  const auto is = [&m, &g](const char* pattern) {
    return std::regex_match(m, g, std::regex(pattern));
  };
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    if (is("The following argument was not expected: (.*)"))
      return "неизвестный параметр или лишний аргумент: " + g.str(1);
    if (is("The following arguments were not expected: (.*)"))
      return "неизвестные параметры или лишние аргументы: " + g.str(1);
  } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    if (m == "A subcommand is required") return "не указана команда";
    if (is("Requires at least (\\d+) subcommands")) return "нужно команд не меньше " + g.str(1);
    if (is("(\\S+) is required")) return "не указан обязательный аргумент " + g.str(1);
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (is("(.*): 1 required (.*) missing"))
      return g.str(1) + ": не указано значение " + russianTypeName(g.str(2));
    if (is("(.*): (\\d+) required (.*) missing"))
      return g.str(1) + ": не указаны значения " + russianTypeName(g.str(3)) + " (нужно " +
             g.str(2) + ")";
    if (is("(.*): At least (\\d+) required but received (\\d+)"))
      return g.str(1) + ": нужно значений не меньше " + g.str(2) + ", указано " + g.str(3);
    if (is("(.*): At Most (\\d+) required but received (\\d+)"))
      return g.str(1) + ": нужно значений не больше " + g.str(2) + ", указано " + g.str(3);
    if (is("Expected exactly (\\d+) arguments to (.*), got (\\d+)"))
      return g.str(2) + ": нужно значений ровно " + g.str(1) + ", указано " + g.str(3);
    if (is("Expected at least (\\d+) arguments to (.*), got (\\d+)"))
      return g.str(2) + ": нужно значений не меньше " + g.str(1) + ", указано " + g.str(3);
    if (is("(.*) was given a disallowed flag override"))
      return g.str(1) + ": этот параметр не принимает значения";
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    if (is("(.*) excludes (.*)")) return g.str(1) + " и " + g.str(2) + " не указываются вместе";
  } else if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    if (is("(.*) requires (.*)")) return g.str(1) + " указывается только вместе с " + g.str(2);
  } else if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    if (is("Could not convert: (.*) = (.*)"))
      return g.str(1) + ": значение \"" + g.str(2) + "\" не подходит";
    if (is("The value (.*) is not an allowed value for (.*)"))
      return g.str(2) + ": значение \"" + g.str(1) + "\" не подходит";
    if (is("(.*): too many inputs for a flag"))
      return g.str(1) + ": этот параметр не принимает значения";
    if (is("(.*): Should be true/false or a number"))
      return g.str(1) + ": нужно true, false или число";
  } else if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    return m;  // "--name: " and the Russian text of the check
  }
  return "ошибка в командной строке (" + m + ")";
}

// The command whose help a wrong command line points to: the program and the commands given
// before the fault ("kordel-cli db import").
inline std::string commandPath(const CLI::App& app) {
  std::string path = app.get_name();
  const CLI::App* at = &app;
  for (;;) {
    const std::vector<CLI::App*> parsed = at->get_subcommands();
    if (parsed.empty()) return path;
    at = parsed.front();
    path += " " + at->get_name();
  }
}

// Sets up a program's App before its options and commands are added (commands take these
// settings over): the layout, the help option and (given a version) --version, the group of
// the options, the last of a repeated option counting, and options written with "-" only.
// CLI11 takes "/x" for an option on Windows, which would refuse every absolute path written
// with forward slashes there ("/data/calls.txt"); the programs' options begin with "-" on every
// platform.
inline void configure(CLI::App& app, const std::string& version = {}) {
  app.formatter(std::make_shared<Formatter>());
  app.option_defaults()->group("Параметры");
  app.set_help_flag("-h,--help", "Показать эту справку и выйти");
  if (!version.empty()) {
    app.set_version_flag("--version", app.get_name() + " " + version,
                         "Показать версию программы и выйти");
  }
  app.allow_windows_style_options(false);
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Adds a command (a subcommand of CLI11's) listed under "Команды". Its help option goes with
// its other options: CLI11 makes it before the command takes over the group of the options.
inline CLI::App* addCommand(CLI::App& app, const std::string& name,
                            const std::string& description) {
  CLI::App* command = app.add_subcommand(name, description)->group("Команды");
  if (CLI::Option* help = command->get_help_ptr(); help != nullptr)
    help->group(app.option_defaults()->get_group());
  return command;
}

// Parses the command line. Returns -1 to go on, or the exit status to end with: 0 after the
// help or the version was printed on stdout, 2 after the reason for a wrong command line was
// printed on stderr, in Russian, with the command whose help lists the options.
inline int parse(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
    return -1;
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << app.get_name() << ": " << russianParseError(e) << ".\nСправка: "
              << commandPath(app) << " --help\n";
    return 2;
  }
}

}  // namespace kordel::options
