// KeptDescriptors: the process-wide count of descriptors that files keep open from one read to
// the next (a local read handle's KeptFile, a remote site's cache file), against a bound, so
// that handles held open by report connections (up to 256 each) cannot take the descriptors
// the rest of the process needs. A file takes a slot before it keeps a descriptor and gives it
// back when it closes that descriptor; a file that finds no slot free opens, reads and closes
// per read and tries again at its next read. A descriptor is never taken from the file that
// keeps it: slots come free only as their own files close.
//
// Static: no object, one atomic count. Any thread. The bound is fixed for the process but for
// tests, which set it before the files they read are opened.
#pragma once

namespace zv::platform {

class KeptDescriptors {
 public:
  static constexpr int kDefaultBound = 128;

  // Takes a slot: true when fewer than Bound() were taken.
  static bool TryTake();
  // Gives back a slot that TryTake gave.
  static void GiveBack();
  // The most slots taken at once.
  static int Bound();
  // The slots taken now.
  static int Taken();
  // Sets the bound (kDefaultBound when bound < 0). For tests only.
  static void SetBoundForTest(int bound);
};

}  // namespace zv::platform
