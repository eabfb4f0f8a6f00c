// The small value types the report browser keeps per session, per row and per tree step:
// the head of an event record, the key of a session node, the filter and sensor entries of the
// check lists and the pending steps of the site tree loader. Plain values, copied freely; the
// report dialog owns every instance, on its window thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/ReportFormat.h"
#include "clientprovider/ReadApi.h"
#include "foundation/Coding.h"

class QTreeWidgetItem;
// A node of the site tree; null stands for the tree's root.
typedef QTreeWidgetItem* HTREEITEM;

// The filter id of the synthetic "Only with video" entry (the character 'Q').
constexpr int VIDEO_FILTER_ID = 81;

// The leading 50 bytes of an event record: flags, position, picture count, picture numbers.
struct EventHead {
  static constexpr size_t kSize = 50;

  uint8_t flags = 0;  // bit 0: source present, bit 1: position present
  float x = 0;        // position as fractions of the picture's width and height
  float y = 0;
  uint8_t imageCount = 0;
  int32_t images[zv::archive::kMaxEventImages] = {};

  bool HasPosition() const { return (flags & zv::archive::kEventHasPosition) != 0; }
  // The pictures that can be shown: the count, but never more than the record has numbers for.
  int ShownImageCount() const {
    return imageCount < zv::archive::kMaxEventImages ? imageCount
                                                     : zv::archive::kMaxEventImages;
  }

  // Reads the head of a 169-byte event record.
  static EventHead Decode(const uint8_t* record) {
    using namespace zv::coding;
    using namespace zv::archive::event_field;
    EventHead head;
    head.flags = GetU8(record + kFlags);
    head.x = GetF32(record + kX);
    head.y = GetF32(record + kY);
    head.imageCount = GetU8(record + kImageCount);
    for (int i = 0; i < zv::archive::kMaxEventImages; ++i)
      head.images[i] = GetI32(record + kImages + 4 * i);
    return head;
  }
};

// Names the session behind a tree node: the site path as the tree loader built it and the
// session's stamp.
struct SessionKey {
  char site[kSiteSlotSize] = {};
  ReportStamp stamp = {};
};

// One row of the filter list: the 101-byte filter record and its check state.
struct FilterEntry {
  uint8_t record[zv::archive::kFilterRecordSize] = {};
  int check = 0;

  int Id() const { return record[0]; }
  const char* Name() const { return reinterpret_cast<const char*>(record + 1); }
  // Same id and the same name text, byte for byte.
  bool SameAs(const FilterEntry& other) const {
    return Id() == other.Id() &&
           strncmp(Name(), other.Name(), zv::archive::kNameFieldSize) == 0;
  }
};

// One row of the sensor list: the 108-byte sensor record and its check state. The row index
// is the sensor id that events carry.
struct SensorEntry {
  uint8_t record[zv::archive::kSensorRecordSize] = {};
  int check = 0;

  float Value1() const { return zv::coding::GetF32(record + 0); }
  float Value2() const { return zv::coding::GetF32(record + 4); }
  const char* Name() const { return reinterpret_cast<const char*>(record + 8); }
  // The same name text, byte for byte, and both values equal.
  bool SameAs(const SensorEntry& other) const {
    return strncmp(Name(), other.Name(), zv::archive::kNameFieldSize) == 0 &&
           Value1() == other.Value1() && Value2() == other.Value2();
  }
};

// Kinds of tree loader steps.
constexpr int TREE_TASK_SITES = 0;  // the child sites of a path
constexpr int TREE_TASK_DATES = 1;  // the dates of a site
constexpr int TREE_TASK_TIMES = 2;  // the sessions of a date

// One pending step of the site tree loader.
struct TreeLoadTask {
  int kind = TREE_TASK_SITES;
  int handle = -1;                  // read handle; -1 until opened
  char site[kSiteSlotSize] = {};    // site path; empty for the root task
  ReportStamp stamp = {};           // for a sessions task: the date in its first three bytes
  int64_t position = 0;             // read position of the paged read
  HTREEITEM parent = nullptr;       // node under which the step inserts; null: the root
};
