#include "ServeConfigFile.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ReadCommands.h"
#include "ServeCommandLine.h"
#include "platform/IniProfile.h"

namespace zv::tool {
namespace {

using zv::platform::IniLine;
using zv::platform::IniProfile;

constexpr const char* kSection = "serve";

// The options of serve that are settings: every one with a long name but --config and --help.
std::vector<CLI::Option*> Settings(CLI::App* serve) {
  std::vector<CLI::Option*> settings;
  for (CLI::Option* option : serve->get_options()) {
    if (option->get_lnames().empty()) continue;
    const std::string& name = option->get_lnames().front();
    if (name != "config" && name != "help") settings.push_back(option);
  }
  return settings;
}

std::string KeyOf(const CLI::Option* option) { return option->get_lnames().front(); }

CLI::Option* FindSetting(const std::vector<CLI::Option*>& settings, const std::string& key) {
  for (CLI::Option* option : settings)
    if (strcasecmp(KeyOf(option).c_str(), key.c_str()) == 0) return option;
  return nullptr;
}

bool TakesSeveral(const CLI::Option* option) { return option->get_items_expected_max() > 1; }

// A value as the option takes it: one text, or for an option of several values each of those
// separated by commas or blanks.
std::vector<std::string> Values(const CLI::Option* option, const std::string& value) {
  if (!TakesSeveral(option)) return {value};
  std::vector<std::string> values;
  size_t begin = 0;
  while ((begin = value.find_first_not_of(", \t", begin)) != std::string::npos) {
    const size_t end = value.find_first_of(", \t", begin);
    values.push_back(value.substr(begin, end == std::string::npos ? end : end - begin));
    begin = end;
  }
  return values;
}

// Gives the option these values and runs its conversion and checks (which store the value).
// Empty when they are good, else the reason.
std::string Give(CLI::Option* option, const std::vector<std::string>& values) {
  option->clear();
  option->add_result(values);
  try {
    option->run_callback();
  } catch (const CLI::Error& e) {
    std::string reason = e.what();
    const std::string prefix = option->get_name() + ": ";
    if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    return reason;
  }
  return {};
}

// Checks one value of the option and puts back what it held before.
std::string Check(CLI::Option* option, const std::vector<std::string>& values) {
  const std::vector<std::string> before = option->results();
  std::string reason = Give(option, values);
  option->clear();
  if (!before.empty()) Give(option, before);
  return reason;
}

std::string KeyList(const std::vector<CLI::Option*>& settings) {
  std::string list;
  for (const CLI::Option* option : settings) list += (list.empty() ? "" : ", ") + KeyOf(option);
  return list;
}

// One error line: PATH:LINE: reason.
int Refuse(const std::string& path, int line, const std::string& reason) {
  fprintf(stderr, "%s:%d: %s\n", path.c_str(), line, reason.c_str());
  return kExitUsage;
}

}  // namespace

int ApplyConfigFile(CLI::App* serve, const std::string& path, ConfigLines* lines) {
  std::vector<IniLine> file;
  if (!IniProfile::ReadLines(path.c_str(), &file)) {
    fprintf(stderr, "%s: cannot read the configuration file: %s\n", path.c_str(),
            strerror(errno));
    return kExitUsage;
  }
  const std::vector<CLI::Option*> settings = Settings(serve);
  std::map<CLI::Option*, std::vector<const IniLine*>> given;
  for (const IniLine& line : file) {
    if (strcasecmp(line.section.c_str(), kSection) != 0) {
      return Refuse(path, line.number,
                    line.section.empty()
                        ? "'" + (line.key.empty() ? line.value : line.key) +
                              "' is outside the [serve] section"
                        : "unknown section [" + line.section + "] (the settings go in [serve])");
    }
    if (line.key.empty()) return Refuse(path, line.number, "not a KEY = VALUE line");
    CLI::Option* option = FindSetting(settings, line.key);
    if (option == nullptr) {
      return Refuse(path, line.number,
                    "unknown key '" + line.key + "' (the keys: " + KeyList(settings) + ")");
    }
    std::vector<const IniLine*>& before = given[option];
    if (!before.empty() && !TakesSeveral(option)) {
      return Refuse(path, line.number, "'" + KeyOf(option) + "' is set already on line " +
                                           std::to_string(before.front()->number));
    }
    // An empty value would read as 0 or as nothing: the default is had by leaving the key out.
    const std::vector<std::string> values = Values(option, line.value);
    if (line.value.empty() || values.empty()) {
      return Refuse(path, line.number,
                    KeyOf(option) + ": no value (comment the line out for the default)");
    }
    const std::string reason = Check(option, values);
    if (!reason.empty()) return Refuse(path, line.number, KeyOf(option) + ": " + reason);
    before.push_back(&line);
  }
  // All good: the file's values for what the command line left unset.
  for (const auto& [option, keyLines] : given) {
    if (lines != nullptr)
      for (const IniLine* line : keyLines) (*lines)[KeyOf(option)].push_back(line->number);
    if (option->count() > 0) continue;
    std::vector<std::string> values;
    for (const IniLine* line : keyLines) {
      const std::vector<std::string> more = Values(option, line->value);
      values.insert(values.end(), more.begin(), more.end());
    }
    const std::string reason = Give(option, values);
    if (!reason.empty()) return Refuse(path, keyLines.front()->number, reason);
  }
  return 0;
}

namespace {

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// What a setting is when the file leaves it unset: the default the option shows, else the
// one its help text names.
std::string DefaultOf(const CLI::Option* option) {
  if (!option->get_default_str().empty()) return option->get_default_str() + "  (default)";
  const std::string& help = option->get_description();
  const size_t at = help.find("default: ");
  if (at == std::string::npos) return "(not set)";
  return "(" + help.substr(at, help.find(')', at) - at) + ")";
}

int CheckFile(const std::string& path) {
  CLI::App serve;
  ServeOptions options;
  AddServeOptions(&serve, &options);
  ConfigLines lines;
  if (int refused = ApplyConfigFile(&serve, path, &lines)) return refused;
  printf("# %s: the settings of zvreport serve --config (its command line overrides them)\n",
         path.c_str());
  for (CLI::Option* option : Settings(&serve)) {
    const std::string key = KeyOf(option);
    const auto set = lines.find(key);
    if (set == lines.end()) {
      printf("%s = %s\n", key.c_str(), DefaultOf(option).c_str());
      continue;
    }
    std::vector<std::string> numbers;
    for (int number : set->second) numbers.push_back(std::to_string(number));
    printf("%s = %s  (%s %s)\n", key.c_str(), Join(option->results()).c_str(),
           numbers.size() == 1 ? "line" : "lines", Join(numbers).c_str());
  }
  return 0;
}

}  // namespace

void AddConfigCheckCommand(CLI::App* config, int* exitCode) {
  auto path = std::make_shared<std::string>(kServeConfigFile);
  auto* check = config->add_subcommand(
      "check", "Check the configuration file of zvreport serve and print the settings it gives");
  check->add_option("FILE", *path, "The file")->capture_default_str();
  check->callback([=] { *exitCode = CheckFile(*path); });
}

}  // namespace zv::tool
