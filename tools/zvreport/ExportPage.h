// The index.html of an exported session: a page that opens from the unpacked zip without a
// server and shows the session as the web viewer does (its look is the viewer's app.css). The
// session's data is embedded in the page, since a browser fetches nothing from a file:// page;
// the pictures and the background are the files beside it. Pure function; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zv::tool {

// session: {"site", "date", "time", "events", "sensors", "filters" (as the tool's --json
// prints them), "pictures" (the numbers in pictures/), "background" (whether background.jpg
// is there), "incomplete" (why it may be incomplete, or "")}. Every text of it stays text:
// the JSON is embedded so that nothing in it can end its script element, and the page's
// policy runs its own script and style only.
std::string ExportPage(const nlohmann::json& session);

}  // namespace zv::tool
