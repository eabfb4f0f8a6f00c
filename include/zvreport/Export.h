/// @file
/// Symbol export for libzvreport.so. The library is built with hidden visibility; only the
/// classes and functions a host uses carry ZVREPORT_API.
#pragma once

/// Marks a class or function as part of the library's exported interface.
#define ZVREPORT_API __attribute__((visibility("default")))
