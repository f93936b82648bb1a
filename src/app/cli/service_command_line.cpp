/*
 * Parses, checks and rebuilds the command line of the Windows service without making any Windows
 * call. parseServiceCommand splits the words after "service" into a ServiceCommand: leading
 * --name/--dir options, then collect arguments kept word for word. It reports the first problem in
 * `error` and never throws. serviceRunCommandLine turns the parsed name, folder and collect
 * arguments back into the one line the service manager will start. It uses quoteWindowsArgument so
 * that the manager hands each word back unchanged.
 */
#include "app/cli/service_command_line.h"

#include <algorithm>
#include <cstddef>

namespace kordel::cli {

// Callers must check `error` before using any other field; it holds at most one message, the first
// one found.
ServiceCommand parseServiceCommand(const std::vector<std::string>& words) {
  ServiceCommand c;
  if (words.empty()) {
    c.error = "не указано действие: install, remove или run";
    return c;
  }
  c.action = words[0];
  if (c.action != "install" && c.action != "remove" && c.action != "run") {
    c.error = "неизвестное действие: " + c.action + " (install, remove или run)";
    return c;
  }
  // c.name already holds the default name, so this flag is the only sign that --name was given
  // explicitly, which `run` requires.
  bool named = false;
  std::size_t i = 1;
  // Option reading stops at the first word that is not --name or --dir. For install --dir D -p
  // COM1 --name X, the folder is D and collectArgs is {-p, COM1, --name, X}.
  while (i < words.size()) {
    const std::string& w = words[i];
    std::string key, value;
    if (w == "--name" || w == "--dir") {
      if (i + 1 >= words.size()) {
        c.error = "после " + w + " нужно значение";
        return c;
      }
      key = w;
      value = words[i + 1];
      i += 2;
    } else if (w.starts_with("--name=") || w.starts_with("--dir=")) {
      // The first '=' splits the word, so the value may itself contain '=': --dir=a=b gives the
      // folder "a=b".
      const std::size_t eq = w.find('=');
      key = w.substr(0, eq);
      value = w.substr(eq + 1);
      i += 1;
    } else {
      break;
    }
    // A repeated option simply overwrites the earlier value, so the last --name or --dir wins.
    if (key == "--name") {
      c.name = value;
      named = true;
    } else {
      if (value.empty()) {
        c.error = "--dir: пустое имя папки";
        return c;
      }
      c.folder = value;
    }
  }
  c.collectArgs.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  // The checks run in this order and only the first failure is kept; the name is checked even when
  // it is the default.
  if (!validServiceName(c.name)) {
    c.error = "недопустимое имя службы \"" + c.name +
              "\": от 1 до 80 знаков, без \\ / : * ? \" < > | и пробелов по краям";
  } else if (std::find(c.collectArgs.begin(), c.collectArgs.end(), "--help") != c.collectArgs.end() ||
             std::find(c.collectArgs.begin(), c.collectArgs.end(), "-h") != c.collectArgs.end()) {
    c.error = "параметры collect для службы: kordel-cli collect --help";
  } else if (c.action == "remove" && !c.collectArgs.empty()) {
    c.error = "service remove принимает только --name, а не \"" + c.collectArgs[0] + "\"";
  } else if (c.action == "remove" && c.folder) {
    c.error = "service remove принимает только --name (папка службы остается как есть)";
  } else if (c.action == "run" && (!named || !c.folder)) {
    c.error = "service run запускает диспетчер служб Windows с --name и --dir; "
              "зарегистрируйте службу командой service install";
  }
  return c;
}

bool validServiceName(const std::string& name) {
  // size() counts bytes, so the 80 limit applies to UTF-8 bytes, not characters.
  if (name.empty() || name.size() > 80 || name == "." || name == "..") return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (const char ch : name) {
    const auto u = static_cast<unsigned char>(ch);
    // Only ASCII control bytes are refused; bytes of 0x80 and above pass, so UTF-8 letters are
    // allowed.
    if (u < 0x20 || u == 0x7f) return false;
    switch (ch) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string quoteWindowsArgument(const std::string& word) {
  // An empty word falls through to the quoting path and becomes "", so it stays a separate
  // argument.
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char ch : word) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    if (ch == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += ch;
  }
  // Backslashes before the closing quote are doubled, so that it stays a closing quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windowsCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += quoteWindowsArgument(w);
  }
  return line;
}

std::string serviceRunCommandLine(const std::string& program, const std::string& name,
                                  const std::string& folder,
                                  const std::vector<std::string>& collectArgs) {
  // The program name sits at index 0 only to keep the words together; the loop below starts at 1
  // and quotes it by its own rule.
  std::vector<std::string> words = {program, "service", "run", "--name", name, "--dir", folder};
  words.insert(words.end(), collectArgs.begin(), collectArgs.end());
  // The program's own name is read by other rules (up to the next quote, backslashes as they
  // are): it is always quoted, and a file name holds no quote.
  std::string line = "\"" + program + "\"";
  for (std::size_t i = 1; i < words.size(); ++i) line += ' ' + quoteWindowsArgument(words[i]);
  return line;
}

std::string serviceUsage() {
  return "Служба Windows, собирающая звонки (kordel-cli collect без конца):\n"
         "  kordel-cli service install [--name ИМЯ] [--dir ПАПКА] [параметры collect...]\n"
         "      зарегистрировать службу (запуск автоматический). ИМЯ - Kordel по умолчанию;\n"
         "      ПАПКА - рабочая папка службы с KordelOut.cfg, файлом данных и журналом\n"
         "      kordel-service.log, по умолчанию ProgramData\\Kordel\\ИМЯ. --name и --dir\n"
         "      идут первыми, за ними - параметры collect (kordel-cli collect --help).\n"
         "  kordel-cli service remove [--name ИМЯ]\n"
         "      остановить и удалить службу (файлы ее папки остаются).\n"
         "  kordel-cli service run --name ИМЯ --dir ПАПКА [параметры collect...]\n"
         "      так службу запускает диспетчер служб Windows.\n"
         "Запуск и остановка: net start ИМЯ, net stop ИМЯ (от имени администратора).\n";
}

}  // namespace kordel::cli
