// The index.html of an exported session: a page that opens from the unpacked zip without a
// server and shows the session as the web viewer does (its look is the viewer's app.css). The
// session's data is embedded in the page, since a browser fetches nothing from a file:// page;
// the pictures and the background are the files beside it. The page is made in three parts,
// so that the session's data, which may be long, is written a piece at a time: the part before
// the data, the data's JSON (each piece through ScriptJson), the part after it. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zv::tool {

// The page's data is the JSON (as DumpJson writes it) of {"site", "date", "time", "events",
// "sensors", "filters" (as the tool's --json prints them), "pictures" (the numbers in
// pictures/), "background" (whether background.jpg is there), "incomplete" (why it may be
// incomplete, or "")}. Every text of it stays text: the JSON is embedded so that nothing in it
// can end its script element, and the page's policy runs its own script and style only.
struct ExportPageParts {
  std::string before;  // up to the data
  std::string after;   // from the data on
};
ExportPageParts ExportPage();

// Appends JSON text (a piece of the data, cut anywhere outside an escape) to *out so that it
// cannot end the script element it sits in: '<', '>' and '&' only ever appear inside its
// strings, where \u escapes say the same.
void ScriptJson(std::string_view json, std::string* out);

}  // namespace zv::tool
