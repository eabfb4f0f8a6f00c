// A host that opens the report browser through the shared library, modeless, and closes it:
// prints "browser opened", or "no browser" when the library has none (its log says why).
#include <cstdio>

#include "zvreport/ZvReport.h"

namespace {
class Host : public CZvReport {
 public:
  int OnSessionStart() override { return 0; }
  int OnQueryPrune() override { return 0; }
};
}  // namespace

int main(int argc, char** argv) {
  Host host;
  if (argc > 1 && host.Create(argv[1], 7) != 1) return 2;
  if (host.Dlg_Create(nullptr) != 1) {
    puts("no browser");
    return 1;
  }
  host.Dlg_Destroy();
  puts("browser opened");
  return 0;
}
