#include "GlobalOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HelpExport.h"
#include "platform/FileIO.h"

namespace zv::tool {
namespace {

// Whether -C on this command makes a DIR that does not exist: on `config` (given before its
// name or after it), so that a station's folder can be set up before its first start.
bool MakesMissingFolder(CLI::App* command) {
  for (CLI::App* c = command; c != nullptr; c = c->get_parent())
    if (c->get_name() == "config") return true;
  return command->get_parent() == nullptr && command->got_subcommand("config");
}

// Makes dir (mode 0750, its missing parents as the umask has them) when it does not exist,
// saying so on stderr.
void MakeMissingFolder(const std::string& dir) {
  struct stat info;
  if (::stat(dir.c_str(), &info) == 0 || errno != ENOENT) return;
  if (!zv::platform::MakeFolders(dir.c_str()) || ::chmod(dir.c_str(), 0750) != 0)
    throw DirectoryError("cannot make directory '" + dir + "': " + strerror(errno));
  fprintf(stderr, "zvreport: made the directory %s\n", dir.c_str());
}

// Enters each folder in turn; an empty DIR leaves the folder as it is (as git does).
bool ChangeDirectories(const std::vector<std::string>& dirs, bool make) {
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    if (make) MakeMissingFolder(dir);
    if (::chdir(dir.c_str()) != 0)
      throw DirectoryError("cannot change to directory '" + dir + "': " + strerror(errno));
  }
  return true;
}

// -C on one command; the tool's own runs first, a subcommand's after it.
void AddDirectoryOption(CLI::App* command) {
  command
      ->add_option_function<std::vector<std::string>>(
          "-C",
          [command](const std::vector<std::string>& dirs) {
            return ChangeDirectories(dirs, MakesMissingFolder(command));
          },
          "Run as if started in DIR (report.dat and relative paths); config makes a missing DIR")
      ->type_name("DIR")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddDirectoryOptionEverywhere(CLI::App* command) {
  AddDirectoryOption(command);
  for (CLI::App* sub : command->get_subcommands([](CLI::App*) { return true; }))
    AddDirectoryOptionEverywhere(sub);
}

}  // namespace

void AddGlobalOptions(CLI::App* app, int* exitCode) {
  auto topic = std::make_shared<std::string>();
  auto* help = app->add_subcommand("help", "Print this help, or the help of COMMAND");
  help->add_option("COMMAND", *topic, "A command, such as config");
  // For the build: the man page and the completion table (HelpExport.h), hidden.
  auto manDate = std::make_shared<std::string>();
  auto completion = std::make_shared<bool>(false);
  help->add_option("--man", *manDate, "Print the man page, dated DATE")->group("");
  help->add_flag("--completion", *completion, "Print the bash completion's table")->group("");
  help->callback([app, topic, exitCode, manDate, completion] {
    if (!manDate->empty() || *completion) {
      printf("%s", !manDate->empty() ? ManPage(app, *manDate).c_str() : CompletionTable(app).c_str());
      return;
    }
    // Straight from the formatter: App::help would show the help of `help` itself, the
    // command being run.
    if (topic->empty()) {
      printf("%s", app->get_formatter()->make_help(app, "zvreport", CLI::AppFormatMode::Normal).c_str());
      return;
    }
    CLI::App* command = nullptr;
    try {
      command = app->get_subcommand(*topic);
    } catch (const CLI::OptionNotFound&) {
    }
    if (command == nullptr || command->get_name() == "help") {
      fprintf(stderr, "zvreport: no command '%s' (zvreport help lists them)\n", topic->c_str());
      *exitCode = 1;
      return;
    }
    printf("%s", command->get_formatter()
                     ->make_help(command, "zvreport " + command->get_name(), CLI::AppFormatMode::Normal)
                     .c_str());
  });
  AddDirectoryOptionEverywhere(app);
}

}  // namespace zv::tool
