// Symbol export for libzvreport.so. The library is built with hidden visibility; only the
// classes a host uses carry ZVREPORT_API.
#pragma once

#define ZVREPORT_API __attribute__((visibility("default")))
