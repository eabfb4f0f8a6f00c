/*
 * Walks a CLI11 command tree and writes it as two texts, a roff man page and a set of bash array
 * assignments. ManPage and CompletionTable each hand one string down a recursion (Command, Table)
 * that appends a command before its subcommands and lengthens the path by a name per level. Both
 * take options and positionals from Shown, so what it leaves out is absent from both texts.
 * Descriptions and option names go through Roff before the font escapes are put around them,
 * because Roff would turn those backslashes into printed ones.
 */
#include "HelpExport.h"

#include <functional>
#include <vector>

#include "foundation/Version.h"

namespace zv::tool {
namespace {

std::vector<CLI::App*> Subcommands(CLI::App* app) {
  // Without a filter CLI11 returns just the subcommands parsed on this command line; the
  // always-true filter gives every registered one.
  return app->get_subcommands([](CLI::App*) { return true; });
}

// The options shown in help: hidden ones (no group) are left out.
std::vector<const CLI::Option*> Shown(CLI::App* app, bool positional) {
  std::vector<const CLI::Option*> shown;
  for (const CLI::Option* option : const_cast<const CLI::App*>(app)->get_options()) {
    // nonpositional() is true once an option has a short or long name, so an option that also has
    // a positional name is listed with the options and never twice.
    if (option->get_group().empty() || option->nonpositional() == positional) continue;
    shown.push_back(option);
  }
  return shown;
}

// Text as roff reads it: backslashes doubled, a line starting with '.' or '\'' kept text.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // The \& prints nothing but moves the character off the line start, where roff would take the
    // line for a request and drop it: ".conf" becomes "\&.conf".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // \e prints a backslash, and \- a real minus; a bare - may be set as a hyphen, which does not
    // work when an option is copied from the page.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    lineStart = c == '\n';
  }
  return out;
}

// "-o, --output" in bold, with its value's type in italics.
std::string OptionTerm(const CLI::Option* option) {
  std::string names = option->get_name(false, true);  // "-o,--output"
  std::string term;
  size_t start = 0;
  // The <= lets the last name, which has no comma after it, end the loop: "-o,--output" has 11
  // characters, gives "-o" with start moved to 3, then "--output" with start moved to 12.
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    if (!term.empty()) term += ", ";
    term += "\\fB" + Roff(names.substr(start, comma - start)) + "\\fR";
    start = comma + 1;
  }
  // A flag expects at most 0 values, so no type name follows it.
  if (option->get_expected_max() != 0) term += " \\fI" + Roff(option->get_type_name()) + "\\fR";
  return term;
}

// get_name() gives the first long name if there is one, so "-h,--help" is matched as "--help",
// while -C matches only as long as it has no long name. Command skips these two since ManPage
// describes them once for the whole tool; Table keeps them, so they can be completed after any
// command.
bool Common(const CLI::Option* option) {
  const std::string name = option->get_name();
  return name == "-C" || name == "--help";
}

std::string Usage(CLI::App* command, const std::string& path) {
  std::string usage = "\\fBzvreport " + Roff(path) + "\\fR";
  if (!Subcommands(command).empty()) usage += " \\fICOMMAND\\fR";
  // This counts the common options too, so [OPTIONS] can appear for a command that lists none of
  // its own.
  if (!Shown(command, false).empty()) usage += " [\\fIOPTIONS\\fR]";
  for (const CLI::Option* positional : Shown(command, true)) {
    const std::string name = "\\fI" + Roff(positional->get_name(true)) + "\\fR";
    usage += positional->get_required() ? " " + name : " [" + name + "]";
  }
  return usage;
}

void Command(CLI::App* command, const std::string& path, std::string* out) {
  *out += ".SS \"" + path + "\"\n" + Usage(command, path) + "\n.br\n" +
          Roff(command->get_description()) + "\n";
  for (const CLI::Option* positional : Shown(command, true))
    *out += ".TP\n\\fI" + Roff(positional->get_name(true)) + "\\fR\n" +
            Roff(positional->get_description()) + "\n";
  for (const CLI::Option* option : Shown(command, false)) {
    if (Common(option)) continue;
    std::string text = option->get_description();
    if (!option->get_default_str().empty()) text += " (default: " + option->get_default_str() + ")";
    *out += ".TP\n" + OptionTerm(option) + "\n" + Roff(text) + "\n";
  }
  for (CLI::App* sub : Subcommands(command))
    Command(sub, path + " " + sub->get_name(), out);
}

// "'word' 'word'", for one array element.
std::string Words(const std::vector<std::string>& words) {
  // Nothing is escaped here, so a word must hold no space and no single quote. An empty list gives
  // ''.
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  return "'" + joined + "'";
}

void Table(CLI::App* command, const std::string& path, std::string* out) {
  std::vector<std::string> subs, options, values, positionals;
  for (CLI::App* sub : Subcommands(command)) subs.push_back(sub->get_name());
  for (const CLI::Option* option : Shown(command, false)) {
    const std::string names = option->get_name(false, true);
    size_t start = 0;
    while (start <= names.size()) {
      size_t comma = names.find(',', start);
      if (comma == std::string::npos) comma = names.size();
      options.push_back(names.substr(start, comma - start));
      // Each spelling of an option is entered by itself, so both "-o" and "--output" are found as
      // taking a value.
      if (option->get_expected_max() != 0) values.push_back(options.back());
      start = comma + 1;
    }
  }
  for (const CLI::Option* positional : Shown(command, true))
    positionals.push_back(positional->get_name(true));
  // The quotes keep a path with spaces as one key, as in ['zvreport config set']=, and the +=
  // below adds that entry without losing those of other commands.
  const std::string key = "['" + path + "']=";
  *out += "_zvreport_commands+=(" + key + Words(subs) + ")\n";
  *out += "_zvreport_options+=(" + key + Words(options) + ")\n";
  *out += "_zvreport_values+=(" + key + Words(values) + ")\n";
  *out += "_zvreport_positionals+=(" + key + Words(positionals) + ")\n";
  for (CLI::App* sub : Subcommands(command))
    Table(sub, path + " " + sub->get_name(), out);
}

}  // namespace

std::string ManPage(CLI::App* app, const std::string& date) {
  // The description's first line is the name line ("zvreport: what it does."), the rest the
  // description.
  std::string description = app->get_description();
  std::string summary = description.substr(0, description.find('\n'));
  // A description of one line is as long as its summary; the size check keeps substr from throwing
  // for a start past the end.
  description = description.size() > summary.size() ? description.substr(summary.size() + 1) : "";
  if (summary.rfind("zvreport: ", 0) == 0) summary = summary.substr(10);
  if (!summary.empty() && summary.back() == '.') summary.pop_back();

  std::string out = ".\\\" Written by `zvreport help --man` from the tool's command line.\n";
  out += ".TH ZVREPORT 1 \"" + date + "\" \"zvreport " + zv::foundation::Version() +
         "\" \"User Commands\"\n";
  out += ".SH NAME\nzvreport \\- " + Roff(summary) + "\n";
  out += ".SH SYNOPSIS\n\\fBzvreport\\fR [\\fB\\-C\\fR \\fIDIR\\fR] \\fICOMMAND\\fR "
         "[\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n.br\n\\fBzvreport\\fR \\fB\\-\\-version\\fR\n";
  out += ".SH DESCRIPTION\n" + Roff(description) + "\n";
  out += ".SH OPTIONS\nEvery command takes \\fB\\-C\\fR and \\fB\\-h\\fR, "
         "\\fB\\-\\-help\\fR as well.\n";
  for (const CLI::Option* option : Shown(app, false))
    out += ".TP\n" + OptionTerm(option) + "\n" + Roff(option->get_description()) + "\n";
  out += ".SH COMMANDS\n";
  for (CLI::App* command : Subcommands(app)) Command(command, command->get_name(), &out);
  out += ".SH \"EXIT STATUS AND REMOTE SITES\"\n";
  // The footer's two paragraphs: remote sites, then the exit codes.
  const std::string footer = app->get_footer();
  // The first part keeps its newline (codes + 1), because .PP is a request only at the start of a
  // line.
  const size_t codes = footer.find("\nExit codes:");
  if (codes == std::string::npos)
    out += Roff(footer);
  else
    out += Roff(footer.substr(0, codes + 1)) + ".PP\n" + Roff(footer.substr(codes + 1));
  out += ".SH FILES\n"
         ".TP\n\\fI/etc/zvreport/zvreport.conf\\fR\n"
         "The settings of the station's service, zvreport.service (\\fBzvreport config check\\fR).\n"
         ".TP\n\\fI/var/lib/zvreport\\fR\n"
         "The service's folder: report.dat and the archive. Removing or purging the package "
         "leaves it.\n"
         ".TP\n\\fI~/.config/zvreport/zvreport.ini\\fR, \\fI~/.local/state/zvreport/zvreport.log\\fR\n"
         "The tool's logger settings and log.\n";
  out += ".SH \"SEE ALSO\"\n\\fBsystemctl\\fR(1), \\fBjournalctl\\fR(1), "
         "\\fI/usr/share/doc/zvreport\\fR\n";
  return out;
}

std::string CompletionTable(CLI::App* app) {
  std::string out = "# Written by `zvreport help --completion` from the tool's command line.\n"
                    "declare -gA _zvreport_commands _zvreport_options _zvreport_values "
                    "_zvreport_positionals\n";
  Table(app, "zvreport", &out);
  return out;
}

}  // namespace zv::tool
