// The smallest host of an archive's write side for tests: a storage client that accepts every
// session and refuses every start-up pruning. Used on the test's thread only.
#pragma once

#include "clientprovider/ZvReportStorageClient.h"

namespace zv::test {

class StorageHost : public CZvReportStorageClient {
 public:
  int OnSessionStart() override { return 1; }
  int OnQueryPrune() override { return 0; }
};

}  // namespace zv::test
